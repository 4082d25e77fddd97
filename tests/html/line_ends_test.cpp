/*
 * Checks that fold_line_ends shortens each run of line ends in place to its first one and returns
 * the new length. Each row is folded whole, then as two blocks cut at every position, with
 * `previous` carrying the run from one call to the next.
 */
#include "html/line_ends.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tagloom::html {
namespace {

// A "\r\n" pair counts as one line end, but in "\r\r\n" the first is a lone "\r", so only that
// stays.
TEST(FoldLineEnds, EveryRunOfLineEndsBecomesOne) {
  const struct {
    std::string input;
    std::string expected;
  } rows[] = {
      {"a\n\n\nb", "a\nb"},
      {"a\r\r\nb", "a\rb"},
      {"a\r\nb", "a\r\nb"},
      {"a\r\n\r\nb", "a\r\nb"},
      {"a\r\n\r\n\r\n\nb", "a\r\nb"},
      {"a\n\r\n\rb", "a\nb"},
      {"a\r\n\n\rb", "a\r\nb"},
      {"\r\n", "\r\n"},
      {"\r", "\r"},
      {"\n\n", "\n"},
      {"", ""},
      {"a\n \nb", "a\n \nb"},
      // Long enough for the sixteen-byte search, with repeats across its boundaries.
      {"0123456789abcde\n\nfghijklmnopqrstuv\r\r\rwxyz0123456789ABCDEFG\n\n",
       "0123456789abcde\nfghijklmnopqrstuv\rwxyz0123456789ABCDEFG\n"},
      {std::string(40, '\n') + std::string(40, 'x') + std::string(40, '\r'),
       "\n" + std::string(40, 'x') + "\r"},
  };
  for (const auto& row : rows) {
    std::string s = row.input;
    // -1 means that no byte came before.
    int previous = -1;
    s.resize(fold_line_ends(s.data(), s.size(), previous));
    EXPECT_EQ(s, row.expected);
  }
  // A run goes on across blocks, split anywhere: every split of each row folds alike.
  for (const auto& row : rows) {
    for (std::size_t split = 0; split <= row.input.size(); ++split) {
      std::string first = row.input.substr(0, split), second = row.input.substr(split);
      // Cut inside "\r\n", the second block starts with "\n", which must be kept as the pair's
      // other half.
      int previous = -1;
      first.resize(fold_line_ends(first.data(), first.size(), previous));
      second.resize(fold_line_ends(second.data(), second.size(), previous));
      EXPECT_EQ(first + second, row.expected) << "split at " << split;
    }
  }
}

}  // namespace
}  // namespace tagloom::html
