// The streaming form of the conversion: however a document is cut into chunks, the LaTeX and the
// warnings are those of the document converted whole.
#include "latex/document.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct streamed {
  std::string latex;
  std::vector<tagloom::warning> warnings;
  bool finished = false;
};

streamed convert_in_chunks(std::string_view html, const tagloom::settings& chosen,
                           std::size_t chunk) {
  streamed result;
  const tagloom::output_writer writer = {[](void* context, std::string_view bytes) {
                                           static_cast<std::string*>(context)->append(bytes);
                                           return true;
                                         },
                                         &result.latex};
  const tagloom::warning_writer warnings = {
      [](void* context, const tagloom::warning& found) {
        static_cast<std::vector<tagloom::warning>*>(context)->push_back(found);
      },
      &result.warnings};
  tagloom::conversion_stream stream = tagloom::start_conversion(chosen, writer, warnings);
  for (std::size_t at = 0; at < html.size(); at += chunk) {
    tagloom::convert_chunk(stream, html.substr(at, chunk));
  }
  result.finished = tagloom::finish_conversion(stream);
  return result;
}

// Documents that reach every rule that looks ahead: marks, references, comments, style, the
// raw regions, line ends folded across chunks and a mark left without its end.
std::vector<std::string> documents() {
  std::vector<std::string> all = {
      "<h1>A &amp; B</h1>\r\n\r\n<p>x&lt y &#65; &#x42; &copy; <b>b</b>\n\n",
      "<!-- a <b> comment --> <!DOCTYPE html> <?pi x?> text <style>p {}</style> after",
      "<script>if (a < b) x();</script><xmp>\n<b>raw</b></xmp><listing>l</listing>",
      "<pre>\n  a\tb\n\n c</pre><ul><li>[x]<dl><dt>a]b<dd>c</dl></ul></ol>",
      "<!-- never ended <b>bold</b> &amp; more",
      "<style>never ended <i>it</i>",
      "text <b",
      "a<plaintext>\n<b>rest &amp; all",
  };
  for (const auto& entry : std::filesystem::directory_iterator(TAGLOOM_CASES_DIR)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    all.push_back(content.str());  // a whole case file is a document with many marks
  }
  return all;
}

TEST(StreamingConversion, AnyChunkingGivesTheWholeConversion) {
  ASSERT_GT(documents().size(), 12u) << "the case files were not found";
  for (const bool every_character : {false, true}) {
    tagloom::settings chosen;
    chosen.every_character = every_character;
    for (const std::string& html : documents()) {
      const tagloom::conversion whole = tagloom::convert(html, chosen);
      ASSERT_TRUE(whole.complete);
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                                      std::size_t{7}, std::size_t{64}, std::size_t{1000}}) {
        const streamed parts = convert_in_chunks(html, chosen, chunk);
        EXPECT_TRUE(parts.finished);
        EXPECT_TRUE(parts.latex == whole.latex)
            << "chunks of " << chunk << " bytes, -u " << every_character << ", document "
            << html.substr(0, 60);
        ASSERT_EQ(parts.warnings.size(), whole.warnings.size()) << html.substr(0, 60);
        for (std::size_t i = 0; i < parts.warnings.size(); ++i) {
          EXPECT_EQ(parts.warnings[i].text, whole.warnings[i].text);
          EXPECT_EQ(parts.warnings[i].offset, whole.warnings[i].offset);
        }
      }
    }
  }
}

