#include "visual/table.h"

#include <algorithm>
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
  auto styleOf = [&](size_t row, size_t column) -> const Style& {
    const Style* special = cellStyle ? cellStyle(row, column) : nullptr;
    return special ? *special : TableRowStyle;
  };
  auto render = [&](const Style& style, std::string_view text, int width = 0) {
    return style.Render(profile, text, width);
  };
  // Cells as they are printed: safe text; widths in display columns, padding included.
  Row safeHeaders;
  for (const auto& h : headers) safeHeaders.push_back(util::safeText(h));
  std::vector<Row> cells;
  for (const auto& row : rows) {
    Row safe(columns);
    for (size_t c = 0; c < columns && c < row.size(); ++c) safe[c] = util::safeText(row[c]);
    cells.push_back(std::move(safe));
  }
  std::vector<int> widths(columns, 0);
  for (size_t c = 0; c < columns; ++c) {
    widths[c] = util::displayWidth(safeHeaders[c]) + TableHeaderStyle.paddingLeft +
                TableHeaderStyle.paddingRight;
    for (size_t r = 0; r < cells.size(); ++r) {
      const Style& style = styleOf(r, c);
      widths[c] = std::max(
          widths[c], util::displayWidth(cells[r][c]) + style.paddingLeft + style.paddingRight);
    }
  }
  auto rule = [&](std::string_view left, std::string_view middle, std::string_view right) {
    std::string line(left);
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) line += middle;
      line += repeat("─", widths[c]);
    }
    line += right;
    return render(borderStyle, line) + "\n";
  };
  const std::string bar = render(borderStyle, "│");
  auto line = [&](const Row& row, auto&& style) {
    std::string text = bar;
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) text += bar;
      text += render(style(c), row[c], widths[c]);
    }
    return text + bar + "\n";
  };

  std::string table = rule("┌", "┬", "┐");
  table += line(safeHeaders, [](size_t) -> const Style& { return TableHeaderStyle; });
  table += rule("├", "┼", "┤");
  for (size_t r = 0; r < cells.size(); ++r) {
    table += line(cells[r], [&](size_t c) -> const Style& { return styleOf(r, c); });
  }
  // The bottom line's line break is the one that follows the table.
  return table + rule("└", "┴", "┘");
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
