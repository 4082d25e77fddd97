// What every conversion must hold, whatever the input: shared by the conversion fuzzer and the
// regression tests that replay its findings.
//
// A case is read from raw bytes: the first two bytes choose the options, each option with a text
// takes a length byte and that many bytes, and the rest is the HTML document. The checks then read
// the LaTeX the way LaTeX reads it: text in a verbatim environment is literal and only the 14 bytes
// "\end{verbatim}" end it; outside, every byte that the escaping table escapes must be part of an
// escape or of the walk's fixed markup.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_support.hpp"
#include "driver/options.hpp"
#include "html/entities.hpp"
#include "tagloom/tagloom.hpp"

namespace tagloom_fuzz {

// The bits of the first two bytes.
enum option_bit : unsigned {
  bit_number = 1u << 0,    // -n
  bit_page = 1u << 1,      // -p
  bit_contents = 1u << 2,  // -c
  bit_title = 1u << 3,     // -t TEXT
  bit_author = 1u << 4,    // -a TEXT
  bit_header = 1u << 5,    // -h TEXT
  bit_footer = 1u << 6,    // -f TEXT
  bit_style = 1u << 7,     // -o TEXT
  bit_unicode = 1u << 8,   // -u
};

// The option texts are views into the case's bytes, which must outlive it.
struct fuzz_case {
  tagloom::driver::option_settings settings;
  std::string_view html;
};

inline fuzz_case read_case(std::string_view bytes) {
  fuzz_case result;
  if (bytes.empty()) return result;
  unsigned flags = static_cast<unsigned char>(bytes[0]);
  if (bytes.size() > 1) flags |= static_cast<unsigned>(static_cast<unsigned char>(bytes[1])) << 8;
  bytes.remove_prefix(std::min<std::size_t>(2, bytes.size()));
  const auto take_text = [&bytes]() -> std::string_view {
    if (bytes.empty()) return {};
    const std::size_t size =
        std::min<std::size_t>(static_cast<unsigned char>(bytes[0]), bytes.size() - 1);
    const std::string_view text = bytes.substr(1, size);
    bytes.remove_prefix(1 + size);
    return text;
  };
  tagloom::driver::option_settings& s = result.settings;
  s.number = (flags & bit_number) != 0;
  s.page = (flags & bit_page) != 0;
  s.contents = (flags & bit_contents) != 0;
  s.unicode = (flags & bit_unicode) != 0;
  const auto take_option = [&](unsigned bit, bool& flag, std::string_view& text) {
    if ((flags & bit) == 0) return;
    flag = true;
    text = take_text();
  };
  take_option(bit_title, s.title, s.title_text);
  take_option(bit_author, s.author, s.author_text);
  take_option(bit_header, s.header, s.header_text);
  take_option(bit_footer, s.footer, s.footer_text);
  take_option(bit_style, s.style, s.style_text);
  s.section_star = s.number ? "" : "*";
  result.html = bytes;
  return result;
}

// The escaping table, written out once more here so that the checks do not lean on the code
// they check.
inline std::string_view escape_of(char byte) {
  switch (byte) {
    case '#':
      return "\\#";
    case '$':
      return "\\$";
    case '%':
      return "\\%";
    case '&':
      return "\\&";
    case '_':
      return "\\_";
    case '{':
      return "\\{";
    case '}':
      return "\\}";
    case '~':
      return "\\~{}";
    case '<':
      return "$<$";
    case '>':
      return "$>$";
    case '\\':
      return "$\\backslash$";
    case '^':
      return "\\^{}";
    default:
      return {};
  }
}

inline bool is_escaped_byte(char byte) {
  return !escape_of(byte).empty();
}

// Form feed (which LaTeX reads as \par) and DEL (which it refuses) write nothing.
inline std::string escape_text(std::string_view text) {
  std::string out;
  for (const char byte : text) {
    if (byte == '\f' || byte == '\x7F') continue;
    const std::string_view escape = escape_of(byte);
    if (escape.empty()) {
      out.push_back(byte);
    } else {
      out.append(escape);
    }
  }
  return out;
}

// The character table that -u writes by, as kept in the repository: {code point, LaTeX text},
// sorted by code point.
struct character_latex {
  std::uint32_t code;
  std::string_view latex;
};
inline constexpr character_latex character_table[] = {
#include "latex/char_table.inc"
};

inline std::string_view latex_of(std::uint32_t code) {
  const auto* found = std::lower_bound(
      std::begin(character_table), std::end(character_table), code,
      [](const character_latex& entry, std::uint32_t key) { return entry.code < key; });
  return found != std::end(character_table) && found->code == code ? found->latex : "";
}

inline bool is_control_character(std::uint32_t code) {
  return (code < 0x20 && code != '\t' && code != '\n' && code != '\r') ||
         (code >= 0x7F && code < 0xA0);
}

// The valid UTF-8 sequence at text[at]: its length and code point; length 0 when there is none.
inline std::size_t utf8_at(std::string_view text, std::size_t at, std::uint32_t& code) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
  code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  static constexpr std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Text as -u writes it: the escapes stay; letters, digits and spaces are unchanged; other
// printable ASCII and every character beyond ASCII (a valid UTF-8 sequence, else one byte read as
// Latin-1) take the table's LaTeX, or the text "[U+XXXX]" beyond ASCII when the table lacks them;
// control characters other than tab, line feed and carriage return vanish.
inline std::string escape_every_character(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      const bool alphanumeric = (byte >= '0' && byte <= '9') ||
                                ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') || byte == ' ';
      if (!escape_of(static_cast<char>(byte)).empty()) {
        out += escape_of(static_cast<char>(byte));
      } else if (is_control_character(byte)) {
      } else if (alphanumeric || latex_of(byte).empty()) {
        out.push_back(static_cast<char>(byte));
      } else {
        out += latex_of(byte);
      }
      continue;
    }
    std::uint32_t code = byte;
    const std::size_t length = utf8_at(text, i, code);
    i += length ? length : 1;
    if (!length) code = byte;
    if (is_control_character(code)) continue;
    if (const std::string_view latex = latex_of(code); !latex.empty()) {
      out += latex;
      continue;
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint32_t rest = code; rest != 0 || hex.size() < 4; rest >>= 4) {
      hex.insert(hex.begin(), digits[rest & 15]);
    }
    // Braced, so that the "]" cannot end a description label.
    out += "{[}U+" + hex + "{]}";
  }
  return out;
}

