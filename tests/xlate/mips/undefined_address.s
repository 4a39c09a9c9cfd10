# The address of a symbol the object does not define, which only a call
# (an import or the game's function) may name.
	.include "functions.inc"

	.text
FUNC takes_address
	lui	$v0, %hi(somewhere_else)
	jr	$ra
	addiu	$v0, $v0, %lo(somewhere_else)
END takes_address
