#include "html/mark_list.hpp"

#include <algorithm>

namespace tagloom::html {

const std::array<std::string_view, M_KIND_COUNT> mark_names = {
    "",    "",          "title",   "h1",      "h2",      "h3",     "h4",         "h5",    "h6",
    "a",   "p",         "address", "xmp",     "ul",      "li",     "dl",         "dt",    "dd",
    "pre", "plaintext", "listing", "isindex", "menu",    "dir",    "img",        "ol",    "em",
    "tt",  "b",         "i",       "u",       "strong",  "code",   "samp",       "kbd",   "var",
    "dfn", "cite",      "",        "br",      "div",     "center", "blockquote", "table", "tr",
    "td",  "th",        "hr",      "form",    "caption", "style",  "script",
};

const std::array<unsigned char, 256> fold_case = [] {
  std::array<unsigned char, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    table[byte] =
        static_cast<unsigned char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
  }
  return table;
}();

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_case[static_cast<unsigned char>(a[i])] !=
        fold_case[static_cast<unsigned char>(b[i])]) {
      return false;
    }
  }
  return true;
}

namespace {

// For each folded first byte and length, the kinds whose names start with it and have that
// length, so that a lookup compares against one or two names instead of all of them.
constexpr std::size_t longest_name = 15;
struct kinds_by_first_byte {
  std::array<std::array<std::array<std::int8_t, 12>, longest_name + 1>, 26> kinds{};
  std::array<std::array<std::uint8_t, longest_name + 1>, 26> count{};
};

const kinds_by_first_byte first_byte_index = [] {
  kinds_by_first_byte index;
  for (int kind = M_TITLE; kind < M_KIND_COUNT; ++kind) {
    const std::string_view name = mark_names[kind];
    if (name.empty() || name.size() > longest_name) continue;
    const int letter = name[0] - 'a';
    std::uint8_t& count = index.count[letter][name.size()];
    index.kinds[letter][name.size()][count++] = static_cast<std::int8_t>(kind);
  }
  return index;
}();

}  // namespace

int mark_kind(std::string_view name) {
  const auto word_end = std::find_if(name.begin(), name.end(), ends_mark_name);
  std::string_view word(name.data(), static_cast<std::size_t>(word_end - name.begin()));
  // A mark written to end itself ("<br/>") has the name before the "/".
  if (word.size() > 1 && word.back() == '/') word.remove_suffix(1);
  if (word.empty()) return M_UNKNOWN;
  const int letter = fold_case[static_cast<unsigned char>(word[0])] - 'a';
  if (letter < 0 || letter >= 26 || word.size() > longest_name) return M_UNKNOWN;
  for (int i = 0; i < first_byte_index.count[letter][word.size()]; ++i) {
    const int kind = first_byte_index.kinds[letter][word.size()][i];
    if (same_word(word, mark_names[kind])) return kind;
  }
  return M_UNKNOWN;
}

std::size_t add_mark(mark_list& list, int type, bool is_end, std::size_t string_start,
                     std::size_t string_end, bool blanks_as_they_stand) {
  if (type == M_NONE) {
    if (string_end == string_start) return string_start;
    const std::string_view run(list.strings.data() + string_start, string_end - string_start);
    if (!blanks_as_they_stand && std::all_of(run.begin(), run.end(), is_blank)) {
      list.strings[string_start] = ' ';
      string_end = string_start + 1;
    }
  }
  const std::size_t size = string_end - string_start;
  mark_up node;
  node.type = static_cast<std::int16_t>(type);
  node.is_end = is_end ? 1 : 0;
  node.size_high = static_cast<std::uint8_t>(size >> 32);
  node.size_low = static_cast<std::uint32_t>(size);
  list.nodes.push_back(node);
  return string_end;
}

void free_marks(mark_list& list) {
  std::vector<mark_up>().swap(list.nodes);
  std::string().swap(list.strings);
}

std::string dump_kind(int type) {
  static constexpr std::array<std::string_view, 25> kind_names = {
      "",
      "M_NONE",
      "M_TITLE",
      "M_HEADER_1",
      "M_HEADER_2",
      "M_HEADER_3",
      "M_HEADER_4",
      "M_HEADER_5",
      "M_HEADER_6",
      "M_ANCHOR",
      "M_PARAGRAPH",
      "M_ADDRESS",
      "M_PLAIN_TEXT",
      "M_UNUM_LIST",
      "M_LIST_ITEM",
      "M_DESC_LIST",
      "M_DESC_TITLE",
      "M_DESC_TEXT",
      "",
      "",
      "M_LISTING_TEXT",
      "M_INDEX",
      "M_MENU",
      "M_DIRECTORY",
      "M_IMAGE",
  };
  // The listing names kinds 1 to 17 and 20 to 24 and numbers all others.
  if ((type >= 1 && type <= 17) || (type >= 20 && type <= 24)) return std::string(kind_names[type]);
  return "UNKNOWN " + std::to_string(type);
}

std::string dump_marks(const mark_list& list) {
  std::string out;
  for_each_mark(list, [&](const mark_up& node, std::string_view string) {
    out += dump_kind(node.type);
    out += node.is_end ? " END" : " START";
    if (node.type == M_NONE) {
      out += "\n{\n\t";
      out += string;
      out += "}\n";
    } else {
      out += '\n';
    }
  });
  return out;
}

}  // namespace tagloom::html
