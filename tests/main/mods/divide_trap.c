/* A code mod built with the cross compiler's defaults, whose stand-in for
   the game's osSetTimer divides by zero: the guard gcc puts after every
   division by a variable stops the game with the trap's line. */

int mod_set_timer(void) {
  volatile int divisor = 0;
  return 100 / divisor;
}
