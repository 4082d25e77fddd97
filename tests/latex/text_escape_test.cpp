#include "latex/text_escape.hpp"

#include <gtest/gtest.h>

#include "conversion_support.hpp"

namespace tagloom::latex {
namespace {

using tagloom::testing::without;

// What write_text writes for `s` into a fresh sink.
std::string written_text(std::string_view s, text_form form = text_form::bytes_as_they_are,
                         text_place place = text_place::running) {
  sink out;
  write_text(out, s, form, place);
  return std::string(written(out));
}

std::string escaped(std::string_view s) {
  return written_text(s);
}

TEST(WriteText, EscapesTheWholeTable) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } rows[] = {
      {"#", "\\#"},
      {"$", "\\$"},
      {"%", "\\%"},
      {"&", "\\&"},
      {"_", "\\_"},
      {"{", "\\{"},
      {"}", "\\}"},
      {"~", "\\~{}"},
      {"<", "$<$"},
      {">", "$>$"},
      {"\\", "$\\backslash$"},
      {"^", "\\^{}"},
      {"a_b & c", "a\\_b \\& c"},
      {"x<y>z", "x$<$y$>$z"},
      {"C:\\DOS", "C:$\\backslash$DOS"},
      {"2^10 ~ 1000", "2\\^{}10 \\~{} 1000"},
      {"|", "$|$"},  // the text fonts hold an em dash in its place
      {"\"-'`[]@!\n\t\xE9", "\"-'`[]@!\n\t\xE9"},
      {"", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(escaped(row.input), row.expected) << row.input;
  }
}

TEST(WriteText, EveryOtherByteIsUnchanged) {
  const std::string_view escaped_bytes = "#$%&_{}~<>\\^|";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    // A line end alone ends a line with nothing on it: see the tests of lines of blanks.
    if (escaped_bytes.find(c) != std::string_view::npos || byte == 0x0C || byte == 0x7F ||
        byte == '\n' || byte == '\r') {
      continue;
    }
    EXPECT_EQ(escaped(std::string_view(&c, 1)), std::string(1, c)) << byte;
  }
}

// The search for what stops a plain run goes sixteen bytes at a time, the last block overlapping
// the one before: every byte is found wherever it stands in runs of every length around that.
TEST(WriteText, FindsEveryByteAtEveryPlaceOfARun) {
  for (const text_form form : {text_form::bytes_as_they_are, text_form::every_character}) {
    for (const text_place place : {text_place::running, text_place::argument, text_place::label}) {
      for (int byte = 0; byte < 256; ++byte) {
        if (byte == '\n' || byte == '\r') continue;  // a line end is markup of lines: tested apart
        const std::string single =
            written_text(std::string(1, static_cast<char>(byte)), form, place);
        for (std::size_t size = 1; size <= 49; ++size) {
          for (std::size_t at = 0; at < size; ++at) {
            std::string run(size, 'x');
            run[at] = static_cast<char>(byte);
            ASSERT_EQ(written_text(run, form, place),
                      std::string(at, 'x') + single + std::string(size - at - 1, 'x'))
                << "byte " << byte << " at " << at << " of " << size;
          }
        }
      }
    }
  }
}

// Some bytes that are checked as if they might stop a run stand as they are (such as ; = ? [ and
// tab, and some from 128 up): the search goes on past them to the byte that does stop it.
TEST(WriteText, FindsAStopPastBytesThatOnlyMightStopARun) {
  for (const text_form form : {text_form::bytes_as_they_are, text_form::every_character}) {
    for (const text_place place : {text_place::running, text_place::argument, text_place::label}) {
      for (const char maybe : std::string_view(";=?[\t\xBB")) {
        const std::string maybe_written = written_text(std::string(1, maybe), form, place);
        for (const char stop : std::string_view("&_\\]")) {
          const std::string stop_written = written_text(std::string(1, stop), form, place);
          constexpr std::size_t size = 40;
          for (std::size_t first = 0; first < size; ++first) {
            for (std::size_t second = first + 1; second < size; ++second) {
              std::string run(size, 'x');
              run[first] = maybe;
              run[second] = stop;
              ASSERT_EQ(written_text(run, form, place), std::string(first, 'x') + maybe_written +
                                                            std::string(second - first - 1, 'x') +
                                                            stop_written +
                                                            std::string(size - second - 1, 'x'))
                  << "bytes " << int(maybe) << " at " << first << ", " << int(stop) << " at "
                  << second;
            }
          }
        }
      }
    }
  }
}

