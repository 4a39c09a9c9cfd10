# Every R4300 instruction once, with the operand forms whose text differs.
        .set noreorder
        .set noat
        .set gp=64
        .text
start:
        nop
        j       start
        jal     start
        beq     $t0, $t1, start
        beq     $t0, $zero, start
        beq     $zero, $zero, start
        bne     $t0, $t1, start
        bne     $t0, $zero, start
        blez    $a0, start
        bgtz    $a0, start
        addi    $a0, $a1, -32768
        addiu   $sp, $sp, 32767
        slti    $a0, $a1, -1
        sltiu   $a0, $a1, 5
        andi    $a0, $a1, 0xffff
        ori     $a0, $a1, 0x1
        xori    $a0, $a1, 0x0
        lui     $t0, 0x8010
        beql    $t0, $t1, start
        bnel    $t0, $t1, start
        blezl   $a0, start
        bgtzl   $a0, start
        daddi   $a0, $a1, -7
        daddiu  $a0, $a1, 7
        ldl     $a0, 1($a1)
        ldr     $a0, -1($a1)
        lb      $a0, 0($a1)
        lh      $a0, 2($a1)
        lwl     $a0, 3($a1)
        lw      $ra, 20($sp)
        lbu     $a0, 0($a1)
        lhu     $a0, 0($a1)
        lwr     $a0, 0($a1)
        lwu     $a0, 0($a1)
        sb      $a0, 0($a1)
        sh      $a0, 0($a1)
        swl     $a0, 0($a1)
        sw      $a0, -4($gp)
        sdl     $a0, 0($a1)
        sdr     $a0, 0($a1)
        swr     $a0, 0($a1)
        cache   0x14, 0($a0)
        ll      $a0, 0($a1)
        lwc1    $f2, 8($a0)
        ldc1    $f2, 8($a0)
        ld      $a0, 8($a1)
        lld     $a0, 8($a1)
        sc      $a0, 8($a1)
        swc1    $f3, 8($a0)
        sdc1    $f4, 8($a0)
        sd      $a0, 8($a1)
        scd     $a0, 8($a1)
        sll     $a0, $a1, 0
        sll     $a0, $a1, 31
        srl     $a0, $a1, 4
        sra     $a0, $a1, 4
        sllv    $a0, $a1, $a2
        srlv    $a0, $a1, $a2
        srav    $a0, $a1, $a2
        jr      $ra
        jalr    $t9
        jalr    $a0, $t9
        syscall
        syscall 0x12345
        break
        break   7
        break   7, 3
        sync
        mfhi    $a0
        mthi    $a0
        mflo    $a0
        mtlo    $a0
        dsllv   $a0, $a1, $a2
        dsrlv   $a0, $a1, $a2
        dsrav   $a0, $a1, $a2
        mult    $a0, $a1
        multu   $a0, $a1
        div     $zero, $a0, $a1
        divu    $zero, $a0, $a1
        dmult   $a0, $a1
        dmultu  $a0, $a1
        ddiv    $zero, $a0, $a1
        ddivu   $zero, $a0, $a1
        add     $a0, $a1, $a2
        addu    $a0, $a1, $a2
        addu    $a0, $a1, $zero
        sub     $a0, $a1, $a2
        subu    $a0, $a1, $a2
        subu    $a0, $zero, $a2
        and     $a0, $a1, $a2
        or      $a0, $a1, $a2
        or      $a0, $a1, $zero
        xor     $a0, $a1, $a2
        nor     $a0, $a1, $a2
        nor     $a0, $a1, $zero
        slt     $a0, $a1, $a2
        sltu    $a0, $a1, $a2
        dadd    $a0, $a1, $a2
        daddu   $a0, $a1, $a2
        dsub    $a0, $a1, $a2
        dsubu   $a0, $a1, $a2
        tge     $a0, $a1
        tgeu    $a0, $a1, 9
        tlt     $a0, $a1
        tltu    $a0, $a1
        teq     $a0, $a1
        tne     $a0, $a1, 1023
        dsll    $a0, $a1, 3
        dsrl    $a0, $a1, 3
        dsra    $a0, $a1, 3
        dsll32  $a0, $a1, 3
        dsrl32  $a0, $a1, 3
        dsra32  $a0, $a1, 3
        bltz    $a0, start
        bgez    $a0, start
        bltzl   $a0, start
        bgezl   $a0, start
        tgei    $a0, -3
        tgeiu   $a0, 3
        tlti    $a0, 3
        tltiu   $a0, 3
        teqi    $a0, 3
        tnei    $a0, 3
        bltzal  $a0, start
        bgezal  $a0, start
        bgezal  $zero, start
        bltzall $a0, start
        bgezall $a0, start
        mfc0    $t0, $12
        dmfc0   $t0, $14
        mtc0    $t0, $12
        dmtc0   $t0, $8
        tlbr
        tlbwi
        tlbwr
        tlbp
        eret
        mfc1    $t0, $f1
        dmfc1   $t0, $f2
        cfc1    $t0, $31
        cfc1    $t0, $0
        mtc1    $t0, $f3
        dmtc1   $t0, $f4
        ctc1    $t0, $31
        bc1f    start
        bc1t    start
        bc1fl   start
        bc1tl   start
        add.s   $f0, $f2, $f4
        sub.s   $f0, $f2, $f4
        mul.s   $f0, $f2, $f4
        div.s   $f0, $f2, $f4
        sqrt.s  $f0, $f2
        abs.s   $f0, $f2
        mov.s   $f0, $f2
        neg.s   $f0, $f2
        round.l.s $f0, $f2
        trunc.l.s $f0, $f2
        ceil.l.s $f0, $f2
        floor.l.s $f0, $f2
        round.w.s $f0, $f2
        trunc.w.s $f0, $f2
        ceil.w.s $f0, $f2
        floor.w.s $f0, $f2
        cvt.d.s $f0, $f2
        cvt.w.s $f0, $f2
        cvt.l.s $f0, $f2
        c.f.s   $f0, $f2
        c.un.s  $f0, $f2
        c.eq.s  $f0, $f2
        c.ueq.s $f0, $f2
        c.olt.s $f0, $f2
        c.ult.s $f0, $f2
        c.ole.s $f0, $f2
        c.ule.s $f0, $f2
        c.sf.s  $f0, $f2
        c.ngle.s $f0, $f2
        c.seq.s $f0, $f2
        c.ngl.s $f0, $f2
        c.lt.s  $f0, $f2
        c.nge.s $f0, $f2
        c.le.s  $f0, $f2
        c.ngt.s $f0, $f2
        add.d   $f0, $f2, $f4
        sub.d   $f0, $f2, $f4
        mul.d   $f0, $f2, $f4
        div.d   $f0, $f2, $f4
        sqrt.d  $f0, $f2
        abs.d   $f0, $f2
        mov.d   $f0, $f2
        neg.d   $f0, $f2
        round.l.d $f0, $f2
        trunc.l.d $f0, $f2
        ceil.l.d $f0, $f2
        floor.l.d $f0, $f2
        round.w.d $f0, $f2
        trunc.w.d $f0, $f2
        ceil.w.d $f0, $f2
        floor.w.d $f0, $f2
        cvt.s.d $f0, $f2
        cvt.w.d $f0, $f2
        cvt.l.d $f0, $f2
        c.f.d   $f0, $f2
        c.un.d  $f0, $f2
        c.eq.d  $f0, $f2
        c.ueq.d $f0, $f2
        c.olt.d $f0, $f2
        c.ult.d $f0, $f2
        c.ole.d $f0, $f2
        c.ule.d $f0, $f2
        c.sf.d  $f0, $f2
        c.ngle.d $f0, $f2
        c.seq.d $f0, $f2
        c.ngl.d $f0, $f2
        c.lt.d  $f0, $f2
        c.nge.d $f0, $f2
        c.le.d  $f0, $f2
        c.ngt.d $f0, $f2
        cvt.s.w $f0, $f2
        cvt.d.w $f0, $f2
        cvt.s.l $f0, $f2
        cvt.d.l $f0, $f2
