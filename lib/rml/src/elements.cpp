/*
 * Provides the elements that need more than the plain Element: images, vector drawings, a one-line
 * text field and a drop-down list, each hooked into sizing, attribute changes, painting or default
 * event actions. The text field keeps its caret and selection anchor as byte offsets into value_,
 * and Layout turns that text into position tables shared by hit testing, caret placement and
 * painting. Changes to value_ must clear laid_out_text_, or those tables go stale. User edits end
 * in Edit, which writes the attribute back and sends "change". The drop-down moves its options
 * into a list box and makes choices through Choose.
 */
#include "elements.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include "controls.h"
#include "core_state.h"
#include "font_engine.h"
#include "graphemes.h"
#include "layout_engine.h"
#include "render_engine.h"

namespace Rml {

// Tags are matched exactly, and one without a class of its own still gives a plain Element rather
// than null.
ElementPtr CreateBuiltinElement(const String& tag) {
  if (tag == "img") return ElementPtr(new ElementImage(tag));
  if (tag == "svg") return ElementPtr(new ElementSvg(tag));
  if (tag == "input") return ElementPtr(new ElementFormControlInput(tag));
  if (tag == "select") return ElementPtr(new ElementFormControlSelect(tag));
  return ElementPtr(new Element(tag));
}

namespace {
// Treats 255 as one, so white leaves the other colour unchanged and 128 by 128 gives 64. The
// division truncates.
Colourb Multiply(Colourb a, Colourb b) {
  return Colourb(byte(a.red * b.red / 255), byte(a.green * b.green / 255), byte(a.blue * b.blue / 255), byte(a.alpha * b.alpha / 255));
}
}  // namespace

// img: one shared texture per source; "?" sources go to the render interface verbatim.
String ElementImage::Source() const {
  String src = GetAttribute<String>("src", "");
  // The empty test comes first so that src[0] is read only when there is a character. Without a
  // document there is no base to resolve against, so the raw value is returned.
  if (src.empty() || src[0] == '?' || !GetOwnerDocument()) return src;
  return GetOwnerDocument()->ResolvePath(src);
}
void ElementImage::OnAttributeChange(const ElementAttributes& changed) {
  Element::OnAttributeChange(changed);
  // Only the layout needs marking, since the texture is looked up by its source at each use and
  // none is kept here.
  if (changed.count("src")) DirtyLayout();
}
// The ratio is width over height, so a 200 by 100 image gives 2. It stays 0 when the height is 0,
// which also avoids the division, and an empty source reports a size of 0 by 0.
bool ElementImage::GetIntrinsicDimensions(Vector2f& dims, float& ratio) {
  String src = Source();
  dims = {0, 0};
  ratio = 0;
  if (!src.empty()) {
    const TextureEntry& t = AcquireTexture(src);
    dims = {float(t.dimensions.x), float(t.dimensions.y)};
    if (t.dimensions.y > 0) ratio = dims.x / dims.y;
  }
  return true;
}
void ElementImage::RenderContent(RenderEngine& engine) {
  String src = Source();
  if (src.empty()) return;
  const TextureEntry& t = AcquireTexture(src);
  if (!t.handle) return;
  Vector2f o = engine.Origin(this) + box_.GetPosition(BoxArea::Content);
  engine.DrawTexture(o, box_.GetSize(BoxArea::Content), t.handle, engine.Fade(computed_.image_color_));
}

// svg: rasterised at the element's pixel size with currentColor = color.
ElementSvg::~ElementSvg() { Release(); }
// This texture is held by the element itself, unlike the shared ones of img, so it must be given
// back here. The fields are reset either way, so a second call has nothing to release.
void ElementSvg::Release() {
  // After Shutdown the render interface may be gone; its textures went with it.
  if (texture_ && Core().render && Core().initialised) Core().render->ReleaseTexture(texture_);
  texture_ = 0;
  raster_size_ = {0, 0};
}
void ElementSvg::OnAttributeChange(const ElementAttributes& changed) {
  Element::OnAttributeChange(changed);
  if (changed.count("src")) {
    // Load remembers success and failure alike, so both flags must fall or the new source would
    // not be read.
    loaded_ = failed_ = false;
    text_.clear();
    Release();
    DirtyLayout();
  }
}
// Reads and checks the source once and keeps the outcome, so a missing file is warned about once
// and not at each frame. The parsed handle serves only to find the natural size. The text is what
// stays, because RenderContent puts the colour into it before parsing it again.
bool ElementSvg::Load() {
  if (loaded_ || failed_) return loaded_;
  String src = GetAttribute<String>("src", "");
  if (src.empty()) { failed_ = true; return false; }
  String path = GetOwnerDocument() ? GetOwnerDocument()->ResolvePath(src) : src;
  if (!ReadFile(path, text_)) {
    Log::Message(Log::LT_WARNING, "svg '%s' could not be opened", path.c_str());
    failed_ = true;
    return false;
  }
  GError* err = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text_.data()), gsize(text_.size()), &err);
  if (!h) {
    Log::Message(Log::LT_WARNING, "svg '%s' is not valid: %s", path.c_str(), err ? err->message : "unknown error");
    if (err) g_error_free(err);
    failed_ = true;
    text_.clear();
    return false;
  }
  gdouble w = 0, hh = 0;
  // The call fails when the drawing gives no size that converts to pixels, for example one in
  // percentages; 16 by 16 then stands in.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hh)) { w = 16; hh = 16; }
  natural_ = {float(w), float(hh)};
  g_object_unref(h);
  loaded_ = true;
  return true;
}
bool ElementSvg::GetIntrinsicDimensions(Vector2f& dims, float& ratio) {
  // Layout may ask for a size before the first paint, so the file is read here if need be; later
  // calls return at once.
  Load();
  dims = natural_;
  ratio = natural_.y > 0 ? natural_.x / natural_.y : 0;
  return true;
}
void ElementSvg::RenderContent(RenderEngine& engine) {
  if (!Load()) return;
  Vector2f size = box_.GetSize(BoxArea::Content);
  // A texture needs whole pixels, so a width of 23.6 is rasterised at 24 and then drawn at 23.6.
  Vector2i px{int(std::lround(size.x)), int(std::lround(size.y))};
  // Nothing is drawn for an empty box or for a side over 8192. The limit also bounds the pixel
  // buffer below, at 8192 * 8192 * 4 bytes or 256 MiB.
  if (px.x <= 0 || px.y <= 0 || px.x > 8192 || px.y > 8192) return;
  Colourb c = computed_.color_;
  // Alpha is left out of the comparison because it is applied when drawing, so fading the text
  // colour does not rasterise again.
  Colourb rgb(c.red, c.green, c.blue, 255);
  if (!texture_ || px != raster_size_ || rgb != raster_colour_) {
    Release();
    // Seven characters of "#rrggbb" and the terminator fill it exactly.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.red, c.green, c.blue);
    // Works on a copy, so that text_ keeps its placeholders for the next colour.
    String text = text_;
    // Twelve characters give way to seven, and the search goes on just behind the replacement,
    // hence p + 7.
    for (size_t p = text.find("currentColor"); p != String::npos; p = text.find("currentColor", p + 7)) text.replace(p, 12, hex);
    GError* err = nullptr;
    RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), gsize(text.size()), &err);
    if (!h) {
      if (err) g_error_free(err);
      failed_ = true;
      return;
    }
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px.x, px.y);
    cairo_t* cr = cairo_create(surf);
    RsvgRectangle vp{0, 0, double(px.x), double(px.y)};
    bool ok = rsvg_handle_render_document(h, cr, &vp, &err);
    if (!ok && err) {
      Log::Message(Log::LT_WARNING, "svg could not be drawn: %s", err->message);
      g_error_free(err);
    }
    cairo_destroy(cr);
    // Cairo may hold drawing back, so the surface has to be flushed before its memory is read
    // directly.
    cairo_surface_flush(surf);
    // Cairo keeps premultiplied native-endian ARGB; textures are straight RGBA.
    Vector<byte> rgba(size_t(px.x) * size_t(px.y) * 4);
    const unsigned char* data = cairo_image_surface_get_data(surf);
    // Rows may be padded beyond px.x * 4 bytes, so the source is stepped by stride while the
    // output is packed tightly.
    int stride = cairo_image_surface_get_stride(surf);
    for (int y = 0; y < px.y; ++y)
      for (int x = 0; x < px.x; ++x) {
        std::uint32_t v;
        // Loading the pixel as one integer makes the shifts below right on either byte order, and
        // memcpy asks nothing of alignment.
        std::memcpy(&v, data + y * stride + x * 4, 4);
        byte a = byte(v >> 24), r = byte(v >> 16), g = byte(v >> 8), b = byte(v);
        byte* o = &rgba[(size_t(y) * size_t(px.x) + size_t(x)) * 4];
        // Divides the alpha back out: red 64 at alpha 128 becomes 64 * 255 / 128 = 127. The cap at
        // 255 keeps a channel larger than its alpha from wrapping, and alpha 0 is skipped because
        // it can't be a divisor.
        if (a) { r = byte(std::min(255, r * 255 / a)); g = byte(std::min(255, g * 255 / a)); b = byte(std::min(255, b * 255 / a)); }
        o[0] = r; o[1] = g; o[2] = b; o[3] = a;
      }
    cairo_surface_destroy(surf);
    g_object_unref(h);
    // Without a finished drawing texture_ stays 0 from the Release above, and the draw further
    // down is skipped.
    if (ok && Core().render) Core().render->GenerateTexture(texture_, rgba.data(), px);
    raster_size_ = px;
    raster_colour_ = rgb;
    ++rasters_;
  }
  if (!texture_) return;
  // The red, green and blue of color are already in the pixels, so only its alpha joins the tint
  // here.
  Colourb tint = Multiply(computed_.image_color_, Colourb(255, 255, 255, c.alpha));
  engine.DrawTexture(engine.Origin(this) + box_.GetPosition(BoxArea::Content), size, texture_, engine.Fade(tint));
}

