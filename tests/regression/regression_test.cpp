// Every input a fuzzer found, kept as a file in this directory (ending ".bin", read as the
// conversion fuzzer reads its input), converted again with the invariants the fuzzer checks, as
// a whole and in chunks. The fuzzer's seeds run too; each fixture and each seed is listed with
// what it guards; and tables show that the checks reject what they must.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_invariants.hpp"
#include "tagloom/tagloom.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::literals;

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
  const tagloom::settings chosen = tagloom::driver::library_settings(c.settings);
  const tagloom::conversion result = tagloom::convert(c.html, chosen);
  EXPECT_EQ(tagloom_fuzz::check_conversion(c, result), "");
  EXPECT_EQ(tagloom_fuzz::check_streaming(c.html, chosen, result), "");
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

// The files a README lists, by directory: a line "## DIR" starts the list of DIR (the README's
// own directory before any), and a line "- `NAME`: what it guards" lists NAME.
std::map<std::string, std::map<std::string, std::string>> listed_in(const fs::path& readme) {
  std::map<std::string, std::map<std::string, std::string>> listed;
  std::istringstream lines(read_file(readme));
  std::string directory = ".";
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("## ")) directory = line.substr(3);
    if (!line.starts_with("- `")) continue;
    const std::size_t name_end = line.find("`: ", 3);
    if (name_end == std::string::npos) {
      ADD_FAILURE() << readme << ": a list line without \"`: \": " << line;
      continue;
    }
    listed[directory][line.substr(3, name_end - 3)] = line.substr(name_end + 3);
  }
  return listed;
}

// Every input of `directory` (a file ending ".bin"), and none more, is listed with what it
// guards.
void expect_listed(const fs::path& directory, const std::map<std::string, std::string>& listed) {
  std::set<std::string> present;
  for (const fs::path& input : inputs_in(directory)) present.insert(input.filename().string());
  ASSERT_FALSE(present.empty()) << directory;
  for (const std::string& name : present) {
    const auto found = listed.find(name);
    EXPECT_TRUE(found != listed.end() && !found->second.empty())
        << directory / name << " is not listed with what it guards";
  }
  for (const auto& [name, purpose] : listed) {
    EXPECT_TRUE(present.count(name)) << directory / name << " is listed but not there";
  }
}

TEST(regression_inputs, every_fixture_is_listed_with_what_it_guards) {
  const fs::path directory = TAGLOOM_REGRESSION_DIR;
  const auto listed = listed_in(directory / "README.md");
  expect_listed(directory, listed.count(".") ? listed.at(".") : decltype(listed.at(".")){});
  EXPECT_EQ(listed.size(), 1u) << "the fixtures' README lists other directories";
}

TEST(regression_inputs, every_seed_is_listed_with_what_it_guards) {
  const fs::path corpus = fs::path(TAGLOOM_SEED_DIR).parent_path();
  const auto listed = listed_in(corpus / "README.md");
  std::set<std::string> directories;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (entry.is_directory()) directories.insert(entry.path().filename().string());
  }
  EXPECT_FALSE(directories.empty());
  for (const std::string& name : directories) {
    SCOPED_TRACE(name);
    expect_listed(corpus / name,
                  listed.count(name) ? listed.at(name) : decltype(listed.at(name)){});
  }
  for (const auto& [name, files] : listed) {
    EXPECT_TRUE(directories.count(name)) << "the corpus README lists a missing directory " << name;
  }
}

// The checks themselves: bodies that LaTeX would read wrongly, and some it reads well.
struct body_case {
  const char* name;
  std::string body;
  bool accepted;
};

// The row's name alone: a body's bytes would not survive CTest's reading of the test list.
void PrintTo(const body_case& c, std::ostream* out) {
  *out << c.name;
}

// A body that starts preformatted text and goes on with `rest`.
std::string preformatted(std::string_view rest) {
  return std::string(tagloom_fuzz::preformatted_begin) + std::string(rest);
}

class body_check : public testing::TestWithParam<body_case> {};

TEST_P(body_check, tells_good_bodies_from_bad) {
  const std::string fault = tagloom_fuzz::check_body(GetParam().body, "*");
  EXPECT_EQ(fault.empty(), GetParam().accepted) << tagloom_fuzz::excerpt(GetParam().body, 0) << "\n"
                                                << fault;
}