// A document large enough that its scanner runs on a thread of its own: the LaTeX and the
// warnings, the walk's and the scanner's in the order they arose, are those of any chunking.
TEST(StreamingConversion, ALargeDocumentGivesTheSameConversionInAnyChunks) {
  const std::string piece =
      "</ul><h1>A &amp; B</h1>\r\n\r\n<p>x&lt y &#65; <b>b</b> <!-- c <i> --> <?pi?>\n"
      "<pre>\n  a\tb\n\n</pre><style>p {}</style><xmp><b>raw</b></xmp><ul><li>[x]<dl><dt>a]b"
      "<dd>c</dl></ul><a href=\"u\">l</a>\n";
  std::string large;
  while (large.size() < 2 * (std::size_t{1} << 20)) large += piece;
  large += "<b";
  const tagloom::conversion whole = tagloom::convert(large, {});
  ASSERT_TRUE(whole.complete);
  ASSERT_GT(whole.warnings.size(), 2u);
  for (std::size_t i = 1; i < whole.warnings.size(); ++i) {
    EXPECT_LE(whole.warnings[i - 1].offset, whole.warnings[i].offset) << i;
  }
  EXPECT_EQ(whole.warnings.back().text, "error parsing mark, bailing out");
  for (const std::size_t chunk : {std::size_t{4096}, std::size_t{1} << 17, std::size_t{1} << 20}) {
    const streamed parts = convert_in_chunks(large, {}, chunk);
    EXPECT_TRUE(parts.finished);
    EXPECT_TRUE(parts.latex == whole.latex) << "chunks of " << chunk;
    ASSERT_EQ(parts.warnings.size(), whole.warnings.size()) << "chunks of " << chunk;
    for (std::size_t i = 0; i < parts.warnings.size(); ++i) {
      EXPECT_EQ(parts.warnings[i].text, whole.warnings[i].text);
      EXPECT_EQ(parts.warnings[i].offset, whole.warnings[i].offset);
    }
  }
}

TEST(StreamingConversion, AWriterThatFailsIsReported) {
  const tagloom::output_writer failing = {[](void*, std::string_view) { return false; }, nullptr};
  tagloom::conversion_stream stream = tagloom::start_conversion({}, failing);
  tagloom::convert_chunk(stream, "<p>text");
  EXPECT_FALSE(tagloom::finish_conversion(stream));
}

TEST(StreamingConversion, WarningsTellWhereTheyArose) {
  const tagloom::conversion result = tagloom::convert("ab</ul>\r\n\r\ncd</ol>e <b", {});
  ASSERT_EQ(result.warnings.size(), 3u);
  EXPECT_EQ(result.warnings[0].text, "document: end mark of ul closes no list; ignored");
  EXPECT_EQ(result.warnings[0].offset, 2u);
  EXPECT_EQ(result.warnings[1].offset, 11u);  // after the line ends were folded to one
  EXPECT_EQ(result.warnings[2].text, "error parsing mark, bailing out");
  EXPECT_EQ(result.warnings[2].offset, 18u);
}

}  // namespace

namespace {

std::size_t longest_line(const std::string& text) {
  std::size_t longest = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    longest = std::max(longest, end - start);
  }
  return std::max(longest, text.size() - start);
}

TEST(LineLimit, HoldsWhereVerbatimTextEndsAtIt) {
  const std::string documents[] = {
      // The listing's own end fills the line, and text follows it.
      "<listing>" + std::string(4066, 'a') + "</listing>b",
      // An end of verbatim in the text, shown and reopened, at the limit.
      "<listing>" + std::string(4060, 'a') + "\\end{verbatim}xyz</listing>",
  };
  for (const std::string& html : documents) {
    const tagloom::conversion result = tagloom::convert(html, {});
    ASSERT_TRUE(result.complete);
    EXPECT_LE(longest_line(result.latex), 4096u);
    EXPECT_TRUE(result.latex.ends_with("\\end{document}\n\n"));
  }
}

TEST(LineLimit, HoldsWhereTheFooterJoinsALongLastLine) {
  tagloom::settings chosen;
  const std::string footer(100, 'x');
  chosen.footer = footer;
  std::string words;  // a long last line, of words that take no breaks
  while (words.size() < 4000) words += "word ";
  const tagloom::conversion result = tagloom::convert(words, chosen);
  EXPECT_LE(longest_line(result.latex), 4096u);
  EXPECT_NE(result.latex.find("%\n" + footer + "\\end{document}"), std::string::npos);
}

TEST(DeepLists, AListCountedPastTheKeptOnesEndsWhatItHoldsOpen) {
  std::string html;
  for (int i = 0; i < 72; ++i) html += "<dl>";
  html += "<h1>a</dl>b</h1>";
  const std::string latex = tagloom::convert(html, {}).latex;
  EXPECT_NE(latex.find("\\section*{a}\\par b"), std::string::npos) << latex.substr(0, 2000);
}

}  // namespace
