# Hand-written functions whose code goes on past their symbol's end, and a
# division as gcc guards it; each returns in v0 (and v1) what the CPU leaves.
	.include "functions.inc"

	.text

# No .size: a symbol of size 0, whose code runs up to the next symbol.
	.globl	unsized
	.type	unsized, @function
unsized:
	jr	$ra
	addiu	$v0, $zero, 42

# Its last instruction falls through into the next function: 6 + 1.
FUNC falls_through
	addiu	$v0, $zero, 6
END falls_through
FUNC add_one
	jr	$ra
	addiu	$v0, $v0, 1
END add_one

# A loop whose branch is the last word: its delay slot is the next
# function's first word, which the way out then runs again.
FUNC branch_last
	move	$v0, $zero
1:	addiu	$v0, $v0, 1
	slti	$t0, $v0, 3
	bnez	$t0, 1b
END branch_last
FUNC count_v1
	addiu	$v1, $v1, 1
	jr	$ra
	nop
END count_v1

# The return's delay slot lies outside every symbol.
FUNC slot_past_end
	jr	$ra
END slot_past_end
	addiu	$v0, $zero, 42

# A return to the address in a0 rather than to the caller, as a
# hand-written longjmp returns to its setjmp's caller.
FUNC return_elsewhere
	move	$ra, $a0
	jr	$ra
	nop
END return_elsewhere

# a0 / a1 as gcc leaves it without -mno-check-zero-division.
FUNC divide
	div	$zero, $a0, $a1
	teq	$a1, $zero, 7
	mflo	$v0
	jr	$ra
	nop
END divide

# Ten registers at work and HI and LO named only by the return's delay
# slot, which lies outside every symbol: 3 * a0 + 12.
FUNC many_registers
	addiu	$t0, $a0, 1
	addiu	$t1, $t0, 1
	addiu	$t2, $t1, 1
	addiu	$t3, $t2, 1
	addiu	$t4, $t3, 1
	addiu	$t5, $t4, 1
	addiu	$t6, $t5, 1
	addu	$v0, $t0, $t6
	addu	$v0, $v0, $t3
	jr	$ra
END many_registers
	multu	$t1, $t2
