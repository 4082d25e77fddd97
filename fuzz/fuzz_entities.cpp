// Reference decoding, with both reference sets. The scanner decodes the pieces of a document in
// place, one after the other, with one `semicolon_finder` shared over the whole source; decoding
// the same pieces that way must give what decoding each piece on its own gives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/entities.hpp"

namespace {

using tagloom::html::reference_set;

void fail(const char* what, reference_set set, std::string_view input) {
  std::fprintf(stderr, "decoding invariant broken (%s set, %zu input bytes): %s\n",
               set == reference_set::early_html ? "early_html" : "html4", input.size(), what);
  std::abort();
}

bool has_reference_start(std::string_view s) {
  for (std::size_t at = 0; at < s.size(); ++at) {
    if (tagloom::html::starts_reference(s, at, s.size())) return true;
  }
  return false;
}

void check_set(std::string_view input, reference_set set) {
  std::string decoded(input);
  tagloom::html::decode_entities(decoded, set);
  if (decoded.size() > input.size()) fail("decoding made the string longer", set, input);
  if (!has_reference_start(input) && decoded != input) {
    fail("a string without a reference changed", set, input);
  }

  // The pieces between "<" and ">" bytes, decoded in place one after the other and closed up
  // behind each other, as the scanner does with a document.
  std::string buffer(input);
  tagloom::html::semicolon_finder shared{buffer};
  std::size_t write = 0;
  for (std::size_t begin = 0; begin <= input.size();) {
    std::size_t end = input.find_first_of("<>", begin);
    if (end == std::string_view::npos) end = input.size();
    const std::size_t size =
        tagloom::html::decode_into(buffer, begin, end, shared, set, buffer.data() + write);
    if (size > end - begin) fail("a piece decoded longer than it is", set, input);
    std::string alone(input.substr(begin, end - begin));
    tagloom::html::decode_entities(alone, set);
    if (std::string_view(buffer).substr(write, size) != alone) {
      fail("a piece decodes differently in place", set, input);
    }
    if (std::string_view(buffer).substr(end) != input.substr(end)) {
      fail("decoding in place changed bytes after the piece", set, input);
    }
    write += size;
    if (end < input.size()) buffer[write++] = input[end];
    begin = end + 1;
  }
}

bool is_squeeze_space(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n';
}

void check_squeeze(std::string_view input) {
  std::string once(input);
  tagloom::html::squeeze_space(once);
  if (once.size() > input.size())
    fail("squeezing made the string longer", reference_set::early_html, input);
  std::string twice = once;
  tagloom::html::squeeze_space(twice);
  if (twice != once) fail("squeezing twice differs from once", reference_set::early_html, input);
  if (!once.empty() && is_squeeze_space(once.back())) {
    const bool all_blank = once.find_first_not_of(" \t\n") == std::string::npos;
    if (!all_blank) fail("white space left after the last word", reference_set::early_html, input);
  }
  const std::size_t first_word = once.find_first_not_of(" \t\n");
  if (first_word != std::string::npos) {
    for (std::size_t i = first_word; i + 1 < once.size(); ++i) {
      if (is_squeeze_space(once[i]) && (once[i] != ' ' || is_squeeze_space(once[i + 1]))) {
        fail("white space between words not one space", reference_set::early_html, input);
      }
    }
    if (input.substr(0, first_word) != once.substr(0, first_word)) {
      fail("leading white space changed", reference_set::early_html, input);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_set(input, reference_set::early_html);
  check_set(input, reference_set::html4);
  check_squeeze(input);
  return 0;
}
