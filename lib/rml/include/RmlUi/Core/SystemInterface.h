/*
 * Gives the library its clock, text translation, path joining, logging, cursor, clipboard and
 * on-screen keyboard through overridable calls, with defaults for a program that supplies none of
 * them.
 */
#pragma once
#include "Types.h"
namespace Rml {
namespace Log { enum Type { LT_ALWAYS, LT_ERROR, LT_ASSERT, LT_WARNING, LT_INFO, LT_DEBUG, LT_MAX }; }

class SystemInterface {
 public:
  virtual ~SystemInterface() = default;
  // Seconds since an arbitrary start; drives caret blink and smooth scrolling.
  virtual double GetElapsedTime();
  virtual int TranslateString(String& translated, const String& input) { translated = input; return 0; }
  virtual void JoinPath(String& translated_path, const String& document_path, const String& path);
  virtual bool LogMessage(Log::Type type, const String& message);
  virtual void SetMouseCursor(const String& /*cursor_name*/) {}
  // By default the text stays in this object, so copy and paste work within the program but don't
  // reach the system clipboard.
  virtual void SetClipboardText(const String& text) { clipboard_ = text; }
  virtual void GetClipboardText(String& text) { text = clipboard_; }
  virtual void ActivateKeyboard(Vector2f /*caret_position*/, float /*line_height*/) {}
  virtual void DeactivateKeyboard() {}

 private:
  String clipboard_;
};
}  // namespace Rml
