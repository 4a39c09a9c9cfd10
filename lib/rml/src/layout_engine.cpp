/*
 * Works out sizes, offsets, scroll ranges and transforms for a document's element tree. LayoutBox
 * settles a box's width, hands its content to LayoutFlow or LayoutFlex, takes an automatic height
 * from what they used, then clamps the scroll and places absolutes and scrollbars; flow and flex
 * call it again for their children, and pass inline content to LayoutInline. Results are written
 * into the elements themselves, so a later pass over an element replaces an earlier one, and
 * measuring passes must be followed by a real one. Transforms come last because they read finished
 * offsets.
 */
#include "layout_engine.h"

#include <algorithm>
#include <cmath>

#include "RmlUi/Core.h"
#include "font_engine.h"

namespace Rml {
namespace {
using LPA = Style::LengthPercentageAuto;
using D = Style::Display;
// Stands for unlimited width when measuring. It is finite, so sums and comparisons with it stay
// ordinary, and code tells a real width by testing that it is below this.
constexpr float kInf = 1e9f;

bool IsAuto(const LPA& l) { return l.type == LPA::Auto; }
// A length against a base; percentages of an indefinite base are auto (-1).
float Resolve(const LPA& l, float base) {
  // A fixed length passes through as it is, negative ones too, so callers that allow negative
  // lengths look at the type as well as the sign. 50% of 300 is 150; 50% of -1 stays -1.
  if (l.type == LPA::Length) return l.value;
  if (l.type == LPA::Percentage) return base >= 0 ? base * l.value / 100.f : -1.f;
  return -1.f;
}
// What lies between the content box and the border box along one axis, both sides together. It
// reads the edges stored in the box, so SetEdges must have run.
float Pad(const Element*, int axis, const Box& b) { return b.GetSizeAcross(axis, BoxArea::Border, BoxArea::Padding); }
bool IsScrollbar(const Element* e) { return e->GetTagName() == "scrollbarvertical" || e->GetTagName() == "scrollbarhorizontal"; }
bool IsText(const Element* e) { return e->GetTagName() == "#text"; }
}  // namespace

FontFaceHandleImpl* LayoutEngine::Font(const Element* e) {
  const auto& cv = e->GetComputedValues();
  return FontEngine::Get().GetHandle(cv.font_family_, cv.font_weight_, cv.font_style_, cv.font_size_);
}

// A computed line height wins, then the font's own, then 1.2 times the font size when no font
// could be had: 12 for a size of 10.
float LayoutEngine::LineHeight(const Element* e) {
  const auto& cv = e->GetComputedValues();
  if (cv.line_height_ > 0) return cv.line_height_;
  FontFaceHandleImpl* f = Font(e);
  return f ? f->GetLineHeight() : cv.font_size_ * 1.2f;
}

bool LayoutEngine::IsInlineLevel(const Element* e) {
  D d = e->GetComputedValues().display_;
  return IsText(e) || d == D::Inline || d == D::InlineBlock || d == D::InlineFlex || d == D::InlineTable;
}

// Children that take part in normal layout. Scrollbars are placed by LayoutScrollbars and
// top-layer elements are left out, so neither takes room from its siblings.
Vector<Element*> LayoutEngine::FlowChildren(Element* e) {
  Vector<Element*> out;
  for (auto& c : e->children_)
    if (!IsScrollbar(c.get()) && !c->top_layer_) out.push_back(c.get());
  return out;
}

// Percentages on all four sides, top and bottom included, are taken of the containing block's
// width. Auto margins are stored as 0 here and given their share later by LayoutBox or LayoutFlex,
// so calling this again wipes such a share.
void LayoutEngine::SetEdges(Element* e, float cb_w) {
  const auto& cv = e->computed_;
  for (int s = 0; s < 4; ++s) {
    e->box_.SetEdge(BoxArea::Padding, BoxEdge(s), std::max(0.f, Resolve(cv.padding_[s], cb_w)));
    e->box_.SetEdge(BoxArea::Border, BoxEdge(s), cv.border_width_[s]);
    float m = Resolve(cv.margin_[s], cb_w);
    // A negative margin is kept when it is a fixed length or a percentage; auto, and a percentage
    // of an indefinite base, become 0.
    e->box_.SetEdge(BoxArea::Margin, BoxEdge(s), m < 0 && IsAuto(cv.margin_[s]) ? 0.f : (m == -1.f && cv.margin_[s].type != LPA::Length ? 0.f : m));
  }
}

// Border-box size from a specified length, or -1 when auto.
float LayoutEngine::BorderSize(const Element* e, const LPA& l, float base, int axis) {
  // The edges must already be set, as content-box sizes have border and padding added: a width of
  // 100 with 10 of padding on each side gives 120, and with border-box sizing it stays 100.
  float v = Resolve(l, base);
  if (v < 0 && !(l.type == LPA::Length)) return -1;
  if (e->GetComputedValues().box_sizing_ == Style::BoxSizing::ContentBox) v += Pad(e, axis, e->box_);
  return v;
}
// The minimum is applied after the maximum and so wins when they conflict: 500 with a maximum of
// 300 and a minimum of 400 gives 400. The result is not allowed below the box's own border and
// padding.
float LayoutEngine::Clamp(const Element* e, float v, int axis, float base) {
  const auto& cv = e->GetComputedValues();
  float mn = BorderSize(e, axis == 0 ? cv.min_width_ : cv.min_height_, base, axis);
  float mx = BorderSize(e, axis == 0 ? cv.max_width_ : cv.max_height_, base, axis);
  if (mx >= 0) v = std::min(v, mx);
  if (mn >= 0) v = std::max(v, mn);
  return std::max(v, Pad(e, axis, e->box_));
}

// A word wider than the line, in pieces that each fit one: broken between
// characters (never inside one's UTF-8 bytes), each piece as long as fits.
// A single character wider than the line is a piece of its own.
void LayoutEngine::BreakWord(ElementText* t, const String& word, float avail, std::deque<String>& store,
                             const std::function<void(const String&, float)>& add) {
  // Grows a piece by one code point at a time and measures it whole, so kerning inside it counts.
  // With 25 available and letters 10 wide without spacing or kerning, "abcde" becomes "ab", "cd"
  // and "e".
  FontFaceHandleImpl* font = Font(t);
  const float spacing = t->computed_.letter_spacing_;
  // Adds the spacing after the last character, which GetStringWidth leaves out, because pieces are
  // set side by side.
  auto width = [&](const String& w) { return font ? font->GetStringWidth(w, spacing) + (w.empty() ? 0 : spacing) : 0.f; };
  String piece;
  float piece_width = 0;
  // The store keeps each piece's text alive for the atoms that point at it.
  auto emit = [&] {
    // A deque does not move its elements when one is added at the end, so the pointers handed out
    // for earlier pieces stay good.
    store.push_back(std::move(piece));
    add(store.back(), piece_width);
  };
  for (size_t i = 0; i < word.size();) {
    size_t n = 1;
    while (i + n < word.size() && (static_cast<unsigned char>(word[i + n]) & 0xC0) == 0x80) ++n;
    String longer = piece + word.substr(i, n);
    const float longer_width = width(longer);
    if (!piece.empty() && longer_width > avail + 0.01f) {
      emit();
      piece = word.substr(i, n);
      piece_width = width(piece);
    } else {
      piece = std::move(longer);
      piece_width = longer_width;
    }
    i += n;
  }
  if (!piece.empty()) emit();
}

// Splits a text node into measured words (kind 0), spaces or break places (1) and forced newlines
// (2), and keeps them on the node. The pieces do not depend on the line width, so laying out again
// at another width reuses them.
void LayoutEngine::BuildPieces(ElementText* t, FontFaceHandleImpl* font) {
  const auto& cv = t->computed_;
  // Two enums packed into one number, distinct as long as the text transform has fewer than 8
  // values. The text is not part of the cache test, so whatever changes it must also make one of
  // the compared fields differ.
  int mode = int(cv.white_space_) * 8 + int(cv.text_transform_);
  if (t->cache_font_ == font && t->cache_spacing_ == cv.letter_spacing_ && t->cache_mode_ == mode) return;
  t->cache_font_ = font;
  t->cache_spacing_ = cv.letter_spacing_;
  t->cache_mode_ = mode;
  t->pieces_.clear();
  String s = t->text_;
  if (cv.text_transform_ == Style::TextTransform::Uppercase) s = StringUtilities::ToUpper(s);
  else if (cv.text_transform_ == Style::TextTransform::Lowercase) s = StringUtilities::ToLower(s);
  else if (cv.text_transform_ == Style::TextTransform::Capitalize) {
    bool start = true;
    for (char& c : s) {
      if (start && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      start = c == ' ' || c == '\t' || c == '\n';
    }
  }
  auto ws = cv.white_space_;
  bool collapse = ws == Style::WhiteSpace::Normal || ws == Style::WhiteSpace::Nowrap || ws == Style::WhiteSpace::Preline;
  bool keep_newline = ws == Style::WhiteSpace::Pre || ws == Style::WhiteSpace::Prewrap || ws == Style::WhiteSpace::Preline;
  auto width = [&](const String& w) { return font ? font->GetStringWidth(w, cv.letter_spacing_) + (w.empty() ? 0 : cv.letter_spacing_) : 0.f; };
  String cur;
  auto flush = [&]() {
    if (!cur.empty()) t->pieces_.push_back({cur, width(cur), 0});
    cur.clear();
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Dropped, so a CR LF pair counts as the one newline.
    if (c == '\r') continue;
    if (c == '\n' && keep_newline) {
      flush();
      t->pieces_.push_back({"", 0, 2});
      continue;
    }
    // A zero-width space (U+200B) is a place the line may break, drawn as nothing.
    if (c == '\xE2' && s.compare(i, 3, "\xE2\x80\x8B") == 0) {
      flush();
      // After an existing space piece the line may break already, so no second one is needed.
      if (t->pieces_.empty() || t->pieces_.back().kind != 1) t->pieces_.push_back({"", 0, 1});
      // The character has three bytes: two are skipped here and the third by the loop.
      i += 2;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      flush();
      if (collapse) {
        // In collapsing modes a run of blanks leaves one piece: "a", two spaces, "b" gives "a", "
        // ", "b". The other modes push a piece for each blank, with a tab as four spaces.
        if (!t->pieces_.empty() && t->pieces_.back().kind == 1) continue;
        t->pieces_.push_back({" ", width(" "), 1});
      } else {
        t->pieces_.push_back({c == '\t' ? "    " : " ", width(c == '\t' ? "    " : " "), 1});
      }
      continue;
    }
    cur += c;
  }
  flush();
}

// Runs in three steps: flatten the items into atoms, cut the atoms into lines, then place the
// lines. With measure set it stops after the second and answers the widest line. Even then atomic
// boxes have been laid out and text lines cleared, so offsets are not usable until a placing pass.
// That pass reads the container's edges, which must be set before.
LayoutEngine::InlineResult LayoutEngine::LayoutInline(Element* container, const Vector<Element*>& items, float avail, bool measure) {
  struct Atom {
    Element* el;         // text node, atomic box, or inline element (edges)
    int kind;            // 0 word, 1 space, 2 break, 3 box, 4 open edge, 5 close edge
    const String* text;
    float width;
    bool wrap;           // a line may break before it
  };
  // Atoms point at text held by the text nodes' pieces and by the deque below; neither may lose or
  // move a string before the lines are placed.
  Vector<Atom> atoms;
  std::deque<String> pieces_of_words;  // words broken to fit, for this layout only
  Vector<Element*> inlines;  // non-atomic inline elements, for their bounding boxes
  // Starts true so that leading blanks vanish, and is shared by the whole run, so blanks also
  // collapse across element borders: a space before an inline element swallows one at its start.
  bool last_space = true;
  std::function<void(Element*)> collect = [&](Element* e) {
    const auto& cv = e->computed_;
    // A paint layer of -1 marks an element that is not shown; LayoutBox also leaves such children
    // out of the overflow extent.
    if (cv.display_ == D::None) { e->box_ = Box(); e->paint_layer_ = -1; return; }
    e->paint_layer_ = cv.position_ != Style::Position::Static ? 1 : 0;
    e->in_inline_run_ = true;
    // Leaves no atom and so takes no room in the line; LayoutAbsolutes gives it its size and place
    // once the containing block is known.
    if (cv.position_ == Style::Position::Absolute) return;
    bool wrap = cv.white_space_ != Style::WhiteSpace::Nowrap && cv.white_space_ != Style::WhiteSpace::Pre;
    if (IsText(e)) {
      auto* t = static_cast<ElementText*>(e);
      t->lines_.clear();
      BuildPieces(t, Font(t));
      bool collapse = cv.white_space_ == Style::WhiteSpace::Normal || cv.white_space_ == Style::WhiteSpace::Nowrap || cv.white_space_ == Style::WhiteSpace::Preline;
      // Words are broken only against a real width: when measuring with unlimited room they must
      // stay whole.
      const bool break_words = cv.word_break_ == Style::WordBreak::BreakWord && wrap && avail > 0 && avail < kInf;
      for (auto& p : t->pieces_) {
        if (p.kind == 1 && collapse && last_space) continue;
        if (p.kind == 0 && break_words && p.width > avail + 0.01f) {
          BreakWord(t, p.text, avail, pieces_of_words, [&](const String& piece, float width) {
            atoms.push_back({e, 0, &piece, width, true});
          });
          last_space = false;
          continue;
        }
        atoms.push_back({e, p.kind, &p.text, p.width, wrap});
        // A forced newline counts as a blank as well, so collapsible spaces right after it are
        // dropped.
        last_space = p.kind != 0;
      }
      return;
    }
    if (e->tag_ == "br") {
      e->box_ = Box();
      atoms.push_back({e, 2, nullptr, 0, true});
      last_space = true;
      return;
    }
    Vector2f dims;
    float ratio = 0;
    bool replaced = e->GetIntrinsicDimensions(dims, ratio);
    if (cv.display_ == D::Inline && !replaced) {
      // Without a real width, percentage edges are taken of 0, so they add nothing when measuring.
      SetEdges(e, avail < kInf ? avail : 0);
      inlines.push_back(e);
      float open = e->box_.GetEdge(BoxArea::Margin, BoxEdge::Left) + e->box_.GetEdge(BoxArea::Border, BoxEdge::Left) + e->box_.GetEdge(BoxArea::Padding, BoxEdge::Left);
      float close = e->box_.GetEdge(BoxArea::Margin, BoxEdge::Right) + e->box_.GetEdge(BoxArea::Border, BoxEdge::Right) + e->box_.GetEdge(BoxArea::Padding, BoxEdge::Right);
      // The left and right edges become atoms of their own around the content, so margin, border
      // and padding use room on whichever line they fall. The closing one may not wrap and stays
      // with what comes before it.
      atoms.push_back({e, 4, nullptr, open, wrap});
      for (Element* c : FlowChildren(e)) collect(c);
      atoms.push_back({e, 5, nullptr, close, false});
      return;
    }
    // Atomic: inline-block, inline-flex, replaced.
    LayoutBox(e, avail < kInf ? avail : 0, -1, -1, -1, true);
    // Laid out first, as the line needs its full margin width; the line then treats it as one
    // unbreakable piece.
    atoms.push_back({e, 3, nullptr, e->box_.GetSize(BoxArea::Margin).x, true});
    last_space = false;
  };
  for (Element* it : items) collect(it);

  // Break into lines.
  struct Line { size_t begin, end; float width; };
  Vector<Line> lines;
  {
    size_t begin = 0;
    float x = 0;
    for (size_t i = 0; i < atoms.size(); ++i) {
      Atom& a = atoms[i];
      // The break belongs to the line it ends, so even a lone break makes a line with a height.
      if (a.kind == 2) {
        lines.push_back({begin, i + 1, x});
        begin = i + 1;
        x = 0;
        continue;
      }
      // Spaces and closing edges do not open a line. A first atom wider than the line stays where
      // it is, as x is still 0, and so no empty line is made. With 100 available, a word of 60, a
      // space of 5 and a word of 50 reach 115: the line breaks before the second word and its
      // width is 60. The 0.01 absorbs rounding.
      if ((a.kind == 0 || a.kind == 3 || a.kind == 4) && a.wrap && x > 0 && x + a.width > avail + 0.01f && i > begin) {
        // Trailing spaces of the finished line do not count.
        float w = x;
        for (size_t j = i; j-- > begin && atoms[j].kind == 1;) w -= atoms[j].width;
        lines.push_back({begin, i, w});
        begin = i;
        x = 0;
      }
      // A space that opens a line is given no width, and placement passes over spaces without
      // width.
      if (a.kind == 1 && x == 0 && i == begin && a.wrap) { a.width = 0; }
      x += a.width;
    }
    // Nothing is pending after a final break, so it does not add an empty line below.
    if (begin < atoms.size()) {
      float w = x;
      for (size_t j = atoms.size(); j-- > begin && atoms[j].kind == 1;) w -= atoms[j].width;
      lines.push_back({begin, atoms.size(), w});
    }
  }
  InlineResult r;
  for (auto& l : lines) r.width = std::max(r.width, l.width);
  if (measure) return r;

  // Place the lines.
  struct Rect { float x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf; void Add(float a, float b, float c, float d) { x0 = std::min(x0, a); y0 = std::min(y0, b); x1 = std::max(x1, c); y1 = std::max(y1, d); } };
  // Kept in the container's content coordinates until the end. An offset is relative to the
  // parent, and an inline parent's rectangle is not known before all its lines are placed.
  UnorderedMap<Element*, Rect> rects;
  Vector<std::pair<Element*, Vector2f>> boxes;
  float y = 0;
  auto align = container->computed_.text_align_;
  for (auto& l : lines) {
    float above = 0, below = 0;
    for (size_t i = l.begin; i < l.end; ++i) {
      Atom& a = atoms[i];
      // An atomic box stands with its bottom margin edge on the baseline, so it adds height above
      // it and none below.
      if (a.kind == 3) { above = std::max(above, a.el->box_.GetSize(BoxArea::Margin).y); continue; }
      if (a.kind > 2 && a.kind != 4) continue;
      if (a.kind == 4) continue;
      FontFaceHandleImpl* f = Font(a.el);
      float lh = LineHeight(a.el);
      float asc = f ? f->GetAscent() : lh * 0.8f, desc = f ? f->GetDescent() : lh * 0.2f;
      // Half of what the line height leaves over goes above the text: with a line height of 20,
      // ascent 12 and descent 4, half is 2, so 14 lies above the baseline and 6 below.
      float half = (lh - (asc + desc)) / 2;
      above = std::max(above, half + asc);
      below = std::max(below, lh - (half + asc));
    }
    if (l.begin == l.end || (above == 0 && below == 0)) {
      // An empty line (a lone break) still takes the container's line height.
      float lh = LineHeight(container);
      above = lh * 0.8f;
      below = lh - above;
    }
    float baseline = y + above;
    float x = 0;
    // Alignment needs a real width: with 200 available and a line of 80, right starts at 120 and
    // centre at 60.
    if (avail < kInf) {
      if (align == Style::TextAlign::Right) x = avail - l.width;
      else if (align == Style::TextAlign::Center) x = (avail - l.width) / 2;
    }
    for (size_t i = l.begin; i < l.end; ++i) {
      Atom& a = atoms[i];
      switch (a.kind) {
        case 0:
        case 1: {
          if (a.kind == 1 && (i + 1 == l.end || a.width == 0)) break;  // no trailing spaces
          auto* t = static_cast<ElementText*>(a.el);
          FontFaceHandleImpl* f = Font(t);
          float asc = f ? f->GetAscent() : 0, desc = f ? f->GetDescent() : 0;
          float lh = LineHeight(t);
          float half = (lh - (asc + desc)) / 2;
          // A piece that continues the node's last run on the same baseline is joined to it, so a
          // stretch of text becomes one string. A gap, such as an element in between, starts a new
          // run.
          if (!t->lines_.empty() && t->lines_.back().position.y == baseline && std::fabs(t->lines_.back().position.x + t->lines_.back().width - x) < 0.01f) {
            t->lines_.back().text += *a.text;
            t->lines_.back().width += a.width;
          } else {
            t->lines_.push_back({*a.text, {x, baseline}, a.width});
          }
          rects[t].Add(x, baseline - asc - half, x + a.width, baseline - asc - half + lh);
          x += a.width;
          break;
        }
        case 3: {
          Vector2f ms = a.el->box_.GetSize(BoxArea::Margin);
          // Turns the margin box's place on the baseline into the corner of the border box; it
          // becomes an offset once the parent's position is known.
          boxes.push_back({a.el, {x + a.el->box_.GetEdge(BoxArea::Margin, BoxEdge::Left), baseline - ms.y + a.el->box_.GetEdge(BoxArea::Margin, BoxEdge::Top)}});
          rects[a.el].Add(x, baseline - ms.y, x + ms.x, baseline);
          x += a.width;
          break;
        }
        case 4:
          // The edge adds a rectangle without height, so an inline element with no content still
          // has a place and a width.
          rects[a.el].Add(x + a.el->box_.GetEdge(BoxArea::Margin, BoxEdge::Left), baseline, x + a.width, baseline);
          x += a.width;
          break;
        case 5:
          rects[a.el].Add(x, baseline, x + a.width - a.el->box_.GetEdge(BoxArea::Margin, BoxEdge::Right), baseline);
          x += a.width;
          break;
        default: break;
      }
    }
    y = baseline + below;
  }
  r.height = y;
  // Bounding boxes of inline elements cover their content.
  for (size_t i = inlines.size(); i-- > 0;) {
    // Parents were collected before their children, so walking backwards completes each child's
    // rectangle before its parent takes it in.
    Element* e = inlines[i];
    Rect& re = rects[e];
    for (auto& c : e->children_)
      if (rects.count(c.get())) {
        Rect& rc = rects[c.get()];
        re.Add(rc.x0, rc.y0, rc.x1, rc.y1);
      }
  }
  Vector2f origin = container->box_.GetPosition(BoxArea::Content);
  auto pos_of = [&](Element* e) -> Vector2f {
    auto it = rects.find(e);
    if (it == rects.end() || it->second.x0 > it->second.x1) return {0, 0};
    return {it->second.x0, it->second.y0};
  };
  for (auto& [e, rc0] : rects) {
    Rect rc = rc0;
    if (rc.x0 > rc.x1) rc = {0, 0, 0, 0};
    Vector2f p = {rc.x0, rc.y0};
    Element* parent = e->parent_;
    // Directly under the container the negated origin is subtracted, which adds the container's
    // edges: text at x 5 in a container whose content starts at 10 gets the offset 15. Deeper
    // down, the inline parent's corner is subtracted instead.
    Vector2f parent_pos = parent == container ? Vector2f(-origin.x, -origin.y) : pos_of(parent);
    if (IsText(e)) {
      e->box_ = Box();
      e->box_.SetContent({rc.x1 - rc.x0, rc.y1 - rc.y0});
      // Run positions become relative to the text node's own box, so moving the node moves its
      // lines.
      for (auto& tl : e->lines_) tl.position -= p;
      e->offset_ = p - parent_pos;
    }
  }
  for (Element* e : inlines) {
    Rect rc = rects[e];
    if (rc.x0 > rc.x1) rc = {0, 0, 0, 0};
    Element* parent = e->parent_;
    Vector2f parent_pos = parent == container ? Vector2f(-origin.x, -origin.y) : pos_of(parent);
    float ml = e->box_.GetEdge(BoxArea::Margin, BoxEdge::Left), mr = e->box_.GetEdge(BoxArea::Margin, BoxEdge::Right);
    (void)mr;
    Box b;
    // The rectangle already runs from border edge to border edge, so all of it is stored as
    // content and the new box has no edges of its own.
    b.SetContent({std::max(0.f, rc.x1 - rc.x0), rc.y1 - rc.y0});
    e->box_ = b;
    e->offset_ = Vector2f(rc.x0, rc.y0) - parent_pos;
    (void)ml;
  }
  for (auto& [e, p] : boxes) {
    Element* parent = e->parent_;
    Vector2f parent_pos = parent == container ? Vector2f(-origin.x, -origin.y) : pos_of(parent);
    e->offset_ = p - parent_pos + e->relative_shift_;
  }
  return r;
}

// Stacks block children by their whole margin boxes and returns the height used. Margins do not
// collapse: a bottom margin of 10 above a top margin of 10 leaves 20. Neighbouring inline children
// are gathered in run and laid out together when a block, or the end, comes.
float LayoutEngine::LayoutFlow(Element* e, float cw, float ch) {
  float y = 0;
  Vector<Element*> run;
  Vector2f origin = e->box_.GetPosition(BoxArea::Content);
  auto flush = [&]() {
    if (run.empty()) return;
    bool any = false;
    // A run of nothing but absolute or hidden elements must add no height, so LayoutInline, which
    // would be handed no atoms, is not called for it.
    for (Element* r : run)
      if (r->computed_.position_ != Style::Position::Absolute && r->computed_.display_ != D::None) any = true;
    if (any) {
      // Inline content sits in an anonymous block: shift it down to y.
      InlineResult res = LayoutInline(e, run, cw, false);
      std::function<void(Element*)> shift = [&](Element* c) {
        // Moving the direct children is enough, as offsets further down are relative to them.
        if (c->parent_ == e) c->offset_.y += y;
      };
      for (Element* r : run) shift(r);
      y += res.height;
    }
    run.clear();
  };
  for (Element* c : FlowChildren(e)) {
    const auto& cv = c->computed_;
    c->in_inline_run_ = false;
    if (cv.display_ == D::None) { c->box_ = Box(); c->paint_layer_ = -1; continue; }
    c->paint_layer_ = cv.position_ != Style::Position::Static ? 1 : 0;
    // Added to the run without a flush, so an absolute element in the middle of a text does not
    // split the lines around it.
    if (cv.position_ == Style::Position::Absolute) { run.push_back(c); continue; }
    if (IsInlineLevel(c) || c->tag_ == "br") { run.push_back(c); continue; }
    flush();
    LayoutBox(c, cw, ch, -1, -1, false);
    c->offset_ = Vector2f(origin.x + c->box_.GetEdge(BoxArea::Margin, BoxEdge::Left), origin.y + y + c->box_.GetEdge(BoxArea::Margin, BoxEdge::Top)) + c->relative_shift_;
    y += c->box_.GetSize(BoxArea::Margin).y;
  }
  flush();
  return y;
}

// Finds each item's starting size, cuts the items into lines, stretches or shrinks them along the
// main axis, lays them out to learn the cross size, then places them. A main or cross size of -1
// is not known yet. The return value is the content height for rows and columns alike; the length
// along the main axis goes out through used_main.
float LayoutEngine::LayoutFlex(Element* e, float cw, float ch, float* used_main) {
  const auto& cv = e->computed_;
  bool row = cv.flex_direction_ == Style::FlexDirection::Row || cv.flex_direction_ == Style::FlexDirection::RowReverse;
  bool reverse = cv.flex_direction_ == Style::FlexDirection::RowReverse || cv.flex_direction_ == Style::FlexDirection::ColumnReverse;
  int ma = row ? 0 : 1;
  float main_size = row ? cw : ch;  // may be -1 (indefinite column)
  float cross_size = row ? ch : cw;
  float main_gap = row ? cv.column_gap_ : cv.row_gap_, cross_gap = row ? cv.row_gap_ : cv.column_gap_;
  Vector2f origin = e->box_.GetPosition(BoxArea::Content);

  // base, hypo and target are border-box lengths on the main axis: the starting size, the same
  // within the item's minimum and maximum, and the final one. auto_m follows the margin order top,
  // right, bottom, left.
  struct Item {
    Element* el;
    float base, hypo, target, outer_margin_main, cross;
    bool frozen;
    bool auto_m[4];
  };
  Vector<Item> items;
  for (Element* c : FlowChildren(e)) {
    const auto& ic = c->computed_;
    c->in_inline_run_ = false;
    if (ic.display_ == D::None) { c->box_ = Box(); c->paint_layer_ = -1; continue; }
    c->paint_layer_ = ic.position_ != Style::Position::Static ? 1 : 0;
    if (ic.position_ == Style::Position::Absolute) continue;
    Item it{c, 0, 0, 0, 0, 0, false, {}};
    if (IsText(c)) {
      // A bare text node is an item too. In a row it starts at its unwrapped width; in a column
      // its length is the height it takes when wrapped at the container's width.
      InlineResult m = LayoutInline(c, {c}, kInf, true);
      it.base = row ? m.width : 0;
      if (!row) {
        InlineResult res = LayoutInline(e, {c}, cw, false);
        it.base = res.height;
      }
      it.hypo = it.base;
      items.push_back(it);
      continue;
    }
    SetEdges(c, cw);
    // Remembered here because SetEdges has just stored auto margins as 0 and the box no longer
    // tells them apart.
    for (int s = 0; s < 4; ++s) it.auto_m[s] = IsAuto(ic.margin_[s]);
    // The first of these that gives a size wins: the flex basis, the width or height on the main
    // axis, then the content itself.
    float basis = -1;
    if (!IsAuto(ic.flex_basis_)) basis = BorderSize(c, ic.flex_basis_, main_size, ma);
    if (basis < 0) basis = BorderSize(c, row ? ic.width_ : ic.height_, main_size, ma);
    if (basis < 0) {
      if (row) basis = MaxContentWidth(c, cw, ch);
      else {
        float w = -1;
        if (ic.align_items_ == Style::AlignItems::Stretch || cv.align_items_ == Style::AlignItems::Stretch)
          if (IsAuto(ic.width_)) w = cw - c->box_.GetSizeAcross(0, BoxArea::Margin, BoxArea::Margin);
        // The height is passed as unknown so that percentages of it count as auto. This pass is
        // for measuring; the item is laid out again once its final length is settled.
        LayoutBox(c, cw, -1, w, -1, w < 0);
        basis = c->box_.GetSize(BoxArea::Border).y;
      }
    }
    it.base = basis;
    it.hypo = Clamp(c, basis, ma, main_size);
    it.outer_margin_main = c->box_.GetSizeAcross(ma, BoxArea::Margin, BoxArea::Margin);
    items.push_back(it);
  }

  // Lines.
  Vector<std::pair<size_t, size_t>> lines;
  {
    size_t b = 0;
    float sum = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      float outer = items[i].hypo + items[i].outer_margin_main;
      // With 100 available and a gap of 10, items of 40 reach 90 with two and 140 with three, so
      // the third opens a line. A line keeps at least one item, however long, and an unknown main
      // size does not wrap.
      if (cv.flex_wrap_ != Style::FlexWrap::Nowrap && main_size >= 0 && i > b && sum + main_gap + outer > main_size + 0.01f) {
        lines.push_back({b, i});
        b = i;
        sum = 0;
      }
      sum += (i > b ? main_gap : 0) + outer;
    }
    if (b < items.size()) lines.push_back({b, items.size()});
  }

  float total_main = 0;
  float cross_pos = 0;
  struct LineInfo { float cross; };
  Vector<LineInfo> infos;
  for (auto [b, en] : lines) {
    size_t n = en - b;
    float gaps = n > 1 ? main_gap * float(n - 1) : 0;
    float line_main = main_size;
    float used = gaps;
    for (size_t i = b; i < en; ++i) used += items[i].hypo + items[i].outer_margin_main;
    // With no size to fill, the line is as long as its items, so nothing is left to share and the
    // items keep their sizes.
    if (line_main < 0) line_main = used;
    // Resolve flexible lengths (grow, or shrink weighted by base size).
    float free0 = line_main - used;
    bool grow = free0 > 0;
    for (size_t i = b; i < en; ++i) {
      Item& it = items[i];
      it.target = it.hypo;
      const auto& ic = it.el->computed_;
      float factor = grow ? ic.flex_grow_ : ic.flex_shrink_;
      // Items that cannot take part are fixed from the start: those with no factor, and those
      // their limits already hold against the direction of the change.
      if (factor == 0 || (grow && it.base > it.hypo) || (!grow && it.base < it.hypo) || free0 == 0) it.frozen = true;
      else it.frozen = false;
    }
    // Distribute, clamp to min/max, freeze the violators of the larger total
    // direction and distribute again among the rest.
    for (int iter = 0; iter < 16; ++iter) {
      // Worked out anew each round, with fixed items at their final size and the rest at their
      // base. Two items of base 50 and grow 1 and 3 in 300 would get 100 and 200; a maximum of 120
      // fixes the second, and the next round gives the first 50 plus the remaining 130, so 180.
      float free = line_main - gaps, sum_grow = 0, sum_scaled = 0;
      bool any = false;
      for (size_t i = b; i < en; ++i) {
        Item& it = items[i];
        free -= (it.frozen ? it.target : it.base) + it.outer_margin_main;
        if (it.frozen) continue;
        any = true;
        sum_grow += it.el->computed_.flex_grow_;
        sum_scaled += it.el->computed_.flex_shrink_ * it.base;
      }
      if (!any) break;
      float violation = 0;
      Vector<float> unclamped(en - b);
      for (size_t i = b; i < en; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        const auto& ic = it.el->computed_;
        float t = it.base;
        // Grow factors that add up to less than 1 give out just that share: a lone 0.5 takes half
        // the free room. Shrinking is weighted by base size: bases of 200 and 100 that must lose
        // 60 with equal factors lose 40 and 20.
        if (grow) t += sum_grow > 0 ? free * ic.flex_grow_ / (sum_grow < 1 ? 1.f : sum_grow) : 0;
        else t += sum_scaled > 0 ? free * ic.flex_shrink_ * it.base / sum_scaled : 0;
        float c = IsText(it.el) ? std::max(0.f, t) : Clamp(it.el, t, ma, main_size);
        unclamped[i - b] = t;
        violation += c - t;
        it.target = c;
      }
      bool all = std::fabs(violation) < 0.001f;
      for (size_t i = b; i < en; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        float t = unclamped[i - b];
        // If the limits added length overall, the items held up by a minimum are fixed; if they
        // took some away, those held down by a maximum. The others are shared out again.
        if (all || (violation > 0 && it.target > t) || (violation < 0 && it.target < t)) it.frozen = true;
      }
      if (all) break;
    }
    // Lay out each item at its main size to learn its cross size.
    float line_cross = 0;
    // A single line in a container of known cross size fills it all, so alignment works against
    // the container and not against the tallest item.
    bool single_definite = lines.size() == 1 && cross_size >= 0;
    for (size_t i = b; i < en; ++i) {
      Item& it = items[i];
      if (IsText(it.el)) {
        // The small extra width keeps text measured at exactly this width from wrapping through
        // rounding.
        InlineResult res = LayoutInline(e, {it.el}, row ? it.target + 0.01f : cw, false);
        it.cross = row ? res.height : res.width;
        line_cross = std::max(line_cross, it.cross);
        continue;
      }
      const auto& ic = it.el->computed_;
      if (row) LayoutBox(it.el, cw, ch, it.target, -1, false);
      else {
        // In a column an item fills the container's width only when its own width and both side
        // margins leave it free to; otherwise it shrinks to its content.
        bool stretch = cv.align_items_ == Style::AlignItems::Stretch && IsAuto(ic.width_) && !it.auto_m[1] && !it.auto_m[3];
        float w = stretch ? cw - it.el->box_.GetSizeAcross(0, BoxArea::Margin, BoxArea::Margin) : -1;
        LayoutBox(it.el, cw, ch, w, it.target, !stretch);
      }
      it.cross = it.el->box_.GetSize(BoxArea::Margin)[ma == 0 ? 1 : 0];
      line_cross = std::max(line_cross, it.cross);
    }
    if (single_definite) line_cross = cross_size;
    // Stretch rows to the line.
    if (row && cv.align_items_ == Style::AlignItems::Stretch)
      for (size_t i = b; i < en; ++i) {
        Item& it = items[i];
        if (IsText(it.el) || !IsAuto(it.el->computed_.height_) || it.auto_m[0] || it.auto_m[2]) continue;
        // The line's cross size is known only after all its items are laid out, so stretched ones
        // need a second layout with a forced height. It is skipped when the height already fits.
        float h = line_cross - it.el->box_.GetSizeAcross(1, BoxArea::Margin, BoxArea::Margin);
        h = Clamp(it.el, h, 1, ch);
        if (std::fabs(h - it.el->box_.GetSize(BoxArea::Border).y) > 0.001f) LayoutBox(it.el, cw, ch, it.target, h, false);
      }
    // Main-axis placement.
    float sum = gaps;
    int auto_count = 0;
    for (size_t i = b; i < en; ++i) {
      sum += items[i].target + items[i].outer_margin_main;
      if (!IsText(items[i].el)) auto_count += int(items[i].auto_m[row ? 3 : 0]) + int(items[i].auto_m[row ? 1 : 2]);
    }
    float free = line_main - sum;
    float start = 0, between = main_gap;
    float auto_share = 0;
    // Auto margins on the main axis take the free room before justify-content sees it: with 60
    // left and one auto left margin, the item moves 60 to the right.
    if (auto_count > 0 && free > 0) auto_share = free / float(auto_count);
    else if (free > 0 || cv.justify_content_ == Style::JustifyContent::FlexEnd || cv.justify_content_ == Style::JustifyContent::Center) {
      // Shares are added to the gap. With three items and 60 free, space-between puts 30 between
      // them, space-around 20 between and 10 at the ends, space-evenly 15 everywhere. When items
      // overflow, only end and centre still shift them, by a negative amount.
      switch (cv.justify_content_) {
        case Style::JustifyContent::FlexEnd: start = free; break;
        case Style::JustifyContent::Center: start = free / 2; break;
        case Style::JustifyContent::SpaceBetween: if (n > 1) between += free / float(n - 1); break;
        case Style::JustifyContent::SpaceAround: between += free / float(n); start = free / float(n) / 2; break;
        case Style::JustifyContent::SpaceEvenly: between += free / float(n + 1); start = free / float(n + 1); break;
        default: break;
      }
    }
    float pos = start;
    for (size_t i = b; i < en; ++i) {
      Item& it = items[i];
      Element* c = it.el;
      float m_before = 0, m_after = 0;
      Vector2f bsize = c->box_.GetSize(BoxArea::Border);
      if (!IsText(c)) {
        m_before = c->box_.GetEdge(BoxArea::Margin, row ? BoxEdge::Left : BoxEdge::Top) + (it.auto_m[row ? 3 : 0] ? auto_share : 0);
        m_after = c->box_.GetEdge(BoxArea::Margin, row ? BoxEdge::Right : BoxEdge::Bottom) + (it.auto_m[row ? 1 : 2] ? auto_share : 0);
      } else {
        bsize = row ? Vector2f(it.target, it.cross) : Vector2f(it.cross, it.target);
        // LayoutInline left the text node as large as its glyph rectangle; here it becomes the
        // item's full area.
        c->box_.SetContent(bsize);
      }
      float main_pos = pos + m_before;
      float item_main = row ? bsize.x : bsize.y;
      // Reversed directions are placed as usual and then mirrored in the line: an item of 100 at 0
      // in a line of 300 lands at 200.
      if (reverse) main_pos = line_main - main_pos - item_main;
      // Cross-axis placement.
      float item_cross = row ? bsize.y : bsize.x;
      float cm_before = IsText(c) ? 0 : c->box_.GetEdge(BoxArea::Margin, row ? BoxEdge::Top : BoxEdge::Left);
      float cm_after = IsText(c) ? 0 : c->box_.GetEdge(BoxArea::Margin, row ? BoxEdge::Bottom : BoxEdge::Right);
      float cfree = line_cross - item_cross - cm_before - cm_after;
      float cpos = cm_before;
      bool a_before = !IsText(c) && it.auto_m[row ? 0 : 3], a_after = !IsText(c) && it.auto_m[row ? 2 : 1];
      // Auto margins across the line come before align-items: two centre the item, one before it
      // pushes it to the far side, and one after it leaves it at the start.
      if (a_before && a_after) cpos += cfree / 2;
      else if (a_before) cpos += cfree;
      else if (!a_after) {
        switch (cv.align_items_) {
          case Style::AlignItems::FlexEnd: cpos += cfree; break;
          case Style::AlignItems::Center: cpos += cfree / 2; break;
          default: break;
        }
      }
      float line_off = cross_pos;
      Vector2f p = row ? Vector2f(main_pos, line_off + cpos) : Vector2f(line_off + cpos, main_pos);
      c->offset_ = origin + p + c->relative_shift_;
      pos += m_before + item_main + m_after + between;
    }
    total_main = std::max(total_main, used > line_main ? sum : (main_size >= 0 ? main_size : sum));
    infos.push_back({line_cross});
    cross_pos += line_cross + cross_gap;
  }
  // Each line added a gap after itself, so the last one is taken off.
  float cross_total = infos.empty() ? 0 : cross_pos - cross_gap;
  if (cv.flex_wrap_ == Style::FlexWrap::WrapReverse && cross_size >= 0) {
    for (auto& it : items) {
      Vector2f& o = it.el->offset_;
      float sz = it.el->box_.GetSize(BoxArea::Border)[row ? 1 : 0];
      float& c = row ? o.y : o.x;
      float oc = row ? origin.y : origin.x;
      // Mirrors each item in the container: at 0 with a height of 30 in a cross size of 100, it
      // moves to 70. This needs a known cross size, as tested above.
      c = oc + cross_size - (c - oc) - sz;
    }
  }
  if (used_main) *used_main = total_main;
  return row ? cross_total : total_main;
}

// The border-box width a box would take if its lines could run on without wrapping; margins are
// left to the caller. A width set in the style ends the search without looking at the children.
float LayoutEngine::MaxContentWidth(Element* e, float cb_w, float cb_h) {
  const auto& cv = e->computed_;
  if (cv.display_ == D::None) return 0;
  if (IsText(e)) return LayoutInline(e, {e}, kInf, true).width;
  SetEdges(e, cb_w);
  float spec = BorderSize(e, cv.width_, cb_w, 0);
  if (spec >= 0) return Clamp(e, spec, 0, cb_w);
  Vector2f dims;
  float ratio = 0;
  float content = 0;
  // Children resolve percentage heights against this box's definite height.
  float spec_h = BorderSize(e, cv.height_, cb_h, 1);
  // A content height, so border and padding come off: 100 with border-box sizing and 10 of padding
  // on each side leaves 80, and a picture with ratio 1.5 is then 120 wide. With no height set, -1
  // keeps percentages below it auto.
  float inner_h = spec_h >= 0 ? std::max(0.f, Clamp(e, spec_h, 1, cb_h) - Pad(e, 1, e->box_)) : -1.f;
  if (e->GetIntrinsicDimensions(dims, ratio)) {
    // A picture given a height keeps its shape: its width follows.
    content = (inner_h >= 0 && ratio > 0) ? inner_h * ratio : dims.x;
  } else if (cv.display_ == D::Flex || cv.display_ == D::InlineFlex) {
    bool row = cv.flex_direction_ == Style::FlexDirection::Row || cv.flex_direction_ == Style::FlexDirection::RowReverse;
    int n = 0;
    for (Element* c : FlowChildren(e)) {
      if (c->computed_.display_ == D::None || c->computed_.position_ == Style::Position::Absolute) continue;
      float w = MaxContentWidth(c, cb_w, inner_h);
      if (!IsText(c)) { SetEdges(c, cb_w); w += c->box_.GetSizeAcross(0, BoxArea::Margin, BoxArea::Margin); }
      // Items of a row stand side by side and add up; those of a column share the width, so the
      // widest counts.
      content = row ? content + w : std::max(content, w);
      ++n;
    }
    if (row && n > 1) content += cv.column_gap_ * float(n - 1);
  } else {
    Vector<Element*> run;
    // Inline children are measured together, as LayoutFlow lays them out together, so a sentence
    // made of several elements counts as one line.
    auto flush = [&]() {
      if (!run.empty()) content = std::max(content, LayoutInline(e, run, kInf, true).width);
      run.clear();
    };
    for (Element* c : FlowChildren(e)) {
      if (c->computed_.display_ == D::None || c->computed_.position_ == Style::Position::Absolute) continue;
      if (IsInlineLevel(c) || c->tag_ == "br") { run.push_back(c); continue; }
      flush();
      float w = MaxContentWidth(c, cb_w, inner_h);
      SetEdges(c, cb_w);
      content = std::max(content, w + c->box_.GetSizeAcross(0, BoxArea::Margin, BoxArea::Margin));
    }
    flush();
    SetEdges(e, cb_w);
  }
  // Includes the scrollbar width kept from the box's last layout; without it a shrunk box would
  // take that room from its content.
  return Clamp(e, content + Pad(e, 0, e->box_) + e->vscroll_width_, 0, cb_w);
}

// The bar and its parts are made on first need and from then on hidden or shown through the paint
// layer. This may add to e's children, so it must not be called while looping over them.
void LayoutEngine::EnsureScrollbar(Element* e, bool vertical, bool needed) {
  const char* tag = vertical ? "scrollbarvertical" : "scrollbarhorizontal";
  Element* bar = nullptr;
  for (auto& c : e->children_)
    if (c->GetTagName() == tag) bar = c.get();
  if (!needed) {
    if (bar) bar->paint_layer_ = -1;
    return;
  }
  if (!bar) {
    bar = e->AppendChild(ElementPtr(new Element(tag)), false);
    for (const char* part : {"slidertrack", "sliderbar", "sliderarrowdec", "sliderarrowinc"}) bar->AppendChild(ElementPtr(new Element(part)));
  }
  // A measuring pass without the box's height (a flex item's content size)
  // finds no overflow and puts the bar away: the pass that has the height
  // and overflows brings it back.
  bar->paint_layer_ = 1;
}

Element* LayoutEngine::FindBar(Element* e, const char* tag) {
  for (auto& c : e->children_)
    if (c->GetTagName() == tag) return c.get();
  return nullptr;
}

// Lays out one box and everything in it, but leaves offset_ to the caller. forced_w and forced_h
// are border-box sizes, with -1 for none; cb_h may be -1 when the containing height is unknown.
// With shrink set, an auto width follows the content up to the room available; otherwise it fills
// it.
void LayoutEngine::LayoutBox(Element* e, float cb_w, float cb_h, float forced_w, float forced_h, bool shrink) {
  const auto& cv = e->computed_;
  e->laid_out_ = true;
  SetEdges(e, cb_w);
  Vector2f dims;
  float ratio = 0;
  bool replaced = e->GetIntrinsicDimensions(dims, ratio);
  // Relative offsets, kept for the parent's placement.
  e->relative_shift_ = {};
  if (cv.position_ == Style::Position::Relative) {
    float l = Resolve(cv.left_, cb_w), r = Resolve(cv.right_, cb_w), t = Resolve(cv.top_, cb_h), b = Resolve(cv.bottom_, cb_h);
    // Left wins over right and top over bottom; a right of 10 moves the box by -10. The shift is
    // added by whoever places the box and does not move its neighbours.
    if (!IsAuto(cv.left_) && l != -1) e->relative_shift_.x = l;
    else if (!IsAuto(cv.right_) && r != -1) e->relative_shift_.x = -r;
    if (!IsAuto(cv.top_) && t != -1) e->relative_shift_.y = t;
    else if (!IsAuto(cv.bottom_) && b != -1) e->relative_shift_.y = -b;
  }
  float margins_h = e->box_.GetSizeAcross(0, BoxArea::Margin, BoxArea::Margin);
  float pad_w = Pad(e, 0, e->box_), pad_h = Pad(e, 1, e->box_);
  bool overflow_y = cv.overflow_y_ == Style::Overflow::Auto || cv.overflow_y_ == Style::Overflow::Scroll;
  // A scrolling box starts from the bar width of its last layout, so when nothing about the bar
  // has changed the first attempt is enough.
  if (!overflow_y) e->vscroll_width_ = 0;
  e->hscroll_height_ = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    float bw = forced_w;
    float spec_h = forced_h >= 0 ? forced_h : BorderSize(e, cv.height_, cb_h, 1);
    if (bw < 0) bw = BorderSize(e, cv.width_, cb_w, 0);
    if (bw < 0 && replaced) {
      // The ratio is for the content alone, so border and padding come off before and go back on
      // after: a content height of 100 with ratio 2 gives a content width of 200.
      if (spec_h >= 0 && ratio > 0) bw = (spec_h - pad_h) * ratio + pad_w;
      else bw = dims.x + pad_w;
    }
    if (bw < 0) {
      float avail = cb_w - margins_h;
      bw = shrink ? std::min(MaxContentWidth(e, cb_w, cb_h), std::max(0.f, avail)) : avail;
      SetEdges(e, cb_w);
    } else if (forced_w < 0 && !shrink && cv.position_ != Style::Position::Absolute) {
      // Auto margins of a block with a width take up what is left.
      bool ml = IsAuto(cv.margin_[3]), mr = IsAuto(cv.margin_[1]);
      // margins_h counts auto margins as 0, so this is the room they may share: a width of 300 in
      // 500 leaves 200, or 100 on each side.
      float rest = cb_w - Clamp(e, bw, 0, cb_w) - margins_h;
      if (ml && mr) { e->box_.SetEdge(BoxArea::Margin, BoxEdge::Left, rest / 2); e->box_.SetEdge(BoxArea::Margin, BoxEdge::Right, rest / 2); }
      else if (ml) e->box_.SetEdge(BoxArea::Margin, BoxEdge::Left, rest);
      else if (mr) e->box_.SetEdge(BoxArea::Margin, BoxEdge::Right, rest);
    }
    // A forced width is taken as it stands; LayoutFlex has already held its items to their limits.
    if (forced_w < 0) bw = Clamp(e, bw, 0, cb_w);
    float cw = std::max(0.f, bw - pad_w - e->vscroll_width_);
    float ch_def = spec_h >= 0 ? std::max(0.f, Clamp(e, spec_h, 1, cb_h) - pad_h - e->hscroll_height_) : -1;
    // A replaced box without a height follows its width when that was given, 200 with ratio 2
    // making 100, and otherwise takes its natural height.
    if (replaced && spec_h < 0) ch_def = ratio > 0 && (forced_w >= 0 || !IsAuto(cv.width_)) ? cw / ratio : dims.y;
    // Set before the children are laid out, as they are placed from this box's content corner. An
    // unknown height stands as 0 until the content has shown how much it uses.
    e->box_.SetContent({cw, ch_def >= 0 ? ch_def : 0});
    float used = 0, used_main = 0;
    if (!replaced) {
      if (cv.display_ == D::Flex || cv.display_ == D::InlineFlex) used = LayoutFlex(e, cw, ch_def, &used_main);
      else used = LayoutFlow(e, cw, ch_def);
      bool col = cv.flex_direction_ == Style::FlexDirection::Column || cv.flex_direction_ == Style::FlexDirection::ColumnReverse;
      if ((cv.display_ == D::Flex || cv.display_ == D::InlineFlex) && col) used = used_main;
    }
    float ch = ch_def >= 0 ? ch_def : Clamp(e, used + pad_h, 1, cb_h) - pad_h;
    if (replaced && spec_h < 0) ch = ch_def;
    // The scrollbar sits inside the content box; children saw it taken away.
    e->box_.SetContent({cw + e->vscroll_width_, std::max(0.f, ch)});
    // Overflow extent, from the padding box's top-left.
    Vector2f pad_origin = e->box_.GetPosition(BoxArea::Padding);
    float ext_x = 0, ext_y = used + e->box_.GetEdge(BoxArea::Padding, BoxEdge::Top);
    for (auto& c : e->children_) {
      if (IsScrollbar(c.get()) || c->paint_layer_ < 0 || c->top_layer_) continue;
      // The relative shift is taken out, so a child nudged by left or top does not lengthen the
      // scroll range.
      Vector2f far = c->offset_ - c->relative_shift_ + c->box_.GetSize(BoxArea::Border) - pad_origin;
      ext_x = std::max(ext_x, far.x + (IsText(c.get()) ? 0 : c->box_.GetEdge(BoxArea::Margin, BoxEdge::Right)));
      ext_y = std::max(ext_y, far.y + (IsText(c.get()) ? 0 : c->box_.GetEdge(BoxArea::Margin, BoxEdge::Bottom)));
    }
    e->scroll_size_ = {ext_x + e->box_.GetEdge(BoxArea::Padding, BoxEdge::Right), ext_y + e->box_.GetEdge(BoxArea::Padding, BoxEdge::Bottom)};
    float client_h = e->box_.GetSize(BoxArea::Padding).y - e->hscroll_height_;
    // Half a pixel of excess is tolerated, so rounding alone does not bring up a bar.
    bool need = cv.overflow_y_ == Style::Overflow::Scroll || (cv.overflow_y_ == Style::Overflow::Auto && e->scroll_size_.y > client_h + 0.5f);
    if (overflow_y) {
      EnsureScrollbar(e, true, need);
      Element* bar = FindBar(e, "scrollbarvertical");
      float want = need && bar ? std::max(0.f, Resolve(bar->computed_.width_, 0)) : 0;
      // A bar that comes or goes changes the width left for the content, which needs a new layout.
      // One repeat is allowed: the bar may itself cause or cure the overflow, and the two states
      // could otherwise alternate for ever.
      if (want != e->vscroll_width_ && attempt == 0) {
        e->vscroll_width_ = want;
        // Clears the shares given to auto margins in the first attempt before the second works
        // them out.
        SetEdges(e, cb_w);
        continue;
      }
    }
    break;
  }
  float max_scroll_y = std::max(0.f, e->scroll_size_.y - (e->box_.GetSize(BoxArea::Padding).y - e->hscroll_height_));
  float max_scroll_x = std::max(0.f, e->scroll_size_.x - (e->box_.GetSize(BoxArea::Padding).x - e->vscroll_width_));
  // The wanted position is not changed here, so one cut down by a short layout comes back when the
  // content grows. With 800 of content in 600, a wanted 300 becomes 200.
  e->scroll_.y = std::clamp(e->scroll_wanted_.y, 0.f, max_scroll_y);
  e->scroll_.x = cv.overflow_x_ == Style::Overflow::Visible ? 0 : std::clamp(e->scroll_wanted_.x, 0.f, max_scroll_x);
  if (cv.overflow_y_ == Style::Overflow::Visible) e->scroll_.y = 0;
  // Runs after the box has its final size, because right, bottom and percentages are measured from
  // it. Positioned boxes and the document itself hold the absolutes below them.
  if (cv.position_ != Style::Position::Static || dynamic_cast<ElementDocument*>(e)) LayoutAbsolutes(e);
  LayoutScrollbars(e);
  e->OnLayout();
}