// Text as written with or without -u; also the text model of the expected frame.
inline std::string escape_in_mode(std::string_view text, bool every_character) {
  return every_character ? escape_every_character(text) : escape_text(text);
}

inline std::string escape_for(const tagloom::driver::option_settings& s, std::string_view text) {
  return escape_in_mode(text, s.unicode);
}

inline std::string expected_preamble(const tagloom::driver::option_settings& s) {
  return tagloom::testing::expected_preamble(tagloom::driver::library_settings(s), escape_in_mode);
}

inline std::string expected_trailer(const tagloom::driver::option_settings& s) {
  return tagloom::testing::expected_trailer(tagloom::driver::library_settings(s));
}

// A short, printable excerpt for a report.
inline std::string excerpt(std::string_view text, std::size_t at) {
  std::string out;
  for (const char byte : text.substr(std::min(at, text.size()), 48)) {
    const unsigned char u = static_cast<unsigned char>(byte);
    if (u >= 32 && u < 127) {
      out.push_back(byte);
    } else {
      static constexpr char digits[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(digits[u >> 4]);
      out.push_back(digits[u & 15]);
    }
  }
  return out;
}

inline constexpr std::string_view verbatim_end = "\\end{verbatim}";
// What follows an "\end{verbatim}" that a listing's text brought: the text is shown and the
// environment is open again.
inline constexpr std::string_view verbatim_guard_rest = "\\verb|\\end{verbatim}|\\begin{verbatim}";

// The escapes of the table above.
inline std::size_t escape_token_size(std::string_view rest) {
  static constexpr std::string_view escapes[] = {
      "\\#", "\\$",   "\\%",   "\\&", "\\_", "\\{",
      "\\}", "\\~{}", "\\^{}", "$<$", "$>$", "$\\backslash$",
  };
  for (const std::string_view escape : escapes) {
    if (rest.starts_with(escape)) return escape.size();
  }
  return 0;
}

// Markup the walk writes that neither begins nor ends an environment.
inline std::size_t markup_token_size(std::string_view rest, std::string_view section_star) {
  static constexpr std::string_view tokens[] = {
      "}",          "\\par ",     "{\\it ", "{\\tt ",       "{\\bf ",
      "{\\tt\\bf ", "{\\bf\\it ", "{\\sc ", "\\underline{",
  };
  for (const std::string_view token : tokens) {
    if (rest.starts_with(token)) return token.size();
  }
  static constexpr std::array<std::string_view, 5> headings = {
      "\\section", "\\subsection", "\\subsubsection", "\\paragraph", "\\subparagraph"};
  for (const std::string_view heading : headings) {
    if (!rest.starts_with(heading)) continue;
    const std::string_view after = rest.substr(heading.size());
    if (after.starts_with(section_star) && after.substr(section_star.size()).starts_with("{")) {
      return heading.size() + section_star.size() + 1;
    }
  }
  return 0;
}

// The environment named right after `prefix` ("\begin{" or "\end{"), with its closing "}".
inline std::string_view environment_after(std::string_view rest, std::string_view prefix) {
  static constexpr std::array<std::string_view, 4> names = {"itemize", "enumerate", "description",
                                                            "verbatim"};
  if (!rest.starts_with(prefix)) return {};
  rest.remove_prefix(prefix.size());
  for (const std::string_view name : names) {
    if (rest.starts_with(name) && rest.substr(name.size()).starts_with("}")) return name;
  }
  return {};
}

// The longest text of the character table that `rest` starts with; 0 when none. No text of the
// table is a prefix of another, and every one that is not a letter starts with an escaped byte.
inline std::size_t table_token_size(std::string_view rest) {
  static const std::array<std::vector<std::string_view>, 256> by_first_byte = [] {
    std::array<std::vector<std::string_view>, 256> index;
    for (const character_latex& entry : character_table) {
      if (!entry.latex.empty()) {
        index[static_cast<unsigned char>(entry.latex[0])].push_back(entry.latex);
      }
    }
    return index;
  }();
  std::size_t longest = 0;
  if (rest.empty()) return 0;
  for (const std::string_view latex : by_first_byte[static_cast<unsigned char>(rest[0])]) {
    if (latex.size() > longest && rest.starts_with(latex)) longest = latex.size();
  }
  return longest;
}

// Reads the body as LaTeX would. Returns what is wrong, or an empty text. With `every_character`
// the texts of the character table count as escapes too. `text`, when given, receives the body
// without its markup: the escaped text and the contents of verbatim environments.
inline std::string check_body(std::string_view body, std::string_view section_star,
                              bool every_character = false, std::string* text = nullptr) {
  std::vector<std::string_view> open;  // environments begun and not yet ended, innermost last
  std::size_t i = 0;
  const auto fault = [&](const std::string& what) {
    return what + " at byte " + std::to_string(i) + " of the body: \"" + excerpt(body, i) + "\"";
  };
  while (i < body.size()) {
    if (!open.empty() && open.back() == "verbatim") {
      // Literal text: only "\end{verbatim}" ends it.
      const std::size_t end = body.find(verbatim_end, i);
      if (end == std::string_view::npos) return fault("verbatim environment never ends");
      if (text) text->append(body.substr(i, end - i));
      i = end + verbatim_end.size();
      if (body.substr(i).starts_with(verbatim_guard_rest)) {
        i += verbatim_guard_rest.size();
      } else {
        open.pop_back();
      }
      continue;
    }
    if (!is_escaped_byte(body[i])) {
      if (text) text->push_back(body[i]);
      ++i;
      continue;
    }
    const std::string_view rest = body.substr(i);
    if (const std::size_t size = escape_token_size(rest)) {
      if (text) text->append(rest.substr(0, size));
      i += size;
      continue;
    }
    if (const std::size_t size = markup_token_size(rest, section_star)) {
      i += size;
      continue;
    }
    if (every_character) {
      std::size_t size = table_token_size(rest);
      if (size == 0 && (rest.starts_with("{[}") || rest.starts_with("{]}"))) size = 3;
      if (size != 0) {
        if (text) text->append(rest.substr(0, size));
        i += size;
        continue;
      }
    }
    if (rest.starts_with("\\item ") || rest.starts_with("\\item[")) {
      if (open.empty()) return fault("\\item outside every list");
      i += 6;
      continue;
    }
    if (const std::string_view name = environment_after(rest, "\\begin{"); !name.empty()) {
      open.push_back(name);
      i += 8 + name.size();
      continue;
    }
    if (const std::string_view name = environment_after(rest, "\\end{"); !name.empty()) {
      if (open.empty() || open.back() != name) {
        return fault("\\end{" + std::string(name) + "} closes " +
                     (open.empty() ? std::string("nothing") : std::string(open.back())));
      }
      open.pop_back();
      i += 6 + name.size();
      continue;
    }
    return fault("unescaped special byte");
  }
  if (!open.empty()) return fault("environment " + std::string(open.back()) + " never ends");
  return {};
}

// The messages a conversion may give without running out of memory.
inline bool is_known_warning(std::string_view line) {
  static constexpr std::array<std::string_view, 7> known = {
      "error parsing mark, bailing out",
      "document: end mark of ul closes no list; ignored",
      "document: end mark of menu closes no list; ignored",
      "document: end mark of dir closes no list; ignored",
      "document: end mark of ol closes no list; ignored",
      "document: end mark of dl closes no list; ignored",
      "document: end mark of listing closes no list; ignored",
  };
  return std::find(known.begin(), known.end(), line) != known.end();
}

// Runs of carriage returns or line feeds become one, as when a document is read.
// Every run of line ends becomes "\r\n" when it starts so, else its first byte.
inline std::string folded(std::string_view html) {
  const auto line_end = [](char byte) { return byte == '\n' || byte == '\r'; };
  std::string out;
  for (std::size_t i = 0; i < html.size();) {
    if (!line_end(html[i])) {
      out.push_back(html[i++]);
      continue;
    }
    const bool crlf = html[i] == '\r' && i + 1 < html.size() && html[i + 1] == '\n';
    out += crlf ? "\r\n" : html.substr(i, 1);
    while (i < html.size() && line_end(html[i])) ++i;
  }
  return out;
}

inline bool is_letter(char byte) {
  const char lower = static_cast<char>(byte | 0x20);
  return lower >= 'a' && lower <= 'z';
}

inline char folded_byte(char byte) {
  return static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte | 0x20 : byte);
}

