// Character references: "&lt", "&gt", "&amp" and numeric ones, decimal ("&#60;") or hexadecimal
// ("&#x3C;"), in the form ended by ";" and in the open form that runs to the end of the string;
// with the HTML 4.01 set also every named reference of HTML 4.01, decoded to UTF-8. A numeric
// reference without a digit names nothing and stays as written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "html/mark_list.hpp"

namespace tagloom::html {

enum class reference_set : unsigned char {
  early_html,  // "&lt", "&gt", "&amp" and numeric references, each the low 8 bits of its value
  html4,       // every HTML 4.01 name and numeric references, written as UTF-8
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
  return text[at + 1] == '#' || is_ascii_letter(text[at + 1]);
}

// What one reference stands for: at most one UTF-8 character, never more bytes than the
// reference itself takes.
struct decoded_reference {
  std::size_t after = 0;  // just past the reference; its own start when it is not recognised
  unsigned char size = 0;
  char bytes[4] = {};
};

// Decodes the reference starting at text[at] inside the string text[..end). `semicolons` must
// be over the same text.
decoded_reference decode_reference(std::string_view text, std::size_t at, std::size_t end,
                                   semicolon_finder& semicolons, reference_set set);

// Decodes text[begin, end) as one string and writes the result at `out`; returns how many bytes
// it wrote, never more than end - begin. A reference that is not recognised is kept as it
// stands. `out` may point into text's own storage at or before `begin`: the write position never
// passes the read position, and nothing after the read position is changed, so a scanner can
// decode each piece in place and close the pieces up behind it.
std::size_t decode_into(std::string_view text, std::size_t begin, std::size_t end,
                        semicolon_finder& semicolons, reference_set set, char* out);

// Decodes `s` as one string, in place.
void decode_entities(std::string& s, reference_set set = reference_set::early_html);

// Keeps leading white space and the first word in place, turns each later run of white space that
// is followed by a word into one space, and cuts white space after the last word. White space
// here is space, tab and line feed. This is how a reference compares with a name; the decoder
// gets the same answer without making the squeezed copy (a name is followed by white space only).
void squeeze_space(std::string& s);

}  // namespace tagloom::html
