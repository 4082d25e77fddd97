#include "latex/text_escape.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tagloom::latex {

namespace {

// What each byte is written as; empty for a byte written unchanged. "~" takes "{}" so that it is
// not read as an accent on the next character.
const std::array<std::string_view, 256> escapes = [] {
  std::array<std::string_view, 256> table{};
  table['#'] = "\\#";
  table['$'] = "\\$";
  table['%'] = "\\%";
  table['&'] = "\\&";
  table['_'] = "\\_";
  table['{'] = "\\{";
  table['}'] = "\\}";
  table['~'] = "\\~{}";
  table['<'] = "$<$";
  table['>'] = "$>$";
  table['\\'] = "$\\backslash$";
  table['^'] = "\\^{}";
  table['|'] = "$|$";  // the text fonts hold an em dash in the place of "|"
  return table;
}();

// The same bytes in preformatted text, which is set in typewriter: there the font's own glyph,
// as wide as every other, keeps the columns.
const std::array<std::string_view, 256> typewriter_escapes = [] {
  std::array<std::string_view, 256> table{};
  table['#'] = "\\char`\\#";
  table['$'] = "\\char`\\$";
  table['%'] = "\\char`\\%";
  table['&'] = "\\char`\\&";
  table['_'] = "\\char`\\_";
  table['{'] = "\\char`\\{";
  table['}'] = "\\char`\\}";
  table['~'] = "\\char`\\~";
  table['<'] = "\\char`\\<";
  table['>'] = "\\char`\\>";
  table['\\'] = "\\char`\\\\";
  table['^'] = "\\char`\\^";
  table['|'] = "\\char`\\|";
  return table;
}();

// Bytes that write nothing in text: LaTeX reads a form feed as \par, which ends the paragraph
// (and stops LaTeX inside a heading), and refuses DEL.
bool is_dropped_in_text(unsigned char byte) {
  return byte == 0x0C || byte == 0x7F;
}

using byte_set = std::array<bool, 256>;

const byte_set stops_run = [] {
  byte_set table{};
  for (int byte = 0; byte < 256; ++byte) {
    table[byte] = !escapes[byte].empty() || is_dropped_in_text(static_cast<unsigned char>(byte));
  }
  table['\n'] = true;
  table['\r'] = true;
  return table;
}();

// In a description label a "]" would end the label: it is braced there.
const byte_set stops_run_in_label = [] {
  byte_set table = stops_run;
  table[']'] = true;
  return table;
}();

#ifdef __SSE2__
// The bytes of bytes[0, 16) that may stop a run, one bit each, in three tests: the bytes up to
// 0x0F (line ends and form feed among them); # $ % & (0x23 to 0x26); and the bytes whose low
// five bits are 0x1B to 0x1F, which hold < > (0x3C, 0x3E), backslash ] ^ _ (0x5C to 0x5F) and
// { | } ~ DEL (0x7B to 0x7F). The few others these let in (the other control bytes, ; = ? [ and
// some bytes from 128 up) are rare in text, and each is let go on by the table of stops.
inline unsigned run_stop_candidates(__m128i x) {
  __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x0F)), x);
  // A range by one comparison, after a shift of its start onto -128.
  const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(-128 - 0x23)));
  hit = _mm_or_si128(hit, _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 4))));
  const __m128i low_bits = _mm_and_si128(x, _mm_set1_epi8(0x1F));
  hit = _mm_or_si128(hit, _mm_cmpgt_epi8(low_bits, _mm_set1_epi8(0x1A)));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