// Equality ignoring the case of ASCII letters; `lower` is in lower case.
inline bool same_name(std::string_view name, std::string_view lower) {
  return name.size() == lower.size() &&
         std::equal(name.begin(), name.end(), lower.begin(),
                    [](char a, char b) { return folded_byte(a) == b; });
}

// Where a text run stops: at a mark start ("<" and a letter, or "</" and a letter) or the end of
// the source, with `silent_end` 0; or at a comment ("<!--" to the next "-->"), declaration ("<!"
// and a letter to the next ">") or processing instruction ("<?" to the next ">") whose end comes,
// with `silent_end` just past it. Without its end such markup is text.
struct text_stop {
  std::size_t at;
  std::size_t silent_end;
};

inline text_stop next_text_stop(std::string_view source, std::size_t from) {
  const auto past = [&](std::size_t found, std::size_t size) -> std::size_t {
    return found == std::string_view::npos ? 0 : found + size;
  };
  for (std::size_t at = source.find('<', from); at != std::string_view::npos;
       at = source.find('<', at + 1)) {
    const std::string_view rest = source.substr(at + 1);
    if (!rest.empty() && is_letter(rest[0])) return {at, 0};
    if (rest.size() > 1 && rest[0] == '/' && is_letter(rest[1])) return {at, 0};
    std::size_t silent_end = 0;
    if (rest.starts_with("!--")) {
      silent_end = past(source.find("-->", at + 4), 3);
    } else if ((rest.size() > 1 && rest[0] == '!' && is_letter(rest[1])) ||
               (rest.size() > 1 && rest[0] == '?')) {
      silent_end = past(source.find('>', at + 1), 1);
    }
    if (silent_end != 0) return {at, silent_end};
  }
  return {source.size(), 0};
}

