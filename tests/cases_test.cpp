// Runs the whole-document cases in tests/cases/*.txt through the library call.
//
// A case file holds cases of this shape; a block ends at the next "---" or "===" line, and the
// line end just before that line is not part of the block. One empty line before "===" (or at
// the end of the file) separates cases and is not part of the block either:
//
//   === name
//   args: -n                 (optional: the options, as on the command line)
//   compiles: no             (optional: the output is not meant to compile with pdflatex)
//   --- html
//   <h1>x</h1>
//   --- body                 (the text between the fixed preamble and the trailer) or
//   --- latex                (the whole document)
//   \section{x}
//   --- warnings             (optional: the messages for standard error, one per line)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "conversion_support.hpp"
#include "driver/options.hpp"
#include "tagloom/tagloom.hpp"

namespace {

struct conversion_case {
  std::string file;
  std::string name;
  std::string args;
  std::string html;
  std::string expected;
  bool whole_document = false;
  std::string warnings;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<conversion_case> read_cases(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  std::vector<conversion_case> cases;
  std::string* block = nullptr;
  bool block_started = false;
  bool last_line_empty = false;
  const auto drop_separator = [&] {
    if (block && last_line_empty && !block->empty() && block->back() == '\n') block->pop_back();
  };
  for (const std::string& line : split_lines(content.str())) {
    const bool empty = line.empty();
    if (line.rfind("=== ", 0) == 0) {
      drop_separator();
      conversion_case fresh;
      fresh.file = path.filename().string();
      fresh.name = line.substr(4);
      cases.push_back(std::move(fresh));
      block = nullptr;
    } else if (!cases.empty() && line.rfind("--- ", 0) == 0) {
      conversion_case& current = cases.back();
      const std::string kind = line.substr(4);
      block = kind == "html"       ? &current.html
              : kind == "warnings" ? &current.warnings
                                   : &current.expected;
      current.whole_document = current.whole_document || kind == "latex";
      block_started = false;
    } else if (!cases.empty() && !block && line.rfind("args:", 0) == 0) {
      cases.back().args = line.substr(5);
    } else if (block) {
      if (block_started) *block += '\n';
      *block += line;
      block_started = true;
    }
    last_line_empty = empty;
  }
  drop_separator();
  return cases;
}

// Splits an options line into arguments; double quotes group words.
std::vector<std::string> split_args(const std::string& line) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false;
  bool have = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if (c == ' ' && !quoted) {
      if (have) args.push_back(current);
      current.clear();
      have = false;
    } else {
      current += c;
      have = true;
    }
  }
  if (have) args.push_back(current);
  return args;
}

constexpr std::string_view fixed_preamble =
    "% This file was converted from HTML to LaTeX with Varnholt's\n% tagloom program\n"
    "% Version 0.9c\n\\documentstyle{article}\n\\begin{document}\n";
constexpr std::string_view trailer = "\\end{document}\n\n";

std::vector<conversion_case> all_cases() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TAGLOOM_CASES_DIR)) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<conversion_case> cases;
  for (const auto& file : files) {
    for (auto& c : read_cases(file)) cases.push_back(std::move(c));
  }
  return cases;
}

TEST(ConversionCases, EveryCaseGivesItsExpectedOutput) {
  const std::vector<conversion_case> cases = all_cases();
  ASSERT_FALSE(cases.empty());
  for (const conversion_case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.name);
    std::vector<std::string> args = split_args(c.args);
    args.insert(args.begin(), "tagloom");
    args.push_back("operand");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    tagloom::driver::option_settings settings;
    tagloom::driver::reset_option_scanner();
    ASSERT_EQ(tagloom::driver::parse_options(static_cast<int>(argv.size()), argv.data(), settings),
              0);

    const tagloom::conversion result =
        tagloom::convert(c.html, tagloom::driver::library_settings(settings));
    EXPECT_TRUE(result.complete);
    // Every message is a line of its own.
    EXPECT_EQ(tagloom::testing::joined_warnings(result),
              c.warnings.empty() ? "" : c.warnings + "\n");
    if (c.whole_document) {
      EXPECT_EQ(result.latex, c.expected);
      continue;
    }
    const std::string_view latex = result.latex;
    ASSERT_TRUE(latex.starts_with(fixed_preamble)) << latex;
    ASSERT_TRUE(latex.ends_with(trailer)) << latex;
    const std::string_view body =
        latex.substr(fixed_preamble.size(), latex.size() - fixed_preamble.size() - trailer.size());
    EXPECT_EQ(body, c.expected);
  }
}

}  // namespace