INSTANTIATE_TEST_SUITE_P(
    table, body_check,
    testing::Values(
        // Escapes, groups, environments and the walk's fixed texts.
        body_case{"escaped_heading_and_text",
                  "\\section*{A \\& B}\\par x\\_1 $<$ $\\backslash$ \\~{} \\^{} $|$", true},
        body_case{
            "nested_lists",
            "\\begin{itemize}\\item a\\begin{enumerate}\\item b\\end{enumerate}\\end{itemize}",
            true},
        body_case{"numbered_items_of_enumerate",
                  "\\begin{enumerate}\\item[]a\\item[27.]b\\item[(28)]c\\end{enumerate}", true},
        body_case{"description_labels", "\\begin{description}\\item[T]D\\item[]E\\end{description}",
                  true},
        body_case{"braced_brackets_in_a_label",
                  "\\begin{description}\\item[a{]}b [c{]}]d]\\end{description}", true},
        body_case{"braced_bracket_after_an_item", "\\begin{itemize}\\item {[}note] a\\end{itemize}",
                  true},
        body_case{"every_style", "{\\bf a{\\it b}c}d\\underline{e}{\\tt\\bf f}{\\bf\\it g}{\\sc h}",
                  true},
        body_case{"space_kept_after_a_style_start", "a{\\bf {} b}", true},
        body_case{"nested_quotes", "a\\begin{quote}b\\begin{quote}c\\end{quote}d\\end{quote}e",
                  true},
        body_case{"line_breaks_in_text_and_heading", "a\\leavevmode\\\\{}b\\subsection*{a\\\\{}b}",
                  true},
        body_case{"box_before_a_heading_after_an_item",
                  "\\begin{enumerate}\\item \\mbox{}\\subsubsection*{a}b\\end{enumerate}", true},
        body_case{"heading_before_the_first_item",
                  "\\begin{itemize}\\section*{h}\\item a\\end{itemize}", true},
        body_case{"guarded_line_of_blanks_in_a_heading", "\\section*{a\n %\nb}", true},
        body_case{"verbatim_text", "\\begin{verbatim}a_b & \\input{x}\\end{verbatim}", true},
        body_case{"reopened_verbatim",
                  "\\begin{verbatim}x\\end{verbatim}\\verb|\\end{verbatim}|\\begin{verbatim}y"
                  "\\end{verbatim}",
                  true},
        body_case{"preformatted_text",
                  preformatted("a~~b~~~~c\\par\n\\char`\\#\\char`\\\\{\\bfseries d}~{\\itshape "
                               "e}~{f}\\par\n\\mbox{}\\par\n}"),
                  true},
        body_case{"preformatted_text_after_a_label",
                  "\\begin{description}\\item[t]\\leavevmode\\par" +
                      preformatted("a\\par}\\end{description}"),
                  true},
        // Bytes that LaTeX reads as markup.
        body_case{"bare_underscore", "a_b", false}, body_case{"bare_percent", "50%", false},
        body_case{"bare_tilde", "x~y", false}, body_case{"accent_on_a_letter", "x\\~y", false},
        body_case{"bare_bar", "a | b", false}, body_case{"form_feed", "a\fb", false},
        body_case{"delete",
                  "a\x7F"
                  "b",
                  false},
        body_case{"input_command", "\\input{/etc/hostname}", false},
        body_case{"glyph_outside_preformatted_text", "\\char`\\#", false},
        // Groups, arguments and environments out of balance or crossed.
        body_case{"stray_closing_braces", "} } }", false}, body_case{"unclosed_brace", "{", false},
        body_case{"group_closed_inside_a_list", "{\\bf a\\begin{itemize}\\item b}\\end{itemize}",
                  false},
        body_case{"list_closed_inside_a_group", "\\begin{itemize}\\item a{\\bf b\\end{itemize}}",
                  false},
        body_case{"brace_closing_a_label", "\\begin{description}\\item[a}b]\\end{description}",
                  false},
        body_case{"mismatched_environments", "\\begin{itemize}\\end{enumerate}", false},
        body_case{"unclosed_list", "\\begin{itemize}\\item a", false},
        body_case{"stray_list_end", "\\end{itemize}", false},
        body_case{"numbered_section_in_unnumbered_mode", "\\section{x}", false},
        body_case{"heading_in_a_heading", "\\section*{a\\section*{b}}", false},
        body_case{"list_in_a_heading", "\\section*{a\\begin{itemize}\\item b\\end{itemize}}",
                  false},
        // Items where LaTeX wants them.
        body_case{"item_outside_a_list", "\\item x", false},
        body_case{"list_without_an_item", "\\begin{itemize}\\end{itemize}", false},
        body_case{"text_before_the_first_item", "\\begin{itemize}x\\item a\\end{itemize}", false},
        body_case{"underline_before_the_first_item",
                  "\\begin{itemize}\\underline{x}\\item a\\end{itemize}", false},
        body_case{"line_break_before_the_first_item",
                  "\\begin{itemize}\\leavevmode\\\\{}\\item a\\end{itemize}", false},
        body_case{"quote_before_the_first_item",
                  "\\begin{itemize}\\begin{quote}x\\end{quote}\\item a\\end{itemize}", false},
        body_case{"label_of_text_in_enumerate", "\\begin{enumerate}\\item[a]b\\end{enumerate}",
                  false},
        body_case{"bracket_after_an_item", "\\begin{itemize}\\item [x]\\end{itemize}", false},
        body_case{"bracket_after_an_item_behind_what_tex_skips",
                  "\\begin{itemize}\\item \x00\n%\n[x]\\end{itemize}"s, false},
        body_case{"item_in_a_heading", "\\section*{\\item a}", false},
        // Paragraph breaks inside arguments, and line breaks with no line to end.
        body_case{"paragraph_in_a_heading", "\\section*{a\\par b}", false},
        body_case{"empty_line_in_a_heading", "\\section*{a\n\nb}", false},
        body_case{"line_of_blanks_in_a_heading", "\\section*{a\n \t\nb}", false},
        body_case{"line_of_zero_bytes_in_a_heading", "\\section*{a\n\x00\nb}"s, false},
        body_case{"empty_line_in_an_underline", "\\underline{a\n\nb}", false},
        body_case{"empty_line_in_a_label", "\\begin{description}\\item[a\n\nb]\\end{description}",
                  false},
        body_case{"line_break_outside_a_heading", "a\\\\{}b", false},
        body_case{"comment_on_a_short_line", "a%\nb", false},
        // Verbatim text: only "\\end{verbatim}" ends it, and it holds no byte that TeX drops.
        body_case{"unclosed_verbatim", "\\begin{verbatim}x", false},
        body_case{"input_between_verbatims",
                  "\\begin{verbatim}x\\end{verbatim}\\input{y}\\begin{verbatim}\\end{verbatim}",
                  false},
        body_case{"stray_verbatim_end", "\\begin{verbatim}x\\end{verbatim}y\\end{verbatim}", false},
        body_case{"zero_byte_in_verbatim_text", "\\begin{verbatim}a\x00\\end{verbatim}"s, false},
        body_case{"delete_in_verbatim_text",
                  "\\begin{verbatim}\\end{verb\x7F"
                  "atim}\\end{verbatim}",
                  false},
        // Preformatted text keeps its family, its spaces and its lines.
        body_case{"running_style_in_preformatted_text", preformatted("{\\bf x}\\par}"), false},
        body_case{"bare_space_in_preformatted_text", preformatted("a b\\par}"), false},
        body_case{"line_end_without_par_in_preformatted_text", preformatted("a\nb\\par}"), false},
        body_case{"letter_after_par_in_preformatted_text", preformatted("a\\parb}"), false},
        body_case{"unclosed_preformatted_text", preformatted("a\\par"), false},
        body_case{"item_in_preformatted_text", preformatted("\\item a\\par}"), false},
        body_case{"preformatted_text_in_a_heading", "\\section*{" + preformatted("a\\par}}"),
                  false}),
    [](const testing::TestParamInfo<body_case>& info) { return std::string(info.param.name); });