// Runs after the scroll position is clamped, since the slider is placed by it. A bar put away by
// EnsureScrollbar is left alone.
void LayoutEngine::LayoutScrollbars(Element* e) {
  Element* bar = FindBar(e, "scrollbarvertical");
  if (!bar || bar->paint_layer_ < 0) return;
  bar->scrolls_with_parent_ = false;
  bar->paint_layer_ = 1;
  Vector2f pad_origin = e->box_.GetPosition(BoxArea::Padding);
  Vector2f pad_size = e->box_.GetSize(BoxArea::Padding);
  float w = e->vscroll_width_, h = pad_size.y;
  bar->box_ = Box();
  bar->box_.SetContent({w, h});
  bar->offset_ = {pad_origin.x + pad_size.x - w, pad_origin.y};
  float client = pad_size.y - e->hscroll_height_;
  // At least the visible height, so the slider fills the track and does not outgrow it when the
  // content is short.
  float total = std::max(e->scroll_size_.y, client);
  float max_scroll = std::max(0.f, total - client);
  for (auto& part : bar->children_) {
    Element* p = part.get();
    p->box_ = Box();
    p->laid_out_ = true;
    p->paint_layer_ = 0;
    const String& t = p->GetTagName();
    if (t == "slidertrack") {
      p->box_.SetContent({w, h});
      p->offset_ = {0, 0};
    } else if (t == "sliderbar") {
      // The slider's share of the track is the visible share of the content, but no less than
      // twice the bar's width if the track allows it. With a track and view of 200 and content of
      // 800 it is 50 long, and at scroll 300 of 600 it sits at 75.
      float bh = total > 0 ? std::max(std::min(h, w * 2), h * client / total) : h;
      float y = max_scroll > 0 ? e->scroll_.y / max_scroll * (h - bh) : 0;
      p->box_.SetContent({w, bh});
      p->offset_ = {0, y};
    } else {
      p->box_.SetContent({0, 0});
      p->offset_ = {0, t == "sliderarrowinc" ? h : 0};
    }
  }
}

