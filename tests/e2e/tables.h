// The standard forms the program prints, read and written as the tests compare
// them: a table's data rows, and a table or detail list without colour, as the
// program prints them into a pipe (also when the test itself runs on a terminal).
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "visual/table.h"
#include "visual/terminal.h"

namespace e2e {

using Rows = std::vector<std::vector<std::string>>;

// The data rows of a table, each cell trimmed.
inline Rows cells(const std::string& table) {
  Rows rows;
  std::istringstream lines(table);
  const std::string bar = "│";
  bool header = true;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(bar)) continue;
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> row;
    for (size_t start = bar.size(), end; (end = line.find(bar, start)) != std::string::npos;
         start = end + bar.size()) {
      std::string cell = line.substr(start, end - start);
      cell.erase(0, cell.find_first_not_of(' '));
      cell.erase(cell.find_last_not_of(' ') + 1);
      row.push_back(cell);
    }
    rows.push_back(row);
  }
  return rows;
}

inline std::string table(const visual::Row& headers, const std::vector<visual::Row>& rows) {
  return visual::tableText(visual::ColorProfile{}, headers, rows, nullptr);
}

inline std::string details(const std::vector<visual::Field>& fields) {
  return visual::detailsText(visual::ColorProfile{}, fields);
}

}  // namespace e2e
