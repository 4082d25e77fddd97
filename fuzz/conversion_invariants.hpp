// What every conversion must hold, whatever the input: shared by the conversion fuzzer and the
// regression tests that replay its findings.
//
// A case is read from raw bytes: the first two bytes choose the options, each option with a text
// takes a length byte and that many bytes, and the rest is the HTML document. The checks then read
// the LaTeX the way LaTeX reads it: text in a verbatim environment is literal and only the 14 bytes
// "\end{verbatim}" end it (after the NUL and DEL bytes that TeX drops there, which must not be
// there at all); outside, every byte that the escaping escapes must be part of an escape or of
// the walk's fixed markup, every brace group, argument and environment is closed in the order it
// was opened, nothing ends a paragraph inside an argument, and no line is longer than TeX's
// line limit. The text read that way must be the document's text, escaped, where the model can
// tell what that is.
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

// The longest line the output may hold, its line end not counted.
inline constexpr std::size_t line_limit = 4096;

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
    case '|':
      return "$|$";
    default:
      return {};
  }
}

inline bool is_escaped_byte(char byte) {
  return !escape_of(byte).empty();
}

// Form feed (which LaTeX reads as \par) and DEL (which it refuses) write nothing.
inline bool is_dropped_in_text(char byte) {
  return byte == '\f' || byte == '\x7F';
}

inline std::string escape_text(std::string_view text) {
  std::string out;
  for (const char byte : text) {
    if (is_dropped_in_text(byte)) continue;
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

// What the reader below takes from a table text that LaTeX reads as markup: "{}" (the joiners)
// is an empty group, and "{\bf ?}" (the replacement character) a bold group around "?".
inline std::string_view table_text_as_read(std::string_view latex) {
  if (latex == "{}") return "";
  if (latex == "{\\bf ?}") return "?";
  return latex;
}

// Text as -u writes it: the escapes stay; letters, digits and spaces are unchanged; other
// printable ASCII and every character beyond ASCII (a valid UTF-8 sequence, else one byte read as
// Latin-1) take the table's LaTeX, or the text "[U+XXXX]" beyond ASCII when the table lacks them;
// control characters other than tab, line feed and carriage return vanish. With `as_read` the
// text is given as the reader below extracts it from the LaTeX: braced brackets as brackets, and
// the table texts that read as markup as what they leave.
inline std::string escape_every_character(std::string_view text, bool as_read = false) {
  std::string out;
  const auto table_text = [&](std::string_view latex) {
    out += as_read ? table_text_as_read(latex) : latex;
  };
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
        table_text(latex_of(byte));
      }
      continue;
    }
    std::uint32_t code = byte;
    const std::size_t length = utf8_at(text, i, code);
    i += length ? length : 1;
    if (!length) code = byte;
    if (is_control_character(code)) continue;
    if (const std::string_view latex = latex_of(code); !latex.empty()) {
      table_text(latex);
      // A blank after a no-break space may break the line: an empty box stands between.
      if (code == 0xA0 && i < text.size() &&
          (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
        if (!as_read) out += "\\hbox{}";
      }
      continue;
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint32_t rest = code; rest != 0 || hex.size() < 4; rest >>= 4) {
      hex.insert(hex.begin(), digits[rest & 15]);
    }
    // Braced, so that the "]" cannot end a description label.
    out += as_read ? "[U+" + hex + "]" : "{[}U+" + hex + "{]}";
  }
  return out;
}

// Text as written with or without -u; also the text model of the expected frame.
inline std::string escape_in_mode(std::string_view text, bool every_character) {
  return every_character ? escape_every_character(text) : escape_text(text);
}

inline std::string escape_for(const tagloom::driver::option_settings& s, std::string_view text,
                              bool as_read = false) {
  return s.unicode ? escape_every_character(text, as_read) : escape_text(text);
}

// Where a word too long for a line may break, in running text and headings.
inline constexpr std::string_view word_break = "\\penalty10000\\hfil\\penalty5000\\hfilneg{}";

// Running text as written, with the breaks of its long words: a word (a stretch of bytes above
// 0x20) that would grow past 64 bytes breaks right after the last punctuation byte (printable
// ASCII but letters and digits) or no-break space (0xA0 after C2 or after ASCII) among the 33
// bytes before the one that passes, else before that byte, or before the valid UTF-8 character
// it is part of; the word counts again from the break.
inline std::string escape_running(const tagloom::driver::option_settings& s,
                                  std::string_view text) {
  constexpr std::size_t room = 64;
  const auto punctuation_at = [&text](std::size_t at) {  // text[at] is the byte looked at
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte == 0xA0) {
      const unsigned char before = static_cast<unsigned char>(text[at - 1]);
      return before == 0xC2 || before < 0x80;
    }
    return byte > 0x20 && byte < 0x7F && !(byte >= '0' && byte <= '9') &&
           !((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
  };
  std::string out;
  std::size_t start = 0;
  std::size_t word = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) <= 0x20) {
      word = 0;
      continue;
    }
    if (word++ < room) continue;
    std::size_t cut = i;
    while (cut > i - room / 2 && !punctuation_at(cut - 1)) --cut;
    if (!punctuation_at(cut - 1)) {
      cut = i;
      for (std::size_t from = i; from + 3 >= i && from > 0; --from) {
        std::uint32_t code;
        if (from < i && utf8_at(text, from, code) > i - from) {
          cut = from;
          break;
        }
        if ((static_cast<unsigned char>(text[from]) & 0xC0) != 0x80) break;
      }
    }
    out += escape_for(s, text.substr(start, cut - start));
    out += word_break;
    start = cut;
    word = i - cut + 1;
  }
  return out + escape_for(s, text.substr(start));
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

inline bool is_letter(char byte) {
  const char lower = static_cast<char>(byte | 0x20);
  return lower >= 'a' && lower <= 'z';
}

inline bool is_line_end(char byte) {
  return byte == '\n' || byte == '\r';
}

// The size of the line end at text[at] ("\r\n" counts as one, as TeX reads it); 0 when none.
inline std::size_t line_end_size(std::string_view text, std::size_t at) {
  if (at >= text.size() || !is_line_end(text[at])) return 0;
  return text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
}

