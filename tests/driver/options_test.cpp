/*
 * Drives the command-line parser with whole argument vectors and checks the settings it fills, its
 * status, the index of the first operand and the text it writes to standard error. The
 * ParseOptions tests go through parse, which gathers these results in one value. The last test
 * steps through next_option itself and reads the scanner's globals directly.
 */
#include "driver/options.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tagloom::driver {
namespace {

struct parsed {
  int status;
  option_settings settings;
  int first_operand;
  std::string errors;
};

parsed parse(std::vector<const char*> argv) {
  // The scan position is global and outlives a call, so each parse has to start from a fresh one,
  // whatever test ran before.
  reset_option_scanner();
  parsed result{};
  testing::internal::CaptureStderr();
  // Unlike main's argv, the vector has no null pointer after its last argument, so the parser must
  // stop by the count alone.
  result.status = parse_options(static_cast<int>(argv.size()), argv.data(), result.settings);
  result.errors = testing::internal::GetCapturedStderr();
  result.first_operand = optind;
  return result;
}

TEST(ParseOptions, ClustersArgumentsAndOperands) {
  const parsed p = parse({"tagloom", "-ncu", "-t", "My Title", "a.htm"});
  EXPECT_EQ(p.status, 0);
  EXPECT_TRUE(p.settings.number);
  EXPECT_TRUE(p.settings.contents);
  EXPECT_TRUE(p.settings.unicode);
  EXPECT_TRUE(p.settings.title);
  EXPECT_EQ(p.settings.title_text, "My Title");
  EXPECT_EQ(p.settings.section_star, "");
  EXPECT_FALSE(p.settings.author || p.settings.page || p.settings.to_stdout);
  EXPECT_EQ(p.first_operand, 4);
  EXPECT_EQ(p.errors, "");
}

// Every row leaves at least one operand, hence status 0. In "-n-" the n takes effect before the
// second "-" ends the scan, yet the index does not move past that argument.
TEST(ParseOptions, WhereTheOptionsEnd) {
  const struct {
    std::vector<const char*> argv;
    int first_operand;
    bool number;
  } rows[] = {
      {{"tagloom", "-n-"}, 1, true},           // "-n-" itself is the first operand
      {{"tagloom", "a.htm", "-n"}, 1, false},  // options only before the first operand
      {{"tagloom", "--", "-n"}, 2, false},     // "--" is consumed
      {{"tagloom", "--x", "-n"}, 2, false},    // as is anything else starting with "--"
      {{"tagloom", "-", "-n"}, 1, false},      // "-" is an operand
      {{"tagloom", "-n", "-", "x"}, 2, true},
  };
  for (const auto& row : rows) {
    const parsed p = parse(row.argv);
    EXPECT_EQ(p.status, 0) << row.argv[1];
    EXPECT_EQ(p.first_operand, row.first_operand) << row.argv[1];
    EXPECT_EQ(p.settings.number, row.number) << row.argv[1];
    // In LaTeX a star after a sectioning command leaves out its number, so the text is "*" unless
    // -n asks for numbers.
    EXPECT_EQ(p.settings.section_star, row.number ? "" : "*");
  }
}

TEST(ParseOptions, ArgumentsAttachedOrNext) {
  const parsed p = parse({"tagloom", "-tTitle", "-a", "-n", "-s", "-o", "[12pt]{report}", "-hH",
                          "-f", "F", "-a", "Later", "x"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.settings.title_text, "Title");
  EXPECT_EQ(p.settings.author_text, "Later");  // the later argument wins
  EXPECT_FALSE(p.settings.number);             // "-n" was the argument of the first "-a"
  EXPECT_TRUE(p.settings.to_stdout);
  EXPECT_EQ(p.settings.style_text, "[12pt]{report}");
  EXPECT_EQ(p.settings.header_text, "H");
  EXPECT_EQ(p.settings.footer_text, "F");
  // Indexes 1 to 11 are options and their arguments, including the "-n" taken by "-a", which
  // leaves "x" at 12.
  EXPECT_EQ(p.first_operand, 12);

  const parsed t = parse({"tagloom", "-t", "-n", "x"});
  EXPECT_EQ(t.settings.title_text, "-n");
  EXPECT_FALSE(t.settings.number);
}

TEST(ParseOptions, ErrorsWriteTheUsageText) {
  const std::string usage = usage_text("/usr/bin/conv");
  // Messages name the program by what follows the last "/", while the usage text gets the full
  // path. A bad letter does not stop the scan: "-nxq" reports x and then q, with the usage text
  // once at the end. Having no operand is an error too, but without a message of its own.
  const struct {
    std::vector<const char*> argv;
    std::string errors;
  } rows[] = {
      {{"/usr/bin/conv"}, usage},
      {{"/usr/bin/conv", "-c"}, usage},
      {{"/usr/bin/conv", "-x", "a.htm"}, "conv: illegal option -- x\n" + usage},
      {{"/usr/bin/conv", "-t"}, "conv: option requires an argument -- t\n" + usage},
      {{"/usr/bin/conv", "-:", "a"}, "conv: illegal option -- :\n" + usage},
      {{"/usr/bin/conv", "-nxq", "a"},
       "conv: illegal option -- x\nconv: illegal option -- q\n" + usage},
  };
  for (const auto& row : rows) {
    const parsed p = parse(row.argv);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.errors, row.errors);
  }
  // A backslash does not separate directories here, so the whole name stays in the message.
  const parsed dos = parse({"C:\\BIN\\CONV.EXE", "-x", "a"});
  EXPECT_EQ(dos.errors,
            "C:\\BIN\\CONV.EXE: illegal option -- x\n" + usage_text("C:\\BIN\\CONV.EXE"));
}

TEST(UsageText, IsTheUsageLiteral) {
  EXPECT_EQ(usage_text("tagloom"),
            "usage:\n\ttagloom [opt ...] [file ...]\n\twhere opt is one of \n"
            "\t\t-n (number sections)\n\t\t-t string (set title to string)\n"
            "\t\t-a string (set author to string)\n"
            "\t\t-p (page break after title/table of contents)\n\t\t-c (table of contents)\n"
            "\t\t-h string (string appears after \\begin{document})\n"
            "\t\t-f string (string appears before \\end{document})\n"
            "\t\t-o (specify LaTeX \\documentstyle options\n\t\t-s (write to stdout)\n"
            "\tIf file is - then input is taken from stdin and written to stdout.\n");
}

TEST(NextOption, ReportsEachLetterAndTheEnd) {
  reset_option_scanner();
  // Silences the message for "x", which still comes back as "?".
  opterr = 0;
  const char* argv[] = {"p", "-npx", "-oA", "rest"};
  std::string seen;
  for (int c; (c = next_option(4, argv, OPTION_LETTERS)) != -1;) {
    seen += static_cast<char>(c);
    if (c == 'o') seen += optarg;
  }
  EXPECT_EQ(seen, "np?oA");
  // The last letter scanned, not the rejected "x".
  EXPECT_EQ(optopt, 'o');
  EXPECT_EQ(optind, 3);
}

}  // namespace
}  // namespace tagloom::driver