// The text run from `from` to the next mark start (stored in `end`): each piece between the
// silent markup decoded on its own, and the pieces closed up. Where the run ends with a line end
// and blanks, the blanks and line ends after the markup are left out when they hold a line end,
// so that no line of blanks is made (the model is not used on pre).
inline std::string text_run(std::string_view source, std::size_t from, std::size_t& end,
                            tagloom::html::reference_set set) {
  std::string run;
  for (;;) {
    const text_stop stop = next_text_stop(source, from);
    std::string piece(source.substr(from, stop.at - from));
    tagloom::html::decode_entities(piece, set);
    run += piece;
    if (stop.silent_end == 0) {
      end = stop.at;
      return run;
    }
    from = stop.silent_end;
    const std::size_t last = run.find_last_not_of(" \t");
    if (last != std::string::npos && (run[last] == '\n' || run[last] == '\r')) {
      const std::size_t after_blanks =
          std::min(source.find_first_not_of(" \t", from), source.size());
      if (after_blanks < source.size() &&
          (source[after_blanks] == '\n' || source[after_blanks] == '\r')) {
        from = std::min(source.find_first_not_of("\r\n", after_blanks), source.size());
      }
    }
  }
}

// Where the content of a style or script (`name`) that starts at `from` ends: the first "</",
// the name in any case, then a byte that ends a mark name or ">". The end of the source if none.
inline std::size_t content_end(std::string_view source, std::size_t from, std::string_view name) {
  for (std::size_t at = source.find("</", from); at != std::string_view::npos;
       at = source.find("</", at + 1)) {
    const std::size_t after = at + 2 + name.size();
    if (after >= source.size()) break;
    if (same_name(source.substr(at + 2, name.size()), name) &&
        std::string_view("> \t\n\v\f\r").find(source[after]) != std::string_view::npos) {
      return at;
    }
  }
  return source.size();
}