// input: one line of text with a caret and a selection.
ElementFormControlInput::ElementFormControlInput(const String& tag) : ElementFormControl(tag) {
  // Set here because OnAttributeChange touches the class only when a type attribute arrives.
  SetClass("text", true);
  computed_.display_ = Style::Display::InlineBlock;
}

void ElementFormControlInput::OnAttributeChange(const ElementAttributes& changed) {
  ElementFormControl::OnAttributeChange(changed);
  if (auto it = changed.find("type"); it != changed.end()) {
    String t = it->second.Get<String>("text");
    if (t.empty()) t = "text";
    if (t != type_) {
      SetClass(type_, false);
      type_ = t;
      SetClass(type_, true);
      // Masked text has other widths than plain text, so the positions must be measured again.
      laid_out_text_ = false;
    }
  }
  if (auto it = changed.find("maxlength"); it != changed.end()) {
    const String t = it->second.Get<String>("");
    char* end = nullptr;
    const long n = std::strtol(t.c_str(), &end, 10);
    // The whole text has to parse as a number from 0 up: "12" gives 12, while "12px", "-3" and an
    // empty text give -1, which means no limit.
    max_length_ = !t.empty() && *end == 0 && n >= 0 && n <= INT32_MAX ? int(n) : -1;
  }
  // Edit sets internal_ while it writes the attribute. Without that test each typed letter would
  // send the caret to the end.
  if (changed.count("value") && !internal_) {
    value_ = GetAttribute<String>("value", "");
    caret_ = anchor_ = value_.size();
    laid_out_text_ = false;
    DirtyLayout();
  }
}

