/* Jumps through registers that land inside their own function, however gcc
 * (or the modder) got the address there: a switch's table whose address is
 * loaded once outside the loop, switches nested in switches, a switch
 * through ra, and computed goto through a pointer, a table of labels and a
 * table of label differences. Every result is the same wherever the code
 * sits, so the recompiled code, placed elsewhere than it was linked, must
 * give the emulator's answers. */

typedef unsigned u32;

static __attribute__((noinline)) u32 mix(u32 a) { return a * 2654435761u ^ a >> 13; }

/* A sparse switch whose default holds a dense 12-case switch, in a loop:
 * gcc keeps the dense table's address in a saved register. */
int hoisted_table(int a, int b) {
  u32 acc = (u32)b, x = (u32)a;
  for (int i = 0; i < 9; ++i) {
    x = x * 1103515245u + 12345u;
    switch (x >> 20) {
      case 3: acc += 7; break;
      case 900: acc ^= 0x55; break;
      case 2047: acc = acc * 3; break;
      case 40000: acc -= mix(acc); break;
      default:
        switch ((x >> 8) % 12u) {
          case 0: acc += 0x291; break;
          case 1: acc ^= x; break;
          case 2: acc = acc << 3 | acc >> 29; break;
          case 3: acc -= x >> 4; break;
          case 4: acc = mix(acc) * 5; break;
          case 5: acc += i * 17; break;
          case 6: acc ^= 0xA5A5; break;
          case 7: acc = ~acc; break;
          case 8: acc += acc >> 7; break;
          case 9: acc -= 0x1234; break;
          case 10: acc |= 0x10; break;
          default: acc &= 0xFFFFF0FF; break;
        }
    }
  }
  return (int)acc;
}

/* Dense switches inside sparse ones inside dense ones, with calls between
 * so that the tables' addresses live across them. */
int nested_switches(int a, int b) {
  u32 acc = 0;
  for (u32 n = 0; n < 6; ++n) {
    const u32 k = ((u32)a >> (4 * n)) & 15;
    switch (k) {
      case 0: acc += 1; break;
      case 1: acc += mix(k); break;
      case 2:
        switch ((u32)b % 10u) {
          case 0: acc += 11; break;
          case 1: acc ^= 22; break;
          case 2: acc += mix(acc); break;
          case 3: acc -= 44; break;
          case 4: acc += 55; break;
          case 5: acc *= 3; break;
          case 6: acc += 77; break;
          case 7: acc ^= 0x88; break;
          case 8: acc += 99; break;
          default: acc -= 1; break;
        }
        break;
      case 3: acc -= 3; break;
      case 4: acc ^= (u32)b; break;
      case 5:
        switch ((u32)b >> 3) {
          case 10: acc += 5; break;
          case 1000: acc += 6; break;
          case 123456: acc += 7; break;
          default:
            switch (((u32)b ^ n) & 7) {
              case 0: acc += 100; break;
              case 1: acc += 200; break;
              case 2: acc += mix(n); break;
              case 3: acc += 400; break;
              case 4: acc += 500; break;
              case 5: acc ^= 600; break;
              case 6: acc += 700; break;
              default: acc += 800; break;
            }
        }
        break;
      case 6: acc += 6 * n; break;
      case 7: acc = mix(acc + 7); break;
      case 8: acc += 8; break;
      case 9: acc -= 9 * n; break;
      case 10: acc ^= 10; break;
      case 11: acc += 11 << n; break;
      default: acc += k; break;
    }
  }
  return (int)acc;
}

/* A switch in a loop of a function that calls and keeps many values, where
 * gcc at -O3 -funroll-loops may take the case's address into ra. */