inline unsigned run_stop_candidates(const unsigned char* bytes) {
  return run_stop_candidates(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}
#endif

// The length of the run at the start of bytes[0, size) that the writer copies as it stands: no
// escape and no line end. Sixteen bytes at a time where the processor has SSE2; the bytes that
// stop a run are the line ends (0x0A, 0x0D), form feed (0x0C) and DEL (0x7F), which write
// nothing, # $ % & (0x23 to 0x26), < > (0x3C, 0x3E), \\ ] ^ _ (0x5C to 0x5F) and { | } ~
// (0x7B to 0x7E); "]" only in a label.
std::size_t plain_run(const unsigned char* bytes, std::size_t size, const byte_set& stops) {
  std::size_t i = 0;
#ifdef __SSE2__
  // The first stop among the candidates of bytes[from, from + 16), those before `from + skip`
  // left out.
  const auto first_stop = [&](std::size_t from, unsigned skip) {
    for (unsigned mask = run_stop_candidates(bytes + from) >> skip; mask != 0; mask &= mask - 1) {
      const std::size_t at = from + skip + static_cast<std::size_t>(__builtin_ctz(mask));
      if (stops[bytes[at]]) return at;
    }
    return size;
  };
  if (size >= 16) {
    for (; i + 16 <= size; i += 16) {
      if (const std::size_t at = first_stop(i, 0); at != size) return at;
    }
    // The last bytes, in a block that ends with the run's end and overlaps those searched.
    if (i < size) return first_stop(size - 16, static_cast<unsigned>(i - (size - 16)));
    return size;
  }
#endif
  while (i < size && !stops[bytes[i]]) ++i;
  return i;
}

// A byte that sets nothing on a line: a blank, or NUL, which TeX ignores.
bool is_blank_byte(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\0';
}

// Running text up to its next stop, where its line ends may be copied with the bytes around
// them: a line feed right after a byte that shows (its line is no line of blanks, which would
// take a "%"), on a line that fits within line_limit. Returns the run's length; `lines` is set
// to the length of its lines so copied (0 when there are none). `column` is where the first line
// starts.
[[gnu::always_inline]] inline std::size_t running_run(const unsigned char* bytes, std::size_t size,
                                                      std::size_t column, std::size_t& lines) {
  lines = 0;
  std::size_t line_start = 0;
  // Whether the stop candidate at `at` is a line feed copied with the run.
  const auto copied_line_end = [&](std::size_t at) {
    if (bytes[at] != '\n' || at == 0 || is_blank_byte(static_cast<char>(bytes[at - 1])) ||
        bytes[at - 1] == '\n') {
      return false;
    }
    const std::size_t width = line_start == 0 ? column + at : at - line_start;
    if (width + 1 > line_limit) return false;
    line_start = lines = at + 1;
    return true;
  };
  std::size_t i = 0;
#ifdef __SSE2__
  // The candidates of bytes[from, from + 16), those before `from + skip` left out.
  const auto first_stop = [&](std::size_t from, unsigned skip) {
    unsigned mask = run_stop_candidates(bytes + from) >> skip;
    while (mask != 0) {
      const std::size_t at = from + skip + static_cast<std::size_t>(__builtin_ctz(mask));
      if (stops_run[bytes[at]] && !copied_line_end(at)) return at;
      mask &= mask - 1;
    }
    return size;
  };
  if (size >= 16) {
    for (; i + 16 <= size; i += 16) {
      if (const std::size_t at = first_stop(i, 0); at != size) return at;
    }
    // The last bytes, in a block that ends with the run's end and overlaps those searched.
    if (i < size) return first_stop(size - 16, static_cast<unsigned>(i - (size - 16)));
    return size;
  }
#endif
  for (; i < size; ++i) {
    if (stops_run[bytes[i]] && !copied_line_end(i)) return i;
  }
  return size;
}

struct character_latex {
  std::uint32_t code;
  std::string_view latex;
};
constexpr character_latex character_table[] = {
#include "latex/char_table.inc"
};

std::string_view latex_of(std::uint32_t code) {
  const auto* found = std::lower_bound(
      std::begin(character_table), std::end(character_table), code,
      [](const character_latex& entry, std::uint32_t key) { return entry.code < key; });
  return found != std::end(character_table) && found->code == code ? found->latex : "";
}

bool is_control(std::uint32_t code) {
  return (code < 0x20 && code != '\t' && code != '\n' && code != '\r') ||
         (code >= 0x7F && code < 0xA0);
}

// What each ASCII byte is written as in the every_character form; empty when unchanged. The
// escapes stay as they are; bytes that LaTeX's text fonts show as other characters ('"' and '|')
// take the character table's form; control bytes write nothing (marked by `drop`).
struct ascii_form {
  std::string_view text;
  bool drop = false;
};
const std::array<ascii_form, 128> ascii_forms = [] {
  std::array<ascii_form, 128> table{};
  for (std::uint32_t byte = 0; byte < 128; ++byte) {
    if (!escapes[byte].empty()) {
      table[byte].text = escapes[byte];
    } else if (is_control(byte)) {
      table[byte].drop = true;
    } else if (byte != ' ' && !(byte >= '0' && byte <= '9') &&
               !((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z')) {
      table[byte].text = latex_of(byte);
    }
  }
  return table;
}();

// The ASCII bytes that the every_character form writes as they stand; "]" too outside a label.
const byte_set unchanged = [] {
  byte_set table{};
  for (int byte = 0; byte < 0x80; ++byte) {
    table[byte] =
        byte != '\n' && byte != '\r' && ascii_forms[byte].text.empty() && !ascii_forms[byte].drop;
  }
  return table;
}();
const byte_set unchanged_in_label = [] {
  byte_set table = unchanged;
  table[']'] = false;
  return table;
}();

#ifdef __SSE2__
// The bytes of bytes[0, 16) that may stop a run of unchanged bytes (below), one bit each: those
// that may stop a run of the other form, control bytes, bytes from 128 up and '"'. They are
// every byte that does not stand in every place and form (stands_everywhere), and of those that
// do only ; = ? and [.
inline unsigned unchanged_run_candidates(__m128i x) {
  // Signed bytes: from 128 up they are below 0x20 too.
  const __m128i other =
      _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
  return run_stop_candidates(x) | static_cast<unsigned>(_mm_movemask_epi8(other));
}
inline unsigned unchanged_run_candidates(const unsigned char* bytes) {
  return unchanged_run_candidates(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// bytes[0, size) in the first lanes of a vector and zeros after, for a size below 16: read in
// at most two loads that overlap, so that nothing past the bytes is read.
inline __m128i load_short(const char* bytes, std::size_t size) {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  if (size >= 8) {
    std::uint64_t last;
    std::memcpy(&low, bytes, 8);
    std::memcpy(&last, bytes + size - 8, 8);
    if (size > 8) high = last >> (8 * (16 - size));
  } else if (size >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, bytes, 4);
    std::memcpy(&last, bytes + size - 4, 4);
    low = first | std::uint64_t{last} << (8 * (size - 4));
  } else if (size > 0) {
    const auto byte = [bytes](std::size_t at) {
      return std::uint64_t{static_cast<unsigned char>(bytes[at])} << (8 * at);
    };
    low = byte(0) | byte(size / 2) | byte(size - 1);
  }
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}
#endif

// The length of the run at the start of bytes[0, size) that the every_character form writes
// as it stands (`plain`: unchanged or unchanged_in_label), sixteen bytes at a time where the
// processor has SSE2.
std::size_t unchanged_run(const unsigned char* bytes, std::size_t size, const byte_set& plain) {
  std::size_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= size; i += 16) {
    for (unsigned candidates = unchanged_run_candidates(bytes + i); candidates != 0;
         candidates &= candidates - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(candidates));
      if (!plain[bytes[at]]) return at;
    }
  }
#endif
  while (i < size && plain[bytes[i]]) ++i;
  return i;
}

// The code point of the valid UTF-8 sequence at s[at], and its length; 0 when there is none
// (overlong forms, surrogates and values beyond U+10FFFF are not valid).
std::size_t utf8_sequence(std::string_view s, std::size_t at, std::uint32_t& code) {
  const unsigned char lead = static_cast<unsigned char>(s[at]);
  std::size_t length;
  std::uint32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(s[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Blanks, line ends and control bytes end a word.
bool ends_word(unsigned char byte) {
  return byte <= 0x20;
}

#ifdef __SSE2__
// The bytes of bytes[0, 16) that end a word, one bit each.
unsigned word_ends(const unsigned char* bytes) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x20)), x)));
}
#endif