// Goes through the attribute, so OnAttributeChange updates value_ and puts the caret at the end;
// the "change" event of Edit is not sent.
void ElementFormControlInput::SetValue(const String& value) { SetAttribute("value", value); }

bool ElementFormControlInput::GetIntrinsicDimensions(Vector2f& dims, float& ratio) {
  // "height: auto" comes from the font: one line.
  dims = {150.f * GetDensityIndependentPixelRatio(), LayoutEngine::LineHeight(this)};
  ratio = 0;
  return true;
}

// Fills three tables with one entry per character boundary: stops_ holds the byte offset, caret_x_
// the caret's place, and pen_x_ where the next glyph starts after spacing and kerning. With
// spacing 2, advances of 10 and no kerning, "ab" gives carets 0, 10, 22 and pens 0, 12, 22. They
// are rebuilt only after the text, type, font or spacing changes.
void ElementFormControlInput::Layout() {
  FontFaceHandleImpl* f = LayoutEngine::Font(this);
  const float spacing = computed_.letter_spacing_;
  if (laid_out_text_ && f == laid_font_ && spacing == laid_spacing_) return;
  laid_out_text_ = true;
  laid_font_ = f;
  laid_spacing_ = spacing;
  // The code below counts on a first stop of 0 and a last one equal to value_.size(), even for an
  // empty value; stops_.size() - 1 is then the number of characters.
  stops_ = CharacterStops(value_);
  // The tables match stops_ in length even without a font, so the methods that index them need no
  // special case.
  caret_x_.assign(stops_.size(), 0.f);
  pen_x_.assign(stops_.size(), 0.f);
  ascending_ = true;
  if (!f) return;
  // The same sums as a width of the whole text, kept at every stop.
  const bool masked = type_ == "password";
  float w = 0;
  char32_t prev = 0;
  bool first = true;
  size_t measured = 0;
  auto place = [&](char32_t cp) {
    // Spacing goes between glyphs, not before the first, so the caret at the end sits right behind
    // the last glyph.
    if (!first) w += spacing;
    if (prev) w += f->GetKerning(prev, cp);
    const float pen = w;
    w += f->GetGlyph(cp).advance;
    prev = cp;
    first = false;
    ++measured;
    return pen;
  };
  size_t i = 0;
  for (size_t k = 0; k < stops_.size(); ++k) {
    caret_x_[k] = pen_x_[k] = w;
    // Negative spacing or kerning can move a later caret to the left. The tables are then unsorted
    // and can't be searched by halving.
    if (k > 0 && caret_x_[k] < caret_x_[k - 1]) ascending_ = false;
    if (k + 1 == stops_.size()) break;
    if (masked) {
      // One star stands for a whole character, however many code points it has.
      pen_x_[k] = place('*');
      continue;
    }
    // A character can hold several code points, such as a letter and its marks. All of them
    // advance the pen, but only the first sets pen_x_.
    for (bool lead = true; i < stops_[k + 1]; lead = false) {
      const float pen = place(NextCodepoint(value_, i));
      if (lead) pen_x_[k] = pen;
    }
  }
  CountMeasured(measured);
}

