// Escaping of document text so that LaTeX sets the characters rather than reading commands.
#pragma once

#include <string_view>

#include "latex/output_sink.hpp"

namespace tagloom::latex {

// Writes `s`, escaping the bytes that LaTeX would read as markup: # $ % & _ { } ~ < > \ ^.
// Every other byte is written unchanged.
void write_text(sink& out, std::string_view s);

}  // namespace tagloom::latex
