// Reads the case files of tests/cases (the format is described in tests/cases/README.md).
//
// This is the exact-output runner's reader; tests/engine/case_file.py is the engine's. Both take
// the same names, header lines and blocks, cut blocks the same way and refuse the same mistakes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tagloom::testing {

// One case as the exact-output runner needs it. The engine's header lines and blocks are
// checked for their form and otherwise left to the engine's runner.
struct test_case {
  std::string name;
  std::filesystem::path file;
  int line = 0;                      // of its "=== " line
  std::vector<std::string> args;     // the "args:" line, split
  std::optional<std::string> input;  // the "input:" line: a document of the repository
  std::optional<std::string> html;
  std::optional<std::string> body;   // the text between the preamble and the trailer
  std::optional<std::string> latex;  // the whole document
  std::string warnings;              // the messages, one per line; empty: none
};

// Every case of the file, in order. A mistake in the file is reported in `error` as
// "FILE:LINE: what", and the cases before it are kept.
struct case_file {
  std::vector<test_case> cases;
  std::string error;
};

case_file read_case_file(const std::filesystem::path& path);

// The options of an "args:" line: words split at spaces, double quotes group words (and are
// dropped); no other character is special.
std::vector<std::string> split_args(std::string_view line);

}  // namespace tagloom::testing