// The result is measured from the start of the text, so callers subtract scroll_x_ to get a place
// in the box. An index past the end counts as the end.
float ElementFormControlInput::XOf(size_t byte_index) {
  Layout();
  if (!laid_font_) return 0;
  byte_index = std::min(byte_index, value_.size());
  size_t k = size_t(std::lower_bound(stops_.begin(), stops_.end(), byte_index) - stops_.begin());
  if (stops_[k] == byte_index) return caret_x_[k];
  // Inside a character: an edit can leave the caret there (a letter typed
  // before a lone mark joins it), and the part before the caret counts.
  --k;
  // With stops 0 and 3 and an index of 1, the search lands on 3, k steps back to 0, and the width
  // of byte 0 is added to its pen. A password counts the full star instead.
  const String part = type_ == "password" ? String("*") : value_.substr(stops_[k], byte_index - stops_[k]);
  return pen_x_[k] + laid_font_->GetStringWidth(part, laid_spacing_);
}

// The first stop whose caret lies at or past x; the last when none does.
static size_t FirstAtOrPast(const Vector<float>& xs, bool ascending, float x) {
  // The search by halving needs sorted positions. The result is held to the last index, so xs must
  // not be empty.
  if (ascending) return std::min(size_t(std::lower_bound(xs.begin(), xs.end(), x) - xs.begin()), xs.size() - 1);
  size_t k = 0;
  while (k + 1 < xs.size() && xs[k] < x) ++k;
  return k;
}

// Cuts text down to what may still go in, at a character boundary. Pastes are bound by kPasteLimit
// in bytes, and any text by max_length_ in characters.
String ElementFormControlInput::Fitting(const String& text, bool pasted) {
  size_t bytes = pasted ? kPasteLimit : text.size();
  size_t characters = SIZE_MAX;
  if (max_length_ >= 0) {
    Layout();
    const auto index = [&](size_t at) { return size_t(std::lower_bound(stops_.begin(), stops_.end(), at) - stops_.begin()); };
    // Selected characters don't count, since Insert is about to replace them. With a limit of 5
    // and two of four characters selected, 2 are kept and 3 more fit.
    const size_t kept = stops_.size() - 1 - (index(std::max(caret_, anchor_)) - index(std::min(caret_, anchor_)));
    characters = kept >= size_t(max_length_) ? 0 : size_t(max_length_) - kept;
  }
  // When neither limit applies, the text need not be split into characters.
  if (text.size() <= bytes && characters == SIZE_MAX) return text;
  const Vector<size_t> stops = CharacterStops(text);
  // stops[n] is the byte length of the first n characters, so stepping n down drops whole
  // characters until the rest fits; it ends at stop 0 at the latest.
  size_t n = std::min(characters, stops.size() - 1);
  while (stops[n] > bytes) --n;
  return text.substr(0, stops[n]);
}

// The order matters: text and caret are set first, then the attribute under internal_, and the
// event goes last so that listeners find the new state in place.
void ElementFormControlInput::Edit(const String& value, size_t caret) {
  value_ = value;
  laid_out_text_ = false;
  caret_ = anchor_ = std::min(caret, value_.size());
  internal_ = true;
  SetAttribute("value", value_);
  internal_ = false;
  DirtyLayout();
  DispatchEvent("change", {{"value", Variant(value_)}}, false);
}

// Changes only value_ and the caret. A caller that gets true must go on to Edit, or the attribute
// and the listeners miss the deletion.
bool ElementFormControlInput::DeleteSelection() {
  if (caret_ == anchor_) return false;
  size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
  caret_ = anchor_ = a;
  value_.erase(a, b - a);
  laid_out_text_ = false;
  return true;
}

void ElementFormControlInput::Insert(const String& text, bool pasted) {
  String clean;
  // Drops control characters, line breaks and tabs among them, to keep the value on one line.
  // Bytes of multi-byte UTF-8 characters are 0x80 or more and pass.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 || (c & 0x80)) clean += c;
  // Must run before DeleteSelection, because Fitting takes the selection's length off the count.
  // If nothing is left, the selection stays as it was.
  clean = Fitting(clean, pasted);
  if (clean.empty()) return;
  DeleteSelection();
  String v = value_;
  v.insert(caret_, clean);
  Edit(v, caret_ + clean.size());
}