int switch_many_live(int a, int b) {
  u32 s0 = (u32)a, s1 = (u32)b, s2 = 3, s3 = 5, s4 = 7, s5 = 11, s6 = 13, s7 = 17;
  for (u32 i = 0; i < 8; ++i) {
    switch ((s0 + i) % 9u) {
      case 0: s1 += mix(s2); break;
      case 1: s2 ^= s3 + i; break;
      case 2: s3 += mix(s4 ^ i); break;
      case 3: s4 -= s5; break;
      case 4: s5 += s6 * 3; break;
      case 5: s6 ^= mix(s7); break;
      case 6: s7 += s0 >> 3; break;
      case 7: s0 = mix(s0 + s1); break;
      default: s1 -= s2 ^ s3; break;
    }
    s0 += s7;
  }
  return (int)(s0 ^ s1 ^ s2 ^ s3 ^ s4 ^ s5 ^ s6 ^ s7);
}

/* goto *p, with p chosen among labels by the arguments. */
int goto_pointer(int a, int b) {
  u32 acc = (u32)b;
  void* p = (a & 1) ? &&odd : &&even;
  int rounds = ((u32)a >> 1) & 7;
again:
  goto *p;
odd:
  acc = acc * 3 + 1;
  p = (acc & 2) ? &&even : &&done;
  if (rounds-- > 0) goto again;
  goto done;
even:
  acc ^= acc >> 3;
  acc += 0x77;
  p = (acc & 4) ? &&odd : &&even;
  if (rounds-- > 0) goto again;
done:
  return (int)acc;
}

/* An interpreter's dispatch through a table of label addresses. */
int label_table(int a, int b) {
  static void* const ops[] = {&&op_add, &&op_xor, &&op_shift, &&op_mul, &&op_sub, &&op_end};
  u32 acc = (u32)b, code = (u32)a;
  int steps = 0;
next:
  if (++steps > 12) return (int)acc;
  goto *ops[code % 6u];
op_add:
  acc += code;
  code = code >> 3 | code << 29;
  goto next;
op_xor:
  acc ^= 0x5A5A5A5A;
  code += 7;
  goto next;
op_shift:
  acc = acc << 5 | acc >> 27;
  code ^= acc;
  goto next;
op_mul:
  acc *= 2654435761u;
  code = code * 5 + 1;
  goto next;
op_sub:
  acc -= code >> 2;
  code >>= 1;
  goto next;
op_end:
  return (int)(acc + (u32)steps);
}

/* The same through a table of differences from one label, as position-
 * independent dispatch is written. */
int label_differences(int a, int b) {
  static const int offsets[] = {&&d_add - &&d_add, &&d_rot - &&d_add, &&d_neg - &&d_add, &&d_mix - &&d_add};
  u32 acc = (u32)a, code = (u32)b;
  for (int steps = 0; steps < 10; ++steps) {
    goto *(&&d_add + offsets[code & 3]);
  d_add:
    acc += code | 1;
    code = code >> 2 | code << 30;
    continue;
  d_rot:
    acc = acc << 9 | acc >> 23;
    code += acc;
    continue;
  d_neg:
    acc = -acc;
    code ^= 0x3C3C;
    continue;
  d_mix:
    acc = mix(acc);
    code = code * 3 + 1;
  }
  return (int)acc;
}

/* A switch through ra, as gcc makes it at -O3 -funroll-loops, written out
 * so that every level has it: the case's address loaded into ra and jumped
 * to, the real return address kept in the frame. */