// Places the absolutes that belong to this block. The walk goes down through static elements,
// adding up offsets, and stops at positioned ones, whose own LayoutBox has handled what is inside
// them.
void LayoutEngine::LayoutAbsolutes(Element* cb) {
  Vector2f pad_origin = cb->box_.GetPosition(BoxArea::Padding);
  Vector2f pad = cb->box_.GetSize(BoxArea::Padding);
  std::function<void(Element*, Vector2f)> walk = [&](Element* parent, Vector2f parent_pos) {
    for (auto& cp : parent->children_) {
      Element* c = cp.get();
      const auto& cv = c->computed_;
      if (cv.display_ == D::None || c->top_layer_) continue;  // list boxes place themselves
      Vector2f pos = parent_pos + c->offset_;
      if (cv.position_ == Style::Position::Absolute || c->top_layer_) {
        float l = Resolve(cv.left_, pad.x), r = Resolve(cv.right_, pad.x), t = Resolve(cv.top_, pad.y), b = Resolve(cv.bottom_, pad.y);
        bool hl = !IsAuto(cv.left_) && l != -1, hr = !IsAuto(cv.right_) && r != -1, ht = !IsAuto(cv.top_) && t != -1, hb = !IsAuto(cv.bottom_) && b != -1;
        SetEdges(c, pad.x);
        float fw = -1, fh = -1;
        float mh = c->box_.GetSizeAcross(0, BoxArea::Margin, BoxArea::Margin), mv = c->box_.GetSizeAcross(1, BoxArea::Margin, BoxArea::Margin);
        // Opposite sides with an auto size stretch the box between them: left 10 and right 20 in
        // 400 leave 370, less the margins.
        if (IsAuto(cv.width_) && hl && hr) fw = std::max(0.f, pad.x - l - r - mh);
        if (IsAuto(cv.height_) && ht && hb) fh = std::max(0.f, pad.y - t - b - mv);
        // The most a shrinking box may use, from whichever sides are set.
        float avail = hl && hr ? pad.x - l - r : hl ? pad.x - l : hr ? pad.x - r : pad.x;
        LayoutBox(c, fw >= 0 ? pad.x : std::max(0.f, avail), pad.y, fw, fh, true);
        // LayoutBox resolved margins against the available width; percentages are of the block.
        SetEdges(c, pad.x);
        Vector2f size = c->box_.GetSize(BoxArea::Border);
        float ml = c->box_.GetEdge(BoxArea::Margin, BoxEdge::Left), mr = c->box_.GetEdge(BoxArea::Margin, BoxEdge::Right);
        float mt = c->box_.GetEdge(BoxArea::Margin, BoxEdge::Top), mb = c->box_.GetEdge(BoxArea::Margin, BoxEdge::Bottom);
        if (hl && hr && !IsAuto(cv.width_)) {
          // With both sides and a width fixed, auto margins take what is left: 100 wide between 0
          // and 0 in 400 gets a left margin of 150 and so is centred.
          float rest = pad.x - l - r - size.x - ml - mr;
          bool al = IsAuto(cv.margin_[3]), ar = IsAuto(cv.margin_[1]);
          if (al && ar) ml += rest / 2;
          else if (al) ml += rest;
        }
        if (ht && hb && !IsAuto(cv.height_)) {
          float rest = pad.y - t - b - size.y - mt - mb;
          bool at = IsAuto(cv.margin_[0]), ab = IsAuto(cv.margin_[2]);
          if (at && ab) mt += rest / 2;
          else if (at) mt += rest;
        }
        Vector2f p_in_cb;
        // Used on an axis where neither side is set: the element stays at the content corner of
        // its parent, not at its place in the text.
        Vector2f static_pos = parent_pos + parent->box_.GetPosition(BoxArea::Content) - pad_origin;
        p_in_cb.x = hl ? l + ml : hr ? pad.x - r - mr - size.x : static_pos.x + ml;
        p_in_cb.y = ht ? t + mt : hb ? pad.y - b - mb - size.y : static_pos.y + mt;
        // Worked out from the block's padding corner, then made relative to the parent, which may
        // lie several levels below the block.
        c->offset_ = p_in_cb + pad_origin - parent_pos;
        c->paint_layer_ = c->top_layer_ ? 2 : 1;
        continue;  // its own absolutes were placed by its LayoutBox
      }
      if (cv.position_ != Style::Position::Static) continue;  // has its own containing block
      walk(c, pos);
    }
  };
  walk(cb, {0, 0});
}

