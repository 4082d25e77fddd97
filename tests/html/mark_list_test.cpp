#include "html/mark_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tagloom::html {
namespace {

TEST(SameWord, IsCaseInsensitiveEqualityNotPrefix) {
  EXPECT_TRUE(same_word("Strong", "STRONG"));
  EXPECT_TRUE(same_word("", ""));
  EXPECT_FALSE(same_word("str", "strong"));
  EXPECT_FALSE(same_word("strong", "str"));
  EXPECT_FALSE(same_word("\xC4", "\xE4"));  // bytes from 128 up are never letters
  EXPECT_FALSE(same_word(std::string_view("b\0", 2), "b"));
}

TEST(MarkKind, LooksUpTheFirstWord) {
  struct row {
    std::string_view name;
    int kind;
  };
  const row rows[] = {
      {"H1", M_HEADER_1},
      {"h1 align=center", M_HEADER_1},
      {"h1\tx", M_HEADER_1},
      {"h1\vx", M_HEADER_1},
      {"h1\rx", M_HEADER_1},
      {"h1x", M_UNKNOWN},
      {"", M_UNKNOWN},
      {"/p", M_UNKNOWN},
      {std::string_view("b\0", 2), M_UNKNOWN},
      {"title", M_TITLE},
      {"PlainText", M_PLAIN_REST},
      {"cite", M_CITATION},
      {"dir", M_DIRECTORY},
  };
  for (const row& r : rows) {
    EXPECT_EQ(mark_kind(r.name), r.kind) << r.name;
  }
  for (int kind = M_TITLE; kind < M_KIND_COUNT; ++kind) {
    if (kind == M_UNKNOWN) continue;
    EXPECT_EQ(mark_kind(mark_names[kind]), kind) << mark_names[kind];
  }
  EXPECT_EQ(mark_kind("BlockQuote cite=x"), M_QUOTE);
  EXPECT_EQ(mark_kind("br/"), M_BREAK);  // a mark that ends itself
  EXPECT_EQ(mark_kind("hr/ "), M_RULE);
  EXPECT_EQ(mark_kind("/"), M_UNKNOWN);
}

// A name read as it stands finds what the whole mark's text finds, whatever its bytes, its
// length and the bytes after it: short buffers and those that a block of sixteen bytes reads.
TEST(MarkKind, NamesReadAsTheyStandFindTheSameKind) {
  std::vector<std::string> names;
  for (int kind = M_TITLE; kind < M_KIND_COUNT; ++kind) {
    std::string name(mark_names[kind]);
    names.push_back(name);
    for (char& c : name) c = static_cast<char>(c ^ 0x20);  // upper case, and digits moved
    names.push_back(name);
    names.push_back(std::string(mark_names[kind]) + "/");
  }
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    for (const std::string around : {"b", "h", "blockquot", "plaintex"}) {
      names.push_back(around + c);
      names.push_back(c + around.substr(1));
    }
  }
  for (const std::string& name : names) {
    for (const std::string after : {">", " x>", "&#114;>", "/>"}) {
      for (const std::size_t padding : {0, 16}) {
        const std::string text = name + after + std::string(padding, 'x');
        const name_read read = read_name(text.data(), text.size());
        const std::size_t mark_end = text.find('>');
        const std::size_t word_end = text.find_first_of(std::string_view(" \t\n\v\f\r&>"));
        ASSERT_EQ(read.end, word_end) << text;
        if (read.gt != static_cast<std::size_t>(-1)) {
          EXPECT_EQ(read.gt, mark_end) << text;
        }
        if (text[read.end] == '&') continue;  // the caller decodes those
        EXPECT_EQ(read.kind, mark_kind(text.substr(0, mark_end))) << text;
      }
    }
  }
}

// The searches go sixty-four, then sixteen bytes at a time, then byte by byte: each finds the
// first byte wanted wherever it stands in texts of every length around those steps, and the
// text's end when there is none.
TEST(Searches, FindTheFirstByteAtEveryPlace) {
  for (std::size_t size = 0; size <= 200; ++size) {
    const std::string none(size, 'x');
    ASSERT_EQ(find_first(none.data(), size, '<'), size);
    ASSERT_EQ(find_either(none.data(), size, '<', '&'), size);
    for (std::size_t at = 0; at < size; ++at) {
      for (const char wanted : {'<', '&'}) {
        std::string text = none;
        text[at] = wanted;
        if (at + 1 < size) text[size - 1] = '<';  // a later one must not win
        ASSERT_EQ(find_either(text.data(), size, '<', '&'), at) << size << " " << at;
        const std::size_t first_lt = text.find('<');
        ASSERT_EQ(find_first(text.data(), size, '<'),
                  first_lt == std::string::npos ? size : first_lt)
            << size << " " << at;
      }
    }
  }
}

mark_list list_of_runs(std::initializer_list<std::string_view> runs, bool in_pre) {
  mark_list list;
  for (std::string_view run : runs) {
    const std::size_t start = list.strings.size();
    list.strings += run;
    list.strings.resize(add_mark(list, M_NONE, false, start, list.strings.size(), in_pre));
  }
  return list;
}

// Every blank run is one space, a line feed alone too; an empty run is no node.
TEST(AddMark, BlankRunsBecomeOneSpace) {
  const mark_list list = list_of_runs({"a", "\n", "", " \n\t ", "\r", "\t", "b"}, false);
  EXPECT_EQ(dump_marks(list),
            "M_NONE START\n{\n\ta}\nM_NONE START\n{\n\t }\nM_NONE START\n{\n\t }\n"
            "M_NONE START\n{\n\t\r}\nM_NONE START\n{\n\t }\nM_NONE START\n{\n\tb}\n");
  EXPECT_EQ(list.strings, "a  \r b");
}

TEST(AddMark, BlankRunsAsTheyStand) {
  const mark_list list = list_of_runs({"\n", "", "  ", " \n\t"}, true);
  EXPECT_EQ(dump_marks(list),
            "M_NONE START\n{\n\t\n}\nM_NONE START\n{\n\t  }\nM_NONE START\n{\n\t \n\t}\n");
}

TEST(DumpKind, NamesAndNumbers) {
  EXPECT_EQ(dump_kind(M_DESC_TITLE), "M_DESC_TITLE");
  EXPECT_EQ(dump_kind(M_IMAGE), "M_IMAGE");
  EXPECT_EQ(dump_kind(0), "UNKNOWN 0");
  EXPECT_EQ(dump_kind(M_PREFORMAT), "UNKNOWN 18");
  EXPECT_EQ(dump_kind(M_PLAIN_REST), "UNKNOWN 19");
  EXPECT_EQ(dump_kind(M_NUM_LIST), "UNKNOWN 25");
}

TEST(DumpMarks, TextRunsAndMarks) {
  mark_list list;
  list.strings = "x/pre";
  EXPECT_EQ(add_mark(list, M_NONE, false, 0, 1, false), 1u);
  EXPECT_EQ(add_mark(list, M_PREFORMAT, true, 1, 5, false), 5u);
  EXPECT_EQ(dump_marks(list), "M_NONE START\n{\n\tx}\nUNKNOWN 18 END\n");
}

TEST(FreeMarks, ReleasesAMillionNodes) {
  mark_list list;
  for (int i = 0; i < 1'000'000; ++i) {
    const std::size_t start = list.strings.size();
    list.strings += "b";
    add_mark(list, M_BOLD, false, start, start + 1, false);
  }
  free_marks(list);
  EXPECT_TRUE(list.nodes.empty());
  EXPECT_TRUE(list.strings.empty());
}

}  // namespace
}  // namespace tagloom::html
