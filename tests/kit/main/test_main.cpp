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

int main(int argc, char** argv) {
    setDefault("ZVK_HEADLESS", "1");
    setDefault("SDL_VIDEODRIVER", "dummy");
    setDefault("SDL_AUDIODRIVER", "dummy");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
