// The leak check at a test program's exit, run in a child copy of this
// program so that its outcome (a report, or the check's own crash) can be
// read back.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "kit/build_path.h"

namespace {

constexpr const char* kModeVariable = "KIT_EXIT_CHECK_CHILD";

struct ChildRun {
    int status = -1;
    std::string output;
};

// The child gets every thread-local block of an opened library from the
// heap (no spare static room), as a long test program does once its earlier
// tests used that room up.
ChildRun runChild(const char* mode) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = std::string("env GLIBC_TUNABLES=glibc.rtld.optional_static_tls=0 ") + kModeVariable + "=" +
                                mode + " '" + self + "' --gtest_filter='ExitLeakCheckChild.*' 2>&1";
    ChildRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    run.status = pclose(pipe);
    return run;
}

bool exitedWith(const ChildRun& run, int code) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == code; }

void* volatile blocks[100000];

} // namespace

// What the child does: the main thread's block of the library lands 16 bytes
// into a page, the one layout the sanitizer's size guess misreads; "leak"
// also drops a block for real.
TEST(ExitLeakCheckChild, EndsWithTheLibraryBlockSixteenBytesIntoAPage) {
    const char* mode = std::getenv(kModeVariable);
    if (!mode) GTEST_SKIP() << "run by the exit-check tests in a child process";
    void* library = dlopen(kit::build_path(KIT_DYNAMIC_TLS_LIBRARY).c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto touch = reinterpret_cast<void* (*)()>(dlsym(library, "dynamic_tls_touch"));
    ASSERT_NE(touch, nullptr);
    // The block is as small as the compiler's: the C library asks the
    // allocator for it as for these, and it takes the next one in line.
    size_t count = 0;
    void* first = std::malloc(24);
    blocks[count++] = first;
    uintptr_t previous = reinterpret_cast<uintptr_t>(first);
    while (count < std::size(blocks)) {
        void* next = std::malloc(24);
        blocks[count++] = next;
        const uintptr_t current = reinterpret_cast<uintptr_t>(next);
        const intptr_t step = static_cast<intptr_t>(current - previous);
        previous = current;
        if ((step == 48 || step == -48) && (current + step) % 4096 == 16) break;
    }
    const uintptr_t block = reinterpret_cast<uintptr_t>(touch());
    std::printf("library block at page offset %#lx\n", static_cast<unsigned long>(block % 4096));
    for (size_t i = 0; i < count; ++i) std::free(blocks[i]);
    if (std::strcmp(mode, "leak") == 0) {
        void* volatile lost = std::malloc(77);
        lost = nullptr;
        (void)lost;
    }
}

#if defined(__SANITIZE_ADDRESS__)
TEST(ExitLeakCheck, SurvivesALibraryBlockSixteenBytesIntoAPage) {
    const ChildRun run = runChild("clean");
    ASSERT_NE(run.output.find("library block at page offset 0x10\n"), std::string::npos)
        << "the layout was not reached, so nothing was tested:\n" << run.output;
    EXPECT_EQ(run.output.find("LeakSanitizer has encountered a fatal error"), std::string::npos) << run.output;
    EXPECT_TRUE(exitedWith(run, 0)) << run.output;
}

TEST(ExitLeakCheck, StillReportsALeakBesideThatBlock) {
    const ChildRun run = runChild("leak");
    ASSERT_NE(run.output.find("library block at page offset 0x10\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("77 byte(s) leaked in 1 allocation(s)"), std::string::npos) << run.output;
    // The object the library's block points to is held, not leaked.
    EXPECT_EQ(run.output.find("100 byte(s)"), std::string::npos) << run.output;
    EXPECT_FALSE(exitedWith(run, 0)) << run.output;
}
#endif
