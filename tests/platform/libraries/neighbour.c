/* A library that another one needs beside it. */
int neighbour_value(void) { return 1234; }