// The bytes of the word at the start of `s` (up to its first byte that ends a word).
std::size_t leading_word(std::string_view s) {
  std::size_t k = 0;
  while (k < s.size() && !ends_word(static_cast<unsigned char>(s[k]))) ++k;
  return k;
}

// The bytes of the word that `s` ends with, when `word` bytes of a word came before it.
std::size_t trailing_word(std::string_view s, std::size_t word) {
  std::size_t k = s.size();
#ifdef __SSE2__
  // Sixteen bytes at a time from the end: the highest end of a word in a block is the last.
  for (; k >= 16; k -= 16) {
    const unsigned mask = word_ends(reinterpret_cast<const unsigned char*>(s.data()) + k - 16);
    if (mask != 0)
      return s.size() - (k - 16 + static_cast<std::size_t>(31 - __builtin_clz(mask))) - 1;
  }
#endif
  while (k > 0 && !ends_word(static_cast<unsigned char>(s[k - 1]))) --k;
  return k == 0 ? word + s.size() : s.size() - k;
}

// Whether `s`, after `word` bytes of a word, may hold a word longer than word_room. A word that
// long inside `s` covers three blocks of sixteen bytes in a row, one of them at a multiple of
// forty-eight: only those blocks are looked at, and a block with no end of a word in it tells
// that there may be one.
bool may_hold_long_word(std::string_view s, std::size_t word) {
  if (word + s.size() <= word_room) return false;  // the common text
  if (word > 0 && word + leading_word(s) > word_room) return true;
#ifdef __SSE2__
  for (std::size_t at = 0; at + 16 <= s.size(); at += 48) {
    if (word_ends(reinterpret_cast<const unsigned char*>(s.data()) + at) == 0) return true;
  }
  return false;
#else
  return true;
#endif
}

// Whether a long word may break right after bytes[at - 1]: after printable ASCII that is no
// letter or digit, or after a no-break space (0xA0 alone, or C2 A0 in UTF-8), which LaTeX does not
// break at. bytes[at - 2] is part of the word.
bool breaks_after(const unsigned char* bytes, std::size_t at) {
  const unsigned char byte = bytes[at - 1];
  if (byte == 0xA0) return bytes[at - 2] == 0xC2 || bytes[at - 2] < 0x80;
  const unsigned char lower = byte | 0x20;
  return byte > 0x20 && byte < 0x7F && !(lower >= 'a' && lower <= 'z') &&
         !(byte >= '0' && byte <= '9');
}