__asm__(
    "  .text\n"
    "  .set push\n"
    "  .set noreorder\n"
    "  .align 2\n"
    "  .globl switch_through_ra\n"
    "  .ent switch_through_ra\n"
    "  .type switch_through_ra, @function\n"
    "switch_through_ra:\n"
    "  addiu $29, $29, -24\n"
    "  sw $31, 20($29)\n"
    "  andi $8, $4, 3\n"
    "  sll $8, $8, 2\n"
    "  lui $25, %hi(ra_cases)\n"
    "  addiu $25, $25, %lo(ra_cases)\n"
    "  addu $25, $25, $8\n"
    "  lw $31, 0($25)\n"
    "  jr $31\n"
    "  move $2, $5\n"
    "ra_case0:\n"
    "  b ra_out\n"
    "  addiu $2, $2, 100\n"
    "ra_case1:\n"
    "  b ra_out\n"
    "  xori $2, $2, 0x5555\n"
    "ra_case2:\n"
    "  sll $2, $2, 3\n"
    "ra_case3:\n"
    "  addiu $2, $2, -7\n"
    "ra_out:\n"
    "  lw $31, 20($29)\n"
    "  jr $31\n"
    "  addiu $29, $29, 24\n"
    "  .end switch_through_ra\n"
    "  .size switch_through_ra, .-switch_through_ra\n"
    "  .set pop\n"
    "  .section .rodata\n"
    "  .align 2\n"
    "ra_cases:\n"
    "  .word ra_case0, ra_case1, ra_case2, ra_case3\n"
    "  .text\n");

/* A jump to the word right after the function's last, code that no
 * function covers: the emulator runs it, the game stops with the jump's
 * line. */
__asm__(
    "  .text\n"
    "  .set push\n"
    "  .set noreorder\n"
    "  .align 2\n"
    "  .globl jump_past_end\n"
    "  .ent jump_past_end\n"
    "  .type jump_past_end, @function\n"
    "jump_past_end:\n"
    "  lui $8, %hi(past_end_mark)\n"
    "  addiu $8, $8, %lo(past_end_mark)\n"
    "  jr $8\n"
    "  move $2, $4\n"
    "  jr $31\n"
    "  nop\n"
    "  .end jump_past_end\n"
    "  .size jump_past_end, .-jump_past_end\n"
    "past_end_mark:\n"
    "  jr $31\n"
    "  addiu $2, $4, 1\n"
    "  .set pop\n");

/* A jump to the delay slot of a function's last jr ra, as hand-written code
 * may make it: the console runs the slot and goes on into what follows,
 * the next function's code (slot_runs_on, whose answer is that code's on
 * the slot's result) or code that no function covers (slot_runs_off: the
 * emulator runs it, the game stops with the run-on's line). */
__asm__(
    "  .text\n"
    "  .set push\n"
    "  .set noreorder\n"
    "  .align 2\n"
    "  .globl slot_runs_on\n"
    "  .ent slot_runs_on\n"
    "  .type slot_runs_on, @function\n"
    "slot_runs_on:\n"
    "  lui $8, %hi(runs_on_slot)\n"
    "  addiu $8, $8, %lo(runs_on_slot)\n"
    "  jr $8\n"
    "  move $2, $4\n"
    "  jr $31\n"
    "runs_on_slot:\n"
    "  addiu $2, $2, 5\n"
    "  .end slot_runs_on\n"
    "  .size slot_runs_on, .-slot_runs_on\n"
    "  .globl slot_runs_on_next\n"
    "  .ent slot_runs_on_next\n"
    "  .type slot_runs_on_next, @function\n"
    "slot_runs_on_next:\n"
    "  sll $2, $2, 3\n"
    "  jr $31\n"
    "  xor $2, $2, $5\n"
    "  .end slot_runs_on_next\n"
    "  .size slot_runs_on_next, .-slot_runs_on_next\n"
    "  .globl slot_runs_off\n"
    "  .ent slot_runs_off\n"
    "  .type slot_runs_off, @function\n"
    "slot_runs_off:\n"
    "  lui $8, %hi(runs_off_slot)\n"
    "  addiu $8, $8, %lo(runs_off_slot)\n"
    "  jr $8\n"
    "  move $2, $4\n"
    "  jr $31\n"
    "runs_off_slot:\n"
    "  addiu $2, $2, 9\n"
    "  .end slot_runs_off\n"
    "  .size slot_runs_off, .-slot_runs_off\n"
    "  jr $31\n"
    "  addiu $2, $2, 1\n"
    "  .set pop\n");
