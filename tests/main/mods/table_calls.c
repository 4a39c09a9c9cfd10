/* A code mod for the synthetic game, built with the cross compiler at -O2 as
   a modder builds one. Its stand-in for the game's osSetTimer goes on
   through a table of function pointers, which gcc makes a tail call through
   the loaded entry, and picks the entry by where a call of its own returned
   to, from its own start: that holds only when ra is the address the code
   sits at in game RAM, not the one it was linked at. The save folder the
   right entry names shows that both held. */

/* From the runtime ("*"): the save file becomes saves/<mod id>/<name>.bin. */
void runtime_change_save_file(const char* name);

void placed_right(void) { runtime_change_save_file("tables"); }
/* Not a plain name: the runtime refuses it with a line and makes no folder. */
void placed_wrong(void) { runtime_change_save_file("ra/wrong"); }

static void (*const outcomes[2])(void) = {placed_right, placed_wrong};

static __attribute__((noinline)) unsigned returned_to(void) { return (unsigned)__builtin_return_address(0); }

__attribute__((noinline)) void choose(unsigned wrong) { outcomes[wrong != 0](); }

int mod_set_timer(void) {
  const unsigned offset = returned_to() - (unsigned)&mod_set_timer;
  choose(offset >= 0x100);
  return 0;
}