size_t ElementFormControlInput::IndexAt(Vector2f mouse) {
  if (has_full_transform_) {
    Matrix4f inv;
    // Takes the mouse back into the element's untransformed space; a matrix without an inverse
    // leaves it as it is.
    if (full_transform_.Inverse2D(inv)) mouse = inv.Apply(mouse);
  }
  // From here x is measured from the start of the text, the same scale as caret_x_.
  float x = mouse.x - (AbsoluteBorderOrigin().x + box_.GetPosition(BoxArea::Content).x) + scroll_x_;
  Layout();
  // The nearest boundary between characters; of equals, the first.
  size_t best = 0;
  if (ascending_) {
    const size_t k = FirstAtOrPast(caret_x_, true, x);
    // Compares the boundaries on both sides of x. With carets 0, 10, 22 and x at 16, both are 6
    // away and the left one wins.
    best = k > 0 && x - caret_x_[k - 1] <= std::fabs(caret_x_[k] - x) ? k - 1 : k;
    // Stops can share one position when a character has no width; this goes back to the first of
    // them, as the strict comparison in the other branch does.
    best = size_t(std::lower_bound(caret_x_.begin(), caret_x_.end(), caret_x_[best]) - caret_x_.begin());
  } else {
    float best_d = 1e30f;
    for (size_t k = 0; k < caret_x_.size(); ++k)
      if (float d = std::fabs(caret_x_[k] - x); d < best_d) { best_d = d; best = k; }
  }
  return stops_[best];
}

// Offsets are in bytes, and a null pointer skips that result. A password gives its offsets but an
// empty text.
void ElementFormControlInput::GetSelection(int* start, int* end, String* text) const {
  size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
  if (start) *start = int(a);
  if (end) *end = int(b);
  if (text) *text = type_ == "password" ? String() : value_.substr(a, b - a);
}

// Takes byte offsets in either order, limits them to the value and moves each to the start of its
// character. A range of 5 to 2 puts the anchor at 2 and the caret at 5.
void ElementFormControlInput::SetSelectionRange(int start, int end) {
  auto snap = [&](int i) {
    return CharacterStart(value_, size_t(std::clamp(i, 0, int(value_.size()))));
  };
  anchor_ = snap(std::min(start, end));
  caret_ = snap(std::max(start, end));
}

void ElementFormControlInput::SelectTo(Vector2f mouse) {
  if (IsDisabled()) return;
  // The anchor stays put, so the selection stretches from it to the mouse.
  caret_ = IndexAt(mouse);
}

// Letters, digits, '_' and anything beyond ASCII make words; other
// characters group with their own kind (a run of spaces, of punctuation).
static int CharClass(unsigned char c) {
  // Putting all bytes from 0x80 up in the word class keeps a multi-byte character in one piece,
  // and isalnum then sees ASCII only.
  if (c >= 0x80 || std::isalnum(c) || c == '_') return 0;
  return c == ' ' || c == '\t' ? 1 : 2;
}

void ElementFormControlInput::SelectWord(size_t at) {
  // A password is selected whole, so that a double press doesn't show where its words end.
  if (type_ == "password" || value_.empty()) {
    anchor_ = 0;
    caret_ = value_.size();
    return;
  }
  // Behind the last character there is nothing to probe, so the one before it is taken: position 5
  // in "ab cd" probes the "d" and selects "cd".
  size_t probe = at < value_.size() ? at : PreviousCharacter(value_, at);
  int cls = CharClass(static_cast<unsigned char>(value_[probe]));
  size_t a = probe, b = probe;
  while (a > 0 && CharClass(static_cast<unsigned char>(value_[a - 1])) == cls) --a;
  while (b < value_.size() && CharClass(static_cast<unsigned char>(value_[b])) == cls) ++b;
  // A mark after a space belongs to the space's character: the word's ends
  // are a reader's characters' ends.
  anchor_ = CharacterStart(value_, a);
  caret_ = CharacterEnd(value_, b);
}

