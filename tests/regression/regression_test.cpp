// Every input a fuzzer found, kept as a file in this directory (ending ".bin", read as the
// conversion fuzzer reads its input), converted again with the invariants the fuzzer checks.
// The fuzzer's seeds run too, and a table shows that the checks reject what they must.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "conversion_invariants.hpp"
#include "tagloom/tagloom.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs_in(const fs::path& directory) {
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file() && entry.path().extension() == ".bin")
      found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<fs::path> all_inputs() {
  std::vector<fs::path> found = inputs_in(TAGLOOM_REGRESSION_DIR);
  const std::vector<fs::path> seeds = inputs_in(TAGLOOM_SEED_DIR);
  found.insert(found.end(), seeds.begin(), seeds.end());
  return found;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class replayed_input : public testing::TestWithParam<fs::path> {};

TEST_P(replayed_input, keeps_every_conversion_invariant) {
  const std::string bytes = read_file(GetParam());
  ASSERT_FALSE(bytes.empty()) << GetParam();
  const tagloom_fuzz::fuzz_case c = tagloom_fuzz::read_case(bytes);
  const tagloom::conversion result =
      tagloom::convert(c.html, tagloom::driver::library_settings(c.settings));
  EXPECT_EQ(tagloom_fuzz::check_conversion(c, result), "");
}

INSTANTIATE_TEST_SUITE_P(fuzz_inputs, replayed_input, testing::ValuesIn(all_inputs()),
                         [](const testing::TestParamInfo<fs::path>& info) {
                           std::string name = info.param.parent_path().filename().string() + "_" +
                                              info.param.stem().string();
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                               '_');
                           return name;
                         });

TEST(regression_inputs, the_fixture_directory_holds_findings) {
  EXPECT_FALSE(inputs_in(TAGLOOM_REGRESSION_DIR).empty());
}

// The checks themselves: bodies that LaTeX would read wrongly, and some it reads well.
struct body_case {
  const char* name;
  const char* body;
  bool accepted;
};

void PrintTo(const body_case& c, std::ostream* out) {
  *out << c.name;
}

class body_check : public testing::TestWithParam<body_case> {};

TEST_P(body_check, tells_good_bodies_from_bad) {
  const std::string fault = tagloom_fuzz::check_body(GetParam().body, "*");
  EXPECT_EQ(fault.empty(), GetParam().accepted) << GetParam().body << "\n" << fault;
}

INSTANTIATE_TEST_SUITE_P(
    table, body_check,
    testing::Values(
        body_case{"escaped_heading_and_text",
                  "\\section*{A \\& B}\\par x\\_1 $<$ $\\backslash$ \\~{} \\^{}", true},
        body_case{
            "nested_lists",
            "\\begin{itemize}\\item a\\begin{enumerate}\\item b\\end{enumerate}\\end{itemize}",
            true},
        body_case{"description_labels", "\\begin{description}\\item[T]D\\item[]E\\end{description}",
                  true},
        body_case{"verbatim_text", "\\begin{verbatim}a_b & \\input{x}\\end{verbatim}", true},
        body_case{"reopened_verbatim",
                  "\\begin{verbatim}x\\end{verbatim}\\verb|\\end{verbatim}|\\begin{verbatim}y"
                  "\\end{verbatim}",
                  true},
        body_case{"closing_braces", "} } }", true}, body_case{"bare_underscore", "a_b", false},
        body_case{"bare_percent", "50%", false}, body_case{"bare_tilde", "x~y", false},
        body_case{"accent_on_a_letter", "x\\~y", false},
        body_case{"input_command", "\\input{/etc/hostname}", false},
        body_case{"unclosed_brace", "{", false},
        body_case{"item_outside_a_list", "\\item x", false},
        body_case{"mismatched_environments", "\\begin{itemize}\\end{enumerate}", false},
        body_case{"unclosed_list", "\\begin{itemize}\\item a", false},
        body_case{"stray_list_end", "\\end{itemize}", false},
        body_case{"unclosed_verbatim", "\\begin{verbatim}x", false},
        body_case{"input_between_verbatims",
                  "\\begin{verbatim}x\\end{verbatim}\\input{y}\\begin{verbatim}\\end{verbatim}",
                  false},
        body_case{"stray_verbatim_end", "\\begin{verbatim}x\\end{verbatim}y\\end{verbatim}", false},
        body_case{"numbered_section_in_unnumbered_mode", "\\section{x}", false}),
    [](const testing::TestParamInfo<body_case>& info) { return std::string(info.param.name); });

TEST(body_check, takes_the_character_table_only_with_every_character) {
  EXPECT_EQ(tagloom_fuzz::check_body("{\\tt\\char34}x $\\S$", "*", true), "");
  EXPECT_NE(tagloom_fuzz::check_body("{\\tt\\char34}x $\\S$", "*", false), "");
  EXPECT_NE(tagloom_fuzz::check_body("{\\tt\\char3}", "*", true), "");
}

TEST(conversion_check, finds_a_wrong_preamble_trailer_and_text) {
  const std::string bytes = std::string(2, '\0') + "a_b";
  const tagloom_fuzz::fuzz_case c = tagloom_fuzz::read_case(bytes);
  tagloom::conversion good =
      tagloom::convert(c.html, tagloom::driver::library_settings(c.settings));
  ASSERT_EQ(tagloom_fuzz::check_conversion(c, good), "");

  tagloom::conversion no_trailer = good;
  no_trailer.latex.resize(no_trailer.latex.size() - 1);
  EXPECT_NE(tagloom_fuzz::check_conversion(c, no_trailer), "");

  tagloom::conversion other_preamble = good;
  other_preamble.latex.replace(0, 1, "#");
  EXPECT_NE(tagloom_fuzz::check_conversion(c, other_preamble), "");

  tagloom::conversion lost_text = good;
  lost_text.latex.erase(lost_text.latex.find("a\\_b"), 1);
  EXPECT_NE(tagloom_fuzz::check_conversion(c, lost_text), "");

  // Text lost between marks is found too.
  const std::string marked_bytes = std::string(2, '\0') + "<b>one</b> two<ul><li>three</ul>";
  const tagloom_fuzz::fuzz_case marked = tagloom_fuzz::read_case(marked_bytes);
  tagloom::conversion marked_result =
      tagloom::convert(marked.html, tagloom::driver::library_settings(marked.settings));
  ASSERT_EQ(tagloom_fuzz::check_conversion(marked, marked_result), "");
  marked_result.latex.erase(marked_result.latex.find("two"), 3);
  EXPECT_NE(tagloom_fuzz::check_conversion(marked, marked_result), "");

  tagloom::conversion odd_warning = good;
  odd_warning.warnings = {tagloom::warning{"something", 0}};
  EXPECT_NE(tagloom_fuzz::check_conversion(c, odd_warning), "");
}

}  // namespace