// A text run as the list keeps it: outside pre and the raw regions, a run of spaces, tabs and
// line feeds is kept as " ".
inline std::string kept_run(std::string text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char byte) {
        return byte == ' ' || byte == '\t' || byte == '\n';
      })) {
    return " ";
  }
  return text;
}

inline tagloom::html::reference_set reference_set_of(const tagloom::driver::option_settings& s) {
  return s.unicode ? tagloom::html::reference_set::html4 : tagloom::html::reference_set::early_html;
}

// The escaped text of every run, in order, for a document whose marks do not change how text is
// written: none of title, pre, xmp, listing or plaintext, and no reference inside a mark (which
// could spell one of them). None for any other document. The content of a style or script up
// to its end mark is no text.
inline std::optional<std::string> expected_text(const tagloom::driver::option_settings& s,
                                                std::string_view source) {
  static constexpr std::string_view special_marks[] = {"title", "pre", "xmp", "listing",
                                                       "plaintext"};
  std::string text;
  for (std::size_t at = 0; at < source.size();) {
    std::size_t mark = 0;
    text += escape_for(s, kept_run(text_run(source, at, mark, reference_set_of(s))));
    if (mark == source.size()) break;
    const std::size_t end = source.find('>', mark);
    if (end == std::string_view::npos) break;  // the scan stops at a mark without its end
    std::string_view name = source.substr(mark + 1, end - mark - 1);
    if (name.find('&') != std::string_view::npos) return std::nullopt;
    const bool is_end = name.starts_with("/");
    if (is_end) name.remove_prefix(1);
    name = name.substr(0, name.find_first_of(" \t\n\v\f\r"));
    for (const std::string_view special : special_marks) {
      if (same_name(name, special)) return std::nullopt;
    }
    at = end + 1;
    if (!is_end && (same_name(name, "style") || same_name(name, "script"))) {
      const std::size_t content =
          content_end(source, at, same_name(name, "style") ? "style" : "script");
      if (content < source.size()) at = content;
    }
  }
  return text;
}

