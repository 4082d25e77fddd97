// Escaping of document text so that LaTeX sets the characters rather than reading commands.
#pragma once

#include <string_view>

#include "latex/output_sink.hpp"

namespace tagloom::latex {

enum class text_form : unsigned char {
  classic,          // the markup bytes escaped, every other byte unchanged
  every_character,  // besides, every character beyond ASCII in a form that LaTeX prints
};

// Writes `s`, escaping the bytes that LaTeX would read as markup: # $ % & _ { } ~ < > \ ^.
// In the classic form every other byte is written unchanged. With every_character, a valid
// UTF-8 sequence, or else a byte from 128 up read as Latin-1, is written as the LaTeX of the
// character table, or as "[U+XXXX]" when the table lacks it; control characters other than tab,
// line feed and carriage return are written as nothing.
void write_text(sink& out, std::string_view s, text_form form = text_form::classic);

}  // namespace tagloom::latex
