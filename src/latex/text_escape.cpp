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
  return table;
}();

const std::array<bool, 256> needs_escape = [] {
  std::array<bool, 256> table{};
  for (int byte = 0; byte < 256; ++byte) table[byte] = !escapes[byte].empty();
  return table;
}();

// The length of the run at the start of bytes[0, size) that needs no escape. Sixteen bytes at a
// time where the processor has SSE2; the escaped bytes are # $ % & (0x23 to 0x26), < > (0x3C,
// 0x3E), \\ ^ _ (0x5C, 0x5E, 0x5F) and { } ~ (0x7B, 0x7D, 0x7E).
std::size_t plain_run(const unsigned char* bytes, std::size_t size) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80 - 0x23));
  const __m128i below_four = _mm_set1_epi8(static_cast<char>(-128 + 4));
  const __m128i two = _mm_set1_epi8(2);
  for (; i + 16 <= size; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i x_or_two = _mm_or_si128(x, two);
    __m128i hit = _mm_cmplt_epi8(_mm_add_epi8(x, bias), below_four);         // 0x23 to 0x26
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x_or_two, _mm_set1_epi8(0x3E)));  // < >
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x_or_two, _mm_set1_epi8(0x5E)));  // \\ ^
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x5F)));         // _
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7B)));         // {
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x_or_two, _mm_set1_epi8(0x7F)));  // } (0x7D) and 0x7F
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7E)));         // ~
    if (const int mask = _mm_movemask_epi8(hit)) {
      // 0x7F matched above needs no escape: let the byte loop below decide.
      i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      break;
    }
  }
#endif
  while (i < size && !needs_escape[bytes[i]]) ++i;
  return i;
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

void write_character(sink& out, std::uint32_t code) {
  if (is_control(code)) return;
  const std::string_view latex = latex_of(code);
  if (!latex.empty()) {
    put(out, latex);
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
  put(out, std::string_view(name, size));
}

void write_every_character(sink& out, std::string_view s) {
  std::size_t run = 0;  // s[run, i) is written unchanged in one piece
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
      const ascii_form& form = ascii_forms[byte];
      if (form.text.empty() && !form.drop) {
        ++i;
        continue;
      }
      put(out, s.substr(run, i - run));
      put(out, form.text);
      run = ++i;
      continue;
    }
    put(out, s.substr(run, i - run));
    std::uint32_t code;
    const std::size_t length = utf8_sequence(s, i, code);
    write_character(out, length ? code : byte);  // not UTF-8: the byte is read as Latin-1
    run = i += length ? length : 1;
  }
  put(out, s.substr(run));
}

}  // namespace

void write_text(sink& out, std::string_view s, text_form form) {
  if (form == text_form::every_character) {
    write_every_character(out, s);
    return;
  }
  // Escaped into a block on the stack a piece at a time and handed to the sink in one call per
  // piece; no escape is longer than its room of longest_escape bytes per input byte.
  constexpr std::size_t piece = 2048;
  constexpr std::size_t longest_escape = 12;  // "$\backslash$"
  char block[piece * longest_escape];
  const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t at = 0; at < s.size(); at += piece) {
    const std::size_t size = std::min(piece, s.size() - at);
    const unsigned char* const part = bytes + at;
    char* written = block;
    std::size_t i = 0;
    for (;;) {
      const std::size_t run = plain_run(part + i, size - i);
      std::memcpy(written, part + i, run);
      written += run;
      i += run;
      if (i == size) break;
      const std::string_view escape = escapes[part[i++]];
      std::memcpy(written, escape.data(), escape.size());
      written += escape.size();
    }
    put(out, std::string_view(block, static_cast<std::size_t>(written - block)));
  }
}

}  // namespace tagloom::latex
