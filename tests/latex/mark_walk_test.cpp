#include "latex/mark_walk.hpp"

#include <gtest/gtest.h>

#include "html/scanner.hpp"

namespace tagloom::latex {
namespace {

struct walk_result {
  std::string body;
  std::string messages;
  int state;
};

walk_result walk(std::string_view html, int state = S_NORMAL, std::string_view star = "*") {
  walk_result result{"", "", state};
  const html::mark_list list =
      html::parse_document(std::string(html), html::reference_set::classic, html::collect_messages(result.messages));
  sink out;
  write_marks(out, list, result.state, {star}, html::collect_messages(result.messages));
  result.body = std::move(out.buffer);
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

TEST(WriteMarks, AMillionNestedListsOpenAndCloseInOrder) {
  constexpr int depth = 1'000'000;
  std::string html;
  for (int i = 0; i < depth; ++i) html += "<ul>";
  html += "x";
  for (int i = 0; i < depth / 2; ++i) html += "</ul>";
  const walk_result result = walk(html);
  std::string expected;
  for (int i = 0; i < depth; ++i) expected += "\\begin{itemize}";
  expected += "x";
  for (int i = 0; i < depth; ++i) expected += "\\end{itemize}";
  EXPECT_TRUE(result.body == expected);
  EXPECT_EQ(result.messages, "");
}

}  // namespace
}  // namespace tagloom::latex
