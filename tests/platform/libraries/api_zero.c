/* A mod library that declares API version 0: a real value, not "absent". */
const int runtime_api_version = 0;
int library_answer(void) { return 42; }
