/* Calls that leave a function through ra and through registers, as gcc and
 * a modder's own assembly make them: tail calls through tables of function
 * pointers, return addresses read back, delay slots that read ra or
 * rewrite the jump's register, linking branches taken and not, a leaf that
 * clears ra on its way out, a call made by hand, and single moves that name
 * odd float registers. Every result is the same wherever the code sits, so
 * the recompiled code, placed elsewhere than it was linked, must give the
 * emulator's answers. */

typedef unsigned u32;
typedef u32 (*Step)(u32);

static __attribute__((noinline)) u32 inc(u32 a) { return a + 1; }
static __attribute__((noinline)) u32 twice(u32 a) { return a * 2; }
static __attribute__((noinline)) u32 negate(u32 a) { return -a; }
static __attribute__((noinline)) u32 rotate(u32 a) { return a << 7 | a >> 25; }

static Step const pair[2] = {inc, twice};
static Step const four[4] = {inc, twice, negate, rotate};
/* Written before each use, so the table's words in the image say nothing. */
static Step filled[2] = {inc, inc};

int table_tail(int a, int b) { return pair[a & 1]((u32)a + (u32)b); }
int table_tail_four(int a, int b) { return four[(a ^ b) & 3]((u32)b); }
int table_filled(int a, int b) {
  filled[0] = negate;
  filled[1] = rotate;
  return filled[b & 1]((u32)a);
}

static __attribute__((noinline)) u32 where(void) { return (u32)__builtin_return_address(0); }
/* Where the call returned to, from the start of the function. */
int return_address(int a, int b) {
  const u32 back = where();
  return (int)(back - (u32)&return_address) + a - b;
}

int ra_cleared(int a, int b);
static int __attribute__((noinline)) after_cleared(int a, int b) { return ra_cleared(a, b) ^ 0x5a; }
int cleared_leaf_returns(int a, int b) { return after_cleared(a, b) + 3; }

/* Leaves and callers in assembly. In each caller, "ra less a label right
 * after the call's delay slot" is 0 on the console. */