// A text of a few bytes is checked sixteen bytes at a time as it is copied, where the sink's
// block has that room, and a byte at a time in a block without it: both write the same bytes
// and leave the sink in the same state, for every byte at every place of a short text.
TEST(WriteText, AShortTextIsWrittenAlikeWithRoomOrWithout) {
  const auto write_into = [](sink& out, std::string_view s, text_form form, text_place place) {
    out.word = 3;  // a word under way, which the text goes on with
    write_text(out, s, form, place);
    return std::string(written(out)) + "|" + std::to_string(out.column) + "|" +
           std::to_string(out.line_blank) + "|" + std::to_string(out.word);
  };
  for (const text_form form : {text_form::bytes_as_they_are, text_form::every_character}) {
    for (const text_place place : {text_place::running, text_place::argument, text_place::label}) {
      for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t size = 1; size <= 15; ++size) {
          for (std::size_t at = 0; at < size; ++at) {
            std::string run(size, 'x');
            if (size > 2) run[size / 2] = ' ';
            run[at] = static_cast<char>(byte);
            sink without_room;
            sink with_room;
            grow(with_room, 64);
            ASSERT_EQ(write_into(without_room, run, form, place),
                      write_into(with_room, run, form, place))
                << "byte " << byte << " at " << at << " of " << size;
          }
        }
      }
    }
  }
}

// A text that stands in running text is copied at once where its line and word have room; the
// writer that looks at every byte must leave the same bytes and the same line and word state,
// whatever the state before. Random texts of bytes that mostly stand, and states near the limits.
TEST(WriteText, ATextThatStandsIsWrittenAsTheWholeWriterWritesIt) {
  const std::string_view alphabet = "abcdefghij    \n\n;=?[/.-]&#\t\"\xE9";
  std::uint64_t random = 0x9E3779B97F4A7C15u;
  const auto next = [&random](std::size_t bound) {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return static_cast<std::size_t>(random % bound);
  };
  const auto write_into = [](sink& out, std::string_view s, bool stands) {
    write_text(out, s, text_form::bytes_as_they_are, text_place::running, stands);
    return std::string(written(out)) + "|" + std::to_string(out.column) + "|" +
           std::to_string(out.line_blank) + "|" + std::to_string(out.word);
  };
  std::size_t standing = 0;
  for (int round = 0; round < 200'000; ++round) {
    std::string text(16 + next(120), 'x');
    // Mostly letters and spaces, so that many texts stand; sometimes a long word.
    const std::size_t variety = next(4) == 0 ? alphabet.size() : 15;
    for (char& byte : text) {
      byte = next(3) == 0 ? alphabet[next(variety)] : 'x';
    }
    const bool stands = stands_in_running_text(text);
    standing += stands;
    if (!stands) continue;
    sink state;
    state.column = next(4) == 0 ? line_limit - next(200) : next(100);
    state.word = next(3) == 0 ? next(70) : 0;
    state.line_blank = next(2) == 0;
    sink whole_writer = state;
    const std::string before = std::to_string(state.column) + " " + std::to_string(state.word);
    ASSERT_EQ(write_into(state, text, true), write_into(whole_writer, text, false))
        << "text \"" << text << "\" after column and word " << before;
  }
  EXPECT_GT(standing, 20'000u);
}

// A line feed anywhere in a run of running text, after a letter or a blank: it stays as it is,
// with a "%" before it only where its line holds nothing.
TEST(WriteText, FindsEveryLineEndOfARun) {
  for (const char before : {'x', ' ', '\t', '\0'}) {
    for (std::size_t size = 2; size <= 49; ++size) {
      for (std::size_t at = 1; at < size; ++at) {
        std::string run(size, 'x');
        run[at - 1] = before;
        run[at] = '\n';
        const bool blank_line = at == 1 && before != 'x';
        const std::string expected = blank_line ? run.substr(0, 1) + "%" + run.substr(1) : run;
        ASSERT_EQ(escaped(run), expected) << "line end at " << at << " of " << size;
      }
    }
  }
}

// A tab in preformatted text reaches the next multiple of eight characters: a UTF-8 character
// counts once, and a byte that continues one counts nothing, wherever a run of bytes starts.
TEST(WriteText, PreformattedTabsCountCharacters) {
  const struct {
    std::string text;
    std::string written;
  } rows[] = {
      {"ab\tx", "ab~~~~~~x"},
      {"\xC3\xA9\tx", "\xC3\xA9~~~~~~~x"},
      {"\x91\tx", "\x91~~~~~~~~x"},             // a continuation alone
      {"a~\x91\tx", "a\\char`\\~\x91~~~~~~x"},  // one after an escape starts a run
      {"caf\xCC\x81\tx", "caf\xCC\x81~~~~x"},   // four characters: a combining accent is one
  };
  for (const auto& row : rows) {
    EXPECT_EQ(written_text(row.text, text_form::bytes_as_they_are, text_place::preformatted),
              row.written)
        << row.text;
  }
}

// In preformatted text each space is an unbreakable space of its own: a full line ends with "%"
// between two of them, wherever the run of spaces stands.
TEST(WriteText, PreformattedSpacesFillALineToItsLimit) {
  for (std::size_t before = 4088; before <= 4096; ++before) {
    sink out;
    out.line_started = true;
    // Words short enough to take no breaks, the last one right before the spaces.
    std::string words;
    while (words.size() < before) words += std::string(word_room - 1, 'x') + " ";
    words.resize(before);
    words.back() = 'x';
    write_text(out, words + std::string(9, ' ') + "y", text_form::bytes_as_they_are,
               text_place::preformatted);
    std::string expected;
    std::size_t column = 0;
    const auto unit = [&](std::string_view latex) {
      if (column + latex.size() + 1 > line_limit) {
        expected += "%\n";
        column = 0;
      }
      expected += latex;
      column += latex.size();
    };
    for (const char byte : words) unit(byte == ' ' ? "~" : "x");
    for (int k = 0; k < 9; ++k) unit("~");
    unit("y");
    EXPECT_EQ(written(out), expected) << before;
  }
}

TEST(WriteText, FormFeedAndDeleteWriteNothing) {
  // LaTeX reads a form feed as \par and refuses DEL.
  EXPECT_EQ(escaped("a\fb\x7F"
                    "c"),
            "abc");
  const std::string long_run = std::string(40, 'x') + "\f" + std::string(40, 'y') + "\x7F";
  EXPECT_EQ(escaped(long_run), std::string(40, 'x') + std::string(40, 'y'));
}

}  // namespace
}  // namespace tagloom::latex

