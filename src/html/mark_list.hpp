// The mark list: a parsed document as a flat sequence of text runs and marks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tagloom::html {

// Mark kinds. A mark's kind is the index of its name in `mark_names`; the numbers are fixed.
enum mark_type : std::int16_t {
  M_NONE = 1,  // a text run
  M_TITLE,
  M_HEADER_1,
  M_HEADER_2,
  M_HEADER_3,
  M_HEADER_4,
  M_HEADER_5,
  M_HEADER_6,
  M_ANCHOR,
  M_PARAGRAPH,
  M_ADDRESS,
  M_PLAIN_TEXT,
  M_UNUM_LIST,
  M_LIST_ITEM,
  M_DESC_LIST,
  M_DESC_TITLE,
  M_DESC_TEXT,
  M_PREFORMAT,
  M_PLAIN_REST,
  M_LISTING_TEXT,
  M_INDEX,
  M_MENU,
  M_DIRECTORY,
  M_IMAGE,
  M_NUM_LIST,
  M_EMPHASIS,
  M_TELETYPE,
  M_BOLD,
  M_ITALIC,
  M_UNDERLINE,
  M_STRONG,
  M_CODE,
  M_SAMPLE,
  M_KEYBOARD,
  M_VARIABLE,
  M_DEFINITION,
  M_CITATION,
  M_UNKNOWN,  // every name not in the table
  // Marks of later HTML that separate blocks or words, and the two whose content is no text.
  M_BREAK,        // br
  M_DIVISION,     // div
  M_CENTER,       // center
  M_QUOTE,        // blockquote
  M_TABLE,        // table
  M_TABLE_ROW,    // tr
  M_TABLE_CELL,   // td
  M_HEADER_CELL,  // th
  M_RULE,         // hr
  M_FORM,         // form
  M_CAPTION,      // caption
  M_STYLE_SHEET,  // style
  M_SCRIPT,       // script
  M_KIND_COUNT,
};

// Entries 0, 1 and 38 (M_UNKNOWN) are empty and never matched; the others are the names
// understood.
extern const std::array<std::string_view, M_KIND_COUNT> mark_names;

// Maps "A" to "Z" onto "a" to "z" and every other byte onto itself.
extern const std::array<unsigned char, 256> fold_case;

// One node. Its string (the start mark's text for a start mark, the run for a text run, the end
// mark's text with its "/" for an end mark) lies in the list's `strings`, right after the strings
// of the nodes before it; only its size is kept here, so a node takes eight bytes.
struct mark_up {
  std::int16_t type = M_NONE;
  std::uint8_t is_end = 0;     // 1 for an end mark
  std::uint8_t size_high = 0;  // bits 32 to 39 of the string's size
  std::uint32_t size_low = 0;  // bits 0 to 31
};

inline std::size_t string_size(const mark_up& node) {
  return (std::size_t{node.size_high} << 32) | node.size_low;
}

// A document's nodes in document order. The list owns every string in it: all of them are copies
// out of the document, held back to back in `strings`.
struct mark_list {
  std::vector<mark_up> nodes;
  std::string strings;
};

// Visits every node with its string, in document order.
template <typename Visit>
void for_each_mark(const mark_list& list, Visit&& visit) {
  const char* at = list.strings.data();
  for (const mark_up& node : list.nodes) {
    const std::size_t size = string_size(node);
    visit(node, std::string_view(at, size));
    at += size;
  }
}

// "A" to "Z" and "a" to "z"; bytes from 128 up are never letters.
inline bool is_ascii_letter(char byte) {
  const unsigned char lower = static_cast<unsigned char>(byte) | 0x20;
  return lower >= 'a' && lower <= 'z';
}

// The white space of blank text runs and of squeezing: space, tab and line feed only.
inline bool is_blank(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n';
}

// The bytes that end a mark's name: space, tab, line feed, vertical tab, form feed and carriage
// return. A zero byte is part of the name.
inline bool ends_mark_name(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
         byte == '\r';
}

