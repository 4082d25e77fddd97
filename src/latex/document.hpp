// A whole document: the frame around the body (preamble and trailer), and the conversion that
// streams an HTML document through the scanner and the walk into it.
#pragma once

#include "latex/output_sink.hpp"
#include "latex/text_escape.hpp"
#include "tagloom/tagloom.hpp"

namespace tagloom::latex {

text_form form_of(const settings& chosen);

// Everything before the body: the header comment, the version line, \documentstyle,
// \begin{document}, the header text, the title block and the table of contents.
void write_preamble(sink& out, const settings& chosen);

// Everything after the body: the footer text and \end{document}.
void write_trailer(sink& out, const settings& chosen);

}  // namespace tagloom::latex
