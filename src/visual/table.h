// The standard table and the detail list, the two forms in which records are
// printed. Every cell and value is made safe to print first (util::safeText).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "visual/style.h"

namespace visual {

struct ColorProfile;
struct Terminal;

using Row = std::vector<std::string>;

// A style for one data cell in place of TableRowStyle, or nullptr for the row style.
using CellStyle = std::function<const Style*(size_t row, size_t column)>;

// Box-drawing frame in Purple, a bold centred header row, data rows in
// TableRowStyle, columns as wide as their widest cell; followed by a newline;
// on the terminal's output.
void renderTable(const Terminal& term, const Row& headers, const std::vector<Row>& rows,
                 const CellStyle& cellStyle = nullptr);

// An empty line, one line per field (labels right-aligned in EnumeratorStyle,
// values in ItemStyle), an empty line.
using Field = std::pair<std::string, std::string>;
void renderDetails(const Terminal& term, const std::vector<Field>& fields);

// What renderTable and renderDetails print under `profile`.
std::string tableText(const ColorProfile& profile, const Row& headers, const std::vector<Row>& rows,
                      const CellStyle& cellStyle);
std::string detailsText(const ColorProfile& profile, const std::vector<Field>& fields);

}  // namespace visual