// Where a word of `s`, the first one after `word` bytes of it written before, grows past
// word_room and breaks: after its last punctuation or no-break space within the last half of the
// room, else at the start of `s` when that lies there too, else before the byte that passes the
// room, or before the valid UTF-8 character that byte belongs to; npos when no word grows past
// the room.
std::size_t word_break_at(std::string_view s, std::size_t word) {
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t size = s.size();
  std::size_t i = 0;  // `word` is the bytes of the word that s[i] continues
#ifdef __SSE2__
  // Sixteen bytes at a time while no word can pass the room in them: the bytes after the last
  // end of a block start the word of the next.
  for (; i + 16 <= size; i += 16) {
    const unsigned mask = word_ends(bytes + i);
    if (mask == 0) {
      if (word + 16 > word_room) break;
      word += 16;
      continue;
    }
    if (word + static_cast<std::size_t>(__builtin_ctz(mask)) > word_room) break;
    word = 15 - static_cast<std::size_t>(31 - __builtin_clz(mask));
  }
#endif
  for (; i < size; ++i) {
    if (ends_word(bytes[i])) {
      word = 0;
      continue;
    }
    if (word == word_room) {
      for (std::size_t at = i; at >= i - std::min(i, word_room / 2) && at > 1; --at) {
        if (breaks_after(bytes, at)) return at;
      }
      // Where the word began before `s`, the mark between them is its next best place.
      if (i <= word_room / 2) return 0;
      // Before the valid UTF-8 character that holds s[i], if one does.
      for (std::size_t back = 1;
           back <= std::min<std::size_t>(3, i) && (bytes[i - back + 1] & 0xC0) == 0x80; ++back) {
        std::uint32_t code;
        if (utf8_sequence(s, i - back, code) > back) return i - back;
      }
      return i;
    }
    ++word;
  }
  return std::string_view::npos;
}

// Gathers written text in a block on the stack and hands it to the sink a block at a time,
// keeping every line within line_limit and every line end harmless.
struct text_writer {
  sink& out;
  const bool breaks;  // outside verbatim text: lines are broken where TeX reads nothing extra
  std::size_t column;
  bool line_blank;
  bool after_carriage_return = false;  // the last bytes written were a carriage return alone

  explicit text_writer(sink& to)
      : out(to), breaks(!to.verbatim), column(to.column), line_blank(to.line_blank) {}

  // Leaves the sink's line state as the text left it.
  void flush() {
    if (breaks) {
      out.column = column;
      out.line_blank = line_blank;
    }
  }

  // Writes bytes into the sink's buffer; in verbatim text through its guard, which keeps the
  // line state itself.
  void copy(const char* bytes, std::size_t count) {
    if (!breaks) {
      put(out, std::string_view(bytes, count));
      return;
    }
    append(out, bytes, count);
    if (out.drain && out.used >= sink_block_size) {
      flush();
      latex::flush(out);
    }
  }

  void end_line_with_comment() {
    copy("%\n", 2);
    column = 0;
    line_blank = true;
  }

  // One escape or one character's LaTeX: never split, so the line ends before it if need be.
  void unit(std::string_view latex) {
    if (breaks && column + latex.size() + 1 > line_limit) end_line_with_comment();
    copy(latex.data(), latex.size());
    column += latex.size();
    line_blank = false;
  }

  // `count` units of one byte each, each `block`'s byte: the same bytes as that many calls of
  // unit().
  void repeated_unit(std::string_view block, std::size_t count) {
    while (count > 0) {
      if (breaks && column + 2 > line_limit) end_line_with_comment();
      std::size_t size = std::min(count, block.size());
      if (breaks) size = std::min(size, line_limit - 1 - column);
      copy(block.data(), size);
      column += size;
      line_blank = false;
      count -= size;
    }
  }

  // Bytes written as they stand, none of them a line end. A line that would grow too long is
  // broken at its last blank, which becomes the line end (TeX reads either as a space), or else
  // with "%" and a line end before a byte that is not a blank (TeX skips blanks at the start of
  // a line) and not inside a UTF-8 character.
  void plain(const char* bytes, std::size_t count) {
    while (breaks && column + count + 1 > line_limit) {
      // A line a fixed text has filled leaves no room: it is ended at once.
      const std::size_t fit = column + 1 < line_limit ? line_limit - 1 - column : 0;
      std::size_t blank = std::min(fit, count - 1) + 1;
      // Only a space or tab may become the line end: TeX reads a NUL as nothing, not as a space.
      while (blank > 0 && bytes[blank - 1] != ' ' && bytes[blank - 1] != '\t') --blank;
      // A line of blanks alone would be an empty line to TeX: it is ended with "%" instead.
      const bool only_blanks_before =
          blank > 0 && line_blank && std::all_of(bytes, bytes + blank - 1, is_blank_byte);
      if (blank > 0 && !only_blanks_before) {
        copy(bytes, blank - 1);
        copy("\n", 1);
        column = 0;
        line_blank = true;
        bytes += blank;
        count -= blank;
        continue;
      }
      std::size_t cut = fit;
      while (cut > 0 && fit - cut < 3 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) {
        --cut;
      }
      copy(bytes, cut);
      if (cut > 0) line_blank = false;
      end_line_with_comment();
      bytes += cut;
      count -= cut;
    }
    copy(bytes, count);
    column += count;
    if (line_blank) line_blank = std::all_of(bytes, bytes + count, is_blank_byte);
  }

