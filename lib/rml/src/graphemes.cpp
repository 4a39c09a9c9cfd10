/*
 * Finds caret stops with ICU's character break iterator or, where ICU cannot be used, by skipping
 * UTF-8 continuation bytes. Each search first sets the thread's shared iterator over the text with
 * Over, then asks it for a boundary near the offset. Offsets past the end are brought back to the
 * text's size.
 */
#include "graphemes.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>

namespace Rml {
namespace {
// One character iterator per thread, kept: making one reads the break
// rules again, and a pointer's walk over a long line asks for every stop.
struct Iterator {
  UBreakIterator* it = nullptr;
  UText* text = nullptr;
  Iterator() {
    UErrorCode status = U_ZERO_ERROR;
    it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status)) it = nullptr;
  }
  ~Iterator() {
    if (text) utext_close(text);
    if (it) ubrk_close(it);
  }
  // Over the text, or false when the library cannot help (no data): the
  // caller then steps by code points.
  bool Over(const String& s) {
    if (!it || s.size() > size_t(INT32_MAX)) return false;
    UErrorCode status = U_ZERO_ERROR;
    // Handing the old UText back lets ICU reuse it. It refers to the string's bytes without
    // copying them, so positions hold only while the string lives unchanged; hence each search
    // calls Over again.
    text = utext_openUTF8(text, s.data(), int64_t(s.size()), &status);
    if (U_FAILURE(status)) return false;
    ubrk_setUText(it, text, &status);
    return U_SUCCESS(status);
  }
};
Iterator& Shared() {
  thread_local Iterator it;
  return it;
}

bool Continuation(const String& s, size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; }

// UBRK_DONE is negative and would turn into a huge offset, so it is read as the end of the text.
size_t Clamp(const String& s, int32_t at) { return at == UBRK_DONE ? s.size() : std::min(size_t(at), s.size()); }
}  // namespace

size_t PreviousCharacter(const String& s, size_t at) {
  at = std::min(at, s.size());
  if (at == 0) return 0;
  Iterator& it = Shared();
  if (it.Over(s)) {
    const int32_t p = ubrk_preceding(it.it, int32_t(at));
    return p == UBRK_DONE ? 0 : size_t(p);
  }
  --at;
  while (at > 0 && Continuation(s, at)) --at;
  return at;
}

size_t NextCharacter(const String& s, size_t at) {
  if (at >= s.size()) return s.size();
  Iterator& it = Shared();
  if (it.Over(s)) return Clamp(s, ubrk_following(it.it, int32_t(at)));
  ++at;
  while (at < s.size() && Continuation(s, at)) ++at;
  return at;
}

size_t CharacterStart(const String& s, size_t at) {
  if (at >= s.size()) return s.size();
  Iterator& it = Shared();
  if (it.Over(s)) return ubrk_isBoundary(it.it, int32_t(at)) ? at : PreviousCharacter(s, at);
  while (at > 0 && Continuation(s, at)) --at;
  return at;
}

size_t CharacterEnd(const String& s, size_t at) {
  const size_t start = CharacterStart(s, at);
  return start == at ? at : NextCharacter(s, start);
}

Vector<size_t> CharacterStops(const String& s) {
  Vector<size_t> stops{0};
  Iterator& it = Shared();
  if (it.Over(s)) {
    // Starts after 0, which the list already holds.
    for (int32_t p = ubrk_following(it.it, 0); p != UBRK_DONE; p = ubrk_next(it.it)) stops.push_back(Clamp(s, p));
  } else {
    for (size_t i = 0; i < s.size();) stops.push_back(i = NextCharacter(s, i));
  }
  // Empty text keeps the single stop 0, which is also its size.
  if (stops.back() != s.size()) stops.push_back(s.size());
  return stops;
}
}  // namespace Rml