void ElementFormControlInput::ProcessDefaultAction(Event& ev) {
  if (ev.GetTargetElement() != this) return;
  // Comes before the disabled test, so a field disabled while it had the focus still puts the
  // keyboard away.
  if (ev.GetId() == EventId::Blur) {
    System().DeactivateKeyboard();
    return;
  }
  if (IsDisabled()) return;
  switch (ev.GetId()) {
    case EventId::Focus: {
      // Tells an on-screen keyboard where the text goes.
      FontFaceHandleImpl* f = LayoutEngine::Font(this);
      Vector2f o = AbsoluteBorderOrigin() + box_.GetPosition(BoxArea::Content);
      System().ActivateKeyboard({o.x + XOf(caret_) - scroll_x_, o.y}, f ? LayoutEngine::LineHeight(this) : 0);
      break;
    }
    case EventId::Keydown: {
      int key = ev.GetParameter<int>("key_identifier", 0);
      bool ctrl = ev.GetParameter<int>("ctrl_key", 0), shift = ev.GetParameter<int>("shift_key", 0);
      // Assumed true; keys without a use here reset it, so their event travels on to the parents.
      bool handled = true;
      switch (key) {
        case Input::KI_BACK:
          // DeleteSelection has already cut value_, so Edit only has to publish it. With no
          // selection the whole character before the caret goes.
          if (DeleteSelection()) Edit(value_, caret_);
          else if (caret_ > 0) { size_t p = PreviousCharacter(value_, caret_); String v = value_; v.erase(p, caret_ - p); Edit(v, p); }
          break;
        case Input::KI_DELETE:
          if (DeleteSelection()) Edit(value_, caret_);
          else if (caret_ < value_.size()) { size_t n = NextCharacter(value_, caret_); String v = value_; v.erase(caret_, n - caret_); Edit(v, caret_); }
          break;
        // With shift the anchor stays behind and the selection grows; without it the anchor
        // follows and the selection closes.
        case Input::KI_LEFT: caret_ = PreviousCharacter(value_, caret_); if (!shift) anchor_ = caret_; break;
        case Input::KI_RIGHT: caret_ = NextCharacter(value_, caret_); if (!shift) anchor_ = caret_; break;
        case Input::KI_HOME: caret_ = 0; if (!shift) anchor_ = caret_; break;
        case Input::KI_END: caret_ = value_.size(); if (!shift) anchor_ = caret_; break;
        case Input::KI_A: if (ctrl) { anchor_ = 0; caret_ = value_.size(); } else handled = false; break;
        case Input::KI_C:
        case Input::KI_X:
          if (!ctrl) { handled = false; break; }
          // Password text is not copied to the clipboard, though the key still counts as handled.
          if (caret_ != anchor_ && type_ != "password") {
            size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
            System().SetClipboardText(value_.substr(a, b - a));
            if (key == Input::KI_X && DeleteSelection()) Edit(value_, caret_);
          }
          break;
        case Input::KI_V:
          if (ctrl) { String t; System().GetClipboardText(t); Insert(t, true); }
          else handled = false;
          break;
        default: handled = false;  // Up, Down, Tab, Return, Escape, function keys go on
      }
      if (handled) ev.StopPropagation();
      break;
    }
    case EventId::Textinput: {
      String t = ev.GetParameter<String>("text", "");
      // A lone line break is not inserted and the event is not stopped, so parents can still act
      // on it.
      if (t == "\n" || t == "\r") break;
      Insert(t, false);
      ev.StopPropagation();
      break;
    }
    case EventId::Mousedown: {
      if (ev.GetParameter<int>("button", 0) != 0) break;
      Vector2f mouse{ev.GetParameter<float>("mouse_x", 0), ev.GetParameter<float>("mouse_y", 0)};
      size_t at = IndexAt(mouse);
      double now = ElapsedTime();
      // A second press within half a second, near the first: the word under it.
      bool twice = last_press_time_ >= 0 && now - last_press_time_ < 0.5 && std::fabs(mouse.x - last_press_.x) <= 3 &&
                   std::fabs(mouse.y - last_press_.y) <= 3;
      if (twice) {
        SelectWord(at);
        // Forgets the press, so a third one starts afresh instead of counting as another double.
        last_press_time_ = -1;
        break;
      }
      last_press_time_ = now;
      last_press_ = mouse;
      caret_ = at;
      if (!ev.GetParameter<int>("shift_key", 0)) anchor_ = caret_;
      break;
    }
    default: break;
  }
}