// Needs the offsets of the whole document to be final, as the origin is an absolute position. An
// element without a transform passes its parent's matrix on, and the flag tells whether one
// applies here or above.
void LayoutEngine::UpdateTransforms(Element* e, const Matrix4f& parent, bool parent_has) {
  Matrix4f m = parent;
  bool has = parent_has;
  const auto& cv = e->computed_;
  if (cv.transform_ && !cv.transform_->GetPrimitives().empty()) {
    Vector2f size = e->box_.GetSize(BoxArea::Border);
    Vector2f o = e->AbsoluteBorderOrigin();
    float ox = o.x + (cv.transform_origin_x_.type == LPA::Percentage ? size.x * cv.transform_origin_x_.value / 100.f : cv.transform_origin_x_.value);
    float oy = o.y + (cv.transform_origin_y_.type == LPA::Percentage ? size.y * cv.transform_origin_y_.value / 100.f : cv.transform_origin_y_.value);
    float dp = e->GetDensityIndependentPixelRatio();
    // The list is applied around the origin: move it to zero, transform, move it back. Written as
    // a product this reads the other way round, which is why the move back stands first and the
    // last primitive reaches a point before the earlier ones.
    Matrix4f local = Matrix4f::Translate(ox, oy);
    for (const TransformPrimitive& p : cv.transform_->GetPrimitives()) {
      switch (p.type) {
        case TransformPrimitive::TRANSLATE2D: {
          float v[2];
          for (int i = 0; i < 2; ++i) {
            v[i] = p.values[i];
            // Percentages are of the element's own border box: -50% of a width of 200 moves it by
            // -100.
            if (p.units[i] == Unit::PERCENT) v[i] = v[i] / 100.f * (i == 0 ? size.x : size.y);
            else if (p.units[i] == Unit::DP) v[i] *= dp;
          }
          local = local * Matrix4f::Translate(v[0], v[1]);
          break;
        }
        case TransformPrimitive::SCALE2D: local = local * Matrix4f::Scale(p.values[0], p.values[1]); break;
        case TransformPrimitive::ROTATE2D: {
          float rad = p.units[0] == Unit::RAD ? p.values[0] : p.values[0] * 3.14159265358979f / 180.f;
          local = local * Matrix4f::RotateZ(rad);
          break;
        }
      }
    }
    local = local * Matrix4f::Translate(-ox, -oy);
    m = parent * local;
    has = true;
  }
  e->full_transform_ = m;
  e->has_full_transform_ = has;
  for (auto& c : e->children_) UpdateTransforms(c.get(), m, has);
}

void LayoutEngine::LayoutDocument(ElementDocument* doc, Vector2f viewport) {
  LayoutBox(doc, viewport.x, viewport.y, -1, -1, false);
  // The root has no parent layout to place it, so its margins and relative shift are added here,
  // before the transforms read its position.
  doc->offset_ = {doc->box_.GetEdge(BoxArea::Margin, BoxEdge::Left), doc->box_.GetEdge(BoxArea::Margin, BoxEdge::Top)};
  doc->offset_ += doc->relative_shift_;
  UpdateTransforms(doc, Matrix4f(), false);
}

}  // namespace Rml
