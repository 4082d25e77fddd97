// tagloom: converts early HTML documents to complete LaTeX documents.
//
// This header is the library's whole public face. The command-line program is a thin layer over
// `convert`: it reads files, calls the same conversion and writes the result.
#pragma once

#include <string>
#include <string_view>

namespace tagloom {

// The program's version text, as printed in every converted document and by --version.
inline constexpr char version[] = "0.9c";

// What the command-line options ask for. Every flag starts false and every text empty. The texts
// are views: whatever they refer to must outlive the call that uses them.
struct option_settings {
  bool author = false;     // -a: an \author line, then \maketitle
  bool title = false;      // -t: a \title line (and an empty \author without -a), then \maketitle
  bool number = false;     // -n: numbered sections
  bool page = false;       // -p: \newpage after the title block and after the contents
  bool contents = false;   // -c: \tableofcontents
  bool to_stdout = false;  // -s: every document goes to standard output
  bool header = false;     // -h: text written right after \begin{document}
  bool footer = false;     // -f: text written right before \end{document}
  bool style = false;      // -o: the argument of \documentstyle, in place of {article}
  bool unicode = false;  // -u: all HTML 4.01 references, and every character in a form LaTeX prints
  bool bad_option = false;  // the option scanner reported an error

  std::string_view author_text;
  std::string_view title_text;
  std::string_view header_text;
  std::string_view footer_text;
  std::string_view style_text;

  // The star of the sectioning commands: "*" (unnumbered) unless `number` is set, which makes it
  // "" whatever this holds.
  std::string_view section_star = "*";
};

// The outcome of converting one document held in memory.
struct conversion {
  std::string latex;     // the complete LaTeX document
  std::string warnings;  // the messages the command line writes to standard error, in order
  bool complete = true;  // false when memory ran out; `latex` then holds what was written so far
};

// Converts one HTML document. Line ends are folded as when the document is read from a file.
// Never ends the process and never touches a file.
conversion convert(std::string_view html, const option_settings& settings);

}  // namespace tagloom
