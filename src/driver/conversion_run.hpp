// The conversion run: operands, file names, reading, the document frame and exit statuses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "html/messages.hpp"
#include "latex/output_sink.hpp"
#include "tagloom/tagloom.hpp"

namespace tagloom::driver {

// Folds every run of line ends (carriage returns and line feeds in any mix) into one line end:
// "\r\n" when the run starts with "\r\n", otherwise the run's first byte, so that no run of line
// ends reads as an empty line to TeX. Works in place over data[0, size), carries the state of a
// run still open from one block to the next in `previous` (-1 at the start), and returns the new
// size.
std::size_t fold_line_feeds(char* data, std::size_t size, int& previous);

enum class read_failure {
  none,
  cannot_read,       // the stream failed while it was read
  first_allocation,  // no memory for the first block: status 2
  growth,            // no memory to grow it: status 3
};

// A whole document, read in large blocks and folded: text[start, end). The document starts on a
// cache line, where the kernel copies into it fastest; the bytes before it are unused.
struct document_text {
  std::string text;
  std::size_t start = 0;
  read_failure failure = read_failure::none;
};

document_text read_document(int fd);

// The input and output names for an operand other than "-".
struct operand_names {
  std::string input;
  std::string output;
};

// ".htm" at the end becomes ".tex"; otherwise ".tex" is appended, and the input name gets ".htm"
// unless the operand names something other than a directory that may be read. The operand is
// not opened.
operand_names form_names(std::string_view operand);

// Writes the complete LaTeX document for `html` (already folded): preamble, body and trailer.
// Warnings go to `messages`, naming the document as `document_name`. The document's storage
// becomes the mark list's.
void convert_document(latex::sink& out, std::string html, const option_settings& settings,
                      const html::message_sink& messages, std::string_view document_name,
                      std::size_t start = 0);

// Gives each of standard input, output and error that is closed the null device, opened for the
// other direction: using that stream still fails, and no file the run opens can take its place.
void take_closed_standard_streams();

// The program's entry: converts every operand and returns the exit status. A document that fails
// leaves no output of its own: an existing output file stays as it was.
int run(int argc, const char* const argv[]);

}  // namespace tagloom::driver
