// What several tests need of a conversion's result: the warnings as lines, the frame that every
// converted document has (the one place where the tests form it), and text with a piece taken
// out.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "tagloom/tagloom.hpp"

namespace tagloom::testing {

// `text` with every copy of `piece` taken out.
inline std::string without(std::string text, std::string_view piece) {
  for (std::size_t at; (at = text.find(piece)) != std::string::npos;) text.erase(at, piece.size());
  return text;
}

// The warnings as the command line writes them: each text on a line of its own.
inline std::string joined_warnings(const tagloom::conversion& result) {
  std::string joined;
  for (const tagloom::warning& found : result.warnings) {
    joined += found.text;
    joined += '\n';
  }
  return joined;
}

// Writes a title or an author as LaTeX text; `every_character` is the setting of that name. The
// caller gives its own model of the escaping, so that the frame leans on none of the code it
// checks.
using text_model = std::string (*)(std::string_view text, bool every_character);

// The preamble a document converted with these settings starts with. Settings with a title or
// an author need a text model.
inline std::string expected_preamble(const tagloom::settings& chosen, text_model escape = nullptr) {
  const bool title_block = chosen.title || chosen.author;
  if (title_block && escape == nullptr) {
    throw std::invalid_argument("expected_preamble: a title or an author needs a text model");
  }
  std::string out = "% This file was converted from HTML to LaTeX with Varnholt's\n";
  out += "% tagloom program\n% Version ";
  out += tagloom::version;
  out += "\n\\documentstyle";
  out += chosen.style ? *chosen.style : "{article}";
  out += "\n\\begin{document}\n";
  if (chosen.header) out += *chosen.header;
  // \maketitle stops with an error without a title: an author alone gets an empty one.
  if (title_block) {
    out += "\\title{" + (chosen.title ? escape(*chosen.title, chosen.every_character) : "") + "}\n";
    out +=
        "\\author{" + (chosen.author ? escape(*chosen.author, chosen.every_character) : "") + "}\n";
    out += "\\maketitle\n";
    if (chosen.page_breaks) out += "\\newpage\n";
  }
  if (chosen.contents) {
    out += "\\tableofcontents \n";
    if (chosen.page_breaks) out += "\\newpage\n";
  }
  return out;
}

// The trailer a document converted with these settings ends with.
inline std::string expected_trailer(const tagloom::settings& chosen) {
  std::string out;
  if (chosen.footer) out += *chosen.footer;
  out += "\\end{document}\n\n";
  return out;
}

}  // namespace tagloom::testing
