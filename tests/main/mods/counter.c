/* The README's code mod: two functions and a static counter, packed as the
   README shows. Its mod_set_timer stands in for the game's osSetTimer, which
   the synthetic game calls once as it starts, and calls the other function
   twice; a counter that starts at zero (its zero-initialised data placed and
   zeroed) and a call that reaches the other function move the saves to
   saves/counter/counted.bin, whose folder shows that all of it ran. */

void runtime_change_save_file(const char* name);

static int calls;

__attribute__((noinline)) int count_call(void) { return ++calls; }

int mod_set_timer(void) {
  count_call();
  if (count_call() == 2) runtime_change_save_file("counted");
  return 0;
}
