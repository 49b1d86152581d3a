// The standard table and the detail list, byte for byte, with and without colour.
#include "visual/table.h"

#include <gtest/gtest.h>

#include <string>

#include "visual/terminal.h"

namespace visual {
namespace {

const ColorProfile kPlain{.enabled = false};
const ColorProfile kColour{.enabled = true, .darkBackground = true, .trueColor = false};

// Escapes under kColour: Purple's dark member is #b588fb, index 141 of the palette.
const std::string P = "\x1b[38;5;141m", H = "\x1b[1m\x1b[38;5;141m", G = "\x1b[38;5;15m",
                  R = "\x1b[0m";

// A marker column without header text, a multi-byte cell, a status shown as a number.
const Row kHeaders = {"", "ID", "Status", "Name"};
const std::vector<Row> kRows = {{"●", "a", "9", "Café"}, {"", "bcd", "ready", "x"}};
const CellStyle kMarker = [](size_t row, size_t column) -> const Style* {
  return row == 0 && column == 0 ? &TableActiveMarkerStyle : nullptr;
};

TEST(Table, PlainText) {
  EXPECT_EQ(tableText(kPlain, kHeaders, kRows, kMarker),
            "┌───┬─────┬───────┬──────┐\n"
            "│   │ ID  │Status │ Name │\n"
            "├───┼─────┼───────┼──────┤\n"
            "│ ● │ a   │ 9     │ Café │\n"
            "│   │ bcd │ ready │ x    │\n"
            "└───┴─────┴───────┴──────┘\n");
}

TEST(Table, Colour) {
  const std::string bar = P + "│" + R;
  EXPECT_EQ(tableText(kColour, kHeaders, kRows, kMarker),
            P + "┌───┬─────┬───────┬──────┐" + R + "\n" +                                       //
                bar + "   " + bar + " " + H + "ID" + R + "  " + bar + H + "Status" + R + " " +  //
                bar + " " + H + "Name" + R + " " + bar + "\n" +                                 //
                P + "├───┼─────┼───────┼──────┤" + R + "\n" +                                   //
                bar + " " + H + "●" + R + " " + bar + " " + G + "a" + R + "   " + bar + " " +   //
                G + "9" + R + "     " + bar + " " + G + "Café" + R + " " + bar + "\n" +         //
                bar + "   " + bar + " " + G + "bcd" + R + " " + bar + " " + G + "ready" + R +   //
                " " + bar + " " + G + "x" + R + "    " + bar + "\n" +                           //
                P + "└───┴─────┴───────┴──────┘" + R + "\n");
}

TEST(Table, HeadersWithoutRowsAndInertCells) {
  // Control characters in a cell cannot break the frame; short rows get empty cells.
  EXPECT_EQ(tableText(kPlain, {"ID", "Name"}, {{"a\nb\x1b[2J"}}, nullptr),
            "┌───────────┬────┐\n"
            "│    ID     │Name│\n"
            "├───────────┼────┤\n"
            "│ a^Jb^[[2J │    │\n"
            "└───────────┴────┘\n");
  EXPECT_EQ(tableText(kPlain, {"ID", "Name", "Email"}, {}, nullptr),
            "┌──┬────┬─────┐\n"
            "│ID│Name│Email│\n"
            "├──┼────┼─────┤\n"
            "└──┴────┴─────┘\n");
}

TEST(Details, RightAlignedLabels) {
  const std::vector<Field> fields = {{"ID", "p-1"}, {"Name", "Café\n"}};
  EXPECT_EQ(detailsText(kPlain, fields), "\n  ID p-1 \nName Café^J \n\n");
  EXPECT_EQ(detailsText(kColour, fields), "\n" + P + "  ID" + R + " " + G + "p-1" + R + " \n" + P +
                                              "Name" + R + " " + G + "Café^J" + R + " \n\n");
}

}  // namespace
}  // namespace visual
