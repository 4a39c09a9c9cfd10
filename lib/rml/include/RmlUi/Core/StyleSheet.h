#pragma once
#include <mutex>

#include "Property.h"

namespace Rml {

class Stream {
 public:
  virtual ~Stream() = default;
  virtual size_t Read(void* buffer, size_t bytes) = 0;
  void SetSourceURL(const String& url) { url_ = url; }
  const String& GetSourceURL() const { return url_; }
  String ReadAll();

 private:
  String url_;
};

class StreamMemory : public Stream {
 public:
  StreamMemory() = default;
  StreamMemory(const byte* data, size_t size) : data_(data, data + size) {}
  explicit StreamMemory(const String& text) : data_(text.begin(), text.end()) {}
  size_t Read(void* buffer, size_t bytes) override;

 private:
  Vector<byte> data_;
  size_t pos_ = 0;
};

struct StyleRule;

// An ordered set of rules; later rules win over earlier ones of equal
// specificity.
class StyleSheetContainer {
 public:
  StyleSheetContainer();
  StyleSheetContainer(const StyleSheetContainer& other);
  StyleSheetContainer& operator=(const StyleSheetContainer& other);
  ~StyleSheetContainer();
  // Parses the stream's text; bad declarations and unknown at-rules are
  // skipped with a log line. False only when nothing could be read.
  bool LoadStyleSheetContainer(Stream* stream, int begin_line_number = 1);
  bool LoadStyleSheetFromText(const String& text);
  void MergeStyleSheetContainer(const StyleSheetContainer& other);
  SharedPtr<StyleSheetContainer> CombineStyleSheetContainer(const StyleSheetContainer& other) const;
  size_t GetNumRules() const { return rules_.size(); }
  // Changes when rules are added: documents restyle on it.
  std::uint64_t GetVersion() const { return version_; }
  // Rules in cascade order (specificity, then source order). Built on first
  // use by whichever document styles first, so documents on several threads
  // may share the sheet; the sheet itself is changed only while none of
  // them styles.
  const Vector<const StyleRule*>& GetSortedRules() const;

 private:
  Vector<SharedPtr<StyleRule>> rules_;
  mutable std::mutex sorted_mutex_;
  mutable Vector<const StyleRule*> sorted_;
  mutable bool sorted_valid_ = false;
  std::uint64_t version_;
  int next_order_ = 0;
};

}  // namespace Rml