TEST(body_check, takes_the_character_table_only_with_every_character) {
  EXPECT_EQ(tagloom_fuzz::check_body("{\\tt\\char34}x $\\S$", "*", true), "");
  EXPECT_NE(tagloom_fuzz::check_body("{\\tt\\char34}x $\\S$", "*", false), "");
  EXPECT_NE(tagloom_fuzz::check_body("{\\tt\\char3}", "*", true), "");
  // With every character written in a form LaTeX prints, no byte from 128 up, no control byte
  // and no '"' stands for itself.
  EXPECT_EQ(tagloom_fuzz::check_body("caf\xC3\xA9 \x01 \"", "*", false), "");
  EXPECT_NE(tagloom_fuzz::check_body("caf\xC3\xA9", "*", true), "");
  EXPECT_NE(tagloom_fuzz::check_body("a\x01", "*", true), "");
  EXPECT_NE(tagloom_fuzz::check_body("\"", "*", true), "");
}

TEST(body_check, takes_line_breaks_only_where_a_line_is_full) {
  const std::string full(tagloom_fuzz::line_limit - 20, 'a');
  // "%" and a line end: nothing to TeX, but a break only on a full line, and a blank after it
  // would be skipped.
  EXPECT_EQ(tagloom_fuzz::check_body(full + "%\nb", "*"), "");
  EXPECT_NE(tagloom_fuzz::check_body("a%\nb", "*"), "");
  EXPECT_NE(tagloom_fuzz::check_body(full + "%\n b", "*"), "");
  EXPECT_EQ(tagloom_fuzz::check_body(full + "{\\bf %\n b}", "*"), "");
  // The text that opens verbatim text again may follow its end on the next line when the line
  // has no room for it.
  const std::string reopened =
      "\\end{verbatim}\n\\verb|\\end{verbatim}|\\begin{verbatim}x\\end{verbatim}";
  EXPECT_EQ(tagloom_fuzz::check_body("\\begin{verbatim}" + full + reopened, "*"), "");
  EXPECT_NE(tagloom_fuzz::check_body("\\begin{verbatim}a" + reopened, "*"), "");
}

