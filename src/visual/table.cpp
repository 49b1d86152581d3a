/*
 * Lays records out as text. tableText escapes every header and data cell, sizes each column to its
 * widest cell plus that cell's padding, then writes a frame of box-drawing rules around
 * bar-separated lines; detailsText right-aligns labels. The render functions only send that text
 * to the terminal's output.
 */
#include "visual/table.h"

#include <algorithm>
#include <deque>
#include <ostream>

#include "util/text.h"
#include "visual/terminal.h"

namespace visual {
namespace {

const Style borderStyle{.foreground = Purple};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

std::string tableText(const ColorProfile& profile, const Row& headers, const std::vector<Row>& rows,
                      const CellStyle& cellStyle) {
  const size_t columns = headers.size();
  // Row 0 is the header row; data row r is row r + 1.
  auto styleOf = [&](size_t row, size_t column) -> const Style& {
    if (row == 0) return TableHeaderStyle;
    // The callback gets data row indices counted from 0; a null callback or a null result falls
    // back to TableRowStyle.
    const Style* special = cellStyle ? cellStyle(row - 1, column) : nullptr;
    return special ? *special : TableRowStyle;
  };
  // Cells as they are printed: safe text, copied only where that differs from the cell
  // (printable ASCII is safe as it is).
  std::deque<std::string> escaped;
  // The returned views point into `escaped`, a deque because emplace_back there never moves the
  // strings already stored.
  auto safe = [&](std::string_view text) -> std::string_view {
    if (std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7F; })) return text;
    return escaped.emplace_back(util::safeText(text));
  };
  // One view per cell, row by row; a short row leaves empty cells, and cells past the header count
  // are not shown.
  std::vector<std::string_view> cells((rows.size() + 1) * columns);
  for (size_t c = 0; c < columns; ++c) cells[c] = safe(headers[c]);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < columns && c < rows[r].size(); ++c)
      cells[(r + 1) * columns + c] = safe(rows[r][c]);
  auto cell = [&](size_t row, size_t column) { return cells[row * columns + column]; };
  // Widths in display columns, padding included.
  std::vector<int> widths(columns, 0);
  for (size_t c = 0; c < columns; ++c) {
    for (size_t r = 0; r <= rows.size(); ++r) {
      const Style& style = styleOf(r, c);
      // With the default styles header cells have no padding and row cells 1 on each side: header
      // NAME (4) over data abc (3 + 2) gives width 5.
      widths[c] = std::max(widths[c],
                           util::displayWidth(cell(r, c)) + style.paddingLeft + style.paddingRight);
    }
  }

  const std::string bar = borderStyle.Render(profile, "│");
  std::string table;
  // A capacity hint only: header, three rules and the data rows, each with its bars and widths;
  // the string still grows past it if needed.
  size_t lineSize = (columns + 1) * bar.size() + 1;
  for (int w : widths) lineSize += static_cast<size_t>(w);
  table.reserve((rows.size() + 4) * lineSize);
  auto rule = [&](std::string_view left, std::string_view middle, std::string_view right) {
    std::string line(left);
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) line += middle;
      line += repeat("─", widths[c]);
    }
    line += right;
    borderStyle.RenderTo(table, profile, line);
    table += '\n';
  };
  auto line = [&](size_t row) {
    table += bar;
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) table += bar;
      // Each cell is aligned within the full column width, from which RenderTo takes off the
      // style's padding.
      styleOf(row, c).RenderTo(table, profile, cell(row, c), widths[c]);
    }
    table += bar;
    table += '\n';
  };

  rule("┌", "┬", "┐");
  line(0);
  rule("├", "┼", "┤");
  for (size_t r = 1; r <= rows.size(); ++r) line(r);
  // The bottom line's line break is the one that follows the table.
  rule("└", "┴", "┘");
  return table;
}

void renderTable(const Terminal& term, const Row& headers, const std::vector<Row>& rows,
                 const CellStyle& cellStyle) {
  term.out << tableText(term.color, headers, rows, cellStyle);
}

std::string detailsText(const ColorProfile& profile, const std::vector<Field>& fields) {
  int labelWidth = 0;
  for (const auto& [label, value] : fields) {
    labelWidth = std::max(labelWidth, util::displayWidth(label));
  }
  std::string text = "\n";
  for (const auto& [label, value] : fields) {
    // Padding each label on the left to the widest label right-aligns them; EnumeratorStyle's
    // right margin leaves one space before the value.
    int pad = labelWidth - util::displayWidth(label);
    text += EnumeratorStyle.Render(profile, std::string(static_cast<size_t>(pad), ' ') + label, 0) +
            ItemStyle.Render(profile, util::safeText(value), 0) + "\n";
  }
  return text + "\n";
}

void renderDetails(const Terminal& term, const std::vector<Field>& fields) {
  term.out << detailsText(term.color, fields);
}

}  // namespace visual
