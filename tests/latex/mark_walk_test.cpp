#include "latex/mark_walk.hpp"

#include <gtest/gtest.h>

#include "conversion_support.hpp"
#include "html/scanner.hpp"

namespace tagloom::latex {
namespace {

using tagloom::testing::without;

struct walk_result {
  std::string body;
  std::string messages;
  int state;
};

walk_result walk(std::string_view html, int state = S_NORMAL, std::string_view star = "*") {
  walk_result result{"", "", state};
  const html::mark_list list = html::parse_document(
      std::string(html), html::reference_set::early_html, html::collect_messages(result.messages));
  sink out;
  write_marks(out, list, result.state, {star}, html::collect_messages(result.messages));
  result.body = std::string(written(out));
  return result;
}

TEST(WriteMarks, LeavesItsFinalStateInTheCell) {
  EXPECT_EQ(walk("<title>x").state, S_TITLE);
  EXPECT_EQ(walk("<h1>x").state, S_HEADER);
  EXPECT_EQ(walk("<ol><li>x").state, S_LIST);
  EXPECT_EQ(walk("<listing>x").state, S_VERBATIM);
  EXPECT_EQ(walk("<dl><dt>x</dl>").state, S_NORMAL);
}

TEST(WriteMarks, StartsInTheStateFoundInTheCell) {
  EXPECT_EQ(walk("a&amp;b", S_VERBATIM).body, "a&b");
  EXPECT_EQ(walk("a<h1>b</h1>c", S_TITLE).body, "\\section*{b}c");
  EXPECT_EQ(walk("<h1>b</h1>", S_NORMAL, "").body, "\\section{b}");
}

std::size_t count(const std::string& text, std::string_view piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

TEST(WriteMarks, AMillionNestedListsBecomeTheFourThatLaTeXAllows) {
  constexpr int depth = 1'000'000;
  std::string html;
  for (int i = 0; i < depth; ++i) html += "<ul><li>";
  html += "x";
  for (int i = 0; i < depth / 2; ++i) html += "</ul>";
  html += "y";
  const walk_result result = walk(html);
  EXPECT_EQ(count(result.body, "\\begin{itemize}"), 4u);
  EXPECT_EQ(count(result.body, "\\end{itemize}"), 4u);
  EXPECT_EQ(count(result.body, "\\item "), static_cast<std::size_t>(depth));
  EXPECT_TRUE(result.body.find("x") < result.body.find("y"));
  EXPECT_TRUE(result.body.ends_with("\\end{itemize}\\end{itemize}\\end{itemize}\\end{itemize}"));
  EXPECT_EQ(result.messages, "");
}

// Past the lists kept, deeper ones are only counted; an environment that begins among them ends
// at its own end mark, and the counted lists around it end after it.
TEST(WriteMarks, AListingAmongListsOnlyCountedEndsAtItsEndMark) {
  for (const std::string_view region : {"xmp", "listing"}) {
    std::string html;
    for (int i = 0; i < 100; ++i) html += "<dl>";
    html.append("<").append(region).append(">a</").append(region).append(">b");
    for (int i = 0; i < 100; ++i) html += "</dl>";
    html += "c";
    const walk_result result = walk(html);
    EXPECT_NE(result.body.find("\\begin{verbatim}a\\end{verbatim}b"), std::string::npos) << region;
    EXPECT_EQ(count(result.body, "\\begin{description}"), 6u) << region;
    EXPECT_TRUE(result.body.ends_with("\\end{description}c")) << region;
    EXPECT_EQ(result.messages, "") << region;
  }
}

TEST(WriteMarks, StylesOpenAtOnceStayWithinTexsGroups) {
  std::string html;
  for (int i = 0; i < 1'000; ++i) html += "<b>x";
  for (int i = 0; i < 1'000; ++i) html += "</b>y";
  // The letters that the starts past the 200th leave together are one long word, which takes
  // breaks; they are left out of the counts.
  const std::string body = without(walk(html).body, word_break);
  EXPECT_EQ(count(body, "{\\bf "), 200u);
  EXPECT_EQ(count(body, "}"), 200u);
  EXPECT_EQ(count(body, "x"), 1'000u);
  EXPECT_EQ(count(body, "y"), 1'000u);
  // The ends of the starts that wrote nothing come first: the last 200 ends close the groups.
  EXPECT_TRUE(body.ends_with("}y}y"));
}

}  // namespace
}  // namespace tagloom::latex