TEST(line_check, finds_a_line_longer_than_the_limit) {
  const std::string full(tagloom_fuzz::line_limit, 'a');
  EXPECT_EQ(tagloom_fuzz::check_line_lengths(full + "\r\n" + full + "\r" + full + "\n"), "");
  EXPECT_NE(tagloom_fuzz::check_line_lengths("x\n" + full + "a\n"), "");
  EXPECT_NE(tagloom_fuzz::check_line_lengths(full + "\n" + full + "a"), "");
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

// Converts `html` with no option set.
struct converted {
  std::string bytes;
  tagloom_fuzz::fuzz_case c;
  tagloom::conversion result;

  explicit converted(std::string_view html, std::string_view options = std::string(2, '\0'))
      : bytes(std::string(options) + std::string(html)),
        c(tagloom_fuzz::read_case(bytes)),
        result(tagloom::convert(c.html, tagloom::driver::library_settings(c.settings))) {}

  // The check of the result with `from` replaced by `to` in its LaTeX.
  std::string check_with(std::string_view from, std::string_view to) const {
    tagloom::conversion changed = result;
    const std::size_t at = changed.latex.find(from);
    if (at == std::string::npos) {
      ADD_FAILURE() << "the LaTeX holds no \"" << tagloom_fuzz::excerpt(from, 0) << "\" to replace";
      return {};
    }
    changed.latex.replace(at, from.size(), to);
    return tagloom_fuzz::check_conversion(c, changed);
  }
};

// Each row: a document the check accepts, and a change of its LaTeX the check must reject.
TEST(conversion_check, finds_text_changed_in_titles_labels_and_listings) {
  std::string many_items = "<ol><li>a<ol>";
  for (int k = 0; k < 27; ++k) many_items += "<li>x";
  many_items += "</ol></ol>";
  const std::string no_options(2, '\0');
  const std::string title_a_b =
      "\x08\x00\x03"
      "a_b"s;
  const struct {
    std::string_view why;
    std::string html;
    std::string options;
    std::string_view from;
    std::string_view to;
  } rows[] = {
      {"title text lost", "x", title_a_b, "\\title{a\\_b}", "\\title{a\\_}"},
      {"paragraph in a title", "x", title_a_b, "\\title{a\\_b}", "\\title{a\\_b\n\n}"},
      // A paragraph mark in a label writes a space there: without it the words would join.
      {"label words joined", "<dl><dt>a<p>b<dd>c</dl>", no_options, "[a b]", "[ab]"},
      {"text added to a label", "<dl><dt>a<p>b<dd>c</dl>", no_options, "[a b]", "[a b {]}]"},
      // A line break in a heading is markup, in an underline a space.
      {"underline words joined", "<h2>a<br>b</h2><u>c<br>d</u>", no_options, "{c d}", "{cd}"},
      // A listing's text is the document's, without the bytes TeX drops there.
      {"listing text lost", "<listing>a&#0;b&#127;c</listing>d", no_options, "abc", "ac"},
      {"DEL in a listing", "<listing>a&#0;b&#127;c</listing>d", no_options, "abc",
       "a\x7F"
       "bc"},
      {"line end added to a listing", "<listing>a&#0;b&#127;c</listing>d", no_options, "abc",
       "ab\nc"},
      // The environment's end goes to a line of its own only where the line holds no more.
      {"listing end moved on a short line", "<listing>a&#0;b&#127;c</listing>d", no_options,
       "abc\\end{verbatim}", "abc\n\\end{verbatim}"},
      // So does the text that shows a listing's own "\end{verbatim}".
      {"shown listing end moved on a short line", "<listing>a\\end{verbatim}b</listing>",
       no_options, "}\\verb|", "}\n\\verb|"},
      // Past 26 items a lettered enumerate labels its items with their numbers; any other
      // label there is text the document does not hold.
      {"numbering label below 27", many_items, no_options, "\\item[(27)]", "\\item[(2)]"},
      {"numbering label unclosed", many_items, no_options, "\\item[(27)]", "\\item[(27]"},
      // The text that sets a list's later items as usual stands only after a group in a list.
      {"items set as usual outside a list", "<b>x</b>y", no_options, "}y",
       "}\\csname @noparitemfalse\\endcsname{} y"},
      // xmp and plaintext are verbatim text too; a table cell writes a space.
      {"xmp text decoded", "<xmp><b>&lt;</xmp><td>x<plaintext><i>&amp;", no_options, "<b><",
       "<b>&lt;"},
      {"table cell space lost", "<xmp><b>&lt;</xmp><td>x<plaintext><i>&amp;", no_options, " x",
       "x"},
      {"plaintext text decoded", "<xmp><b>&lt;</xmp><td>x<plaintext><i>&amp;", no_options,
       "<i>&amp;", "<i>&"},
  };
  for (const auto& row : rows) {
    const converted document(row.html, row.options);
    ASSERT_EQ(tagloom_fuzz::check_conversion(document.c, document.result), "") << row.why;
    EXPECT_NE(document.check_with(row.from, row.to), "") << row.why;
  }
}

TEST(conversion_check, takes_a_document_without_marks_with_its_lines_of_blanks_guarded) {
  // A form feed writes nothing: the carriage return and the line feed around it stay one line end.
  const converted lines("\r\f\nx\r\n \ny");
  EXPECT_EQ(tagloom_fuzz::check_conversion(lines.c, lines.result), "");
  EXPECT_NE(lines.check_with("%\r\nx", "%\r%\nx"), "");
  EXPECT_NE(lines.check_with(" %\ny", " \ny"), "");
}

TEST(conversion_check, takes_the_trailer_on_a_line_of_its_own_only_after_a_full_line) {
  const std::string footer(85, 'x');
  std::string words;  // a full last line, of words that take no breaks
  while (words.size() < 4000) words += "word ";
  const converted full(words, "\x40\x00"s + char(footer.size()) + footer);
  ASSERT_NE(full.result.latex.find(footer + "%\n\\end{document}"), std::string::npos);
  EXPECT_EQ(tagloom_fuzz::check_conversion(full.c, full.result), "");
  const converted short_line("a", "\x40\x00"s + char(footer.size()) + footer);
  EXPECT_NE(short_line.check_with(footer + "\\end", footer + "%\n\\end"), "");
}

TEST(streaming_check, finds_latex_or_warnings_that_differ) {
  const converted warned("<ul><li>a</ol>b</dl>");
  ASSERT_EQ(warned.result.warnings.size(), 1u);
  const tagloom::settings chosen = tagloom::driver::library_settings(warned.c.settings);
  ASSERT_EQ(tagloom_fuzz::check_streaming(warned.c.html, chosen, warned.result), "");

  tagloom::conversion other_latex = warned.result;
  other_latex.latex.back() = ' ';
  EXPECT_NE(tagloom_fuzz::check_streaming(warned.c.html, chosen, other_latex), "");

  tagloom::conversion other_offset = warned.result;
  ++other_offset.warnings.front().offset;
  EXPECT_NE(tagloom_fuzz::check_streaming(warned.c.html, chosen, other_offset), "");

  tagloom::conversion no_warning = warned.result;
  no_warning.warnings.clear();
  EXPECT_NE(tagloom_fuzz::check_streaming(warned.c.html, chosen, no_warning), "");
}

// A verbatim line is broken only where it is full: before its closing end when the line has no
// room for it, and nowhere else.
TEST(conversion_check, takes_a_verbatim_line_broken_only_where_it_is_full) {
  const converted listing("<listing>" + std::string(tagloom_fuzz::line_limit - 20, 'a') +
                          "b</listing>");
  ASSERT_NE(listing.result.latex.find("ab\n\\end{verbatim}"), std::string::npos);
  EXPECT_EQ(tagloom_fuzz::check_conversion(listing.c, listing.result), "");
  EXPECT_NE(listing.check_with("\\begin{verbatim}a", "\\begin{verbatim}\na"), "");
}

}  // namespace
