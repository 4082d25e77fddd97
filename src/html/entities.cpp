#include "html/entities.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "html/mark_list.hpp"

namespace tagloom::html {

namespace {

// The white space that a decimal conversion skips before the sign.
bool is_number_space(char byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

bool is_digit(char byte) {
  return byte >= '0' && byte <= '9';
}

int hex_value(char byte) {
  if (is_digit(byte)) return byte - '0';
  const char lower = static_cast<char>(byte | 0x20);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

struct named_reference {
  std::string_view name;  // without its "&"; case does not matter
  char byte;
};
constexpr named_reference early_names[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}};

bool starts_with_folded(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_word(text.substr(0, prefix.size()), prefix);
}

const named_reference* find_early_name(std::string_view name) {
  for (const named_reference& named : early_names) {
    if (same_word(name, named.name)) return &named;
  }
  return nullptr;
}

bool all_squeeze_space(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_blank);
}

// The largest value a numeric reference can name before it is known to be out of range; keeps the
// accumulation from overflowing while still telling "too large" apart.
constexpr std::uint32_t beyond_unicode = 0x110000;

void append_utf8(std::uint32_t code, decoded_reference& out) {
  if (code == 0 || code >= beyond_unicode || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out.bytes[0] = static_cast<char>(code);
    out.size = 1;
  } else if (code < 0x800) {
    out.bytes[0] = static_cast<char>(0xC0 | (code >> 6));
    out.bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
    out.size = 2;
  } else if (code < 0x10000) {
    out.bytes[0] = static_cast<char>(0xE0 | (code >> 12));
    out.bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out.bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
    out.size = 3;
  } else {
    out.bytes[0] = static_cast<char>(0xF0 | (code >> 18));
    out.bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out.bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out.bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
    out.size = 4;
  }
}

void set_byte(char byte, decoded_reference& out) {
  out.bytes[0] = byte;
  out.size = 1;
}

struct number_scan {
  std::uint32_t value = 0;  // early_html: the value modulo 256; html4: saturated at beyond_unicode
  bool negative = false;
  std::size_t digits = 0;
  std::size_t end = 0;  // just past the last digit
};

// Reads decimal digits from text[at, end) the way a decimal conversion does: leading white
// space, an optional sign, then digits. Only the low 8 bits matter for the early_html set, so the
// value is kept modulo 256, which is what 32-bit two's complement arithmetic leaves there.
number_scan scan_decimal(std::string_view text, std::size_t at, std::size_t end, bool allow_sign,
                         reference_set set) {
  number_scan scan;
  std::size_t i = at;
  if (allow_sign) {
    while (i < end && is_number_space(text[i])) ++i;
    if (i < end && (text[i] == '+' || text[i] == '-')) scan.negative = text[i++] == '-';
  }
  for (; i < end && is_digit(text[i]); ++i, ++scan.digits) {
    const std::uint32_t digit = static_cast<std::uint32_t>(text[i] - '0');
    if (set == reference_set::early_html) {
      scan.value = (scan.value * 10 + digit) & 0xFF;
    } else {
      scan.value = std::min<std::uint32_t>(scan.value * 10 + digit, beyond_unicode);
    }
  }
  scan.end = i;
  return scan;
}

// Reads hexadecimal digits from text[at, end); the value is kept as `scan_decimal` keeps it.
number_scan scan_hexadecimal(std::string_view text, std::size_t at, std::size_t end,
                             reference_set set) {
  number_scan scan;
  std::size_t i = at;
  for (int digit; i < end && (digit = hex_value(text[i])) >= 0; ++i, ++scan.digits) {
    const std::uint32_t next = scan.value * 16 + static_cast<std::uint32_t>(digit);
    scan.value = set == reference_set::early_html ? next & 0xFF : std::min(next, beyond_unicode);
  }
  scan.end = i;
  return scan;
}

// Writes a numeric reference's character. Returns false when it names nothing (no digits), so
// that the reference is kept as written.
bool write_number(const number_scan& scan, reference_set set, decoded_reference& out) {
  if (scan.digits == 0) return false;
  if (set == reference_set::early_html) {
    const std::uint32_t byte = scan.negative ? (256 - scan.value) & 0xFF : scan.value;
    set_byte(static_cast<char>(byte), out);
    return true;
  }
  append_utf8(scan.negative && scan.value != 0 ? beyond_unicode : scan.value, out);
  return true;
}

// The numeric reference after "&#" at text[at]: "x" or "X" and hexadecimal digits, else decimal.
// `allow_sign` is set in the ";" form, which reads like a decimal conversion.
number_scan scan_number(std::string_view text, std::size_t at, std::size_t end, bool allow_sign,
                        reference_set set) {
  if (at < end && (text[at] == 'x' || text[at] == 'X')) {
    number_scan scan = scan_hexadecimal(text, at + 1, end, set);
    if (scan.digits > 0) return scan;
  }
  return scan_decimal(text, at, end, allow_sign, set);
}

// The named references of HTML 4.01, sorted by name; case matters.
struct entity {
  std::string_view name;
  std::uint32_t code;
};
constexpr entity html4_entities[] = {
#include "html/entity_table.inc"
};

// The longest name of either set ("thetasym", eight letters). A name search stops one byte past
// it: a longer run can name nothing, and a search that ran on to a far ";" would read the same
// bytes again for every "&" before it.
constexpr std::size_t longest_name = [] {
  std::size_t longest = 0;
  for (const entity& e : html4_entities) longest = std::max(longest, e.name.size());
  for (const named_reference& named : early_names) longest = std::max(longest, named.name.size());
  return longest;
}();

std::uint32_t find_html4_entity(std::string_view name) {
  const auto* found =
      std::lower_bound(std::begin(html4_entities), std::end(html4_entities), name,
                       [](const entity& e, std::string_view key) { return e.name < key; });
  return found != std::end(html4_entities) && found->name == name ? found->code : 0;
}

}  // namespace

std::size_t semicolon_finder::first_at_or_after(std::size_t x) {
  if (known && x >= from && x <= found) return found;
  std::size_t stop = text.size();
  std::size_t fallback = text.size();
  if (known && x < from) {  // [from, found) is known to hold none
    stop = from;
    fallback = found;
  }
  const void* hit = x < stop ? std::memchr(text.data() + x, ';', stop - x) : nullptr;
  found = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : fallback;
  from = x;
  known = true;
  return found;
}

decoded_reference decode_reference(std::string_view text, std::size_t at, std::size_t end,
                                   semicolon_finder& semicolons, reference_set set) {
  decoded_reference result;
  result.after = at;
  const std::size_t semicolon = semicolons.first_at_or_after(at + 1);
  if (semicolon < end) {
    if (text[at + 1] == '#') {
      if (write_number(scan_number(text, at + 2, semicolon, true, set), set, result)) {
        result.after = semicolon + 1;
      }
      return result;
    }
    // The reference is everything up to the ";"; after squeezing it must equal a name, so it is
    // a name followed by white space only. The white space is read only once the name is
    // known, so each run of it is read for the one reference whose name it follows.
    const char* const name_start = text.data() + at + 1;
    const char* const search_end = text.data() + std::min(semicolon, at + 1 + longest_name + 1);
    const std::string_view name(
        name_start,
        static_cast<std::size_t>(std::find_if(name_start, search_end, is_blank) - name_start));
    if (name.size() > longest_name) return result;
    const std::size_t name_end = at + 1 + name.size();
    const named_reference* early = find_early_name(name);
    const std::uint32_t code = !early && set == reference_set::html4 ? find_html4_entity(name) : 0;
    if (!early && code == 0) return result;
    if (!all_squeeze_space(text.substr(name_end, semicolon - name_end))) return result;
    if (early) {
      set_byte(early->byte, result);
    } else {
      append_utf8(code, result);
    }
    result.after = semicolon + 1;
    return result;
  }
  // Open form: the reference runs to the end of the string; the names are tried as prefixes.
  const std::string_view reference = text.substr(at + 1, end - at - 1);
  for (const named_reference& named : early_names) {
    if (starts_with_folded(reference, named.name)) {
      set_byte(named.byte, result);
      result.after = at + 1 + named.name.size();
      return result;
    }
  }
  if (reference[0] == '#') {
    const number_scan scan = scan_number(text, at + 2, end, false, set);
    if (write_number(scan, set, result)) result.after = scan.end;
  }
  return result;
}

std::size_t decode_into(std::string_view text, std::size_t begin, std::size_t end,
                        semicolon_finder& semicolons, reference_set set, char* out) {
  char* const out_begin = out;
  std::size_t copied = begin;  // text[copied, at) is waiting to be written
  std::size_t at = begin;
  while (at < end) {
    at += find_first(text.data() + at, end - at, '&');
    if (at == end) break;
    if (!starts_reference(text, at, end)) {
      ++at;
      continue;
    }
    const decoded_reference decoded = decode_reference(text, at, end, semicolons, set);
    if (decoded.after == at) {
      ++at;  // not recognised: the "&" stays as it is and the search goes on right after it
      continue;
    }
    if (out != text.data() + copied) std::memmove(out, text.data() + copied, at - copied);
    out += at - copied;
    std::memcpy(out, decoded.bytes, decoded.size);
    out += decoded.size;
    copied = at = decoded.after;
  }
  if (out != text.data() + copied) std::memmove(out, text.data() + copied, end - copied);
  out += end - copied;
  return static_cast<std::size_t>(out - out_begin);
}

void decode_entities(std::string& s, reference_set set) {
  semicolon_finder semicolons{s};
  s.resize(decode_into(s, 0, s.size(), semicolons, set, s.data()));
}

void squeeze_space(std::string& s) {
  std::size_t read = 0;
  while (read < s.size() && is_blank(s[read])) ++read;
  std::size_t write = read;
  bool pending_space = false;
  for (; read < s.size(); ++read) {
    if (is_blank(s[read])) {
      pending_space = true;
      continue;
    }
    if (pending_space && write > 0 && !is_blank(s[write - 1])) s[write++] = ' ';
    pending_space = false;
    s[write++] = s[read];
  }
  s.resize(write);
}

}  // namespace tagloom::html
