// Dispatched by the renderer's idle thread; does nothing.
[numthreads(1, 1, 1)]
void CSMain() {}