// The first `byte` in data[0, size), or size when there is none. The searches of the scanner and
// the decoder are mostly short (the next "<" of a text run, the next "&"): sixteen bytes at a
// time inline where SSE2 is there, with no call to make, and the library's search for the rest.
inline std::size_t find_first(const char* data, std::size_t size, char byte) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i wanted = _mm_set1_epi8(byte);
  const auto hits_at = [&](std::size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    return static_cast<std::uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, wanted))));
  };
  if (size >= 64) {  // the first sixty-four bytes with one test
    const std::uint64_t hits =
        hits_at(0) | hits_at(16) << 16 | hits_at(32) << 32 | hits_at(48) << 48;
    if (hits) return static_cast<std::size_t>(__builtin_ctzll(hits));
    i = 64;
  } else {
    for (; i + 16 <= size; i += 16) {
      if (const unsigned hits = static_cast<unsigned>(hits_at(i))) {
        return i + static_cast<std::size_t>(__builtin_ctz(hits));
      }
    }
  }
  if (i + 16 <= size) {
    const void* hit = std::memchr(data + i, byte, size - i);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : size;
  }
#endif
  for (; i < size; ++i) {
    if (data[i] == byte) return i;
  }
  return size;
}

// The first `first` or `second` in data[0, size), or size when there is none: sixteen bytes at a
// time where SSE2 is there.
inline std::size_t find_either(const char* data, std::size_t size, char first, char second) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i a = _mm_set1_epi8(first);
  const __m128i b = _mm_set1_epi8(second);
  const auto hits_at = [&](std::size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    return static_cast<std::uint64_t>(static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b)))));
  };
  // Sixty-four bytes at a time, one test for all of them: the next mark is mostly that near.
  for (; i + 64 <= size; i += 64) {
    const std::uint64_t hits =
        hits_at(i) | hits_at(i + 16) << 16 | hits_at(i + 32) << 32 | hits_at(i + 48) << 48;
    if (hits) return i + static_cast<std::size_t>(__builtin_ctzll(hits));
  }
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b));
    if (const int mask = _mm_movemask_epi8(hit)) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  for (; i < size; ++i) {
    if (data[i] == first || data[i] == second) return i;
  }
  return size;
}

// Equality through `fold_case`: same length and every byte pair equal after folding.
bool same_word(std::string_view a, std::string_view b);

// The kind of a mark's text: its first word (up to the first space, tab, line feed, vertical tab,
// form feed or carriage return) looked up in `mark_names`, ignoring case; a "/" that ends the
// word, as in "<br/>", is not part of it. A zero byte is part of the word. Not found: M_UNKNOWN.
int mark_kind(std::string_view name);

// The kind of a mark's first word alone (`mark_kind` of a text that holds no more).
int word_kind(std::string_view word);

// A mark name read as it stands (`read_name`): its kind, where it ends, and the first ">" among
// the bytes read, when there is one.
struct name_read {
  int kind = M_UNKNOWN;
  std::size_t end = 0;
  std::size_t gt = static_cast<std::size_t>(-1);
};

// Reads the mark name at the start of data[0, size) as it stands: its first word, up to a byte
// that ends a mark name, a ">" or an "&" (`end` is where that byte is, or `size`). A word that
// stops at an "&" may hold a reference: its kind is the caller's to find.
name_read read_name(const char* data, std::size_t size);

// Appends a node whose string is list.strings[string_start, string_end), just behind the strings
// of the nodes before it. An empty text run is dropped. A text run made only of spaces, tabs and
// line feeds is kept as the single byte " ", so that the words on either side stay apart, unless
// `blanks_as_they_stand` (inside pre and in raw text), where it is kept as it is. Returns the end
// of the string the node keeps (`string_start` when no node was added): the next node's string
// starts there.
std::size_t add_mark(mark_list& list, int type, bool is_end, std::size_t string_start,
                     std::size_t string_end, bool blanks_as_they_stand);

// Releases every node and string; the list is empty afterwards.
void free_marks(mark_list& list);

// The kind's name as the diagnostic listing prints it ("M_DESC_TITLE", or "UNKNOWN 18").
std::string dump_kind(int type);

// A diagnostic listing of the list, one entry per node (not used by a conversion).
std::string dump_marks(const mark_list& list);

}  // namespace tagloom::html