  // Whole lines of running text, each ending with its line feed, none longer than line_limit
  // and none of blanks alone: copied as they stand.
  void running_lines(const char* bytes, std::size_t count) {
    copy(bytes, count);
    column = 0;
    line_blank = true;
    after_carriage_return = false;
  }

  // One line's bytes of running text, none of them a line end, written as they stand.
  void running_piece(const char* bytes, std::size_t count) {
    if (count == 0) return;
    after_carriage_return = false;
    if (column + count + 1 <= line_limit) {
      copy(bytes, count);
      column += count;
      if (line_blank) line_blank = std::all_of(bytes, bytes + count, is_blank_byte);
    } else {
      plain(bytes, count);
    }
  }

  // A run of running text as running_run found it: its whole lines (`lines` bytes) and the
  // piece of a line after them, in one copy when that piece fits on its line.
  void running_run_written(const char* bytes, std::size_t lines, std::size_t run) {
    const std::size_t piece = run - lines;
    if ((lines > 0 ? 0 : column) + piece + 1 > line_limit) {
      if (lines > 0) running_lines(bytes, lines);
      running_piece(bytes + lines, piece);
      return;
    }
    if (run == 0) return;
    copy(bytes, run);
    after_carriage_return = false;
    if (lines > 0) {
      column = 0;
      line_blank = true;
    }
    column += piece;
    if (line_blank) line_blank = std::all_of(bytes + lines, bytes + run, is_blank_byte);
  }

  // The line end at s[i] in running text (a carriage return and a line feed together are one);
  // returns the position after it. A line of blanks alone, which TeX would read as the end of the
  // paragraph where the page has none, ends with "%" (markup that writes nothing can leave one),
  // unless this line feed completes a carriage return written just before, with only bytes that
  // write nothing between.
  std::size_t running_line_end(std::string_view s, std::size_t i) {
    const bool completes = s[i] == '\n' && after_carriage_return;
    if (line_blank && !completes) copy("%", 1);
    const std::size_t ending = s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    copy(s.data() + i, ending);
    after_carriage_return = ending == 1 && s[i] == '\r';
    column = 0;
    line_blank = true;
    return i + ending;
  }

  // A line end of the text: "\r\n" counts as one. A line end after a line of blanks alone would
  // end the paragraph (in an argument, stop LaTeX); "%" before it keeps the line from being
  // empty.
  void line_end(std::string_view ending) {
    if (breaks && line_blank) copy("%", 1);
    copy(ending.data(), ending.size());
    column = 0;
    line_blank = true;
  }
};

void write_character(text_writer& writer, std::uint32_t code) {
  if (is_control(code)) return;
  const std::string_view latex = latex_of(code);
  if (!latex.empty()) {
    writer.unit(latex);
    return;
  }
  // Shown as "[U+XXXX]". The brackets are braced so that inside a description label the "]"
  // does not end the label's optional argument, nor a "[" right after \item start one.
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  char name[20] = "{[}U+";
  std::size_t size = 5;
  const int digits = code > 0xFFFF ? (code > 0xFFFFF ? 6 : 5) : 4;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    name[size++] = hex_digits[(code >> shift) & 0xF];
  }
  for (const char c : {'{', ']', '}'}) name[size++] = c;
  writer.unit(std::string_view(name, size));
}

// Writes the line end at s[i] (with the line feed after a carriage return) and returns the
// position after it.
std::size_t write_line_end(text_writer& writer, std::string_view s, std::size_t i) {
  const std::size_t length = s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  writer.line_end(s.substr(i, length));
  return i + length;
}

constexpr std::string_view braced_bracket = "{]}";

