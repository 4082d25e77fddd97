// The option scanner (single letters, clustered, each taking an argument or none) and the option
// settings it fills.
#pragma once

#include <string>
#include <string_view>

#include "tagloom/tagloom.hpp"

namespace tagloom::driver {

// What the command-line options ask for. Every flag starts false and every text empty; the texts
// are views into the arguments.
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

  // The star of the sectioning commands: "" once -n was seen, "*" otherwise.
  std::string_view section_star = "*";
};

// What the options ask of the conversion of each document.
tagloom::settings library_settings(const option_settings& options);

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

// The usage text; "%s" stands for the program name.
inline constexpr char usage_format[] =
    "usage:\n\t%s [opt ...] [file ...]\n\twhere opt is one of \n\t\t-n (number sections)\n\t\t-t "
    "string (set title to string)\n\t\t-a string (set author to string)\n\t\t-p (page break after "
    "title/table of contents)\n\t\t-c (table of contents)\n\t\t-h string (string appears after "
    "\\begin{document})\n\t\t-f string (string appears before \\end{document})\n\t\t-o (specify "
    "LaTeX \\documentstyle options\n\t\t-s (write to stdout)\n\tIf file is - then input is taken "
    "from stdin and written to stdout.\n";

// The usage text, with `program` in place of the program name.
std::string usage_text(std::string_view program);

// The line that --help adds after the usage text, for the option -u, which that text lacks.
inline constexpr char unicode_usage_line[] =
    "\t\t-u (write every character so that LaTeX prints it)\n";

}  // namespace tagloom::driver
