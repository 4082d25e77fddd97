// The option scanner (single letters in the classic style) and the option settings it fills.
#pragma once

#include <string>
#include <string_view>

#include "tagloom/tagloom.hpp"

namespace tagloom::driver {

using tagloom::option_settings;

// A letter followed by ":" takes an argument.
inline constexpr char OPTION_LETTERS[] = "npcsut:a:h:f:o:";

// The scanner's state, kept across calls for the whole process.
extern int optind;          // index of the next argument to look at; starts at 1
extern const char* optarg;  // argument of the option just returned, or null
extern int opterr;          // 1: error messages are written to standard error
extern int optopt;          // the option character just read

// Returns the next option character, '?' for an error, or -1 when the options have ended.
int next_option(int argc, const char* const argv[], std::string_view letters);

// Puts the scanner back to its state at process start, for a new argument vector.
void reset_option_scanner();

// Fills `settings` from the leading options. Returns 0 when there is at least one operand and no
// option was wrong (`optind` then indexes the first operand); otherwise writes the usage text to
// standard error and returns the exit status 1.
int parse_options(int argc, const char* const argv[], option_settings& settings);

// The usage text, with `program` in place of the program name.
std::string usage_text(std::string_view program);

// The line that --help adds after the usage text, for the option the classic text lacks.
inline constexpr char unicode_usage_line[] =
    "\t\t-u (write every character so that LaTeX prints it)\n";

}  // namespace tagloom::driver
