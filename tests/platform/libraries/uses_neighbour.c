/* Needs the neighbour library at load time. */
int neighbour_value(void);
int library_answer(void) { return neighbour_value(); }
