// The conversion run: operands, file names, reading and writing files, and exit statuses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tagloom/tagloom.hpp"

namespace tagloom::driver {

// The input and output names for an operand other than "-".
struct operand_names {
  std::string input;
  std::string output;
};

// ".htm" at the end becomes ".tex"; otherwise ".tex" is appended, and the input name gets ".htm"
// unless the operand names something other than a directory that may be read. The operand is
// not opened.
operand_names form_names(std::string_view operand);

// Gives each of standard input, output and error that is closed the null device, opened for the
// other direction: using that stream still fails, and no file the run opens can take its place.
void take_closed_standard_streams();

// The program's entry: converts every operand and returns the exit status. A document that fails
// leaves no output of its own: an existing output file stays as it was.
int run(int argc, const char* const argv[]);

}  // namespace tagloom::driver
