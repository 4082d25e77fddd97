#include "html/mark_list.hpp"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The names as a hash table: a word is folded into a key of fixed size and found with one or two
// comparisons, whatever its length and letters.
constexpr std::size_t longest_name = 10;  // "blockquote"
constexpr std::size_t name_slots = 128;   // a power of two, more than twice the names

// The folded word, eight bytes to a number (zero past its end), and its size.
struct name_key {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::size_t size = 0;
};

// `word` holds 1 to longest_name bytes.
name_key key_of(std::string_view word) {
  name_key key;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const std::uint64_t folded = fold_case[static_cast<unsigned char>(word[i])];
    (i < 8 ? key.low : key.high) |= folded << (8 * (i % 8));
  }
  key.size = word.size();
  return key;
}

std::size_t slot_of(const name_key& key) {
  // A multiplier under which no two names share a slot.
  const std::uint64_t mixed = (key.low ^ (key.high << 3) ^ key.size) * 0x72F2114C29C57375u;
  return static_cast<std::size_t>(mixed >> 57) & (name_slots - 1);
}

bool same_key(const name_key& a, const name_key& b) {
  return a.low == b.low && a.high == b.high && a.size == b.size;
}

struct name_table {
  std::array<name_key, name_slots> keys{};
  std::array<std::int8_t, name_slots> kinds{};  // 0 marks an empty slot
};

// Each name in its own slot: no two share one (the multiplier sees to that), so a word is found in
// its slot or is no name, with one comparison and no loop.
const name_table names_by_key = [] {
  name_table table;
  for (int kind = M_TITLE; kind < M_KIND_COUNT; ++kind) {
    const std::string_view name = mark_names[kind];
    if (name.empty()) continue;
    const name_key key = key_of(name);
    const std::size_t slot = slot_of(key);
    table.keys[slot] = key;
    table.kinds[slot] = static_cast<std::int8_t>(kind);
  }
  return table;
}();

int kind_of_key(const name_key& key) {
  const std::size_t slot = slot_of(key);
  return same_key(names_by_key.keys[slot], key) ? names_by_key.kinds[slot] : int{M_UNKNOWN};
}

}  // namespace

int word_kind(std::string_view word) {
  // A mark written to end itself ("<br/>") has the name before the "/".
  if (word.size() > 1 && word.back() == '/') word.remove_suffix(1);
  if (word.empty() || word.size() > longest_name) return M_UNKNOWN;
  return kind_of_key(key_of(word));
}

#ifdef __SSE2__
namespace {

// `word_kind` of the first `size` bytes of the sixteen in `x` (loaded from `data`): the key is
// folded and cut from the block at once, with no loop over the word's bytes.
int word_kind_in_block(__m128i x, const char* data, std::size_t size) {
  if (size > 1 && data[size - 1] == '/') --size;
  if (size == 0 || size > longest_name) return M_UNKNOWN;
  const __m128i upper =
      _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(-128 - 'A'))),
                     _mm_set1_epi8(static_cast<char>(-128 + 26)));
  const __m128i folded = _mm_add_epi8(x, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
  const __m128i positions = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i inside = _mm_cmplt_epi8(positions, _mm_set1_epi8(static_cast<char>(size)));
  const __m128i word = _mm_and_si128(folded, inside);
  name_key key;
  key.low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(word));
  key.high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(word, word)));
  key.size = size;
  return kind_of_key(key);
}

}  // namespace
#endif

name_read read_name(const char* data, std::size_t size) {
  name_read read;
#ifdef __SSE2__
  if (size >= 16) {
    // The word's end among sixteen bytes at once: a space, "&", ">", or tab to carriage return.
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i control = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - '\t')));
    __m128i stop = _mm_cmplt_epi8(control, _mm_set1_epi8(static_cast<char>(-128 + 5)));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8(' ')));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_set1_epi8('&')));
    const unsigned gts =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('>'))));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop)) | gts;
    if (gts != 0) read.gt = static_cast<std::size_t>(__builtin_ctz(gts));
    if (mask != 0) {
      read.end = static_cast<std::size_t>(__builtin_ctz(mask));
      read.kind = word_kind_in_block(x, data, read.end);
      return read;
    }
  }
#endif
  read.end = 0;
  while (read.end < size && !ends_mark_name(data[read.end]) && data[read.end] != '&' &&
         data[read.end] != '>') {
    ++read.end;
  }
  read.kind = word_kind(std::string_view(data, read.end));
  return read;
}

int mark_kind(std::string_view name) {
  std::size_t end = 0;
  while (end < name.size() && !ends_mark_name(name[end])) ++end;
  return word_kind(name.substr(0, end));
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
