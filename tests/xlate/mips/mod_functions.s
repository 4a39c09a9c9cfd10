# Functions of a small code mod, one behaviour of the translator each.
	.include "functions.inc"

	.text

# v0 = fib(a0), recursing through the stack frame.
FUNC fib
	slti	$t0, $a0, 2
	bnez	$t0, 1f
	move	$v0, $a0
	addiu	$sp, $sp, -24
	sw	$ra, 20($sp)
	sw	$a0, 16($sp)
	jal	fib
	addiu	$a0, $a0, -1
	sw	$v0, 12($sp)
	lw	$a0, 16($sp)
	jal	fib
	addiu	$a0, $a0, -2
	lw	$t1, 12($sp)
	addu	$v0, $v0, $t1
	lw	$ra, 20($sp)
	addiu	$sp, $sp, 24
1:	jr	$ra
	nop
END fib

# v0 = 10 + a0 for a0 in 0..3, through a jump table without a range check.
FUNC switch_case
	lui	$t0, %hi(cases)
	sll	$t1, $a0, 2
	addu	$t0, $t0, $t1
	lw	$t0, %lo(cases)($t0)
	jr	$t0
	nop
case_10:	jr	$ra
	addiu	$v0, $zero, 10
case_11:	jr	$ra
	addiu	$v0, $zero, 11
case_12:	jr	$ra
	addiu	$v0, $zero, 12
case_13:	addiu	$v0, $zero, 13
	jr	$ra
	nop
END switch_case

# The slot's increment runs only on the taken path.
FUNC likely_branch
	move	$t2, $zero
	beql	$a0, $a1, 1f
	addiu	$t2, $t2, 1
	addiu	$t2, $t2, 100
1:	jr	$ra
	move	$v0, $t2
END likely_branch

# The slot's increment runs on both paths, after the comparison.
FUNC plain_branch
	move	$t2, $zero
	beq	$a0, $a1, 1f
	addiu	$a0, $a0, 1
	addiu	$t2, $t2, 100
1:	addu	$v1, $a0, $zero
	jr	$ra
	move	$v0, $t2
END plain_branch

FUNC identity
	jr	$ra
	addu	$v0, $a0, $zero
END identity

# The slot copies a1 into the argument; v1 shows it ran once.
FUNC slot_copy
	addiu	$sp, $sp, -24
	sw	$ra, 16($sp)
	jal	identity
	or	$a0, $a1, $zero
	addiu	$a0, $a0, 1
	addu	$v1, $a0, $zero
	lw	$ra, 16($sp)
	jr	$ra
	addiu	$sp, $sp, 24
END slot_copy

# A zero argument returns 5; anything else spins in place.
FUNC spin
	beq	$a0, $zero, 1f
	nop
2:	j	2b
	nop
1:	jr	$ra
	addiu	$v0, $zero, 5
END spin

FUNC tail
	addiu	$a0, $a0, 3
	j	identity
	nop
END tail

# Calls the game address in a0 with 7, then tail-calls a1 with the result.
FUNC indirect
	addiu	$sp, $sp, -24
	sw	$ra, 16($sp)
	sw	$a1, 20($sp)
	or	$t9, $a0, $zero
	jalr	$t9
	addiu	$a0, $zero, 7
	lw	$t9, 20($sp)
	lw	$ra, 16($sp)
	addiu	$sp, $sp, 24
	or	$a0, $v0, $zero
	jr	$t9
	nop
END indirect

FUNC raise_event
	addiu	$sp, $sp, -24
	sw	$ra, 16($sp)
	jal	second_event
	nop
	lw	$ra, 16($sp)
	jr	$ra
	addiu	$sp, $sp, 24
END raise_event

FUNC call_import
	addiu	$sp, $sp, -24
	sw	$ra, 16($sp)
	jal	imported_add
	addiu	$a0, $a0, 1
	lw	$ra, 16($sp)
	jr	$ra
	addiu	$sp, $sp, 24
END call_import

FUNC call_game
	addiu	$sp, $sp, -24
	sw	$ra, 16($sp)
	jal	game_double
	nop
	lw	$ra, 16($sp)
	jr	$ra
	addiu	$sp, $sp, 24
END call_game

# Copies a2 words from a1 (any alignment) to a0.
FUNC copy_unaligned
1:	lwl	$t0, 0($a1)
	lwr	$t0, 3($a1)
	sw	$t0, 0($a0)
	addiu	$a2, $a2, -1
	addiu	$a1, $a1, 4
	bnez	$a2, 1b
	addiu	$a0, $a0, 4
	jr	$ra
	nop
END copy_unaligned

# v0 = trunc(sum of i * 0.5 for i = a0 down to 1), summed in single precision.
FUNC float_sum
	mtc1	$zero, $f0
	lui	$t0, 0x3F00
	mtc1	$t0, $f2
	beq	$a0, $zero, 2f
	nop
1:	mtc1	$a0, $f4
	cvt.s.w	$f4, $f4
	mul.s	$f4, $f4, $f2
	add.s	$f0, $f0, $f4
	addiu	$a0, $a0, -1
	bnez	$a0, 1b
	nop
2:	cvt.d.s	$f6, $f0
	trunc.w.d	$f8, $f6
	mfc1	$v0, $f8
	jr	$ra
	nop
END float_sum

FUNC read_status
	mfc0	$v0, $12
	jr	$ra
	nop
END read_status

# v0 = fib(a0) through a function pointer held in data.
FUNC call_pointer
	addiu	$sp, $sp, -24
	sw	$ra, 20($sp)
	lui	$t9, %hi(fib_pointer)
	lw	$t9, %lo(fib_pointer)($t9)
	jalr	$t9
	nop
	lw	$ra, 20($sp)
	jr	$ra
	addiu	$sp, $sp, 24
END call_pointer

# v0 = a0 + 2 + 1000: a tail call of an import, as gcc ends a function whose
# last act is that call.
FUNC tail_import
	j	imported_add
	addiu	$a0, $a0, 2
END tail_import

	.section .rodata
	.align	2
cases:
	.word	case_10, case_11, case_12, case_13
# Right after the table, which must end before it.
fib_pointer:
	.word	fib
