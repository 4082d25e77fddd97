/*
 * Runs strings through decode_entities, which rewrites its argument in place, and compares them
 * with tables for two reference sets. In early_html a numeric reference gives a single byte; in
 * html4 it gives a code point in UTF-8. The tables go through expect_decodes, which also requires
 * that decoding does not lengthen the text. Separate tests cover squeeze_space and
 * semicolon_finder.
 */
#include "html/entities.hpp"

#include <gtest/gtest.h>

namespace tagloom::html {
namespace {

using namespace std::string_literals;

struct decode_row {
  std::string input;
  std::string expected;
};

void expect_decodes(const std::vector<decode_row>& rows, reference_set set) {
  for (const decode_row& row : rows) {
    // Decoding overwrites the string, and the original is still needed for the failure message and
    // the size check.
    std::string s = row.input;
    decode_entities(s, set);
    EXPECT_EQ(s, row.expected) << "input: " << row.input;
    // Decoding in place relies on this bound. The tightest html4 case here is "&#0;", whose 4
    // bytes become the 3 bytes of U+FFFD.
    EXPECT_LE(s.size(), row.input.size()) << "input: " << row.input;
  }
}

// Whether a ";" follows decides how a name is read. With one, the name is all that stands before
// it, less trailing white space, so "&lt b;" stays because "lt b" names nothing. With none, lt, gt
// and amp match as prefixes, so "&ltfoo" gives "<foo".
TEST(DecodeEntities, EarlyReferences) {
  // A number keeps its low 8 bits: -3 gives 256 - 3 = 253, which is 0xFD. Whatever stands between
  // the digits and the next ";" is dropped with the reference, so "x&#66z&#65;" loses "z&#65;" and
  // gives "xB". Decoded text is not read again: "&amp;lt;" ends as "&lt;".
  expect_decodes(
      {
          {"a &lt; b &amp;&amp; c &gt; d", "a < b && c > d"},
          {"&LT;&Lt;&lt ;&lt\t\n;", "<<<<"},
          {"&lt b;", "&lt b;"},
          {"&ltfoo", "<foo"},
          {"&ampersand", "&ersand"},
          {"&#65x", "Ax"},
          {"a &lt b", "a < b"},
          {"5 & 6", "5 & 6"},
          {"a&1", "a&1"},
          {"&", "&"},
          {"x&", "x&"},
          {"&#60;", "<"},
          {"&#-3;", "\xFD"},
          {"&#+65;", "A"},
          {"&# 65;", "A"},
          {"&#\v65;", "A"},
          {"&#321;", "A"},         // 321 = 256 + 65
          {"&#4294967361;", "A"},  // wraps in 32 bits: 2^32 + 65
          {"", ""},
          {"plain text", "plain text"},
          {"&amp;lt;", "&lt;"},
          {"&#38;lt;", "&lt;"},
          {"&#65 and more; x", "A x"},
          {"x&#66z&#65;", "xB"},
      },
      reference_set::early_html);
}

// Hexadecimal references give the low 8 bits of their value like decimal ones; a numeric
// reference without a digit names nothing and stays, and decoding goes on after it.
TEST(DecodeEntities, EarlyHexadecimalAndDigitlessReferences) {
  // A sign or white space may precede decimal digits but not hexadecimal ones: "&#-3;" decodes,
  // while "&#x-41;" stays.
  expect_decodes(
      {
          {"&#x41;&#X42;&#x4a;", "ABJ"},
          {"&#x41", "A"},
          {"a &#X41 b", "a A b"},
          {"&#xe9;", "\xE9"},
          {"&#x141;", "A"},         // 0x141 = 256 + 65
          {"&#xFFFFFFFF41;", "A"},  // beyond 32 bits: still the low 8 bits
          {"&#x41 and more; x", "A x"},
          {"&#x4g", "\x04g"},
          {"&#0x41;", "\0"s},  // decimal 0; hexadecimal only right after the "#"
          {"&#65x", "Ax"},
          {"&#;", "&#;"},
          {"&#x;", "&#x;"},
          {"&#X;", "&#X;"},
          {"&#z;", "&#z;"},
          {"&# ;", "&# ;"},
          {"&#-;", "&#-;"},
          {"&#x-41;", "&#x-41;"},
          {"&#x 41;", "&#x 41;"},
          {"&#", "&#"},
          {"&#x", "&#x"},
          {"&#xg", "&#xg"},
          {"x&#", "x&#"},
          {"a&#;b&lt;c&#x;&#x3e;", "a&#;b<c&#x;>"},
      },
      reference_set::early_html);
}

// An unknown reference costs only itself: the three names before "&lt;" stay as written, and the
// "&lt;" still decodes.
TEST(DecodeEntities, UnrecognisedReferencesAreKeptAndDecodingGoesOn) {
  expect_decodes(
      {
          {"x&lt;y&copy;z&gt;", "x<y&copy;z>"},
          {"AT&T", "AT&T"},
          {"AT&T; x", "AT&T; x"},
          {"a &lt b; c &gt;", "a &lt b; c >"},
          {"&copy;&eacute;&nbsp;&lt;", "&copy;&eacute;&nbsp;<"},
          {"&a&a&a", "&a&a&a"},
      },
      reference_set::early_html);
}

TEST(DecodeEntities, ZeroBytesEndNothing) {
  // The s suffix keeps a literal's full length; without it the string would end at its first zero
  // byte. 256 and 0x100 both have zero low bits, so they give that byte too.
  expect_decodes(
      {
          {"a&#0;b&lt;c", "a\0b<c"s},
          {"&#256;&#;&#x100;x", "\0&#;\0x"s},
          {"a\0&amp;b"s, "a\0&b"s},
      },
      reference_set::early_html);
}

TEST(DecodeEntities, Html4Set) {
  // Numbers that are no valid code point give U+FFFD instead of wrapping: zero, negatives,
  // surrogates such as 0xD800, and anything above 0x10FFFF, however many digits it has. Otherwise
  // 8217, which is 0x2019, becomes the three bytes E2 80 99.
  expect_decodes(
      {
          {"&eacute;&Eacute;", "\xC3\xA9\xC3\x89"},
          {"&EACUTE;", "&EACUTE;"},  // names other than lt, gt, amp are case-sensitive
          {"&LT;&Gt;&AMP;", "<>&"},
          {"&copy ;", "\xC2\xA9"},
          {"&nbsp;&hellip;&rdquo;", "\xC2\xA0\xE2\x80\xA6\xE2\x80\x9D"},
          {"&copy", "&copy"},  // only lt, gt and amp have the open form
          {"&ltx", "<x"},
          {"&#8217;", "\xE2\x80\x99"},
          {"&#x41;&#X42;&#x1F600;", "AB\xF0\x9F\x98\x80"},
          {"&#0;", "\xEF\xBF\xBD"},
          {"&#xD800;", "\xEF\xBF\xBD"},
          {"&#x110000;", "\xEF\xBF\xBD"},
          {"&#99999999999999999999;", "\xEF\xBF\xBD"},
          {"&#-5;", "\xEF\xBF\xBD"},
          {"&#;&#x;", "&#;&#x;"},  // no digits: not a reference
          {"&#", "&#"},
          {"&#65", "A"},
          {"&#x41", "A"},
          {"&#x4g", "\x04g"},
          {"&bogus;&amp;", "&bogus;&"},
      },
      reference_set::html4);
}

// The name search stops after the longest name ("thetasym"): what lies beyond it never names
// anything, and white space between a name and the ";" is still read to the end.
TEST(DecodeEntities, NamesAtAndBeyondTheLongest) {
  const std::string blanks(5000, ' ');
  const std::string long_name(5000, 'a');
  expect_decodes(
      {
          {"&thetasym;", "\xCF\x91"},
          {"&thetasym \n;", "\xCF\x91"},
          {"&thetasym" + blanks + "\t;", "\xCF\x91"},
          {"&thetasymx;", "&thetasymx;"},
          {"&thetasym x;", "&thetasym x;"},
          {"&" + long_name + ";", "&" + long_name + ";"},
          {"&amp" + blanks + ";x", "&x"},
          {"&amp" + blanks + "x;", "&amp" + blanks + "x;"},
          {"&nbsp&nbsp;", "&nbsp\xC2\xA0"},  // a name holds no "&"
          {"&a&a&a&a&amp;", "&a&a&a&a&"},
          {"&a&a&a&a&a;", "&a&a&a&a&a;"},
      },
      reference_set::html4);
  // The early set keeps to the same limits. "&ampamp;" stays because its ";" makes the name
  // "ampamp"; without the ";" the prefix amp would match.
  expect_decodes(
      {
          {"&AMP" + blanks + ";x", "&x"},
          {"&" + long_name + ";", "&" + long_name + ";"},
          {"&ampamp;", "&ampamp;"},
          {"&a&a&a&lt;", "&a&a&a<"},
      },
      reference_set::early_html);
}

// After the first text, a run of spaces, tabs and line feeds becomes one space, or nothing at the
// end. Leading blanks stay as they are, so a string of blanks alone is unchanged. A carriage
// return does not count as blank.
TEST(SqueezeSpace, Examples) {
  const decode_row rows[] = {
      {"&lt ", "&lt"}, {"a \t b", "a b"},    {"  x  y", "  x y"}, {"  x", "  x"},
      {"", ""},        {"a\n\nb \n", "a b"}, {"a\rb", "a\rb"},    {"   ", "   "},
  };
  for (const decode_row& row : rows) {
    std::string s = row.input;
    squeeze_space(s);
    EXPECT_EQ(s, row.expected) << "input: " << row.input;
  }
}

TEST(SemicolonFinder, AnswersQuestionsInAnyOrder) {
  semicolon_finder finder{"a;b;;c"};
  // The questions go back as well as forward: asking from 0 again after 2 must give 1, not the 3
  // found in between.
  EXPECT_EQ(finder.first_at_or_after(0), 1u);
  EXPECT_EQ(finder.first_at_or_after(2), 3u);
  EXPECT_EQ(finder.first_at_or_after(0), 1u);
  EXPECT_EQ(finder.first_at_or_after(4), 4u);
  // With no semicolon left the answer is the text's size, 6, and an earlier start must still find
  // its own afterwards.
  EXPECT_EQ(finder.first_at_or_after(5), 6u);
  EXPECT_EQ(finder.first_at_or_after(3), 3u);
  EXPECT_EQ(finder.first_at_or_after(6), 6u);
}

}  // namespace
}  // namespace tagloom::html
