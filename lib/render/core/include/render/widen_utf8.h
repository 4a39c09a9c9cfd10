#pragma once
// UTF-8 to UTF-16, strictly: an invalid sequence is an error, never a
// replacement character, as the system conversion with "fail on invalid
// characters" behaves.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace win32 {

class Utf8ConversionException : public std::runtime_error {
 public:
  Utf8ConversionException(const char* message, std::uint32_t code) : std::runtime_error(message), code_(code) {}
  std::uint32_t errorCode() const { return code_; }

 private:
  std::uint32_t code_;
};

// The system's code for input with no Unicode translation.
inline constexpr std::uint32_t kNoUnicodeTranslation = 1113;

// Throws Utf8ConversionException for a lone continuation byte, an overlong
// form, an encoded surrogate, a value above U+10FFFF or a cut sequence, and
// std::overflow_error for input longer than 2,147,483,647 bytes.
std::u16string widenUtf8(std::string_view text);

}  // namespace win32
