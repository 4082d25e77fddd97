#include "latex/text_escape.hpp"

#include <gtest/gtest.h>

namespace tagloom::latex {
namespace {

std::string escaped(std::string_view s) {
  sink out;
  write_text(out, s);
  return out.buffer;
}

TEST(WriteText, EscapesTheWholeTable) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } rows[] = {
      {"#", "\\#"},
      {"$", "\\$"},
      {"%", "\\%"},
      {"&", "\\&"},
      {"_", "\\_"},
      {"{", "\\{"},
      {"}", "\\}"},
      {"~", "\\~{}"},
      {"<", "$<$"},
      {">", "$>$"},
      {"\\", "$\\backslash$"},
      {"^", "\\^{}"},
      {"a_b & c", "a\\_b \\& c"},
      {"x<y>z", "x$<$y$>$z"},
      {"C:\\DOS", "C:$\\backslash$DOS"},
      {"2^10 ~ 1000", "2\\^{}10 \\~{} 1000"},
      {"|\"-'`[]@!\n\t\xE9", "|\"-'`[]@!\n\t\xE9"},
      {"", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(escaped(row.input), row.expected) << row.input;
  }
}

TEST(WriteText, EveryOtherByteIsUnchanged) {
  const std::string_view escaped_bytes = "#$%&_{}~<>\\^";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    if (escaped_bytes.find(c) != std::string_view::npos) continue;
    EXPECT_EQ(escaped(std::string_view(&c, 1)), std::string(1, c)) << byte;
  }
}

}  // namespace
}  // namespace tagloom::latex
