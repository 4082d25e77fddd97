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

void expect_scans(const std::vector<scan_row>& rows) {
  for (const scan_row& row : rows) {
    std::string messages;
    const mark_list list =
        parse_document(row.source, reference_set::classic, collect_messages(messages));
    EXPECT_EQ(dump_marks(list), row.dump) << "source: " << row.source;
    EXPECT_EQ(messages, row.messages) << "source: " << row.source;
  }
}

TEST(ParseDocument, TextRunsAndMarks) {
  expect_scans({
      {"", ""},
      {"\n\n", ""},
      {"   \n  ", "M_NONE START\n{\n\t }\n"},
      {"a<b>c</b>d",
       "M_NONE START\n{\n\ta}\nUNKNOWN 28 START\nM_NONE START\n{\n\tc}\nUNKNOWN 28 END\n"
       "M_NONE START\n{\n\td}\n"},
      {"x < y", "M_NONE START\n{\n\tx < y}\n"},
      {"a <!-- c --> b <3 <> </ x>", "M_NONE START\n{\n\ta <!-- c --> b <3 <> </ x>}\n"},
      {"<foo>", "UNKNOWN 38 START\n"},
      {"<b><i>x", "UNKNOWN 28 START\nUNKNOWN 29 START\nM_NONE START\n{\n\tx}\n"},
      {"<h&#49;>x</h1>", "M_HEADER_1 START\nM_NONE START\n{\n\tx}\nM_HEADER_1 END\n"},
      {"<p>\n<p>", "M_PARAGRAPH START\nM_PARAGRAPH START\n"},
  });
}

TEST(ParseDocument, MarkTextsAreDecodedCopies) {
  std::string messages;
  const mark_list list = parse_document("<H1 ALIGN=center>T</h1><a href=\"x>y\">z</a>",
                                        reference_set::classic, collect_messages(messages));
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
       "UNKNOWN 18 START\nUNKNOWN 18 START\nUNKNOWN 18 END\nUNKNOWN 18 END\n"},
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
      parse_document("<a title=&ltx>;", reference_set::classic, collect_messages(messages));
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