__asm__(
    "  .text\n"
    "  .set push\n"
    "  .set noreorder\n"
    "  .align 2\n"
    "  .ent add_leaf\n"
    "  .type add_leaf, @function\n"
    "add_leaf:\n"
    "  jr $31\n"
    "  addu $2, $4, $5\n"
    "  .end add_leaf\n"
    "  .size add_leaf, .-add_leaf\n"

    "  .align 2\n"
    "  .ent inc_leaf\n"
    "  .type inc_leaf, @function\n"
    "inc_leaf:\n"
    "  jr $31\n"
    "  addiu $2, $4, 1\n"
    "  .end inc_leaf\n"
    "  .size inc_leaf, .-inc_leaf\n"

    "  .align 2\n"
    "  .ent twice_leaf\n"
    "  .type twice_leaf, @function\n"
    "twice_leaf:\n"
    "  jr $31\n"
    "  sll $2, $4, 1\n"
    "  .end twice_leaf\n"
    "  .size twice_leaf, .-twice_leaf\n"

    "  .align 2\n"
    "  .ent seven_leaf\n"
    "  .type seven_leaf, @function\n"
    "seven_leaf:\n"
    "  jr $31\n"
    "  addiu $2, $2, 7\n"
    "  .end seven_leaf\n"
    "  .size seven_leaf, .-seven_leaf\n"

    /* The leaf clears ra in the delay slot of its own return. */
    "  .align 2\n"
    "  .globl ra_cleared\n"
    "  .ent ra_cleared\n"
    "  .type ra_cleared, @function\n"
    "ra_cleared:\n"
    "  addu $2, $4, $5\n"
    "  jr $31\n"
    "  move $31, $0\n"
    "  .end ra_cleared\n"
    "  .size ra_cleared, .-ra_cleared\n"

    /* The delay slot of a jal sees the new ra. */
    "  .align 2\n"
    "  .globl slot_sees_ra\n"
    "  .ent slot_sees_ra\n"
    "  .type slot_sees_ra, @function\n"
    "slot_sees_ra:\n"
    "  addiu $29, $29, -24\n"
    "  sw $31, 20($29)\n"
    "  jal add_leaf\n"
    "  move $10, $31\n"
    "1:\n"
    "  lui $11, %hi(1b)\n"
    "  addiu $11, $11, %lo(1b)\n"
    "  subu $10, $10, $11\n"
    "  subu $11, $31, $11\n"
    "  sll $11, $11, 8\n"
    "  addu $2, $2, $10\n"
    "  addu $2, $2, $11\n"
    "  lw $31, 20($29)\n"
    "  jr $31\n"
    "  addiu $29, $29, 24\n"
    "  .end slot_sees_ra\n"
    "  .size slot_sees_ra, .-slot_sees_ra\n"

    /* jalr goes where t9 pointed before its delay slot rewrote it. */
    "  .align 2\n"
    "  .globl jalr_before_slot\n"
    "  .ent jalr_before_slot\n"
    "  .type jalr_before_slot, @function\n"
    "jalr_before_slot:\n"
    "  addiu $29, $29, -24\n"
    "  sw $31, 20($29)\n"
    "  lui $25, %hi(inc_leaf)\n"
    "  addiu $25, $25, %lo(inc_leaf)\n"
    "  lui $24, %hi(twice_leaf)\n"
    "  addiu $24, $24, %lo(twice_leaf)\n"
    "  jalr $25\n"
    "  move $25, $24\n"
    "1:\n"
    "  lui $11, %hi(1b)\n"
    "  addiu $11, $11, %lo(1b)\n"
    "  subu $11, $31, $11\n"
    "  sll $11, $11, 8\n"
    "  addu $2, $2, $11\n"
    "  lw $31, 20($29)\n"
    "  jr $31\n"
    "  addiu $29, $29, 24\n"
    "  .end jalr_before_slot\n"
    "  .size jalr_before_slot, .-jalr_before_slot\n"

    /* bgezal and bltzal write ra whether they branch or not. */
    "  .align 2\n"
    "  .globl links_always\n"
    "  .ent links_always\n"
    "  .type links_always, @function\n"
    "links_always:\n"
    "  move $12, $31\n"
    "  move $2, $0\n"
    "  bgezal $4, seven_leaf\n"
    "  nop\n"
    "1:\n"
    "  lui $11, %hi(1b)\n"
    "  addiu $11, $11, %lo(1b)\n"
    "  subu $11, $31, $11\n"
    "  sll $11, $11, 8\n"
    "  addu $2, $2, $11\n"
    "  bltzal $5, seven_leaf\n"
    "  addiu $2, $2, 0x100\n"
    "2:\n"
    "  lui $11, %hi(2b)\n"
    "  addiu $11, $11, %lo(2b)\n"
    "  subu $11, $31, $11\n"
    "  sll $11, $11, 16\n"
    "  addu $2, $2, $11\n"
    "  move $31, $12\n"
    "  jr $31\n"
    "  nop\n"
    "  .end links_always\n"
    "  .size links_always, .-links_always\n"

    /* A return through another register than ra. */
    "  .align 2\n"
    "  .globl return_through_t9\n"
    "  .ent return_through_t9\n"
    "  .type return_through_t9, @function\n"
    "return_through_t9:\n"
    "  move $25, $31\n"
    "  jr $25\n"
    "  subu $2, $4, $5\n"
    "  .end return_through_t9\n"
    "  .size return_through_t9, .-return_through_t9\n"

    /* A call made by hand: ra set to a label, then a jump. */
    "  .align 2\n"
    "  .globl hand_made_call\n"
    "  .ent hand_made_call\n"
    "  .type hand_made_call, @function\n"
    "hand_made_call:\n"
    "  addiu $29, $29, -24\n"
    "  sw $31, 20($29)\n"
    "  lui $31, %hi(1f)\n"
    "  addiu $31, $31, %lo(1f)\n"
    "  j add_leaf\n"
    "  nop\n"
    "1:\n"
    "  addiu $2, $2, 5\n"
    "  lw $31, 20($29)\n"
    "  jr $31\n"
    "  addiu $29, $29, 24\n"
    "  .end hand_made_call\n"
    "  .size hand_made_call, .-hand_made_call\n"

    /* Single moves into and out of odd registers, which FR = 0 pairs with
     * the even ones: each moves one word and leaves its neighbour. */
    "  .align 2\n"
    "  .set fp=32\n"
    "  .set oddspreg\n"
    "  .globl odd_single_moves\n"
    "  .ent odd_single_moves\n"
    "  .type odd_single_moves, @function\n"
    "odd_single_moves:\n"
    "  mtc1 $4, $f1\n"
    "  mtc1 $5, $f2\n"
    "  lui $8, 0x1357\n"
    "  mtc1 $8, $f5\n"
    "  mtc1 $0, $f4\n"
    "  mtc1 $0, $f7\n"
    "  lui $8, 0x2468\n"
    "  mtc1 $8, $f6\n"
    /* mov.s $f3, $f1; mov.s $f4, $f3; mov.s $f7, $f2, as words: the
     * assembler warns of single moves on odd registers. */
    "  .word 0x460008C6\n"
    "  .word 0x46001906\n"
    "  .word 0x460011C6\n"
    "  mfc1 $8, $f4\n"
    "  mfc1 $9, $f7\n"
    "  mfc1 $10, $f2\n"
    "  mfc1 $11, $f5\n"
    "  mfc1 $12, $f6\n"
    "  sll $9, $9, 1\n"
    "  sll $10, $10, 2\n"
    "  sll $11, $11, 3\n"
    "  xor $2, $8, $9\n"
    "  xor $2, $2, $10\n"
    "  xor $2, $2, $11\n"
    "  jr $31\n"
    "  xor $2, $2, $12\n"
    "  .end odd_single_moves\n"
    "  .size odd_single_moves, .-odd_single_moves\n"
    "  .set pop\n");
