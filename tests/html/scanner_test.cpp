#include "html/scanner.hpp"

#include <gtest/gtest.h>

namespace tagloom::html {
namespace {

using namespace std::string_literals;

struct scan_row {
  std::string source;
  std::string dump;
  std::string messages = "";
};

// The dump entries of one node, so that rows read as the list they expect.
std::string text(std::string_view run) {
  return "M_NONE START\n{\n\t" + std::string(run) + "}\n";
}
std::string start(int kind) {
  return dump_kind(kind) + " START\n";
}
std::string end(int kind) {
  return dump_kind(kind) + " END\n";
}

void expect_scans(const std::vector<scan_row>& rows) {
  for (const scan_row& row : rows) {
    std::string messages;
    const mark_list list =
        parse_document(row.source, reference_set::early_html, collect_messages(messages));
    EXPECT_EQ(dump_marks(list), row.dump) << "source: " << row.source;
    EXPECT_EQ(messages, row.messages) << "source: " << row.source;
  }
}

TEST(ParseDocument, TextRunsAndMarks) {
  expect_scans({
      {"", ""},
      {"\n\n", "M_NONE START\n{\n\t }\n"},
      {"   \n  ", "M_NONE START\n{\n\t }\n"},
      {"a<b>c</b>d",
       "M_NONE START\n{\n\ta}\nUNKNOWN 28 START\nM_NONE START\n{\n\tc}\nUNKNOWN 28 END\n"
       "M_NONE START\n{\n\td}\n"},
      {"x < y", "M_NONE START\n{\n\tx < y}\n"},
      {"a < b <3 <> </ x> <!1> <!-x>", "M_NONE START\n{\n\ta < b <3 <> </ x> <!1> <!-x>}\n"},
      {"<foo>", "UNKNOWN 38 START\n"},
      {"<b><i>x", "UNKNOWN 28 START\nUNKNOWN 29 START\nM_NONE START\n{\n\tx}\n"},
      {"<h&#49;>x</h1>", "M_HEADER_1 START\nM_NONE START\n{\n\tx}\nM_HEADER_1 END\n"},
      {"<p>\n<p>", "M_PARAGRAPH START\nM_NONE START\n{\n\t }\nM_PARAGRAPH START\n"},
  });
}

TEST(ParseDocument, MarkTextsAreDecodedCopies) {
  std::string messages;
  const mark_list list = parse_document("<H1 ALIGN=center>T</h1><a href=\"x>y\">z</a>",
                                        reference_set::early_html, collect_messages(messages));
  std::vector<std::string> strings;
  for_each_mark(list, [&](const mark_up&, std::string_view s) { strings.emplace_back(s); });
  EXPECT_EQ(strings,
            (std::vector<std::string>{"H1 ALIGN=center", "T", "/h1", "a href=\"x", "y\">z", "/a"}));
  EXPECT_EQ(list.nodes[0].type, M_HEADER_1);
  EXPECT_EQ(list.nodes[2].type, M_HEADER_1);
  EXPECT_EQ(list.nodes[2].is_end, 1);
  EXPECT_EQ(list.nodes[3].type, M_ANCHOR);
}

TEST(ParseDocument, SpecialRegions) {
  expect_scans({
      {"<pre>\n  a\n  b\n</pre>",
       "UNKNOWN 18 START\nM_NONE START\n{\n\t  a\n  b\n}\nUNKNOWN 18 END\n"},
      {"<pre> </pre>", "UNKNOWN 18 START\nM_NONE START\n{\n\t }\nUNKNOWN 18 END\n"},
      {"<pre>\n</pre>", "UNKNOWN 18 START\nUNKNOWN 18 END\n"},
      {"<pre><pre>\n</pre>\n</pre>",
       "UNKNOWN 18 START\nUNKNOWN 18 START\nUNKNOWN 18 END\nM_NONE START\n{\n\t }\n"
       "UNKNOWN 18 END\n"},
      {"<xmp>\n<b>&lt;</b>\n</xmp>",
       "M_PLAIN_TEXT START\nM_NONE START\n{\n\t<b><</b>\n}\nM_PLAIN_TEXT END\n"},
      {"<xmp>a</listing>b",
       "M_PLAIN_TEXT START\nM_NONE START\n{\n\ta}\nM_LISTING_TEXT END\n"
       "M_NONE START\n{\n\tb}\n"},
      {"<listing>a</XMP >", "M_LISTING_TEXT START\nM_NONE START\n{\n\ta}\nM_PLAIN_TEXT END\n"},
      {"<xmp>a</xm&#112;>", "M_PLAIN_TEXT START\nM_NONE START\n{\n\ta}\nM_PLAIN_TEXT END\n"},
      {"<xmp>a</xmpx></xmp>",
       "M_PLAIN_TEXT START\nM_NONE START\n{\n\ta</xmpx>}\nM_PLAIN_TEXT END\n"},
      {"<xmp>a<i b</xmp>", "M_PLAIN_TEXT START\nM_NONE START\n{\n\ta<i b}\nM_PLAIN_TEXT END\n"},
      {"<xmp>a</xmp", "M_PLAIN_TEXT START\nM_NONE START\n{\n\ta</xmp}\n"},
      {"<plaintext>\n<b>&amp;", "UNKNOWN 19 START\nM_NONE START\n{\n\t<b>&amp;}\n"},
      {"<plaintext>\n", "UNKNOWN 19 START\n"},
  });
}

// Outside pre and the raw regions every blank run is one space; inside them it stays as it is.
TEST(ParseDocument, BlankRunsBetweenMarks) {
  expect_scans({
      {"<b>a</b>\n<i>b</i>", start(M_BOLD) + text("a") + end(M_BOLD) + text(" ") + start(M_ITALIC) +
                                 text("b") + end(M_ITALIC)},
      {"\n<b> \t\n </b>\n", text(" ") + start(M_BOLD) + text(" ") + end(M_BOLD) + text(" ")},
      {"<b>\r</b>", start(M_BOLD) + text("\r") + end(M_BOLD)},
      {"<pre>\n\n</pre>\n", start(M_PREFORMAT) + text("\n") + end(M_PREFORMAT) + text(" ")},
      {"<pre> \n<b>\t</b>\n</pre>", start(M_PREFORMAT) + text(" \n") + start(M_BOLD) + text("\t") +
                                        end(M_BOLD) + text("\n") + end(M_PREFORMAT)},
      {"<xmp>\n \n</xmp>\n", start(M_PLAIN_TEXT) + text(" \n") + end(M_PLAIN_TEXT) + text(" ")},
      {"<listing>\n\n\t</listing>", start(M_LISTING_TEXT) + text("\n\t") + end(M_LISTING_TEXT)},
      {"<plaintext>\n\n \n", start(M_PLAIN_REST) + text("\n \n")},
  });
}

// Comments, declarations and processing instructions are cut out of the text, and the marks in
// them are no marks; the text on both sides is one run. One whose end never comes is text.
TEST(ParseDocument, CommentsDeclarationsAndInstructionsWriteNothing) {
  expect_scans({
      {"a<!-- x -->b", text("ab")},
      {"a <!-- x --> b", text("a  b")},
      {"<b>a</b>\n<!-- x -->\n<i>",
       start(M_BOLD) + text("a") + end(M_BOLD) + text(" ") + start(M_ITALIC)},
      {"<b><!-- x --></b>", start(M_BOLD) + end(M_BOLD)},
      {"<!-- <h2><p>old</p></h2> -->x", text("x")},
      {"<!---->a<!-- a -- b -->b<!-->c-->d<!-- <!-- -->e", text("abde")},
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\">\n<p>x",
       text(" ") + start(M_PARAGRAPH) + text("x")},
      {"a<!doctype html>b<!x <b>y", text("aby")},  // a declaration ends at the first ">"
      {"<?xml version=\"1.0\"?>a<?>b<?php echo 1 ?>c", text("abc")},
      {"&l<!-- -->t;&lt<!-- ; -->x", text("&lt;<x")},   // each piece is decoded on its own
      {"<p<!-- x -->y", start(M_UNKNOWN) + text("y")},  // a mark ends at its first ">"
      {"<pre>a <!-- x -->\n</pre>", start(M_PREFORMAT) + text("a \n") + end(M_PREFORMAT)},
      {"<title>a<!-- x -->b</title>", start(M_TITLE) + text("ab") + end(M_TITLE)},
      {"<xmp><!-- x --><!x><?x></xmp>",
       start(M_PLAIN_TEXT) + text("<!-- x --><!x><?x>") + end(M_PLAIN_TEXT)},
      {"<plaintext><!DOCTYPE x><!-- y -->", start(M_PLAIN_REST) + text("<!DOCTYPE x><!-- y -->")},
      {"<![CDATA[x]]><!- x -><!-x->", text("<![CDATA[x]]><!- x -><!-x->")},
  });
}

// Cutting out markup that stands alone on its line leaves one line end: two with only blanks
// between would be a blank line, which LaTeX reads as a paragraph break.
TEST(ParseDocument, MarkupAloneOnItsLineLeavesOneLineEnd) {
  expect_scans({
      {"a\n<!-- x -->\nb", text("a\nb")},
      {"a\n  <!-- x -->  \n  b", text("a\n    b")},
      {"a\r\n<!-- x -->\r\nb", text("a\r\nb")},
      {"a\n<!DOCTYPE x>\n<?y>\n<!-- z --><!-- w -->\nb", text("a\nb")},
      {"<p>\n<!-- x -->\n", start(M_PARAGRAPH) + text(" ")},
      {"a\n<!-- x --> b", text("a\n b")},
      {"a <!-- x -->\nb", text("a \nb")},
      {"a\n<!-- x -->\n \nb", text("a\n \nb")},  // a blank line of the document stays
      {"<pre>a\n<!-- x -->\nb</pre>", start(M_PREFORMAT) + text("a\n\nb") + end(M_PREFORMAT)},
  });
}

TEST(ParseDocument, UnendedCommentsDeclarationsAndInstructionsAreText) {
  expect_scans({
      {"a<!-- b <i>c</i>", text("a<!-- b ") + start(M_ITALIC) + text("c") + end(M_ITALIC)},
      {"<!-- x --> <!-- y", text(" <!-- y")},
      {"a<!-- b --", text("a<!-- b --")},
      {"a<!--", text("a<!--")},
      {"a<!DOCTYPE b", text("a<!DOCTYPE b")},
      {"a<!", text("a<!")},
      {"a<?b", text("a<?b")},
      {"a<?", text("a<?")},
  });
}

// The content of style and script, up to their own end mark, is no text and holds no marks.
TEST(ParseDocument, StyleAndScriptContent) {
  expect_scans({
      {"<style>p { color: red }</style>x", start(M_STYLE_SHEET) + end(M_STYLE_SHEET) + text("x")},
      {"<STYLE type=\"text/css\"><b>x</b></Style >\n<p>",
       start(M_STYLE_SHEET) + end(M_STYLE_SHEET) + text(" ") + start(M_PARAGRAPH)},
      {"<script>if (a<b && c>d) x();</SCRIPT\n>z", start(M_SCRIPT) + end(M_SCRIPT) + text("z")},
      {"<script>a</scripts>b</script>c", start(M_SCRIPT) + end(M_SCRIPT) + text("c")},
      {"<style>a</script>b</style>c", start(M_STYLE_SHEET) + end(M_STYLE_SHEET) + text("c")},
      {"<style>a<script>b</style>c</script>d",
       start(M_STYLE_SHEET) + end(M_STYLE_SHEET) + text("c") + end(M_SCRIPT) + text("d")},
      {"<style>\n</style>", start(M_STYLE_SHEET) + end(M_STYLE_SHEET)},
      {"<pre><style>a</style>b</pre>", start(M_PREFORMAT) + start(M_STYLE_SHEET) +
                                           end(M_STYLE_SHEET) + text("b") + end(M_PREFORMAT)},
      {"<xmp><style>a</xmp>", start(M_PLAIN_TEXT) + text("<style>a") + end(M_PLAIN_TEXT)},
      {"<st&#121;le>a</style>b", start(M_STYLE_SHEET) + end(M_STYLE_SHEET) + text("b")},
  });
}

// Without its end mark a style or script is a mark like any other and its content is text.
TEST(ParseDocument, UnendedStyleAndScript) {
  expect_scans({
      {"<style>a<b>c</b>",
       start(M_STYLE_SHEET) + text("a") + start(M_BOLD) + text("c") + end(M_BOLD)},
      {"<style>a<style>b<script>c", start(M_STYLE_SHEET) + text("a") + start(M_STYLE_SHEET) +
                                        text("b") + start(M_SCRIPT) + text("c")},
      // The end is looked for in the bytes as written: a reference does not spell it.
      {"<style>x</sty&#108;e>y", start(M_STYLE_SHEET) + text("x") + end(M_STYLE_SHEET) + text("y")},
      {"<style>a</style", start(M_STYLE_SHEET) + text("a"), "error parsing mark, bailing out\n"},
      // The end mark is found, but it never ends: the scan stops there as at any such mark.
      {"<style>a<b></style b", start(M_STYLE_SHEET), "error parsing mark, bailing out\n"},
  });
}

// Tries of end marks inside one long reference all land just past its ";" and read the same
// text from there on; each still ends the region exactly when its own start and that text make
// "xmp".
TEST(ParseDocument, TriedEndMarksLandingAtOnePlace) {
  const std::string region_start = "M_PLAIN_TEXT START\nM_NONE START\n{\n\t";
  const std::string region_end = "}\nM_PLAIN_TEXT END\nM_NONE START\n{\n\tb}\n";
  expect_scans({
      {"<xmp>a</y&#109 </x&#109 ;&#112;>b", region_start + "a</ym " + region_end},
      {"<xmp>a</y&#109 </x&#109 ;&#113;</xmp>b", region_start + "a</ymq" + region_end},
      {"<xmp>a</y&#109;&#113;</x&#109;&#112;>b", region_start + "a</ymq" + region_end},
      {"<xmp>a</x&#109;&#112; </y&#109;&#113;>b", region_start + "a" + region_end},
  });
}

TEST(ParseDocument, UnendedMarkStopsTheScan) {
  expect_scans({
      {"text <b", "M_NONE START\n{\n\ttext }\n", "error parsing mark, bailing out\n"},
      {"<b>x</b", "UNKNOWN 28 START\nM_NONE START\n{\n\tx}\n", "error parsing mark, bailing out\n"},
  });
}

TEST(ParseDocument, ZeroBytesAreOrdinaryBytes) {
  expect_scans({
      {"a\0b<b\0>c"s, "M_NONE START\n{\n\ta\0b}\nUNKNOWN 38 START\nM_NONE START\n{\n\tc}\n"s},
      {"<b>&#0;x</b>"s, "UNKNOWN 28 START\nM_NONE START\n{\n\t\0x}\nUNKNOWN 28 END\n"s},
  });
}

TEST(ParseDocument, SemicolonsBeyondTheMarkDoNotCount) {
  // The mark's text ends at ">", so "&lt" there is in the open form even with a ";" later.
  std::string messages;
  const mark_list list =
      parse_document("<a title=&ltx>;", reference_set::early_html, collect_messages(messages));
  std::vector<std::string> strings;
  for_each_mark(list, [&](const mark_up&, std::string_view s) { strings.emplace_back(s); });
  EXPECT_EQ(strings, (std::vector<std::string>{"a title=<x", ";"}));
}

TEST(ParseDocument, Html4SetInTextAndMarks) {
  std::string messages;
  const mark_list list =
      parse_document("<xmp>&eacute;</xmp>&copy;", reference_set::html4, collect_messages(messages));
  std::vector<std::string> strings;
  for_each_mark(list, [&](const mark_up&, std::string_view s) { strings.emplace_back(s); });
  EXPECT_EQ(strings, (std::vector<std::string>{"xmp", "\xC3\xA9", "/xmp", "\xC2\xA9"}));
}

}  // namespace
}  // namespace tagloom::html
