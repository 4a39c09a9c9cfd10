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
#define BEGIN(name) "  .align 2\n  .ent " #name "\n  .type " #name ", @function\n" #name ":\n"
#define GLOBAL(name) "  .globl " #name "\n" BEGIN(name)
#define END(name) "  .end " #name "\n  .size " #name ", .-" #name "\n"
/* v0 += (ra less the address of `label`) << shift. */
#define ADD_RA_LESS(label, shift)                                                           \
  "  lui $11, %hi(" label ")\n  addiu $11, $11, %lo(" label ")\n  subu $11, $31, $11\n" \
  "  sll $11, $11, " #shift "\n  addu $2, $2, $11\n"
/* A frame that keeps ra, and its return. */
#define KEEP_RA "  addiu $29, $29, -24\n  sw $31, 20($29)\n"
#define RETURN_KEPT "  lw $31, 20($29)\n  jr $31\n  addiu $29, $29, 24\n"

__asm__(
    "  .text\n"
    "  .set push\n"
    "  .set noreorder\n"
    BEGIN(add_leaf) "  jr $31\n  addu $2, $4, $5\n" END(add_leaf)
    BEGIN(inc_leaf) "  jr $31\n  addiu $2, $4, 1\n" END(inc_leaf)
    BEGIN(twice_leaf) "  jr $31\n  sll $2, $4, 1\n" END(twice_leaf)
    BEGIN(seven_leaf) "  jr $31\n  addiu $2, $2, 7\n" END(seven_leaf)

    /* The leaf clears ra in the delay slot of its own return. */
    GLOBAL(ra_cleared)
    "  addu $2, $4, $5\n"
    "  jr $31\n"
    "  move $31, $0\n"
    END(ra_cleared)

    /* The delay slot of a jal sees the new ra. */
    GLOBAL(slot_sees_ra)
    KEEP_RA
    "  jal add_leaf\n"
    "  move $10, $31\n"
    "1:\n"
    "  lui $11, %hi(1b)\n"
    "  addiu $11, $11, %lo(1b)\n"
    "  subu $10, $10, $11\n"
    "  addu $2, $2, $10\n"
    ADD_RA_LESS("1b", 8)
    RETURN_KEPT
    END(slot_sees_ra)

    /* jalr goes where t9 pointed before its delay slot rewrote it. */
    GLOBAL(jalr_before_slot)
    KEEP_RA
    "  lui $25, %hi(inc_leaf)\n"
    "  addiu $25, $25, %lo(inc_leaf)\n"
    "  lui $24, %hi(twice_leaf)\n"
    "  addiu $24, $24, %lo(twice_leaf)\n"
    "  jalr $25\n"
    "  move $25, $24\n"
    "1:\n"
    ADD_RA_LESS("1b", 8)
    RETURN_KEPT
    END(jalr_before_slot)

    /* bgezal and bltzal write ra whether they branch or not. */
    GLOBAL(links_always)
    "  move $12, $31\n"
    "  move $2, $0\n"
    "  bgezal $4, seven_leaf\n"
    "  nop\n"
    "1:\n"
    ADD_RA_LESS("1b", 8)
    "  bltzal $5, seven_leaf\n"
    "  addiu $2, $2, 0x100\n"
    "2:\n"
    ADD_RA_LESS("2b", 16)
    "  move $31, $12\n"
    "  jr $31\n"
    "  nop\n"
    END(links_always)

    /* A return through another register than ra. */
    GLOBAL(return_through_t9)
    "  move $25, $31\n"
    "  jr $25\n"
    "  subu $2, $4, $5\n"
    END(return_through_t9)

    /* A call made by hand: ra set to a label, then a jump. */
    GLOBAL(hand_made_call)
    KEEP_RA
    "  lui $31, %hi(1f)\n"
    "  addiu $31, $31, %lo(1f)\n"
    "  j add_leaf\n"
    "  nop\n"
    "1:\n"
    "  addiu $2, $2, 5\n"
    RETURN_KEPT
    END(hand_made_call)

    /* Single moves into and out of odd registers, which FR = 0 pairs with
     * the even ones: each moves one word and leaves its neighbour. */
    "  .set fp=32\n"
    "  .set oddspreg\n"
    GLOBAL(odd_single_moves)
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
    END(odd_single_moves)
    "  .set pop\n");