namespace tagloom::latex {
namespace {

std::string every_character(std::string_view s) {
  return written_text(s, text_form::every_character);
}

TEST(WriteTextEveryCharacter, Utf8LatinOneAndGaps) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } rows[] = {
      {"plain a_b & #1", "plain a\\_b \\& \\#1"},  // ASCII as in the form bytes_as_they_are
      {"caf\xC3\xA9", "caf\\'{e}"},                // two-byte sequence
      {"\xE2\x80\x94", "{---}"},                   // three bytes
      {"\xF0\x9F\x98\x80", "{[}U+1F600{]}"},       // four bytes, not in the table: [U+1F600]
      {"caf\xE9", "caf\\'{e}"},                    // not UTF-8: read as Latin-1
      {"\xC3", "\\~{A}"},                          // truncated sequence: Latin-1 too
      {"\xE2\x80", "\\^{a}"},                      // its lead byte as Latin-1, then a C1 control
      {"\xC0\xAF", "\\`{A}{\\={}}"},               // overlong form: two Latin-1 bytes
      {"\xED\xA0\x80", "\\'{\\i}~"},  // a surrogate is not valid UTF-8: three Latin-1 bytes
      {std::string_view("a\0b\x01\x7F\tc\r\n", 9), "ab\tc\r\n"},  // control bytes vanish
      {"\xC2\xA0", "~"},
      {"a\xC2\xA0 b\xA0\nc", "a~\\hbox{} b~\\hbox{}\nc"},  // the blank after it may break the line
  };
  for (const auto& row : rows) {
    EXPECT_EQ(every_character(row.input), row.expected) << row.input;
  }
}

TEST(WriteTextEveryCharacter, NoByteFromOneTwentyEightUpSurvives) {
  for (int byte = 0x80; byte < 0x100; ++byte) {
    const char c = static_cast<char>(byte);
    const std::string written = every_character(std::string_view(&c, 1));
    EXPECT_TRUE(std::all_of(written.begin(), written.end(), [](char w) {
      return static_cast<unsigned char>(w) < 0x80;
    })) << byte;
    if (byte >= 0xA0) {
      EXPECT_FALSE(written.empty()) << byte;
    }
  }
}

// A long word breaks between the characters that the writer reads, wherever they stand around
// its 64th byte: characters of two to four bytes, stray continuation bytes after a character, a
// no-break space and punctuation. The breaks aside, the text is written as it is unbroken, as in
// a label, which never breaks.
TEST(WriteText, ALongWordBreaksBetweenCharacters) {
  const std::string_view pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF2\xBB\xBB\xBB\xBB\xBB",
                                     "\xBB",     "\xC2\xA0",     "/"};
  for (const text_form form : {text_form::bytes_as_they_are, text_form::every_character}) {
    for (const std::string_view piece : pieces) {
      for (std::size_t lead = word_room - 8; lead <= word_room + 2; ++lead) {
        const std::string word =
            std::string(lead, 'a') + std::string(piece) + std::string(piece) + std::string(10, 'b');
        const std::string running = written_text(word, form);
        EXPECT_NE(running.find(word_break), std::string::npos) << word;
        EXPECT_EQ(without(running, word_break), written_text(word, form, text_place::label))
            << word;
      }
    }
  }
}

}  // namespace
}  // namespace tagloom::latex
