// Runs the cases of tests/cases/*.txt that state their exact output (a body or a latex block)
// through the library call, each as a test of its own named after the case; the fuzzers'
// conversion model checks each result too, so that it keeps up with every rule the cases show.
//
//   tagloom_case_tests [GoogleTest options] [NAME...]
//
// runs the named cases, or every case when none is named; CTest runs each case by its name
// (cases.NAME). A case file that cannot be read fails a test case_files.FILE, and so every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "case_file.hpp"
#include "conversion_invariants.hpp"
#include "conversion_support.hpp"
#include "driver/options.hpp"
#include "driver/program_runner.hpp"
#include "tagloom/tagloom.hpp"

namespace {

using tagloom::testing::test_case;

class exact_output : public testing::Test {
 public:
  explicit exact_output(test_case c) : c_(std::move(c)) {}

  void TestBody() override {
    const std::string file = c_.file.string();  // the trace keeps a pointer to it
    const testing::ScopedTrace where(file.c_str(), c_.line, "case " + c_.name);
    std::vector<std::string> args = c_.args;
    args.insert(args.begin(), "tagloom");
    args.push_back("operand");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    tagloom::driver::option_settings options;
    tagloom::driver::reset_option_scanner();
    ASSERT_EQ(tagloom::driver::parse_options(static_cast<int>(argv.size()), argv.data(), options),
              0)
        << "the args line is refused";
    const tagloom::settings chosen = tagloom::driver::library_settings(options);

    const std::string html =
        c_.input
            ? tagloom::testing::read_file(std::filesystem::path(TAGLOOM_SOURCE_DIR) / *c_.input)
            : *c_.html;
    ASSERT_FALSE(c_.input && html.empty()) << *c_.input << " cannot be read or is empty";
    const tagloom::conversion result = tagloom::convert(html, chosen);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(tagloom_fuzz::check_conversion(tagloom_fuzz::fuzz_case{options, html}, result), "");
    // Every message is a line of its own.
    EXPECT_EQ(tagloom::testing::joined_warnings(result),
              c_.warnings.empty() ? "" : c_.warnings + "\n");
    if (c_.latex) {
      EXPECT_EQ(result.latex, *c_.latex);
      return;
    }
    // Titles and authors in the preamble are escaped by the fuzzers' model of the escaping.
    const std::string preamble =
        tagloom::testing::expected_preamble(chosen, tagloom_fuzz::escape_in_mode);
    const std::string trailer = tagloom::testing::expected_trailer(chosen);
    const std::string_view latex = result.latex;
    ASSERT_TRUE(latex.starts_with(preamble)) << latex;
    ASSERT_TRUE(latex.ends_with(trailer)) << latex;
    EXPECT_EQ(latex.substr(preamble.size(), latex.size() - preamble.size() - trailer.size()),
              *c_.body);
  }

 private:
  test_case c_;
};

// Stands for a case file that cannot be read, or a case asked for that no file holds.
class failure : public testing::Test {
 public:
  explicit failure(std::string what) : what_(std::move(what)) {}
  void TestBody() override { FAIL() << what_; }

 private:
  std::string what_;
};

template <typename Test, typename Argument>
void add_test(const char* suite, const std::string& name, const std::string& file, int line,
              Argument argument) {
  testing::RegisterTest(suite, name.c_str(), nullptr, nullptr, file.c_str(), line,
                        [argument]() -> testing::Test* { return new Test(argument); });
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::set<std::string> wanted(argv + 1, argv + argc);

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TAGLOOM_CASES_DIR)) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::set<std::string> found;
  std::set<std::string> exact;
  for (const std::filesystem::path& path : files) {
    const tagloom::testing::case_file read = tagloom::testing::read_case_file(path);
    if (!read.error.empty()) {
      add_test<failure>("case_files", path.stem().string(), path.string(), 0, read.error);
    }
    for (const test_case& c : read.cases) {
      if (!found.insert(c.name).second) {
        add_test<failure>("case_files", "twice." + c.name, path.string(), c.line,
                          path.string() + ":" + std::to_string(c.line) + ": case " + c.name +
                              " is defined twice");
      }
      if (!c.body && !c.latex) continue;  // the engine's alone
      exact.insert(c.name);
      if (!wanted.empty() && !wanted.count(c.name)) continue;
      add_test<exact_output>("cases", c.name, path.string(), c.line, c);
    }
  }
  if (files.empty()) {
    add_test<failure>("case_files", "none", TAGLOOM_CASES_DIR, 0,
                      std::string("no case file in ") + TAGLOOM_CASES_DIR);
  }
  for (const std::string& name : wanted) {
    if (!found.count(name)) {
      add_test<failure>("cases", name, TAGLOOM_CASES_DIR, 0, "no case file holds a case " + name);
    } else if (!exact.count(name)) {
      add_test<failure>("cases", name, TAGLOOM_CASES_DIR, 0,
                        "case " + name + " states no exact output (no body or latex block)");
    }
  }
  return RUN_ALL_TESTS();
}