void write_every_character(text_writer& writer, std::string_view s, bool in_label) {
  std::size_t run = 0;  // s[run, i) is written unchanged in one piece
  std::size_t i = 0;
  const auto write_run = [&] { writer.plain(s.data() + run, i - run); };
  while (i < s.size()) {
    const unsigned char byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      const ascii_form& form = ascii_forms[byte];
      if (in_label && byte == ']') {
        write_run();
        writer.unit(braced_bracket);
        run = ++i;
        continue;
      }
      if (unchanged[byte]) {
        ++i;
        i += unchanged_run(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i,
                           in_label ? unchanged_in_label : unchanged);
        continue;
      }
      write_run();
      if (byte == '\n' || byte == '\r') {
        // The control characters between a carriage return and a line feed write nothing: the
        // two are one line end, as they are once those characters are gone.
        std::size_t next = i + 1;
        if (byte == '\r') {
          for (;;) {
            const unsigned char b = next < s.size() ? static_cast<unsigned char>(s[next]) : 0x20;
            const unsigned char after =
                next + 1 < s.size() ? static_cast<unsigned char>(s[next + 1]) : 0;
            if ((b < 0x80 && ascii_forms[b].drop) || (b >= 0x80 && b < 0xA0)) {
              ++next;  // a control byte, or a C1 control read as Latin-1
            } else if (b == 0xC2 && after >= 0x80 && after < 0xA0) {
              next += 2;  // a C1 control in UTF-8
            } else {
              break;
            }
          }
        }
        if (byte == '\r' && next > i + 1 && next < s.size() && s[next] == '\n') {
          writer.line_end("\r\n");
          run = i = next + 1;
        } else {
          run = i = write_line_end(writer, s, i);
        }
        continue;
      }
      if (!form.drop) writer.unit(form.text);
      run = ++i;
      continue;
    }
    write_run();
    std::uint32_t code;
    const std::size_t length = utf8_sequence(s, i, code);
    write_character(writer, length ? code : byte);  // not UTF-8: the byte is read as Latin-1
    run = i += length ? length : 1;
    // A blank after a no-break space would follow glue, where TeX never breaks a line: an empty
    // box before it lets the line break there, as the page does.
    if ((length ? code : byte) == 0xA0 && i < s.size() &&
        (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) {
      writer.unit("\\hbox{}");
    }
  }
  write_run();
}

// Text outside preformatted text, escaped. In running text a line of blanks alone ends with "%";
// in a label "]" is braced.
[[gnu::always_inline]] inline void write_escaped(text_writer& writer, std::string_view s,
                                                 text_place place) {
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(s.data());
  const bool running = place == text_place::running && writer.breaks;
  const byte_set& stops = place == text_place::label ? stops_run_in_label : stops_run;
  std::size_t i = 0;
  while (i < s.size()) {
    if (running) {
      std::size_t lines;
      const std::size_t run = running_run(bytes + i, s.size() - i, writer.column, lines);
      writer.running_run_written(s.data() + i, lines, run);
      i += run;
    } else {
      const std::size_t run = plain_run(bytes + i, s.size() - i, stops);
      writer.plain(s.data() + i, run);
      i += run;
    }
    if (i == s.size()) break;
    if (s[i] == '\n' || s[i] == '\r') {
      i = running ? writer.running_line_end(s, i) : write_line_end(writer, s, i);
      continue;
    }
    if (!is_dropped_in_text(bytes[i])) {
      writer.unit(bytes[i] == ']' ? braced_bracket : escapes[bytes[i]]);
    }
    ++i;
  }
}

// Unbreakable spaces, written a block at a time for a run of spaces in preformatted text.
constexpr std::string_view unbreakable_spaces =
    "~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~";

// The bytes that preformatted text writes as they stand, in each form.
const byte_set preformatted_plain = [] {
  byte_set table{};
  for (int byte = 0; byte < 256; ++byte) {
    table[byte] = typewriter_escapes[byte].empty() && byte != ' ' && byte != '\t' && byte != '\n' &&
                  byte != '\r' && !is_dropped_in_text(static_cast<unsigned char>(byte));
  }
  return table;
}();
const byte_set preformatted_plain_every_character = [] {
  byte_set table = preformatted_plain;
  for (int byte = 0; byte < 256; ++byte) {
    table[byte] = table[byte] && byte < 0x80 && !ascii_forms[byte].drop;
  }
  return table;
}();

