// Line ends as a document is read: every run of them counts as one.
#pragma once

#include <cstddef>

namespace tagloom::html {

// Folds every run of line ends (carriage returns and line feeds in any mix) into one line end:
// "\r\n" when the run starts with "\r\n", otherwise the run's first byte, so that no run of line
// ends reads as an empty line to TeX. Works in place over data[0, size), carries the state of a
// run still open from one block to the next in `previous` (-1 at the start), and returns the new
// size.
std::size_t fold_line_ends(char* data, std::size_t size, int& previous);

}  // namespace tagloom::html
