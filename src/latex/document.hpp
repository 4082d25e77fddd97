// A whole document: the frame around the body (preamble and trailer), and the conversion that
// streams an HTML document through the scanner and the walk into it.
#pragma once

#include "html/scan_ahead.hpp"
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

namespace tagloom {

// Whether the conversion's scanner runs on a thread of its own by now: the rest of the document
// may then be read there too, through convert_rest_from.
bool scans_ahead(const conversion_stream& stream);

// Converts the rest of the document as the scanning thread reads it from `source`, and returns
// false when reading failed; once it returns true, finish_conversion ends the document.
bool convert_rest_from(conversion_stream& stream, const html::byte_source& source);

}  // namespace tagloom
