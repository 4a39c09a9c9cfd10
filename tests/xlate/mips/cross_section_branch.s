# A branch into another section, as gcc's -freorder-blocks-and-partition
# leaves a function whose cold part it moves to .text.unlikely: the object
# keeps an R_MIPS_PC16 that no mod's tables can hold.
	.include "functions.inc"

	.text
FUNC hot_part
	addiu	$v0, $zero, 1
	beq	$a0, $zero, cold_part
	nop
	jr	$ra
	nop
END hot_part

	.section .text.unlikely,"ax",@progbits
cold_part:
	jr	$ra
	move	$v0, $zero
