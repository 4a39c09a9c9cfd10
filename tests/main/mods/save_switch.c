/* A code mod for the synthetic game, built with the cross compiler as a
   modder builds one. It stands in for the game's osSetTimer, whose messages
   the synthetic game only counts, and moves the game's saves to a file of the
   mod's own: the folder of that file in the data folder shows that the mod's
   code ran, its string and its call to the runtime placed and linked. */

/* From the runtime ("*"): the save file becomes saves/<mod id>/<name>.bin. */
void runtime_change_save_file(const char* name);

int mod_set_timer(void) {
  runtime_change_save_file("switched");
  return 0;
}
