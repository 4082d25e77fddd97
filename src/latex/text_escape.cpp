#include "latex/text_escape.hpp"

#include <array>

namespace tagloom::latex {

namespace {

// What each byte is written as; empty for a byte written unchanged. "~" takes "{}" so that it is
// not read as an accent on the next character.
const std::array<std::string_view, 256> escapes = [] {
  std::array<std::string_view, 256> table{};
  table['#'] = "\\#";
  table['$'] = "\\$";
  table['%'] = "\\%";
  table['&'] = "\\&";
  table['_'] = "\\_";
  table['{'] = "\\{";
  table['}'] = "\\}";
  table['~'] = "\\~{}";
  table['<'] = "$<$";
  table['>'] = "$>$";
  table['\\'] = "$\\backslash$";
  table['^'] = "\\^{}";
  return table;
}();

}  // namespace

void write_text(sink& out, std::string_view s) {
  std::size_t run = 0;  // s[run, i) needs no escape and is written in one piece
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::string_view escape = escapes[static_cast<unsigned char>(s[i])];
    if (escape.empty()) continue;
    put(out, s.substr(run, i - run));
    put(out, escape);
    run = i + 1;
  }
  put(out, s.substr(run));
}

}  // namespace tagloom::latex