// Preformatted text: every space and tab kept as an unbreakable space of the typewriter font (a
// tab up to the next multiple of eight columns), every line end ending the line's paragraph, and
// the escaped bytes set in the font's own glyphs, so that the columns of the source align.
void write_preformatted(text_writer& writer, std::string_view s, text_form form) {
  sink& out = writer.out;
  constexpr std::string_view spaces = "~~~~~~~~";
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char byte = static_cast<unsigned char>(s[i]);
    if (byte == '\n' || byte == '\r') {
      const std::size_t length = byte == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
      if (!out.line_started) writer.unit("\\mbox{}");  // an empty line shows as one
      writer.unit("\\par");
      writer.line_end(s.substr(i, length));
      out.line_started = false;
      out.characters = 0;
      i += length;
      continue;
    }
    if (byte == ' ') {
      // Each space is a unit of its own, so that a full line may end between any two.
      const std::size_t run = std::min(s.find_first_not_of(' ', i), s.size()) - i;
      writer.repeated_unit(unbreakable_spaces, run);
      out.characters += run;
      out.line_started = true;
      i += run;
      continue;
    }
    if (byte == '\t') {
      const std::size_t width = 8 - out.characters % 8;
      writer.unit(spaces.substr(0, width));
      out.characters += width;
      out.line_started = true;
      ++i;
      continue;
    }
    if (is_dropped_in_text(byte) ||
        (form == text_form::every_character && byte < 0x80 && ascii_forms[byte].drop)) {
      ++i;
      continue;
    }
    out.line_started = true;
    if (!typewriter_escapes[byte].empty()) {
      writer.unit(typewriter_escapes[byte]);
      ++out.characters;
      ++i;
      continue;
    }
    if (byte < 0x80 || form == text_form::bytes_as_they_are) {
      const byte_set& plain = form == text_form::bytes_as_they_are
                                  ? preformatted_plain
                                  : preformatted_plain_every_character;
      // The characters are the bytes that are no UTF-8 continuation.
      std::size_t end = i + 1;
      std::size_t characters = (byte & 0xC0) != 0x80;
      while (end < s.size() && plain[static_cast<unsigned char>(s[end])]) {
        characters += (static_cast<unsigned char>(s[end]) & 0xC0) != 0x80;
        ++end;
      }
      writer.plain(s.data() + i, end - i);
      out.characters += characters;
      i = end;
      continue;
    }
    std::uint32_t code;
    const std::size_t length = utf8_sequence(s, i, code);
    write_character(writer, length ? code : byte);  // not UTF-8: the byte is read as Latin-1
    ++out.characters;
    i += length ? length : 1;
  }
}

// Writes `s` as its place and form write it.
[[gnu::always_inline]] inline void write_in_place(text_writer& writer, std::string_view s,
                                                  text_form form, text_place place) {
  if (place == text_place::preformatted) {
    write_preformatted(writer, s, form);
  } else if (form == text_form::every_character) {
    write_every_character(writer, s, place == text_place::label);
  } else {
    write_escaped(writer, s, place);
  }
}

// Text that holds a word longer than word_room, outside verbatim text and labels, the first one
// after `word` bytes of it: written in parts, with a break between them where a word would pass
// the room. Returns the bytes of the word it ends with.
[[gnu::noinline]] std::size_t write_breaking_long_words(text_writer& writer, std::string_view s,
                                                        std::size_t word, text_form form,
                                                        text_place place) {
  for (;;) {
    const std::size_t cut = word_break_at(s, word);
    write_in_place(writer, s.substr(0, cut), form, place);
    if (cut == std::string_view::npos) return trailing_word(s, word);
    writer.unit(word_break);
    s.remove_prefix(cut);
    word = 0;
  }
}

// The bytes that every place outside preformatted text writes as they stand, in either form:
// printable ASCII but the escaped bytes, "]" (which would end a label) and '"'.
const byte_set stands_everywhere = [] {
  byte_set table{};
  for (int byte = 0x20; byte < 0x7F; ++byte) {
    table[byte] = !stops_run[byte] && unchanged[byte] && byte != ']';
  }
  return table;
}();

// Half of all texts are a few bytes between two marks: a word in a style, or the lone space that
// the scan leaves where only blanks parted two marks. When every byte stands as it is and the
// line and the word have room, such a text is written here in one pass, leaving the sink as the
// writers above would; otherwise false, with nothing written. Where sixteen bytes are checked
// at once, a text with ; = ? or [ is left to the writers above as well.
bool write_short_text(sink& out, std::string_view s, text_place place) {
  const bool breaks_words = place != text_place::label;
  if (s.size() >= 16 || place == text_place::preformatted || out.verbatim ||
      out.column + s.size() + 1 > line_limit || (breaks_words && out.word + s.size() > word_room)) {
    return false;
  }
  std::size_t word = out.word + s.size();  // the bytes of the word it ends with
  bool spaces_only = true;
#ifdef __SSE2__
  if (out.block.size() - out.used >= 16) {
    // Loaded into one vector, checked there and stored in one piece: the block has room for
    // sixteen, and the bytes past the text are left out. A text that does not stand as it is
    // leaves the copy behind the bytes held, where the next write lands.
    const __m128i x = load_short(s.data(), s.size());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.block.data() + out.used), x);
    const unsigned inside = (1u << s.size()) - 1;
    if ((unchanged_run_candidates(x) & inside) != 0) return false;
    const unsigned spaces =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')))) & inside;
    if (spaces != 0) word = s.size() - 1 - static_cast<std::size_t>(31 - __builtin_clz(spaces));
    spaces_only = spaces == inside;
    out.used += s.size();
  } else
#endif
  {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const unsigned char byte = static_cast<unsigned char>(s[i]);
      if (!stands_everywhere[byte]) return false;
      if (byte == ' ') {
        word = s.size() - i - 1;
      } else {
        spaces_only = false;
      }
    }
    append(out, s.data(), s.size());
  }
  out.column += s.size();
  out.line_blank = out.line_blank && spaces_only;
  out.word = breaks_words ? word : 0;
  drain_full_block(out);
  return true;
}

}  // namespace