inline std::string without_brackets(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ']'), text.end());
  return text;
}

// Returns what is wrong with `result` as the conversion of `c`, or an empty text.
inline std::string check_conversion(const fuzz_case& c, const tagloom::conversion& result) {
  if (!result.complete) return "conversion incomplete without running out of memory";
  const std::string preamble = expected_preamble(c.settings);
  const std::string trailer = expected_trailer(c.settings);
  const std::string_view latex = result.latex;
  if (!latex.starts_with(preamble)) {
    return "output does not start with the preamble: \"" + excerpt(latex, 0) + "\"";
  }
  if (latex.size() < preamble.size() + trailer.size() || !latex.ends_with(trailer)) {
    return "output does not end with the trailer: \"" +
           excerpt(latex, latex.size() - std::min<std::size_t>(latex.size(), 48)) + "\"";
  }
  const std::string_view body =
      latex.substr(preamble.size(), latex.size() - preamble.size() - trailer.size());
  std::string text;
  if (std::string fault = check_body(body, c.settings.section_star, c.settings.unicode, &text);
      !fault.empty()) {
    return fault;
  }

  std::string all_warnings;
  for (const tagloom::warning& found : result.warnings) all_warnings += found.text + "\n";
  std::string_view warnings = all_warnings;
  while (!warnings.empty()) {
    const std::size_t end = warnings.find('\n');
    if (end == std::string_view::npos) return "warning without a line end: " + excerpt(warnings, 0);
    if (!is_known_warning(warnings.substr(0, end))) {
      return "unexpected warning: " + excerpt(warnings, 0);
    }
    warnings.remove_prefix(end + 1);
  }

  // No text is lost: every run reaches the body, escaped, between the markup. (A "]" may be the
  // end of a label, so it is left out of the comparison; U+FFFD's form under -u begins like bold.)
  const std::string source = folded(c.html);
  const bool replacement_written = c.settings.unicode && body.find("{\\bf ?}") != body.npos;
  if (const std::optional<std::string> expected = expected_text(c.settings, source);
      expected && !replacement_written && without_brackets(text) != without_brackets(*expected)) {
    return "the text of the body is not the document's text, escaped: \"" + excerpt(text, 0) +
           "\" in place of \"" + excerpt(*expected, 0) + "\"";
  }
  // A document without a single mark is one text run and nothing else.
  std::size_t first_mark = 0;
  std::string run = text_run(source, 0, first_mark, reference_set_of(c.settings));
  if (first_mark == source.size()) {
    if (body != escape_for(c.settings, kept_run(std::move(run)))) {
      return "document without marks is not its escaped text: \"" + excerpt(body, 0) + "\"";
    }
    if (!result.warnings.empty()) return "warning for a document without marks";
  }
  return {};
}

}  // namespace tagloom_fuzz
