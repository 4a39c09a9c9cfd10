/*
 * Works out the final style values of each element from the sheet, its inline properties and its
 * parent. Update decides whether anything needs doing, UpdateSubtree walks the tree with parents
 * before children, and Compute builds the values of one element and reports whether they differ
 * from the old ones. That order matters, because Compute copies inherited values from the parent's
 * finished style. Apply turns one parsed property into its field, with em and dp resolved to
 * pixels.
 */
#include "style_engine.h"

#include <cmath>

#include "RmlUi/Core.h"
#include "property_spec.h"
#include "style_sheet.h"

namespace Rml {
namespace {
using LPA = Style::LengthPercentageAuto;
constexpr size_t kNum = size_t(PropertyId::NumDefinedIds);

// Keywords of any kind become auto. Percentages are kept, since the length they refer to is not
// known here. At font size 16, 1.5em gives 24 px; at a dp ratio of 2, 10dp gives 20 px.
LPA ToLength(const Property& p, float font_size, float dp) {
  float v = p.value.Get<float>(0.f);
  switch (p.unit) {
    case Unit::KEYWORD: return {LPA::Auto, 0};
    case Unit::DP: return {LPA::Length, v * dp};
    case Unit::EM: return {LPA::Length, v * font_size};
    case Unit::PERCENT: return {LPA::Percentage, v};
    default: return {LPA::Length, v};  // px, or a bare number
  }
}
// For fields that hold plain pixels: a percentage or keyword gives 0.
float ToPx(const Property& p, float font_size, float dp) {
  LPA l = ToLength(p, font_size, dp);
  return l.type == LPA::Length ? l.value : 0.f;
}
// Borders snap to whole pixels but a thin one never vanishes.
float SnapBorder(float w) {
  // 0.3 and 1.4 both become 1, and 2.5 becomes 3; zero and negative widths give 0.
  if (w <= 0) return 0;
  float r = std::round(w);
  return r < 1 ? 1 : r;
}
Style::Nav ToNav(const Property& p) {
  if (p.unit == Unit::STRING) {
    String s = p.value.Get<String>("");
    if (!s.empty() && s[0] == '#') s = s.substr(1);
    return {Style::Nav::Id, s};
  }
  return {p.value.Get<int>(0) == 1 ? Style::Nav::Auto : Style::Nav::None, {}};
}
// max is the highest value accepted for E; anything outside 0 to max falls back to 0. A new
// enumerator at the end needs a larger max at its case in Apply.
template <typename E> E Kw(const Property& p, int max) {
  int v = p.value.Get<int>(0);
  return E(v < 0 || v > max ? 0 : v);
}

void Apply(Style::ComputedValues& cv, PropertyId id, const Property& p, float parent_font, float dp) {
  using P = PropertyId;
  // Read on entry, so Compute must apply the font size before every property that uses em.
  const float fs = cv.font_size_;
  switch (id) {
    case P::Display: cv.display_ = Kw<Style::Display>(p, 13); break;
    case P::Position: cv.position_ = Kw<Style::Position>(p, 3); break;
    case P::Top: cv.top_ = ToLength(p, fs, dp); break;
    case P::Right: cv.right_ = ToLength(p, fs, dp); break;
    case P::Bottom: cv.bottom_ = ToLength(p, fs, dp); break;
    case P::Left: cv.left_ = ToLength(p, fs, dp); break;
    case P::Width: cv.width_ = ToLength(p, fs, dp); break;
    case P::Height: cv.height_ = ToLength(p, fs, dp); break;
    case P::MinWidth: cv.min_width_ = ToLength(p, fs, dp); break;
    case P::MaxWidth: cv.max_width_ = ToLength(p, fs, dp); break;
    case P::MinHeight: cv.min_height_ = ToLength(p, fs, dp); break;
    case P::MaxHeight: cv.max_height_ = ToLength(p, fs, dp); break;
    case P::PaddingTop: case P::PaddingRight: case P::PaddingBottom: case P::PaddingLeft:
      // The index relies on the four ids being consecutive in the order top, right, bottom, left:
      // PaddingLeft gives 3. Margins, borders and nav use the same scheme, and the radii run
      // clockwise from the top-left.
      cv.padding_[int(id) - int(P::PaddingTop)] = ToLength(p, fs, dp);
      break;
    case P::MarginTop: case P::MarginRight: case P::MarginBottom: case P::MarginLeft:
      cv.margin_[int(id) - int(P::MarginTop)] = ToLength(p, fs, dp);
      break;
    case P::BorderTopWidth: case P::BorderRightWidth: case P::BorderBottomWidth: case P::BorderLeftWidth:
      cv.border_width_[int(id) - int(P::BorderTopWidth)] = SnapBorder(ToPx(p, fs, dp));
      break;
    case P::BorderTopColor: case P::BorderRightColor: case P::BorderBottomColor: case P::BorderLeftColor:
      cv.border_color_[int(id) - int(P::BorderTopColor)] = p.value.Get<Colourb>(Colourb());
      break;
    case P::BorderTopLeftRadius: case P::BorderTopRightRadius: case P::BorderBottomRightRadius: case P::BorderBottomLeftRadius:
      cv.border_radius_[int(id) - int(P::BorderTopLeftRadius)] = ToPx(p, fs, dp);
      break;
    case P::BoxSizing: cv.box_sizing_ = Kw<Style::BoxSizing>(p, 1); break;
    case P::OverflowX: cv.overflow_x_ = Kw<Style::Overflow>(p, 3); break;
    case P::OverflowY: cv.overflow_y_ = Kw<Style::Overflow>(p, 3); break;
    case P::FlexDirection: cv.flex_direction_ = Kw<Style::FlexDirection>(p, 3); break;
    case P::FlexWrap: cv.flex_wrap_ = Kw<Style::FlexWrap>(p, 2); break;
    case P::JustifyContent: cv.justify_content_ = Kw<Style::JustifyContent>(p, 5); break;
    case P::AlignItems: cv.align_items_ = Kw<Style::AlignItems>(p, 4); break;
    case P::FlexGrow: cv.flex_grow_ = std::fmax(0.f, p.value.Get<float>(0)); break;
    case P::FlexShrink: cv.flex_shrink_ = std::fmax(0.f, p.value.Get<float>(1)); break;
    case P::FlexBasis: cv.flex_basis_ = ToLength(p, fs, dp); break;
    case P::RowGap: cv.row_gap_ = ToPx(p, fs, dp); break;
    case P::ColumnGap: cv.column_gap_ = ToPx(p, fs, dp); break;
    case P::Color: cv.color_ = p.value.Get<Colourb>(cv.color_); break;
    case P::BackgroundColor: cv.background_color_ = p.value.Get<Colourb>(Colourb()); break;
    case P::ImageColor: cv.image_color_ = p.value.Get<Colourb>(Colourb(255, 255, 255, 255)); break;
    // The clamp keeps products of opacities within 0 to 1, which RenderEngine::Fade needs for its
    // result to fit a byte.
    case P::Opacity: cv.opacity_ = std::fmin(1.f, std::fmax(0.f, p.value.Get<float>(1))); break;
    case P::FontFamily: cv.font_family_ = StringUtilities::ToLower(p.value.Get<String>("")); break;
    case P::FontSize: {
      // Relative sizes refer to the parent's font, not to the element's own: 150% or 1.5em under
      // 16 px gives 24 px.
      if (p.unit == Unit::PERCENT) cv.font_size_ = parent_font * p.value.Get<float>(100) / 100.f;
      else if (p.unit == Unit::EM) cv.font_size_ = parent_font * p.value.Get<float>(1);
      else cv.font_size_ = ToPx(p, parent_font, dp);
      // Written as a negation so that NaN becomes 0 too, along with negative sizes.
      if (!(cv.font_size_ > 0)) cv.font_size_ = 0;
      break;
    }
    case P::FontWeight: cv.font_weight_ = p.value.Get<int>(400); break;
    case P::FontStyle: cv.font_style_ = Kw<Style::FontStyle>(p, 1); break;
    case P::LineHeight:
      if (p.unit == Unit::NUMBER) cv.line_height_ = p.value.Get<float>(1.2f) * fs;
      else if (p.unit == Unit::PERCENT) cv.line_height_ = p.value.Get<float>(100) * fs / 100.f;
      else cv.line_height_ = ToPx(p, fs, dp);
      break;
    case P::LetterSpacing: cv.letter_spacing_ = p.unit == Unit::KEYWORD ? 0.f : ToPx(p, fs, dp); break;
    case P::TextAlign: cv.text_align_ = Kw<Style::TextAlign>(p, 3); break;
    case P::WhiteSpace: cv.white_space_ = Kw<Style::WhiteSpace>(p, 4); break;
    case P::TextTransform: cv.text_transform_ = Kw<Style::TextTransform>(p, 3); break;
    case P::WordBreak: cv.word_break_ = Kw<Style::WordBreak>(p, 1); break;
    case P::Transform: cv.transform_ = p.value.Get<TransformPtr>(nullptr); break;
    case P::TransformOriginX: cv.transform_origin_x_ = ToLength(p, fs, dp); break;
    case P::TransformOriginY: cv.transform_origin_y_ = ToLength(p, fs, dp); break;
    case P::Cursor: cv.cursor_ = p.value.Get<String>(""); break;
    case P::PointerEvents: cv.pointer_events_ = Kw<Style::PointerEvents>(p, 1); break;
    case P::Drag: cv.drag_ = Kw<Style::Drag>(p, 4); break;
    case P::TabIndex: cv.tab_index_ = Kw<Style::TabIndex>(p, 1); break;
    case P::Focus: cv.focus_ = Kw<Style::Focus>(p, 1); break;
    case P::NavUp: case P::NavRight: case P::NavDown: case P::NavLeft:
      cv.nav_[int(id) - int(P::NavUp)] = ToNav(p);
      break;
    case P::Visibility: cv.visibility_ = Kw<Style::Visibility>(p, 1); break;
    case P::ZIndex:
      // A keyword means auto; numbers are cut towards zero, so 2.9 gives 2.
      cv.z_index_auto_ = p.unit == Unit::KEYWORD;
      cv.z_index_ = cv.z_index_auto_ ? 0 : int(p.value.Get<float>(0));
      break;
    default: break;
  }
}
}  // namespace

bool StyleEngine::Compute(Element* e, const StyleSheetContainer* sheet) {
  // Holds pointers into the sheet's rules and the inline properties, not copies. It stays on the
  // element because the line height step below reads the caches of ancestors.
  const Property** decl = e->decl_cache_;
  for (size_t i = 0; i < kNum; ++i) decl[i] = nullptr;
  if (sheet && e->tag_ != "#text") {
    // Rules come in rising priority, so a later match simply overwrites an earlier one; the inline
    // properties then overwrite both.
    for (const StyleRule* r : sheet->GetSortedRules())
      if (r->selector.Matches(e))
        for (auto& [id, p] : r->properties) decl[size_t(id)] = &p;
  }
  for (auto& [id, p] : e->inline_) decl[size_t(id)] = &p;

  Style::ComputedValues cv;
  const Style::ComputedValues* parent = e->parent_ ? &e->parent_->computed_ : nullptr;
  float dp = e->GetDensityIndependentPixelRatio();
  float parent_font = parent ? parent->font_size_ : 12.f;
  // These have to agree with the properties marked inherited in their definitions: one that is
  // marked but not copied here would keep the default of cv, because value_of returns null for it.
  if (parent) {
    cv.color_ = parent->color_;
    cv.font_family_ = parent->font_family_;
    cv.font_size_ = parent->font_size_;
    cv.font_weight_ = parent->font_weight_;
    cv.font_style_ = parent->font_style_;
    cv.line_height_ = parent->line_height_;
    cv.letter_spacing_ = parent->letter_spacing_;
    cv.text_align_ = parent->text_align_;
    cv.white_space_ = parent->white_space_;
    cv.text_transform_ = parent->text_transform_;
    cv.word_break_ = parent->word_break_;
    cv.cursor_ = parent->cursor_;
    cv.pointer_events_ = parent->pointer_events_;
    cv.focus_ = parent->focus_;
    cv.visibility_ = parent->visibility_;
  }
  auto value_of = [&](size_t i) -> const Property* {
    if (decl[i]) return decl[i];
    const PropertyDefinition* d = GetPropertyDefinition(PropertyId(i));
    if (d->inherited && parent) return nullptr;  // keeps the parent's value
    return &d->initial;
  };
  // Font size first: em lengths depend on it.
  if (const Property* p = value_of(size_t(PropertyId::FontSize))) Apply(cv, PropertyId::FontSize, *p, parent_font, dp);
  bool line_height_set = false;
  for (size_t i = 1; i < kNum; ++i) {
    if (i == size_t(PropertyId::FontSize)) continue;
    const Property* p = value_of(i);
    if (!p) continue;
    if (i == size_t(PropertyId::LineHeight)) line_height_set = true;
    Apply(cv, PropertyId(i), *p, parent_font, dp);
  }
  // A unitless line height inherits as a factor, so it follows the own font size.
  if (!line_height_set && parent && decl[size_t(PropertyId::FontSize)]) {
    // line_height_ is inherited in pixels, so the nearest declaration has to be found to know its
    // unit. With line-height 1.5 on a parent of 10 px, a child of 20 px gets 30, not the inherited
    // 15; declared as a percentage or length it keeps 15. With no declaration the factor is 1.2.
    const Element* src = e->parent_;
    while (src && !src->decl_cache_[size_t(PropertyId::LineHeight)] && src->parent_) src = src->parent_;
    const Property* lh = src ? src->decl_cache_[size_t(PropertyId::LineHeight)] : nullptr;
    if (!lh || lh->unit == Unit::NUMBER) cv.line_height_ = (lh ? lh->value.Get<float>(1.2f) : 1.2f) * cv.font_size_;
  }
  if (e->tag_ == "#text") cv.display_ = Style::Display::Inline;
  e->style_dirty_ = false;
  // Reporting no change lets UpdateSubtree leave unmarked children alone.
  if (cv == e->computed_) return false;
  e->computed_ = std::move(cv);
  return true;
}

bool StyleEngine::UpdateSubtree(Element* e, const StyleSheetContainer* sheet, bool force) {
  bool changed = false;
  bool self_changed = false;
  if (force || e->style_dirty_) {
    self_changed = Compute(e, sheet);
    changed |= self_changed;
  }
  // Once an element changes, force is passed down and its whole subtree is recomputed, since
  // inherited values may have moved. Otherwise children are entered only through
  // child_style_dirty_.
  if (self_changed || e->child_style_dirty_ || force) {
    for (auto& c : e->children_) changed |= UpdateSubtree(c.get(), sheet, force || self_changed);
  }
  e->child_style_dirty_ = false;
  return changed;
}

bool StyleEngine::Update(ElementDocument* doc, bool force_all) {
  const StyleSheetContainer* sheet = doc->sheet_.get();
  // Version 0 stands for no sheet; containers count from 1. Editing or swapping the sheet changes
  // the version and forces a full pass, which also renews the pointers in decl_cache_.
  std::uint64_t v = sheet ? sheet->GetVersion() : 0;
  if (v != doc->sheet_version_) {
    doc->sheet_version_ = v;
    force_all = true;
  }
  if (!force_all && !doc->style_dirty_ && !doc->child_style_dirty_) return false;
  return UpdateSubtree(doc, sheet, force_all);
}

}  // namespace Rml