// Returns what is wrong when a line of `latex` is longer than line_limit, or an empty text.
inline std::string check_line_lengths(std::string_view latex) {
  std::size_t line = 1;
  for (std::size_t start = 0; start < latex.size(); ++line) {
    std::size_t end = start;
    while (end < latex.size() && !is_line_end(latex[end])) ++end;
    if (end - start > line_limit) {
      return "line " + std::to_string(line) + " holds " + std::to_string(end - start) +
             " bytes, more than " + std::to_string(line_limit) + ": \"" + excerpt(latex, start) +
             "\"";
    }
    start = end + line_end_size(latex, end);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// The reader: the LaTeX read as LaTeX reads it.

inline constexpr std::string_view verbatim_end = "\\end{verbatim}";
// What follows an "\end{verbatim}" that a verbatim text brought: the text is shown and the
// environment is open again.
inline constexpr std::string_view verbatim_guard_rest = "\\verb|\\end{verbatim}|\\begin{verbatim}";

// Preformatted text: a group in small typewriter, without indentation, space between lines or
// hyphenation, whose spaces break only a line too long for the paper; "\par" ends each of its
// lines, and "}" (after "\par" when its line holds anything) the group.
inline constexpr std::string_view preformatted_begin =
    "\\par{\\footnotesize\\tt\\parindent=0pt\\parskip=0pt\\hyphenpenalty=10000"
    "\\exhyphenpenalty=10000\\rightskip=-1in plus 1fil\\def~{\\leavevmode\\penalty9999\\ } ";

// No fixed text or table text is longer than this: a line broken with "%" before one of them
// ends at most this far before line_limit.
inline constexpr std::size_t longest_unit = 256;

// The escapes of the table above.
inline std::size_t escape_token_size(std::string_view rest) {
  static constexpr std::string_view escapes[] = {
      "\\#",   "\\$",   "\\%", "\\&", "\\_", "\\{",           "\\}",
      "\\~{}", "\\^{}", "$<$", "$>$", "$|$", "$\\backslash$",
  };
  for (const std::string_view escape : escapes) {
    if (rest.starts_with(escape)) return escape.size();
  }
  return 0;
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

// The styles' starts in running text, and in preformatted text (which keeps its family).
inline constexpr std::string_view running_styles[] = {
    "{\\tt\\bf ", "{\\bf\\it ", "{\\it ", "{\\tt ", "{\\bf ", "{\\sc ",
};
inline constexpr std::string_view preformatted_styles[] = {
    "{\\bfseries\\itshape ",
    "{\\bfseries ",
    "{\\itshape ",
    "{\\scshape ",
};

// The bytes of typewriter glyphs in preformatted text: "\char`\X".
inline constexpr std::string_view glyph_bytes = "#$%&_{}~^\\<>|";

inline std::size_t starts_with_any(std::string_view rest, const auto& tokens) {
  for (const std::string_view token : tokens) {
    if (rest.starts_with(token)) return token.size();
  }
  return 0;
}

// The environment named right after `prefix` ("\begin{" or "\end{"), with its closing "}".
inline std::string_view environment_after(std::string_view rest, std::string_view prefix) {
  static constexpr std::array<std::string_view, 5> names = {"itemize", "enumerate", "description",
                                                            "quote", "verbatim"};
  if (!rest.starts_with(prefix)) return {};
  rest.remove_prefix(prefix.size());
  for (const std::string_view name : names) {
    if (rest.starts_with(name) && rest.substr(name.size()).starts_with("}")) return name;
  }
  return {};
}

inline bool is_list(std::string_view environment) {
  return environment == "itemize" || environment == "enumerate" || environment == "description";
}

// The size of the heading command that `rest` starts with, up to its "{"; 0 when none.
inline std::size_t heading_token_size(std::string_view rest, std::string_view section_star) {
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

// Where a byte of the extracted text stood, as comparing it with the document's text needs.
enum text_place : char {
  place_running = 'r',
  place_heading = 'h',       // the outermost argument open is a heading's
  place_box = 'b',           // the outermost argument open is a label or an underline
  place_preformatted = 'p',  // preformatted text
  place_verbatim = 'v',
  place_verbatim_break = 'k',  // a verbatim line end where the line had reached the limit
  place_broken = 'c',          // the line end of a "%" line break: TeX reads nothing
};

// The text of the LaTeX without its markup: escapes and table texts as they stand, verbatim
// text as it stands, with where each byte stood and in which argument (numbered as they open;
// 0: none).
struct read_text {
  std::string bytes;
  std::string places;
  std::vector<std::uint32_t> arguments;

  void add(std::string_view text, text_place place, std::uint32_t argument = 0) {
    bytes += text;
    places.append(text.size(), place);
    arguments.insert(arguments.end(), text.size(), argument);
  }
};

// What a reader has open, innermost last.
enum class frame_kind : std::uint8_t {
  environment,
  group,         // a brace group: a style, or "{" in preformatted text
  heading,       // "\section*{" ... "}"
  underline,     // "\underline{" ... "}"
  label,         // "\item[" ... "]"
  preformatted,  // preformatted_begin ... "}"
  title,         // the argument of \title or \author: escaped text only
};

struct frame {
  frame_kind kind;
  std::string_view name;  // an environment's name
  bool has_item = false;  // a list's: an \item stands in it
  std::uint32_t id = 0;   // an argument's number
};

struct latex_reader {
  std::string_view latex;
  std::size_t i = 0;
  std::string_view section_star = "*";
  bool every_character = false;
  std::vector<frame> open;
  read_text text;
  std::string fault;
  // The line being read: its bytes so far (as TeX splits lines, and since the last line feed,
  // which is how far a writer that counts line feeds alone sees), and whether all of them are
  // bytes that TeX skips at the start of a line (space, tab, NUL).
  std::size_t column = 0;
  std::size_t column_since_line_feed = 0;
  bool line_skipped = true;
  bool word_before = false;            // the last token read was text that is not a blank
  bool preformatted_line_end = false;  // "\par" was just read in preformatted text
  // A "%" line end that may be either a line break or the guard of a blank line in an argument:
  // the extracted text cannot be compared then.
  bool ambiguous_break = false;
  bool stopped = false;  // the title argument read was closed
  std::uint32_t arguments_opened = 0;

  // Starts reading latex[at...], taking the line state from the bytes before it.
  latex_reader(std::string_view all, std::size_t at, std::string_view star, bool every)
      : latex(all), i(at), section_star(star), every_character(every) {
    for (std::size_t k = at; k-- > 0;) {
      if (is_line_end(all[k])) break;
      ++column;
      if (all[k] != ' ' && all[k] != '\t' && all[k] != '\0') line_skipped = false;
    }
    for (std::size_t k = at; k-- > 0 && all[k] != '\n';) ++column_since_line_feed;
  }

  bool fail(const std::string& what) {
    fault = what + " at byte " + std::to_string(i) + " of the LaTeX: \"" + excerpt(latex, i) + "\"";
    return false;
  }

  std::string_view rest() const { return latex.substr(i); }

  // Passes over `size` bytes that hold no line end.
  void advance(std::size_t size) {
    for (std::size_t k = i; k < i + size; ++k) {
      if (latex[k] != ' ' && latex[k] != '\t' && latex[k] != '\0') line_skipped = false;
    }
    column += size;
    column_since_line_feed += size;
    i += size;
  }

  void new_line(std::size_t size) {
    for (std::size_t k = i; k < i + size; ++k) {
      if (latex[k] == '\n') column_since_line_feed = 0;
    }
    i += size;
    column = 0;
    line_skipped = true;
  }

  bool top_is(frame_kind kind) const { return !open.empty() && open.back().kind == kind; }

  // The innermost environment's index in `open`, or open.size() when none is open.
  std::size_t environment_index() const {
    for (std::size_t k = open.size(); k-- > 0;) {
      if (open[k].kind == frame_kind::environment) return k;
    }
    return open.size();
  }

  // The outermost frame above the innermost environment that is not a brace group.
  const frame* enclosure() const {
    std::size_t k = environment_index();
    k = k == open.size() ? 0 : k + 1;
    for (; k < open.size(); ++k) {
      if (open[k].kind != frame_kind::group) return &open[k];
    }
    return nullptr;
  }

  // An argument that a paragraph would end: a heading's, an underline's or a label's.
  const frame* open_argument() const {
    for (const frame& f : open) {
      if (f.kind == frame_kind::heading || f.kind == frame_kind::underline ||
          f.kind == frame_kind::label) {
        return &f;
      }
    }
    return nullptr;
  }

  bool in_preformatted() const {
    for (std::size_t k = open.size(); k-- > 0;) {
      if (open[k].kind == frame_kind::environment) return false;
      if (open[k].kind == frame_kind::preformatted) return true;
    }
    return false;
  }

  bool in_verbatim() const {
    return !open.empty() && open.back().kind == frame_kind::environment &&
           open.back().name == "verbatim";
  }

  // The argument that text read now stands in: the outermost one open.
  std::uint32_t argument() const {
    const frame* outer = enclosure();
    return outer ? outer->id : 0;
  }

  text_place place() const {
    const frame* outer = enclosure();
    if (!outer) return place_running;
    switch (outer->kind) {
      case frame_kind::heading:
        return place_heading;
      case frame_kind::label:
      case frame_kind::underline:
        return place_box;
      case frame_kind::preformatted:
        return place_preformatted;
      default:
        return place_running;
    }
  }

  // Something that sets text: in a list it must stand in an \item (a heading's text may come
  // first).
  bool check_item() {
    const std::size_t env = environment_index();
    if (env == open.size() || !is_list(open[env].name) || open[env].has_item) return true;
    for (std::size_t k = env + 1; k < open.size(); ++k) {
      if (open[k].kind == frame_kind::heading) return true;
    }
    return fail("text in " + std::string(open[env].name) + " before its first \\item");
  }

  bool take_text(std::size_t size, std::string_view as_read, bool visible) {
    if (visible && !check_item()) return false;
    text.add(as_read, place(), argument());
    advance(size);
    word_before = visible;
    return true;
  }

  bool push(frame_kind kind, std::size_t size, std::string_view name = {}) {
    const bool is_argument =
        kind == frame_kind::heading || kind == frame_kind::underline || kind == frame_kind::label;
    open.push_back({kind, name, false, is_argument ? ++arguments_opened : 0});
    advance(size);
    word_before = false;
    return true;
  }

  bool no_argument(std::string_view what) {
    if (const frame* argument = open_argument()) {
      static constexpr std::string_view names[] = {
          "environment", "group", "heading", "underline", "label", "preformatted", "title"};
      return fail(std::string(what) + " inside a " +
                  std::string(names[static_cast<int>(argument->kind)]) + ": LaTeX stops there");
    }
    return true;
  }

  // A control word must not be followed by a letter, which would make another name of it.
  bool ends_control_word() {
    if (i < latex.size() && is_letter(latex[i])) return fail("a letter right after a command");
    return true;
  }

  bool read_line_end() {
    const std::size_t size = line_end_size(latex, i);
    if (in_preformatted()) {
      if (!preformatted_line_end) return fail("a line end in preformatted text without \\par");
      preformatted_line_end = false;
    } else if (line_skipped && open_argument()) {
      // In running text the writer keeps these out too, but one there would only end a
      // paragraph: the model checks the places where it stops LaTeX.
      return fail("an empty line (a paragraph break) inside an argument");
    }
    text.add(latex.substr(i, size), place(), argument());
    new_line(size);
    word_before = false;
    return true;
  }

  // "%" and a line end: a line break, which sits near the limit, or, after a line of blanks, the
  // guard that keeps the line end from ending the paragraph.
  bool read_comment() {
    const std::size_t size = line_end_size(latex, i + 1);
    if (size == 0) return fail("a \"%\" that comments out text");
    const bool near_limit = column + longest_unit >= line_limit;
    const bool guard = line_skipped;
    if (!near_limit && !guard) return fail("a \"%\" line end where no line is long");
    if (near_limit && guard) ambiguous_break = true;
    advance(1);
    text.add(latex.substr(i, size), near_limit ? place_broken : place(), argument());
    new_line(size);
    if (near_limit && word_before && i < latex.size() && (latex[i] == ' ' || latex[i] == '\t')) {
      return fail("a blank after a \"%\" line break: TeX skips it and the words join");
    }
    return true;
  }

  // The size of the label that numbers an item of enumerate past its letters or numerals,
  // "\item[(27)]" or "\item[27.]", that `rest` starts with; 0 when none.
  static std::size_t numbering_label_size(std::string_view rest) {
    if (!rest.starts_with("\\item[")) return 0;
    std::size_t at = 6;
    const bool parenthesised = at < rest.size() && rest[at] == '(';
    if (parenthesised) ++at;
    const std::size_t digits = at;
    int number = 0;
    while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9' && number < 1000000) {
      number = number * 10 + (rest[at++] - '0');
    }
    // Letters and numerals run to 26: only the items past them are numbered so.
    if (at == digits || rest[digits] == '0' || number <= 26) return 0;
    const std::string_view close = parenthesised ? ")]" : ".]";
    return rest.substr(at).starts_with(close) ? at + close.size() : 0;
  }

  // "\item" and what follows: a "[" after "\item " would be read as its label. In enumerate a
  // label is empty or the number of an item past its letters or numerals, and holds no text.
  bool read_item(bool label) {
    const std::size_t env = environment_index();
    if (env == open.size() || (!is_list(open[env].name) && open[env].name != "quote")) {
      return fail("\\item outside every list");
    }
    for (std::size_t k = env + 1; k < open.size(); ++k) {
      if (open[k].kind != frame_kind::group) {
        return fail("\\item inside an argument or preformatted text");
      }
    }
    open[env].has_item = true;
    if (label && open[env].name == "enumerate" && !rest().starts_with("\\item[]")) {
      const std::size_t size = numbering_label_size(rest());
      if (size == 0) return fail("a label in enumerate that numbers no item");
      advance(size);
      word_before = false;
      return true;
    }
    if (label) return push(frame_kind::label, 6);
    advance(6);
    word_before = false;
    for (std::size_t k = i; k < latex.size();) {
      if (latex[k] == ' ' || latex[k] == '\t' || latex[k] == '\0' || is_line_end(latex[k])) {
        ++k;
      } else if (latex[k] == '%' && line_end_size(latex, k + 1) != 0) {
        k += 1 + line_end_size(latex, k + 1);
      } else {
        if (latex[k] == '[') return fail("a \"[\" after \\item that LaTeX reads as its label");
        break;
      }
    }
    return true;
  }

  bool read_end_brace() {
    if (!open.empty() && (top_is(frame_kind::group) || top_is(frame_kind::heading) ||
                          top_is(frame_kind::underline) || top_is(frame_kind::preformatted) ||
                          top_is(frame_kind::title))) {
      stopped = top_is(frame_kind::title);
      open.pop_back();
      advance(1);
      return true;
    }
    if (open.empty()) return fail("\"}\" with nothing open");
    if (top_is(frame_kind::label)) return fail("\"}\" inside a label that it did not open");
    return fail("\"}\" that would close a group across \\begin{" + std::string(open.back().name) +
                "}");
  }

  // Bytes that stand for themselves in text.
  bool is_plain(char byte, bool preformatted) const {
    const unsigned char u = static_cast<unsigned char>(byte);
    if (is_escaped_byte(byte) || is_dropped_in_text(byte) || is_line_end(byte)) return false;
    if (preformatted && (byte == ' ' || byte == '\t')) return false;
    if (every_character) {
      if (u >= 0x80 || is_control_character(u)) return false;
      if (!preformatted && byte == '"') return false;
    }
    return true;
  }

  bool read_table_text() {
    if (!every_character) return false;
    const std::size_t size = table_token_size(rest());
    if (size == 0) return false;
    return take_text(size, table_text_as_read(rest().substr(0, size)), true);
  }

  bool read_bracket() {
    if (rest().starts_with("{[}")) return take_text(3, "[", true);
    if (rest().starts_with("{]}")) return take_text(3, "]", true);
    return false;
  }

  // One token of the body outside verbatim and preformatted text, or of a title.
  bool read_running() {
    const std::string_view r = rest();
    const char byte = r[0];
    if (is_line_end(byte)) return read_line_end();
    if (byte == '%') return read_comment();
    if (byte == ']' && top_is(frame_kind::label)) {
      open.pop_back();
      advance(1);
      word_before = false;
      return true;
    }
    if (is_plain(byte, false)) {
      // A run of them at once; a "]" may end a label, so it ends the run.
      std::size_t size = 1;
      while (size < r.size() && r[size] != ']' && is_plain(r[size], false)) {
        ++size;
      }
      const auto skipped = [](char b) { return b == ' ' || b == '\t' || b == '\0'; };
      const bool visible = !std::all_of(r.begin(), r.begin() + size, skipped);
      if (!take_text(size, r.substr(0, size), visible)) return false;
      word_before = !skipped(r[size - 1]);
      return true;
    }
    if (const std::size_t size = escape_token_size(r))
      return take_text(size, r.substr(0, size), true);
    // Where a long word may break: it reads as nothing.
    if (r.starts_with(word_break)) {
      advance(word_break.size());
      return true;
    }
    const bool title = !open.empty() && open.front().kind == frame_kind::title;
    if (title) {
      if (read_table_text() || !fault.empty()) return fault.empty();
      if (read_bracket() || !fault.empty()) return fault.empty();
      if (byte == '}' && top_is(frame_kind::title)) return read_end_brace();
      if (r.starts_with("\\hbox{}")) {  // after a no-break space, with -u
        advance(7);
        return true;
      }
      return fail("unescaped special byte in a title");
    }
    if (byte == '}') return read_end_brace();
    if (r.starts_with("{}")) {
      advance(2);
      return true;
    }
    if (read_bracket() || !fault.empty()) return fault.empty();
    if (const std::size_t size = starts_with_any(r, running_styles)) {
      return push(frame_kind::group, size);
    }
    if (r.starts_with("\\underline{")) {
      return check_item() && push(frame_kind::underline, 11);
    }
    if (const std::size_t size = heading_token_size(r, section_star)) {
      return no_argument("a heading") && push(frame_kind::heading, size);
    }
    if (r.starts_with("\\par ")) {
      if (!no_argument("\\par")) return false;
      advance(5);
      word_before = false;
      return true;
    }
    if (r.starts_with(preformatted_begin)) {
      if (!no_argument("preformatted text")) return false;
      return push(frame_kind::preformatted, preformatted_begin.size());
    }
    if (r.starts_with("\\leavevmode\\\\{}")) {
      if (!check_item()) return false;
      advance(15);
      word_before = false;
      return true;
    }
    if (r.starts_with("\\leavevmode\\par")) {
      if (!check_item() || !no_argument("\\par")) return false;
      advance(15);
      word_before = false;
      return ends_control_word();
    }
    if (r.starts_with("\\\\{}")) {
      const frame* outer = enclosure();
      if (!outer || outer->kind != frame_kind::heading) {
        return fail("\"\\\\\" outside a heading, where there may be no line to end");
      }
      advance(4);
      word_before = false;
      return true;
    }
    if (r.starts_with("\\mbox{}")) {
      if (!check_item()) return false;
      advance(7);
      word_before = false;
      return true;
    }
    // After the group that held a list's first item, at the list's own level: sets its later
    // items as usual.
    if (constexpr std::string_view items_as_usual = "\\csname @noparitemfalse\\endcsname{}";
        r.starts_with(items_as_usual)) {
      std::string_view before = latex.substr(0, i);
      if (before.ends_with("%\n")) before.remove_suffix(2);  // a full line ended between
      if (!top_is(frame_kind::environment) || !is_list(open.back().name) ||
          !before.ends_with('}')) {
        return fail("\\csname @noparitemfalse\\endcsname{} not right after a group in a list");
      }
      advance(items_as_usual.size());
      return true;
    }
    // After a no-break space, with -u: an empty box, so that the blank after it may break.
    if (r.starts_with("\\hbox{}")) {
      if (!check_item()) return false;
      advance(7);
      return true;
    }
    if (r.starts_with("\\item[")) return read_item(true);
    if (r.starts_with("\\item ")) return read_item(false);
    if (const std::string_view name = environment_after(r, "\\begin{"); !name.empty()) {
      if (!no_argument("an environment") || !check_item()) return false;
      return push(frame_kind::environment, 8 + name.size(), name);
    }
    if (const std::string_view name = environment_after(r, "\\end{"); !name.empty()) {
      if (!top_is(frame_kind::environment) || open.back().name != name) {
        return fail("\\end{" + std::string(name) + "} closes " +
                    (open.empty() ? std::string("nothing")
                     : top_is(frame_kind::environment)
                         ? "\\begin{" + std::string(open.back().name) + "}"
                         : std::string("a group or argument opened inside it")));
      }
      if (is_list(name) && !open.back().has_item) {
        return fail("\\end{" + std::string(name) + "} of a list without an \\item");
      }
      open.pop_back();
      advance(6 + name.size());
      word_before = false;
      return true;
    }
    if (read_table_text() || !fault.empty()) return fault.empty();
    return fail("unescaped special byte");
  }

  // One token of preformatted text.
  bool read_preformatted() {
    const std::string_view r = rest();
    const char byte = r[0];
    if (is_line_end(byte)) return read_line_end();
    preformatted_line_end = false;
    if (byte == '%') return read_comment();
    if (r.starts_with("\\par")) {
      advance(4);
      preformatted_line_end = true;
      word_before = false;
      return ends_control_word();
    }
    if (byte == '~') {
      std::size_t size = 1;
      while (size < r.size() && r[size] == '~') ++size;
      return take_text(size, std::string(size, ' '), true);
    }
    if (r.starts_with("\\char`\\") && r.size() > 7 &&
        glyph_bytes.find(r[7]) != std::string_view::npos) {
      return take_text(8, r.substr(7, 1), true);
    }
    if (r.starts_with("\\mbox{}")) {
      if (!check_item()) return false;
      advance(7);
      return true;
    }
    if (r.starts_with(word_break)) {  // where a long word may break: it reads as nothing
      advance(word_break.size());
      return true;
    }
    if (const std::size_t size = starts_with_any(r, preformatted_styles)) {
      return push(frame_kind::group, size);
    }
    if (read_table_text() || !fault.empty()) return fault.empty();
    if (read_bracket() || !fault.empty()) return fault.empty();
    if (byte == '{') return push(frame_kind::group, 1);
    if (byte == '}') return read_end_brace();
    if (is_plain(byte, true)) return take_text(1, r.substr(0, 1), byte != '\0');
    return fail("unexpected byte in preformatted text");
  }

  // Verbatim text up to the end that TeX reads.
  bool read_verbatim() {
    for (;;) {
      if (i >= latex.size()) return fail("verbatim environment never ends");
      const char byte = latex[i];
      if (byte == '\0' || byte == '\x7F') {
        return fail("a byte that TeX drops in verbatim text (the guard must not see it)");
      }
      if (rest().starts_with(verbatim_end)) {
        advance(verbatim_end.size());
        // The text that shows the end and opens the environment again; on a line too full for
        // it, after a line end (which TeX reads as nothing there).
        std::size_t line_break = 0;
        if (column + verbatim_guard_rest.size() > line_limit) {
          if (rest().starts_with("\n")) line_break = 1;
          if (rest().starts_with("%\n")) line_break = 2;
        }
        if (!rest().substr(line_break).starts_with(verbatim_guard_rest)) {
          open.pop_back();
          word_before = false;
          return true;
        }
        text.add(verbatim_end, place_verbatim);
        if (line_break) {
          advance(line_break - 1);
          new_line(1);
        }
        advance(verbatim_guard_rest.size());
        continue;
      }
      if (const std::size_t size = line_end_size(latex, i)) {
        // A line end where the line had reached the limit may be the writer's: before a
        // character that would not fit, or before an "\end{verbatim}" that would leave no room
        // for the "%" of a later break.
        text_place where = place_verbatim;
        const std::size_t next = i + size;
        if (size == 1 && byte == '\n' && next < latex.size() && !is_line_end(latex[next])) {
          const unsigned char lead = static_cast<unsigned char>(latex[next]);
          std::size_t unit = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
          if (latex.substr(next).starts_with(verbatim_end)) unit = verbatim_end.size() + 1;
          if (std::max(column, column_since_line_feed) + unit > line_limit) {
            where = place_verbatim_break;
          }
        }
        text.add(latex.substr(i, size), where);
        new_line(size);
        continue;
      }
      text.add(latex.substr(i, 1), place_verbatim);
      advance(1);
    }
  }

  // Reads latex[i...] to its end, or, for a title, to the "}" that closes it.
  bool read() {
    while (i < latex.size() && !stopped) {
      bool ok;
      if (in_verbatim()) {
        ok = read_verbatim();
      } else if (in_preformatted()) {
        ok = read_preformatted();
      } else {
        ok = read_running();
      }
      if (!ok) return false;
    }
    return true;
  }

  // Everything read was closed again.
  bool check_closed() {
    if (open.empty()) return true;
    const frame& last = open.back();
    if (last.kind == frame_kind::environment) {
      return fail("\\begin{" + std::string(last.name) + "} never ends");
    }
    return fail("a group or argument never closed");
  }
};

// Reads a body as LaTeX would. Returns what is wrong, or an empty text. With `every_character`
// the texts of the character table count as escapes too.
inline std::string check_body(std::string_view body, std::string_view section_star,
                              bool every_character = false) {
  latex_reader reader(body, 0, section_star, every_character);
  if (!reader.read() || !reader.check_closed()) return reader.fault;
  return {};
}

// ---------------------------------------------------------------------------------------------
// The document: what its text is.

// The messages a conversion may give without running out of memory.
inline bool is_known_warning(std::string_view line) {
  static constexpr std::array<std::string_view, 9> known = {
      "error parsing mark, bailing out",
      "document: end mark of ul closes no list; ignored",
      "document: end mark of menu closes no list; ignored",
      "document: end mark of dir closes no list; ignored",
      "document: end mark of ol closes no list; ignored",
      "document: end mark of dl closes no list; ignored",
      "document: end mark of listing closes no list; ignored",
      "document: end mark of xmp closes no list; ignored",
      "document: end mark of plaintext closes no list; ignored",
  };
  return std::find(known.begin(), known.end(), line) != known.end();
}

// Runs of carriage returns or line feeds become one, as when a document is read.
// Every run of line ends becomes "\r\n" when it starts so, else its first byte.
inline std::string folded(std::string_view html) {
  std::string out;
  for (std::size_t i = 0; i < html.size();) {
    if (!is_line_end(html[i])) {
      out.push_back(html[i++]);
      continue;
    }
    const bool crlf = html[i] == '\r' && i + 1 < html.size() && html[i + 1] == '\n';
    out += crlf ? "\r\n" : html.substr(i, 1);
    while (i < html.size() && is_line_end(html[i])) ++i;
  }
  return out;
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

inline bool same_name_as_any(std::string_view name, const auto& lowers) {
  return std::any_of(std::begin(lowers), std::end(lowers),
                     [&](std::string_view lower) { return same_name(name, lower); });
}

// A mark's name: its text's first word, without the "/" of a mark that ends itself ("<br/>").
inline std::string_view mark_name(std::string_view mark_text) {
  std::string_view word = mark_text.substr(0, mark_text.find_first_of(" \t\n\v\f\r"));
  if (word.size() > 1 && word.back() == '/') word.remove_suffix(1);
  return word;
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
// silent markup decoded on its own, and the pieces closed up. Where the run's source ends with a
// line end and blanks (a reference is not a line end there), the blanks and line ends after the
// markup are left out when they hold a line end, so that no line of blanks is made (the model is
// not used on pre).
inline std::string text_run(std::string_view source, std::size_t from, std::size_t& end,
                            tagloom::html::reference_set set) {
  std::string run;
  bool at_line_start = false;
  for (;;) {
    const text_stop stop = next_text_stop(source, from);
    const std::string_view raw = source.substr(from, stop.at - from);
    if (const std::size_t last = raw.find_last_not_of(" \t"); last != std::string_view::npos) {
      at_line_start = is_line_end(raw[last]);
    }
    std::string piece(raw);
    tagloom::html::decode_entities(piece, set);
    run += piece;
    if (stop.silent_end == 0) {
      end = stop.at;
      return run;
    }
    from = stop.silent_end;
    if (at_line_start) {
      const std::size_t after_blanks =
          std::min(source.find_first_not_of(" \t", from), source.size());
      if (after_blanks < source.size() && is_line_end(source[after_blanks])) {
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

// Where the raw text of xmp or listing that starts at `from` ends: at the first end mark ("</"
// and a letter, up to the next ">") whose decoded name is xmp or listing; the end of the source
// when there is none, or when a "</" has no ">" after it.
inline std::size_t raw_text_end(std::string_view source, std::size_t from,
                                tagloom::html::reference_set set) {
  for (std::size_t at = source.find("</", from); at != std::string_view::npos;
       at = source.find("</", at + 1)) {
    if (at + 2 >= source.size() || !is_letter(source[at + 2])) continue;
    const std::size_t mark_end = source.find('>', at + 2);
    if (mark_end == std::string_view::npos) break;
    std::string name(source.substr(at + 2, mark_end - at - 2));
    tagloom::html::decode_entities(name, set);
    name.resize(std::min(name.size(), name.find_first_of(" \t\n\v\f\r")));
    if (same_name(name, "xmp") || same_name(name, "listing")) return at;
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

// Verbatim text as TeX reads it: without the bytes it drops there.
inline std::string verbatim_text(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char byte) { return byte == '\0' || byte == '\x7F'; }),
             text.end());
  return text;
}

inline tagloom::html::reference_set reference_set_of(const tagloom::driver::option_settings& s) {
  return s.unicode ? tagloom::html::reference_set::html4 : tagloom::html::reference_set::early_html;
}

// The text of a document's body, as the reader extracts it. A mark of a block (p, div, ...) and
// br write a space where they stand in an argument, since a paragraph or line break would end it;
// `spaces` tells where such a mark lies: the text read there holds " " exactly when what follows
// is read inside a heading, label or underline (br: a label or underline only; a heading breaks
// its line).
struct expected_body_text {
  struct space {
    std::size_t at;
    bool boxes_only;
  };
  std::string bytes;
  std::vector<space> spaces;
};

// The text of every run, in order, escaped (raw inside xmp, listing and plaintext), for a
// document whose marks do not change how its text is written: none of title or pre, and no
// reference inside a mark (which could spell one of them). None for any other document. The
// content of a style or script up to its end mark is no text; td and th write a space.
inline std::optional<expected_body_text> expected_text(const tagloom::driver::option_settings& s,
                                                       std::string_view source) {
  static constexpr std::string_view unpredicted[] = {"title", "pre"};
  static constexpr std::string_view blocks[] = {"p",  "address", "div",  "center", "table",
                                                "tr", "hr",      "form", "caption"};
  const tagloom::html::reference_set set = reference_set_of(s);
  expected_body_text expected;
  std::string& text = expected.bytes;
  for (std::size_t at = 0; at < source.size();) {
    std::size_t mark = 0;
    text += escape_for(s, kept_run(text_run(source, at, mark, set)), true);
    if (mark == source.size()) break;
    const std::size_t end = source.find('>', mark);
    if (end == std::string_view::npos) break;  // the scan stops at a mark without its end
    std::string_view name = source.substr(mark + 1, end - mark - 1);
    if (name.find('&') != std::string_view::npos) return std::nullopt;
    const bool is_end = name.starts_with("/");
    if (is_end) name.remove_prefix(1);
    name = mark_name(name);
    if (same_name_as_any(name, unpredicted)) return std::nullopt;
    at = end + 1;
    if (same_name_as_any(name, blocks)) expected.spaces.push_back({text.size(), false});
    if (is_end) continue;
    if (same_name(name, "br")) expected.spaces.push_back({text.size(), true});
    if (same_name(name, "td") || same_name(name, "th")) text += ' ';
    if (same_name(name, "style") || same_name(name, "script")) {
      const std::size_t content =
          content_end(source, at, same_name(name, "style") ? "style" : "script");
      if (content < source.size()) at = content;
    }
    const bool plaintext = same_name(name, "plaintext");
    if (plaintext || same_name(name, "xmp") || same_name(name, "listing")) {
      if (at < source.size() && source[at] == '\n') ++at;  // the line feed after the mark
      if (plaintext) {
        text += verbatim_text(std::string(source.substr(at)));
        break;
      }
      const std::size_t raw_end = raw_text_end(source, at, set);
      std::string raw(source.substr(at, raw_end - at));
      tagloom::html::decode_entities(raw, set);
      text += verbatim_text(std::move(raw));
      at = raw_end;
    }
  }
  return expected;
}

// Compares the text read from the LaTeX with the text expected; returns what differs, or an
// empty text. The LaTeX may break a line at a blank (TeX reads the line end as the blank), and
// in verbatim text where the line had reached the limit; a "%" line break's line end is nothing.
// Where a mark of `spaces` lies, the text read holds " " when it goes on inside the argument
// that the text before it stands in; when what follows stands in an argument opened since, the
// mark may have come before it or inside it, and both are tried.
inline std::string compare_text(const read_text& actual, const expected_body_text& expected) {
  const std::string& a = actual.bytes;
  const std::string& e = expected.bytes;
  struct position {
    std::size_t i;      // in the text read
    std::size_t j;      // in the expected text
    std::size_t space;  // the next of expected.spaces
    auto operator<=>(const position&) const = default;
  };
  std::vector<position> untried;
  std::vector<position> tried;
  std::string first_fault;
  const auto skip_breaks = [&](std::size_t i) {
    while (i < a.size() && actual.places[i] == place_broken) ++i;
    return i;
  };
  // The argument of the text read last before a.
  const auto argument_before = [&](std::size_t i) -> std::uint32_t {
    while (i > 0 && actual.places[i - 1] == place_broken) --i;
    return i == 0 ? 0 : actual.arguments[i - 1];
  };
  // Follows one reading from `at`; returns what differs, or an empty text.
  const auto follow = [&](position at) -> std::string {
    std::size_t& i = at.i;
    std::size_t& j = at.j;
    std::size_t& space = at.space;
    const auto differs = [&](std::string_view what) {
      return std::string(what) + " at byte " + std::to_string(i) + " of the text read: \"" +
             excerpt(a, i) + "\" where the document's text is \"" + excerpt(e, j) + "\"";
    };
    for (;;) {
      for (; space < expected.spaces.size() && expected.spaces[space].at == j; ++space) {
        const std::size_t k = skip_breaks(i);
        if (k == a.size()) break;
        const char place = actual.places[k];
        const bool in_argument =
            place == place_box || (place == place_heading && !expected.spaces[space].boxes_only);
        if (!in_argument) continue;
        // A line end there is read as the space, when a line that long is broken.
        const bool blank = a[k] == ' ' || a[k] == '\n';
        if (actual.arguments[k] == argument_before(i)) {
          if (!blank) return differs("no space for a mark inside an argument");
          i = k + 1;
        } else if (blank) {
          untried.push_back({i, j, space + 1});
          i = k + 1;
        }
      }
      if (j == e.size()) break;
      if (i == a.size()) return differs("the text read ends early");
      const char place = actual.places[i];
      if (place == place_broken || place == place_verbatim_break) {
        // A verbatim line end at the limit may be the document's or the writer's: both are tried.
        if (place == place_verbatim_break && a[i] == e[j]) {
          untried.push_back({i + 1, j, space});
          ++j;
        }
        ++i;
        continue;
      }
      if (a[i] == e[j]) {
        ++i;
        ++j;
        continue;
      }
      const bool breaks_at_blank =
          place == place_running || place == place_heading || place == place_box;
      if (breaks_at_blank && a[i] == '\n' && (e[j] == ' ' || e[j] == '\t')) {
        ++i;
        ++j;
        continue;
      }
      return differs("the text read is not the document's text");
    }
    while (i < a.size() &&
           (actual.places[i] == place_broken || actual.places[i] == place_verbatim_break)) {
      ++i;
    }
    if (i != a.size()) return differs("the text read goes on past the document's text");
    return {};
  };
  for (position at{0, 0, 0};;) {
    std::string fault = follow(at);
    if (fault.empty()) return {};
    if (first_fault.empty()) first_fault = std::move(fault);
    for (;;) {
      if (untried.empty()) return first_fault;
      at = untried.back();
      untried.pop_back();
      if (std::find(tried.begin(), tried.end(), at) == tried.end()) break;
    }
    tried.push_back(at);
  }
}

// The preamble around the title's and the author's texts, each of which the reader takes up to
// the "}" that closes it: up to the title's text, from there up to the author's, and after it.
struct preamble_parts {
  std::string before_title;
  std::string between;
  std::string after_author;
};

inline preamble_parts expected_preamble(const tagloom::driver::option_settings& s) {
  preamble_parts parts;
  std::string& out = parts.before_title;
  out =
      "% This file was converted from HTML to LaTeX with Varnholt's\n% tagloom program\n"
      "% Version ";
  out += tagloom::version;
  out += "\n";
  if (s.style) {
    out += "\\documentstyle";
    out += s.style_text;
    out += "\n";
  } else {
    out += "\\documentstyle{article}\n";
  }
  out += "\\begin{document}\n";
  if (s.header) out += s.header_text;
  // \maketitle stops with an error without a title: an author alone gets an empty one.
  if (s.title) {
    out += "\\title{";
    parts.between = s.author ? "\n\\author{" : "\n\\author{}\n";
  } else if (s.author) {
    out += "\\title{}\n\\author{";
  }
  if (s.author) parts.after_author = "\n";
  std::string& tail = s.author ? parts.after_author : s.title ? parts.between : out;
  if (s.title || s.author) {
    tail += "\\maketitle\n";
    if (s.page) tail += "\\newpage\n";
  }
  if (s.contents) {
    tail += "\\tableofcontents \n";
    if (s.page) tail += "\\newpage\n";
  }
  return parts;
}

inline std::string expected_trailer(const tagloom::driver::option_settings& s) {
  std::string out;
  if (s.footer) out += s.footer_text;
  out += "\\end{document}\n\n";
  return out;
}

// Checks the preamble of `latex` and returns what is wrong, or an empty text; `body_start`
// receives where the body starts. The title and the author are read as the body is, and their
// text compared with the option's text, escaped.
inline std::string check_preamble(const tagloom::driver::option_settings& s, std::string_view latex,
                                  std::size_t& body_start) {
  const preamble_parts parts = expected_preamble(s);
  std::size_t at = 0;
  const auto fixed = [&](std::string_view expected, std::string_view after) -> std::string {
    if (latex.substr(at).starts_with(expected)) {
      at += expected.size();
      return {};
    }
    if (after.empty())
      return "output does not start with the preamble: \"" + excerpt(latex, 0) + "\"";
    return "the preamble goes on wrongly after " + std::string(after) + ": \"" +
           excerpt(latex, at) + "\"";
  };
  const auto argument = [&](std::string_view raw, std::string_view what) -> std::string {
    latex_reader reader(latex, at, s.section_star, s.unicode);
    reader.open.push_back({frame_kind::title, {}});
    if (!reader.read()) return std::string(what) + ": " + reader.fault;
    if (!reader.stopped) return std::string(what) + " never ends";
    at = reader.i;
    if (reader.ambiguous_break) return {};
    if (std::string fault = compare_text(reader.text, {escape_for(s, raw, true), {}});
        !fault.empty()) {
      return std::string(what) + ": " + fault;
    }
    return {};
  };
  if (std::string fault = fixed(parts.before_title, {}); !fault.empty()) return fault;
  if (s.title) {
    if (std::string fault = argument(s.title_text, "the title"); !fault.empty()) return fault;
    if (std::string fault = fixed(parts.between, "the title"); !fault.empty()) return fault;
  }
  if (s.author) {
    if (std::string fault = argument(s.author_text, "the author"); !fault.empty()) return fault;
    if (std::string fault = fixed(parts.after_author, "the author"); !fault.empty()) return fault;
  }
  body_start = at;
  return {};
}

// Whether `text`, written from `column` on, holds no line that the writer must break.
inline bool fits_unbroken(std::string_view text, std::size_t column) {
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = start;
    while (end < text.size() && !is_line_end(text[end])) ++end;
    if (column + (end - start) + 1 > line_limit) return false;
    if (end == text.size()) break;
    column = 0;
    start = end + line_end_size(text, end);
  }
  return true;
}

// A line end after a line that holds only blanks (or nothing, when the text starts a fresh
// line) is written with "%" before it, so that it reads as no paragraph break. A line ends at a
// line feed, a carriage return, or both together.
inline std::string guard_lines_of_blanks(const std::string& text, bool fresh_line) {
  std::string out;
  bool blank = fresh_line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char byte = text[i];
    if (byte == '\n' || byte == '\r') {
      if (blank) out += '%';
      out += byte;
      if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') out += text[++i];
      blank = true;
      continue;
    }
    out += byte;
    if (byte != ' ' && byte != '\t' && byte != '\0') blank = false;
  }
  return out;
}

// Returns what is wrong with `result` as the conversion of `c`, or an empty text.
inline std::string check_conversion(const fuzz_case& c, const tagloom::conversion& result) {
  if (!result.complete) return "conversion incomplete without running out of memory";
  const std::string_view latex = result.latex;
  if (std::string fault = check_line_lengths(latex); !fault.empty()) return fault;
  std::size_t body_start = 0;
  if (std::string fault = check_preamble(c.settings, latex, body_start); !fault.empty()) {
    return fault;
  }
  std::string trailer = expected_trailer(c.settings);
  if (c.settings.footer && !latex.ends_with(trailer)) {
    // "\end{document}" on a line of its own, where the line that the footer ends has no room
    // for it.
    const std::string broken = std::string(c.settings.footer_text) + "%\n\\end{document}\n\n";
    if (latex.ends_with(broken)) {
      const std::size_t percent = latex.size() - broken.size() + c.settings.footer_text.size();
      std::size_t start = percent;
      while (start > 0 && !is_line_end(latex[start - 1])) --start;
      if (percent - start + std::string_view("\\end{document}").size() + 1 > line_limit) {
        trailer = broken;
      }
    }
  }
  if (latex.size() < body_start + trailer.size() || !latex.ends_with(trailer)) {
    return "output does not end with the trailer: \"" +
           excerpt(latex, latex.size() - std::min<std::size_t>(latex.size(), 48)) + "\"";
  }
  const std::string_view body_and_trailer = latex.substr(0, latex.size() - trailer.size());
  latex_reader reader(body_and_trailer, body_start, c.settings.section_star, c.settings.unicode);
  if (!reader.read() || !reader.check_closed()) return "body: " + reader.fault;

  const std::string source = folded(c.html);
  for (const tagloom::warning& found : result.warnings) {
    if (!is_known_warning(found.text)) return "unexpected warning: " + excerpt(found.text, 0);
    if (found.offset >= source.size() || source[found.offset] != '<') {
      return "warning \"" + found.text + "\" at offset " + std::to_string(found.offset) +
             ", which is no mark";
    }
  }

  // No text is lost: every run reaches the body, escaped, between the markup.
  if (const std::optional<expected_body_text> expected = expected_text(c.settings, source);
      expected && !reader.ambiguous_break) {
    if (std::string fault = compare_text(reader.text, *expected); !fault.empty()) return fault;
  }
  // A document without a single mark is one text run and nothing else (when no line of it needs
  // breaking).
  std::size_t first_mark = 0;
  std::string run = text_run(source, 0, first_mark, reference_set_of(c.settings));
  if (first_mark == source.size()) {
    const latex_reader at_start(latex, body_start, c.settings.section_star, c.settings.unicode);
    // The body starts on a line that holds only blanks so far (or nothing).
    const std::size_t line_start = latex.find_last_of("\n\r", body_start == 0 ? 0 : body_start - 1);
    const std::string_view before =
        latex.substr(line_start == std::string_view::npos ? 0 : line_start + 1,
                     body_start - (line_start == std::string_view::npos ? 0 : line_start + 1));
    const bool fresh_line =
        before.find_first_not_of(std::string_view(" \t\0", 3)) == std::string_view::npos;
    const std::string escaped =
        guard_lines_of_blanks(escape_running(c.settings, kept_run(std::move(run))), fresh_line);
    const std::string_view body = body_and_trailer.substr(body_start);
    const std::size_t column = std::max(at_start.column, at_start.column_since_line_feed);
    if (fits_unbroken(escaped, column) && body != escaped &&
        // the trailer's "\end{document}" on a line of its own after a long last line
        body != escaped + "%\n") {
      return "document without marks is not its escaped text: \"" + excerpt(body, 0) + "\"";
    }
    if (!result.warnings.empty()) return "warning for a document without marks";
  }
  return {};
}

// Feeds `html` through the streaming conversion in chunks of 1 to 64 bytes, with an empty chunk
// now and then, their sizes taken from the document's own bytes read backwards from its end (so
// that a chunk's size is not the byte it starts with). Returns what differs from `whole`, the
// conversion of the whole document, or an empty text.
inline std::string check_streaming(std::string_view html, const tagloom::settings& chosen,
                                   const tagloom::conversion& whole) {
  std::string latex;
  std::vector<tagloom::warning> warnings;
  const tagloom::output_writer into_text = {[](void* context, std::string_view bytes) {
                                              static_cast<std::string*>(context)->append(bytes);
                                              return true;
                                            },
                                            &latex};
  const tagloom::warning_writer into_list = {
      [](void* context, const tagloom::warning& found) {
        static_cast<std::vector<tagloom::warning>*>(context)->push_back(found);
      },
      &warnings};
  tagloom::conversion_stream stream = tagloom::start_conversion(chosen, into_text, into_list);
  std::size_t size_from = html.size();
  for (std::size_t at = 0; at < html.size();) {
    size_from = size_from == 0 ? html.size() - 1 : size_from - 1;
    const unsigned char byte = static_cast<unsigned char>(html[size_from]);
    if (byte % 64 == 0) tagloom::convert_chunk(stream, {});
    const std::size_t size = std::min<std::size_t>(1 + byte % 64, html.size() - at);
    tagloom::convert_chunk(stream, html.substr(at, size));
    at += size;
  }
  if (!tagloom::finish_conversion(stream)) return "the streaming conversion reports a failed write";
  if (latex != whole.latex) {
    std::size_t differ = 0;
    while (differ < latex.size() && differ < whole.latex.size() &&
           latex[differ] == whole.latex[differ]) {
      ++differ;
    }
    return "the streaming conversion's LaTeX differs at byte " + std::to_string(differ) + ": \"" +
           excerpt(latex, differ) + "\" in place of \"" + excerpt(whole.latex, differ) + "\"";
  }
  if (warnings.size() != whole.warnings.size()) {
    return "the streaming conversion gives " + std::to_string(warnings.size()) + " warnings, not " +
           std::to_string(whole.warnings.size());
  }
  for (std::size_t k = 0; k < warnings.size(); ++k) {
    if (warnings[k].text != whole.warnings[k].text ||
        warnings[k].offset != whole.warnings[k].offset) {
      return "the streaming conversion's warning " + std::to_string(k) + " is \"" +
             warnings[k].text + "\" at " + std::to_string(warnings[k].offset) + ", not \"" +
             whole.warnings[k].text + "\" at " + std::to_string(whole.warnings[k].offset);
    }
  }
  return {};
}

}  // namespace tagloom_fuzz
