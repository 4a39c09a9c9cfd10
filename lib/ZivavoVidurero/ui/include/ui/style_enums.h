/*
 * Plain value types with a fixed 32-bit width and no logic; enumerators without an explicit number
 * count up from 0, so inserting or reordering one changes the values after it.
 */
#pragma once
// The framework's units and layout enumerations, as the style setters take them.
#include <cstdint>

namespace ui {

enum class Unit : std::uint32_t { Px = 0, Dp = 1, Percent = 2 };
enum class Position : std::uint32_t { Absolute = 0, Relative = 1 };
// Counts on from None = 0, so Block is 1 and TableCell 13.
enum class Display : std::uint32_t {
  None = 0,
  Block,
  Inline,
  InlineBlock,
  FlowRoot,
  Flex,
  InlineFlex,
  Table,
  InlineTable,
  TableRow,
  TableRowGroup,
  TableColumn,
  TableColumnGroup,
  TableCell,
};
enum class JustifyContent : std::uint32_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
// Column is 1 and RowReverse 2, unlike the CSS listing order, where row-reverse comes second.
enum class FlexDirection : std::uint32_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : std::uint32_t { NoWrap, Wrap, WrapReverse };
// A zero value means FlexStart, not the CSS initial behaviour, which is Stretch (4 here).
enum class AlignItems : std::uint32_t { FlexStart, FlexEnd, Center, Baseline, Stretch };
enum class Overflow : std::uint32_t { Visible, Hidden, Auto, Scroll };
enum class FontStyle : std::uint32_t { Normal, Italic };
enum class TextAlign : std::uint32_t { Left, Right, Center, Justify };
enum class WhiteSpace : std::uint32_t { Normal, Pre, NoWrap, PreWrap, PreLine };
enum class TextTransform : std::uint32_t { None, Capitalize, Uppercase, Lowercase };
enum class WordBreak : std::uint32_t { Normal, BreakWord };
enum class Drag : std::uint32_t { None, Drag, DragDrop, Block, Clone };
enum class TabIndex : std::uint32_t { None, Auto };
enum class PointerEvents : std::uint32_t { None, Auto };
enum class Cursor : std::uint32_t { None, Pointer };

}  // namespace ui
