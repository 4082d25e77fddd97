// What every conversion must hold, whatever the input: shared by the conversion fuzzer and the
// regression tests that replay its findings.
//
// A case is read from raw bytes: the first byte chooses the options, each option with a text takes
// a length byte and that many bytes, and the rest is the HTML document. The checks then read the
// LaTeX the way LaTeX reads it: text in a verbatim environment is literal and only the 14 bytes
// "\end{verbatim}" end it; outside, every byte that the escaping table escapes must be part of an
// escape or of the walk's fixed markup.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "html/entities.hpp"
#include "tagloom/tagloom.hpp"

namespace tagloom_fuzz {

// The bits of the first byte.
enum option_bit : unsigned {
  bit_number = 1u << 0,    // -n
  bit_page = 1u << 1,      // -p
  bit_contents = 1u << 2,  // -c
  bit_title = 1u << 3,     // -t TEXT
  bit_author = 1u << 4,    // -a TEXT
  bit_header = 1u << 5,    // -h TEXT
  bit_footer = 1u << 6,    // -f TEXT
  bit_style = 1u << 7,     // -o TEXT
};

// The option texts are views into the case's bytes, which must outlive it.
struct fuzz_case {
  tagloom::option_settings settings;
  std::string_view html;
};

inline fuzz_case read_case(std::string_view bytes) {
  fuzz_case result;
  if (bytes.empty()) return result;
  const unsigned flags = static_cast<unsigned char>(bytes[0]);
  bytes.remove_prefix(1);
  const auto take_text = [&bytes]() -> std::string_view {
    if (bytes.empty()) return {};
    const std::size_t size =
        std::min<std::size_t>(static_cast<unsigned char>(bytes[0]), bytes.size() - 1);
    const std::string_view text = bytes.substr(1, size);
    bytes.remove_prefix(1 + size);
    return text;
  };
  tagloom::option_settings& s = result.settings;
  s.number = (flags & bit_number) != 0;
  s.page = (flags & bit_page) != 0;
  s.contents = (flags & bit_contents) != 0;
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

inline std::string escape_text(std::string_view text) {
  std::string out;
  for (const char byte : text) {
    const std::string_view escape = escape_of(byte);
    if (escape.empty()) {
      out.push_back(byte);
    } else {
      out.append(escape);
    }
  }
  return out;
}

inline std::string expected_preamble(const tagloom::option_settings& s) {
  std::string out =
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
  if (s.title) out += "\\title{" + escape_text(s.title_text) + "}\n";
  if (s.author) {
    out += "\\author{" + escape_text(s.author_text) + "}\n";
  } else if (s.title) {
    out += "\\author{}\n";
  }
  if (s.title || s.author) {
    out += "\\maketitle\n";
    if (s.page) out += "\\newpage\n";
  }
  if (s.contents) {
    out += "\\tableofcontents \n";
    if (s.page) out += "\\newpage\n";
  }
  return out;
}

inline std::string expected_trailer(const tagloom::option_settings& s) {
  std::string out;
  if (s.footer) out += s.footer_text;
  out += "\\end{document}\n\n";
  return out;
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

// Markup the walk writes that neither begins nor ends an environment, and the escapes.
inline std::size_t fixed_token_size(std::string_view rest, std::string_view section_star) {
  static constexpr std::string_view tokens[] = {
      "\\#",    "\\$",    "\\%",    "\\&",        "\\_",           "\\{",    "\\}",
      "\\~{}",  "\\^{}",  "$<$",    "$>$",        "$\\backslash$", "}",      "\\par ",
      "{\\it ", "{\\tt ", "{\\bf ", "{\\tt\\bf ", "{\\bf\\it ",    "{\\sc ", "\\underline{",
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

// Reads the body as LaTeX would. Returns what is wrong, or an empty text.
inline std::string check_body(std::string_view body, std::string_view section_star) {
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
      i = end + verbatim_end.size();
      if (body.substr(i).starts_with(verbatim_guard_rest)) {
        i += verbatim_guard_rest.size();
      } else {
        open.pop_back();
      }
      continue;
    }
    if (!is_escaped_byte(body[i])) {
      ++i;
      continue;
    }
    const std::string_view rest = body.substr(i);
    if (const std::size_t size = fixed_token_size(rest, section_star)) {
      i += size;
      continue;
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
      "end mark of ul closes no list; ignored",
      "end mark of menu closes no list; ignored",
      "end mark of dir closes no list; ignored",
      "end mark of ol closes no list; ignored",
      "end mark of dl closes no list; ignored",
      "end mark of listing closes no list; ignored",
  };
  return std::find(known.begin(), known.end(), line) != known.end();
}

// Runs of carriage returns or line feeds become one, as when a document is read.
inline std::string folded(std::string_view html) {
  std::string out;
  int previous = -1;
  for (const char byte : html) {
    if (!((byte == '\n' || byte == '\r') && byte == previous)) out.push_back(byte);
    previous = byte;
  }
  return out;
}

inline bool has_mark_start(std::string_view source) {
  const auto is_letter = [](char byte) {
    const char lower = static_cast<char>(byte | 0x20);
    return lower >= 'a' && lower <= 'z';
  };
  for (std::size_t at = source.find('<'); at != std::string_view::npos;
       at = source.find('<', at + 1)) {
    if (at + 1 < source.size() && is_letter(source[at + 1])) return true;
    if (at + 2 < source.size() && source[at + 1] == '/' && is_letter(source[at + 2])) return true;
  }
  return false;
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
  if (std::string fault = check_body(body, c.settings.section_star); !fault.empty()) return fault;

  std::string_view warnings = result.warnings;
  while (!warnings.empty()) {
    const std::size_t end = warnings.find('\n');
    if (end == std::string_view::npos) return "warning without a line end: " + excerpt(warnings, 0);
    if (!is_known_warning(warnings.substr(0, end))) {
      return "unexpected warning: " + excerpt(warnings, 0);
    }
    warnings.remove_prefix(end + 1);
  }

  // A document without a single mark is one text run: decoded, then escaped, and nothing lost.
  // Outside pre a run of blanks is dropped when it holds only line feeds, else kept as " ".
  const std::string source = folded(c.html);
  if (!has_mark_start(source)) {
    std::string text = source;
    tagloom::html::decode_entities(text, tagloom::html::reference_set::classic);
    if (std::all_of(text.begin(), text.end(),
                    [](char byte) { return byte == ' ' || byte == '\t' || byte == '\n'; })) {
      text = text.find_first_of(" \t") == std::string::npos ? "" : " ";
    }
    if (body != escape_text(text)) {
      return "document without marks is not its escaped text: \"" + excerpt(body, 0) + "\"";
    }
    if (!result.warnings.empty()) return "warning for a document without marks";
  }
  return {};
}

}  // namespace tagloom_fuzz
