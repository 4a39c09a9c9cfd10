// Every test binary starts headless: no message box, dialog or window may wait
// for a person. A variable the caller set explicitly is left alone.
#include <gtest/gtest.h>
#include <stdlib.h>

namespace {
void setDefault(const char* name, const char* value) {
#if defined(_WIN32)
    // The Windows test build runs under wine; its C runtime has no setenv.
    if (!getenv(name)) _putenv_s(name, value);
#else
    setenv(name, value, 0);
#endif
}
} // namespace

// This compiler's sanitizer runtime records the extent of each dynamic TLS
// block it sees the C library hand out, and for a block that begins 16 bytes
// into a page it trusts a header that only old C libraries put there. Ours
// does not: those 16 bytes are the allocator's own header, so the recorded
// extent is garbage, and the leak check at exit scans it and dies ("Tracer
// caught signal 11") after every test passed. The main thread of a GPU test
// gets such a block, for the driver's shader compiler, whenever it compiles a
// shader, at a page offset that varies with the run. Without that record the
// blocks are still searched for pointers, as allocations of the dynamic
// linker, so no leak goes unseen. (This file is built without the
// sanitizer flags; the runtime looks the function up in a sanitized build.)
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

int main(int argc, char** argv) {
    setDefault("ZVK_HEADLESS", "1");
    setDefault("SDL_VIDEODRIVER", "dummy");
    setDefault("SDL_AUDIODRIVER", "dummy");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
