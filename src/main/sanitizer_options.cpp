// Address-sanitizer defaults of the program (sanitizer builds only; the
// ASAN_OPTIONS environment variable still overrides each of them).
//
// Mesa's software Vulkan driver allocates the frames of its compute-shader
// coroutines with posix_memalign at 4 KiB alignment, thousands per presented
// frame (the bloom chain and the downsample pass run every present). The
// sanitizer's quarantine counts a freed block at the 192 bytes asked for,
// yet each holds a chunk of about 9 KiB to honour the alignment: its default
// 256 MiB quarantine then keeps some 12 GiB out of use, and a run's resident
// memory climbs by hundreds of megabytes a second until the machine runs out.
// A quarantine of a few megabytes bounds that to well under a gigabyte while
// freed blocks of our own still wait long enough to catch late uses.
//
// The runtime's record of dynamic TLS blocks is off, as in the test programs
// (see the kit's test main): for a block 16 bytes into a page it reads the
// allocator's header as the block's extent, and the leak check at exit then
// crashes; the main thread gets such a block whenever it compiles a shader.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:thread_local_quarantine_size_kb=64:intercept_tls_get_addr=0";
}
#endif
