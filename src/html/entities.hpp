// Character references: "&lt", "&gt", "&amp" and decimal ones such as "&#60;", in the form ended
// by ";" and in the open form that runs to the end of the string; with the HTML 4.01 set also
// every named reference of HTML 4.01 and hexadecimal ones, decoded to UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tagloom::html {

enum class reference_set : unsigned char {
  classic,  // the three names and decimal references, each written as one byte
  html4,    // every HTML 4.01 name, decimal and hexadecimal references, written as UTF-8
};

// Answers "where is the first ';' at or after x" over one text, remembering the last answer, so
// that questions asked in rising order look at every byte once.
struct semicolon_finder {
  std::string_view text;
  bool known = false;     // whether the interval below holds an answer yet
  std::size_t from = 0;   // no ';' lies in [from, found)
  std::size_t found = 0;  // a ';' or text.size()

  std::size_t first_at_or_after(std::size_t x);
};

// A reference starts at an "&" followed by an ASCII letter or "#" inside the string.
inline bool starts_reference(std::string_view text, std::size_t at, std::size_t end) {
  if (at + 1 >= end || text[at] != '&') return false;
  const unsigned char next = static_cast<unsigned char>(text[at + 1]);
  return next == '#' || ((next | 0x20) >= 'a' && (next | 0x20) <= 'z');
}

// Decodes the reference starting at text[at] inside the string text[..end). Appends the bytes it
// stands for to `out` and returns the position just past it; returns `at` (and appends nothing)
// when the reference is not recognised. `semicolons` must be over the same text.
std::size_t decode_reference(std::string_view text, std::size_t at, std::size_t end,
                             semicolon_finder& semicolons, reference_set set, std::string& out);

// Appends text[begin, end), decoded as one string, to `out`. The result is never longer than the
// input; a reference that is not recognised is kept as it stands.
void decode_into(std::string_view text, std::size_t begin, std::size_t end,
                 semicolon_finder& semicolons, reference_set set, std::string& out);

// Decodes `s` as one string, in place.
void decode_entities(std::string& s, reference_set set = reference_set::classic);

// Keeps leading white space and the first word in place, turns each later run of white space that
// is followed by a word into one space, and cuts white space after the last word. White space
// here is space, tab and line feed.
void squeeze_space(std::string& s);

}  // namespace tagloom::html