void ElementFormControlInput::RenderContent(RenderEngine& engine) {
  FontFaceHandleImpl* f = LayoutEngine::Font(this);
  if (!f) return;
  Layout();
  Vector2f o = engine.Origin(this) + box_.GetPosition(BoxArea::Content);
  Vector2f size = box_.GetSize(BoxArea::Content);
  float caret_x = XOf(caret_);
  // Keep the caret in view by scrolling the text sideways, no further than
  // its end needs: text cut shorter shows from its start again.
  if (caret_x - scroll_x_ > size.x - 1) scroll_x_ = caret_x - size.x + 1;
  if (caret_x - scroll_x_ < 0) scroll_x_ = caret_x;
  // The extra unit leaves room for the caret bar. Text 150 wide in a box of 100 scrolls by 51 at
  // most, which puts a caret at its end at 99.
  scroll_x_ = std::min(scroll_x_, std::max(0.f, caret_x_.back() - size.x + 1));
  // The first character shown starts at the edge: half a letter there reads
  // as another letter. The caret, a boundary itself, stays in view.
  if (scroll_x_ > 0) scroll_x_ = std::min(caret_x_[FirstAtOrPast(caret_x_, ascending_, scroll_x_)], caret_x);
  // Only the characters in view are drawn, with one more on each side whose
  // glyph may reach over the edge.
  size_t from = 0, to = stops_.size() - 1;
  if (ascending_) {
    from = FirstAtOrPast(caret_x_, true, scroll_x_);
    // Subtracts 1 or 0, so the index can't wrap below the first stop.
    from -= from > 0;
    to = std::min(FirstAtOrPast(caret_x_, true, scroll_x_ + size.x) + 1, to);
  }
  const String shown = type_ == "password" ? String(to - from, '*') : value_.substr(stops_[from], stops_[to] - stops_[from]);
  float lh = LayoutEngine::LineHeight(this);
  // Centres the line in the box and the glyphs in the line. A box of 30, a line of 20, ascent 12
  // and descent 4 give 5 + 2 + 12 = 19 below the top.
  float baseline = o.y + (size.y - lh) / 2 + (lh - (f->GetAscent() + f->GetDescent())) / 2 + f->GetAscent();
  engine.PushClip(o, o + size);
  bool focused = IsPseudoClassSet("focus");
  // The selection is drawn before the text so that the letters lie over it, at a third of the
  // colour's alpha.
  if (caret_ != anchor_) {
    float a = XOf(std::min(caret_, anchor_)), b = XOf(std::max(caret_, anchor_));
    Colourb sel = computed_.color_;
    sel.alpha = byte(sel.alpha / 3);
    engine.DrawRect({o.x + a - scroll_x_, o.y}, {b - a, size.y}, engine.Fade(sel));
  }
  // Starts from the pen and not the caret position, because spacing and kerning before the first
  // drawn glyph are already in pen_x_.
  engine.DrawText(this, f, shown, {o.x - scroll_x_ + pen_x_[from], baseline}, engine.Fade(computed_.color_), computed_.letter_spacing_);
  // The caret shows during the first half of each second.
  if (focused && std::fmod(ElapsedTime(), 1.0) < 0.5)
    engine.DrawRect({o.x + caret_x - scroll_x_, o.y + (size.y - lh) / 2}, {1, lh}, engine.Fade(computed_.color_));
  engine.PopClip();
}

// select: options live in the list box, a non-DOM child drawn above the document.
void ElementFormControlSelect::OutsideClick::ProcessEvent(Event& ev) {
  Element* t = ev.GetTargetElement();
  // A press inside the select is left to its own click handling. Closing here would make the click
  // that follows find the list shut and open it again.
  if (owner && owner->open_ && !owner->Contains(t)) owner->Close();
}

ElementFormControlSelect::ElementFormControlSelect(const String& tag) : ElementFormControl(tag) {
  outside_.owner = this;
  computed_.display_ = Style::Display::InlineBlock;
  value_el_ = AppendChild(ElementPtr(new Element("selectvalue")), false);
  arrow_ = AppendChild(ElementPtr(new Element("selectarrow")), false);
  list_ = AppendChild(ElementPtr(new Element("selectbox")), false);
  list_->top_layer_ = true;
  list_->scrolls_with_parent_ = true;
  list_->SetProperty(PropertyId::Display, Property(1, Unit::KEYWORD));
  // The same value that Close sets, so the list starts out hidden.
  list_->SetProperty(PropertyId::Visibility, Property(1, Unit::KEYWORD));
}

ElementFormControlSelect::~ElementFormControlSelect() {
  // outside_ is part of this object, so a document that kept its address would call into freed
  // memory. The pointer is compared before use, and followed only if the select is still in that
  // document.
  if (listening_ && listening_ == GetOwnerDocument()) listening_->RemoveEventListener("mousedown", &outside_, true);
  listening_ = nullptr;
}

int ElementFormControlSelect::GetNumOptions() const { return list_->GetNumChildren(); }
Element* ElementFormControlSelect::GetOption(int i) const { return list_->GetChild(i); }

void ElementFormControlSelect::OnChildAdd(Element* child) {
  if (moving_ || child->GetParentNode() != this || child->GetTagName() != "option") return;
  // Taking the option out and adding it to the list can call back into this method; the flag makes
  // such a call return at once.
  moving_ = true;
  ElementPtr owned = RemoveChild(child);
  list_->AppendChild(std::move(owned));
  moving_ = false;
  if (selected_ < 0 && child->HasAttribute("value") == child->HasAttribute("value")) {
    // The first option shows until something else is chosen; markup may add its text later.
    selected_ = 0;
  }
  child->SetPseudoClass("checked", GetOption(selected_) == child);
}

void ElementFormControlSelect::OnAttributeChange(const ElementAttributes& changed) {
  ElementFormControl::OnAttributeChange(changed);
}

// Picks the first option with this value and sends no event. With no match only the attribute
// changes, and the option shown stays.
void ElementFormControlSelect::SetValue(const String& value) {
  for (int i = 0; i < GetNumOptions(); ++i)
    if (GetOption(i)->GetAttribute<String>("value", "") == value) {
      Choose(i, false);
      return;
    }
  SetAttribute("value", value);
}

