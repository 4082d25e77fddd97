#include "latex/output_sink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion_support.hpp"
#include "latex/text_escape.hpp"

namespace tagloom::latex {
namespace {

using tagloom::testing::without;

using namespace std::string_literals;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::size_t longest_line(const std::string& text) {
  std::size_t longest = 0;
  for (const std::string& line : lines_of(text)) longest = std::max(longest, line.size());
  return longest;
}

std::string verbatim(const std::vector<std::string>& pieces) {
  sink out;
  out.verbatim = true;
  for (const std::string& piece : pieces) put_verbatim(out, piece);
  return std::string(written(out));
}

const std::string reopened = "\\end{verbatim}\\verb|\\end{verbatim}|\\begin{verbatim}";

TEST(VerbatimGuard, SeesWhatTexReads) {
  const struct {
    std::string input;
    std::string expected;
  } rows[] = {
      {"a\\end{verbatim}b", "a" + reopened + "b"},
      {"\\end{verb\0atim}x"s, reopened + "x"},  // NUL: ignored by TeX, and by us
      {"\\en\x7F\x7F"
       "d{verbatim}x",
       reopened + "x"},                            // DEL: deleted by TeX
      {"\\\\end{verbatim}", "\\" + reopened},      // a failed match restarts at "\"
      {"\\end{verbatim\n}", "\\end{verbatim\n}"},  // a line end is a token in verbatim
      {"\\end{verbatim\r}", "\\end{verbatim\r}"},
      {"\\end {verbatim}", "\\end {verbatim}"},
      {"\\end{Verbatim}", "\\end{Verbatim}"},
      {"plain text\n", "plain text\n"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(verbatim({row.input}), row.expected) << row.input;
    // Split anywhere over two writes, the text gives the same bytes.
    for (std::size_t split = 0; split <= row.input.size(); ++split) {
      EXPECT_EQ(verbatim({row.input.substr(0, split), row.input.substr(split)}), row.expected)
          << row.input << " split at " << split;
    }
  }
}

TEST(VerbatimGuard, BreaksLongLinesWithALineEnd) {
  const std::string line(10'000, 'x');
  const std::string written = verbatim({line, "\n", line});
  EXPECT_EQ(longest_line(written), line_limit);
  EXPECT_EQ(without(written, "\n"), line + line);
  // A UTF-8 character is kept whole on its line.
  std::string accents;
  for (int i = 0; i < 5'000; ++i) accents += "x\xC3\xA9";
  for (const std::string& broken : lines_of(verbatim({accents}))) {
    EXPECT_LE(broken.size(), line_limit);
    EXPECT_NE(static_cast<unsigned char>(broken[0]) & 0xC0, 0x80) << "a line starts mid-character";
  }
  // A break inside "\end{verbatim}" leaves it two harmless pieces.
  const std::string attack = std::string(line_limit - 5, 'x') + "\\end{verbatim}";
  EXPECT_EQ(verbatim({attack}).find("\\verb|"), std::string::npos);
}

std::string text(std::string_view s, text_form form = text_form::bytes_as_they_are,
                 text_place place = text_place::running) {
  sink out;
  write_text(out, s, form, place);
  return std::string(written(out));
}

// A line of words that no break shortens: `size` bytes of words of word_room - 1 bytes, the
// last byte no blank.
std::string line_of_words(std::size_t size) {
  std::string line;
  while (line.size() < size) line += std::string(word_room - 1, 'a') + " ";
  line.resize(size);
  if (line.back() == ' ') line.back() = 'a';
  return line;
}

TEST(LineBreaking, NoLineOutgrowsTheLimit) {
  const std::string letters(20'000, 'a');
  const std::string words = [] {
    std::string s;
    while (s.size() < 20'000) s += "word ";
    return s;
  }();
  const std::string backslashes(20'000, '\\');
  std::string accents;
  while (accents.size() < 20'000) accents += "\xC3\xA9";
  for (const text_form form : {text_form::bytes_as_they_are, text_form::every_character}) {
    for (const std::string* input :
         std::initializer_list<const std::string*>{&letters, &words, &backslashes, &accents}) {
      const std::string written = text(*input, form);
      EXPECT_LE(longest_line(written), line_limit);
      // Broken only with "%" and a line end, or with a line end in place of a space, and its
      // long words where they may break.
      std::string joined = without(without(written, "%\n"), word_break);
      for (char& c : joined) {
        if (c == '\n') c = ' ';
      }
      std::string expected;
      for (std::size_t at = 0; at < input->size(); at += 100) {
        // Short pieces, each on a fresh line, are never broken: the unbroken escape of the input.
        sink piece;
        write_text(piece, std::string_view(*input).substr(at, 100), form);
        expected += without(std::string(tagloom::latex::written(piece)), word_break);
      }
      EXPECT_TRUE(joined == expected) << "text lost or changed by the breaks";
    }
  }
  // The form bytes_as_they_are keeps a UTF-8 character whole too, and never starts a line with a
  // blank after "%" (TeX would skip it).
  for (const std::string& line : lines_of(text(accents))) {
    EXPECT_NE(static_cast<unsigned char>(line[0]) & 0xC0, 0x80);
  }
  const std::string spaced = line_of_words(4094) + "  b";
  EXPECT_EQ(text(spaced), line_of_words(4094) + " \nb");
}

TEST(LineBreaking, ShortLinesAreUnchanged) {
  const std::string line = line_of_words(4000);
  EXPECT_EQ(text(line + "\n" + line), line + "\n" + line);
}

// Lines of one run around the limit: those that fit stay as they are, the others are broken,
// with "%" and a line end or with a line end in place of a blank.
TEST(LineBreaking, LinesOfOneRunAroundTheLimit) {
  const auto spaced = [](std::string s) {
    for (char& c : s) {
      if (c == '\n') c = ' ';
    }
    return s;
  };
  for (const std::size_t size : {line_limit - 2, line_limit - 1, line_limit, line_limit + 1}) {
    const std::string line = line_of_words(size);
    const std::string input = "x\n" + line + "\n" + line + "\ny";
    const std::string output = text(input);
    EXPECT_LE(longest_line(output), line_limit) << size;
    EXPECT_EQ(spaced(without(output, "%\n")), spaced(input)) << size;
    if (size < line_limit) {
      EXPECT_EQ(output, input) << size;
    }
  }
}

TEST(LinesOfBlanks, NeverEndTheParagraph) {
  const struct {
    std::string input;
    std::string written;
    bool in_running_text;  // running text follows line feeds; an argument carriage returns too
  } rows[] = {
      {"a\n \nb", "a\n %\nb", true},
      {"a\n\t\nb", "a\n\t%\nb", true},
      {"a\r\n  \r\nb", "a\r\n  %\r\nb", true},
      {"\nb", "%\nb", true},  // a line end where the line holds nothing yet
      {"a\r \rb", "a\r %\rb", false},
      {"a\nb\r\nc", "a\nb\r\nc", true},  // line ends between words are spaces, and stay
  };
  for (const auto& row : rows) {
    EXPECT_EQ(text(row.input, text_form::bytes_as_they_are, text_place::argument), row.written);
    EXPECT_EQ(text(row.input, text_form::every_character, text_place::argument), row.written);
    if (row.in_running_text) {
      EXPECT_EQ(text(row.input), row.written) << row.input;
    }
  }
}

}  // namespace
}  // namespace tagloom::latex
