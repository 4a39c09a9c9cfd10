#pragma once
// The process's resident high-water mark, for tests that feed hostile input
// and must show it cost little memory, and what it holds resident now.
// Linux resets the mark when "5" is written to /proc/self/clear_refs; where
// that is refused the mark only rises, and growth is measured from wherever
// it stood.
#include <cstdint>
#include <fstream>
#include <string>

namespace kit {

// A "Vm..." figure of the process's status, in bytes.
inline std::uint64_t statusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size())) * 1024;
  return 0;
}

inline std::uint64_t residentPeakBytes() { return statusBytes("VmHWM:"); }
// What the process holds resident now.
inline std::uint64_t residentBytes() { return statusBytes("VmRSS:"); }

// How many resident bytes a byte the code touches costs in this build:
// ThreadSanitizer keeps about four bytes of shadow beside every byte of
// memory the program touches, and they count as the process's own. A bound
// written for the program's bytes is multiplied by it.
#if defined(__SANITIZE_THREAD__)
inline constexpr std::uint64_t kResidentCostPerByte = 5;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr std::uint64_t kResidentCostPerByte = 5;
#else
inline constexpr std::uint64_t kResidentCostPerByte = 1;
#endif
#else
inline constexpr std::uint64_t kResidentCostPerByte = 1;
#endif

// Construct before the case, read growth() after it.
class ResidentPeak {
 public:
  ResidentPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = residentPeakBytes();
  }
  std::uint64_t growth() const {
    const std::uint64_t peak = residentPeakBytes();
    return peak > start_ ? peak - start_ : 0;
  }

 private:
  std::uint64_t start_ = 0;
};

}  // namespace kit