// Keeps the marks, selected_, the attribute and the visible part in step, so a choice should go
// through here. The event comes last, so listeners see the finished state. Clicks and Return ask
// for it; SetValue and OnUpdate don't.
void ElementFormControlSelect::Choose(int index, bool notify) {
  Element* opt = GetOption(index);
  if (!opt) return;
  for (int i = 0; i < GetNumOptions(); ++i) GetOption(i)->SetPseudoClass("checked", i == index);
  selected_ = index;
  String v = opt->GetAttribute<String>("value", "");
  SetAttribute("value", v);
  value_el_->SetInnerRML(opt->GetInnerRML());
  if (notify) DispatchEvent("change", {{"value", Variant(v)}}, false);
}

void ElementFormControlSelect::Highlight(int index) {
  // The Down key in an empty list asks for index -1, which ends here.
  if (index < 0 || index >= GetNumOptions()) return;
  highlight_ = index;
  for (int i = 0; i < GetNumOptions(); ++i) GetOption(i)->SetPseudoClass("hover", i == index);
  GetOption(index)->ScrollIntoView(ScrollIntoViewOptions(ScrollAlignment::Nearest, ScrollAlignment::Nearest));
}

void ElementFormControlSelect::Open() {
  if (open_ || IsDisabled()) return;
  open_ = true;
  list_->SetProperty(PropertyId::Visibility, Property(0, Unit::KEYWORD));
  value_el_->SetPseudoClass("checked", true);
  // The arrow keys start from the option chosen now.
  highlight_ = selected_;
  if (GetOwnerDocument()) {
    // Remembered so that Close takes the listener off the same document it was added to.
    listening_ = GetOwnerDocument();
    // Listening in the capture phase sees the press before an element below the document can stop
    // it.
    listening_->AddEventListener("mousedown", &outside_, true);
  }
  DirtyLayout();
}

void ElementFormControlSelect::Close() {
  if (!open_) return;
  open_ = false;
  list_->SetProperty(PropertyId::Visibility, Property(1, Unit::KEYWORD));
  value_el_->SetPseudoClass("checked", false);
  for (int i = 0; i < GetNumOptions(); ++i) GetOption(i)->SetPseudoClass("hover", false);
  if (listening_) listening_->RemoveEventListener("mousedown", &outside_, true);
  listening_ = nullptr;
  DirtyLayout();
}

void ElementFormControlSelect::ProcessDefaultAction(Event& ev) {
  if (IsDisabled()) return;
  Element* t = ev.GetTargetElement();
  switch (ev.GetId()) {
    case EventId::Click: {
      // A click on the bare list box, beside its options, matches neither branch and leaves the
      // list open.
      if (list_->Contains(t) && t != list_) {
        // The click may have hit something inside an option, so this climbs to the direct child of
        // list_ that holds it.
        Element* opt = t;
        while (opt && opt->GetParentNode() != list_) opt = opt->GetParentNode();
        for (int i = 0; i < GetNumOptions(); ++i)
          if (GetOption(i) == opt) { Choose(i, true); break; }
        Close();
      } else if (!list_->Contains(t)) {
        if (open_) Close();
        else Open();
      }
      break;
    }
    case EventId::Keydown: {
      int key = ev.GetParameter<int>("key_identifier", 0);
      if (!open_) {
        if (key == Input::KI_RETURN || key == Input::KI_NUMPADENTER) { Open(); ev.StopPropagation(); }
        break;
      }
      // The ends are held, with no wrapping from the first option to the last.
      if (key == Input::KI_UP) Highlight(std::max(0, highlight_ - 1));
      else if (key == Input::KI_DOWN) Highlight(std::min(GetNumOptions() - 1, highlight_ + 1));
      else if (key == Input::KI_RETURN || key == Input::KI_NUMPADENTER) {
        // Confirming the option already chosen closes the list without a "change" event.
        if (highlight_ >= 0 && highlight_ != selected_) Choose(highlight_, true);
        Close();
      } else if (key == Input::KI_ESCAPE) Close();
      else break;
      ev.StopPropagation();
      break;
    }
    default: break;
  }
}

void ElementFormControlSelect::OnLayout() {
  // The list box hangs below the select, as wide as it; it is laid out here
  // because it takes no part in the flow.
  Vector2f size = box_.GetSize(BoxArea::Border);
  LayoutEngine::LayoutBox(list_, size.x, -1, -1, -1, false);
  // Placed from the select's own corner: a select 30 high and a list with a top margin of 2 put
  // the list at 32.
  list_->offset_ = {list_->box_.GetEdge(BoxArea::Margin, BoxEdge::Left), size.y + list_->box_.GetEdge(BoxArea::Margin, BoxEdge::Top)};
  list_->paint_layer_ = 2;
}

void ElementFormControlSelect::OnUpdate() {
  // Options from markup get their text after they arrive; show the chosen one (no event).
  Element* opt = GetOption(selected_);
  // Once Choose has filled value_el_ the test fails, so later updates leave it alone.
  if (opt && value_el_->GetNumChildren() == 0 && opt->GetNumChildren() > 0) Choose(selected_, false);
}

}  // namespace Rml
