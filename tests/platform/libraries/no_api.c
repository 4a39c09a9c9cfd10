/* A mod library that declares no API version. */
int library_answer(void) { return 7; }