bool stands_in_running_text(std::string_view s) {
#ifdef __SSE2__
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t size = s.size();
  if (size < 16) return false;
  std::size_t word = 0;  // the bytes of the word that goes on into the next block
  // Bytes [from + skip, from + 16): `skip` of them were looked at in the block before.
  const auto stands = [&](std::size_t from, unsigned skip) {
    const unsigned inside = 0xFFFFu << skip & 0xFFFFu;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
    const unsigned line_ends =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')))) & inside;
    for (unsigned others = unchanged_run_candidates(x) & inside & ~line_ends; others != 0;
         others &= others - 1) {
      if (!stands_everywhere[bytes[from + static_cast<std::size_t>(__builtin_ctz(others))]])
        return false;
    }
    if (line_ends != 0) {
      // Each line end after the text's first byte follows a byte that shows: not a space nor a
      // line end (a tab or NUL does not stand, so none is there). A line end at the start is
      // left to the writer, which knows what its line holds.
      const __m128i before =
          from == 0 ? _mm_slli_si128(x, 1)
                    : _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from - 1));
      const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8(' ')),
                                         _mm_cmpeq_epi8(before, _mm_set1_epi8('\n')));
      if ((static_cast<unsigned>(_mm_movemask_epi8(blank)) & line_ends) != 0) return false;
    }
    const unsigned ends = word_ends(bytes + from) >> skip;
    const std::size_t count = 16 - skip;
    if (ends == 0) {
      word += count;
      return word <= word_room;
    }
    if (word + static_cast<std::size_t>(__builtin_ctz(ends)) > word_room) return false;
    word = count - 1 - static_cast<std::size_t>(31 - __builtin_clz(ends));
    return true;
  };
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    if (!stands(i, 0)) return false;
  }
  return i == size || stands(size - 16, static_cast<unsigned>(i - (size - 16)));
#else
  static_cast<void>(s);
  return false;
#endif
}

namespace {

// Where the last line of `s` starts: past its last line feed, 0 when it has none. Sixteen bytes
// at a time from the end where the processor has SSE2, the first of them overlapping those after.
std::size_t last_line_start(std::string_view s) {
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t k = s.size();
#ifdef __SSE2__
  const auto line_feeds = [bytes](std::size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))));
  };
  const auto after_last = [](std::size_t at, unsigned mask) {
    return at + static_cast<std::size_t>(32 - __builtin_clz(mask));
  };
  if (k >= 16) {
    for (; k >= 16; k -= 16) {
      if (const unsigned mask = line_feeds(k - 16); mask != 0) return after_last(k - 16, mask);
    }
    const unsigned mask = line_feeds(0) & ((1u << k) - 1);
    return mask != 0 ? after_last(0, mask) : 0;
  }
#endif
  while (k > 0 && bytes[k - 1] != '\n') --k;
  return k;
}

// A text that stands in running text (stands_in_running_text), on a line and after a word with
// room for it: copied as it is, leaving the sink as the writers above would.
bool write_standing_text(sink& out, std::string_view s) {
  if (out.verbatim || out.column + s.size() + 1 > line_limit ||
      (out.word > 0 && out.word + leading_word(s) > word_room) ||
      (s[0] == '\n' && out.line_blank)) {
    return false;
  }
  append(out, s.data(), s.size());
  const std::string_view last_line = s.substr(last_line_start(s));
  if (last_line.size() < s.size()) {
    out.column = 0;
    out.line_blank = true;
  }
  out.column += last_line.size();
  if (out.line_blank)
    out.line_blank = std::all_of(last_line.begin(), last_line.end(), is_blank_byte);
  out.word = trailing_word(s, out.word);
  drain_full_block(out);
  return true;
}

}  // namespace

void write_text(sink& out, std::string_view s, text_form form, text_place place, bool stands) {
  if (stands && place == text_place::running && form == text_form::bytes_as_they_are &&
      write_standing_text(out, s)) {
    return;
  }
  if (write_short_text(out, s, place)) return;
  text_writer writer(out);
  // Verbatim text never breaks, nor does a label, which is one box.
  const bool breaks_words = writer.breaks && place != text_place::label;
  std::size_t word = breaks_words ? out.word : 0;
  if (breaks_words && may_hold_long_word(s, word)) {
    word = write_breaking_long_words(writer, s, word, form, place);
  } else {
    write_in_place(writer, s, form, place);
    if (breaks_words) word = trailing_word(s, word);
  }
  writer.flush();
  out.word = word;
}

void end_preformatted_line(sink& out) {
  write_text(out, "\n", text_form::bytes_as_they_are, text_place::preformatted);
}

}  // namespace tagloom::latex
