#include "html/scanner.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace tagloom::html {

namespace {

// The longest mark name that ends an xmp or listing region ("listing").
constexpr std::size_t longest_region_end_name = 7;
// Room for the decoded start of a tried end mark: one reference may add four bytes to a word
// that is not yet longer than either name.
constexpr std::size_t word_room = longest_region_end_name + 1 + 4;

// The decoded text of a tried end mark from one position on, as much as a try reads. Every try
// that reaches that position through a reference reads the same text there: a reference that
// runs to a far ";" can hold many "</", and each try inside it lands just past that ";".
struct decoded_tail {
  std::size_t from = std::string_view::npos;
  std::size_t mark_end = 0;
  std::size_t size = 0;
  char bytes[word_room];
};

struct scanner {
  std::string_view source;  // the document as read; only bytes behind the read position change
  reference_set set;
  const message_sink& messages;
  mark_list& list;
  std::size_t written = 0;  // the list's strings are list.strings[0, written)
  semicolon_finder semicolons{source};
  std::size_t gt_from = 0;  // no '>' lies in [gt_from, gt)
  std::size_t gt = 0;
  bool in_pre = false;

  decoded_tail tail = {};

  // A "<" followed by a letter, or by "/" and a letter, starts a mark; any other "<" is text.
  bool is_mark_start(std::size_t at) const {
    const std::size_t n = source.size();
    if (at + 1 >= n) return false;
    if (is_ascii_letter(source[at + 1])) return true;
    return source[at + 1] == '/' && at + 2 < n && is_ascii_letter(source[at + 2]);
  }

  std::size_t find_byte(char byte, std::size_t from) const {
    if (from >= source.size()) return source.size();
    const void* hit = std::memchr(source.data() + from, byte, source.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - source.data())
               : source.size();
  }

  // The first '>' after `at`, remembered: the scan asks in rising order.
  std::size_t next_gt(std::size_t at) {
    const std::size_t x = at + 1;
    if (x >= gt_from && x <= gt) return gt;
    gt_from = x;
    gt = find_byte('>', x);
    return gt;
  }

  std::size_t next_mark_start(std::size_t from) const {
    for (std::size_t at = find_byte('<', from); at < source.size(); at = find_byte('<', at + 1)) {
      if (is_mark_start(at)) return at;
    }
    return source.size();
  }

  // Decodes source[begin, end) in place (or moves it unchanged) up behind the strings so far.
  std::size_t take_piece(std::size_t begin, std::size_t end, bool decode) {
    char* out = list.strings.data() + written;
    if (decode) return decode_into(source, begin, end, semicolons, set, out);
    std::memmove(out, source.data() + begin, end - begin);
    return end - begin;
  }

  void add_text(std::size_t begin, std::size_t end, bool decode) {
    const std::size_t size = take_piece(begin, end, decode);
    written = add_mark(list, M_NONE, false, written, written + size, in_pre);
  }

  // Decodes source[i, mark_end) onto word[0, size) until the word is longer than either name,
  // or, with `to_first_reference`, until just past the first reference. Returns where it stopped.
  std::size_t decode_word(std::size_t i, std::size_t mark_end, bool to_first_reference, char* word,
                          std::size_t& size) {
    while (i < mark_end && size <= longest_region_end_name) {
      if (starts_reference(source, i, mark_end)) {
        const decoded_reference decoded = decode_reference(source, i, mark_end, semicolons, set);
        if (decoded.after != i) {
          std::memcpy(word + size, decoded.bytes, decoded.size);
          size += decoded.size;
          i = decoded.after;
          if (to_first_reference) break;
          continue;
        }
      }
      word[size++] = source[i++];
    }
    return i;
  }

  // Whether the mark at `at` ("</" and a letter) is an end mark of xmp or listing. Only the first
  // word of its decoded text matters, so decoding stops once the word is longer than either name,
  // and writes nothing into the source. What follows the first reference comes from `tail`, so
  // that the tries landing at one place decode what follows it once.
  bool ends_raw_region(std::size_t at, std::size_t mark_end) {
    char word[2 * word_room];
    std::size_t size = 0;
    const std::size_t i = decode_word(at + 2, mark_end, true, word, size);
    if (i < mark_end && size <= longest_region_end_name) {
      if (tail.from != i || tail.mark_end != mark_end) {
        tail.from = i;
        tail.mark_end = mark_end;
        tail.size = 0;
        decode_word(i, mark_end, false, tail.bytes, tail.size);
      }
      std::memcpy(word + size, tail.bytes, tail.size);
      size += tail.size;
    }
    const std::size_t word_size =
        static_cast<std::size_t>(std::find_if(word, word + size, ends_mark_name) - word);
    const std::string_view name(word, word_size);
    return same_word(name, mark_names[M_PLAIN_TEXT]) || same_word(name, mark_names[M_LISTING_TEXT]);
  }

  // The end of an xmp or listing region: the first end mark of either kind, or the end of the
  // source. A tried mark that runs past the end mark does not hide it.
  std::size_t raw_text_end(std::size_t from) {
    for (std::size_t at = find_byte('<', from); at < source.size(); at = find_byte('<', at + 1)) {
      if (at + 1 >= source.size() || source[at + 1] != '/' || !is_mark_start(at)) continue;
      const std::size_t mark_end = next_gt(at);
      if (mark_end == source.size()) break;  // no later mark can end either
      if (ends_raw_region(at, mark_end)) return at;
    }
    return source.size();
  }

  void scan() {
    const std::size_t n = source.size();
    std::size_t pos = 0;
    int last_kind = M_NONE;
    bool last_is_start = false;
    while (pos < n) {
      std::size_t end;
      if (last_is_start && last_kind == M_PLAIN_REST) {
        end = n;
        add_text(pos, end, false);
      } else {
        const bool raw =
            last_is_start && (last_kind == M_PLAIN_TEXT || last_kind == M_LISTING_TEXT);
        end = raw ? raw_text_end(pos) : next_mark_start(pos);
        if (end != pos) add_text(pos, end, true);
      }
      pos = end;
      if (pos == n) break;

      const std::size_t mark_end = next_gt(pos);
      if (mark_end == n) {
        report(messages, "error parsing mark, bailing out\n");
        return;
      }
      const std::size_t size = take_piece(pos + 1, mark_end, true);
      const std::string_view mark(list.strings.data() + written, size);
      const bool is_end = !mark.empty() && mark[0] == '/';
      last_kind = mark_kind(is_end ? mark.substr(1) : mark);
      last_is_start = !is_end;
      written = add_mark(list, last_kind, is_end, written, written + size, in_pre);
      pos = mark_end + 1;

      const bool skips_line_feed =
          last_is_start && (last_kind == M_PLAIN_REST || last_kind == M_PLAIN_TEXT ||
                            last_kind == M_LISTING_TEXT || last_kind == M_PREFORMAT);
      if (last_kind == M_PREFORMAT) in_pre = last_is_start;
      if (skips_line_feed && pos < n && source[pos] == '\n') ++pos;
    }
  }
};

// Room for every node the scan can make: each mark takes at least three bytes ("<b>") and the
// text runs sit between marks. Only the part used is ever touched; when even the address space
// is short, an exact count of the "<" bytes bounds the marks instead.
bool reserve_nodes(mark_list& list, std::string_view source) {
  try {
    list.nodes.reserve(source.size() / 3 * 2 + 2);
    return true;
  } catch (const std::bad_alloc&) {
  }
  try {
    list.nodes.reserve(2 * static_cast<std::size_t>(std::count(source.begin(), source.end(), '<')) +
                       1);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

mark_list parse_document(std::string source, reference_set set, const message_sink& messages,
                         std::size_t start) {
  mark_list list;
  list.strings = std::move(source);
  const std::string_view document = std::string_view(list.strings).substr(start);
  // Without room for the nodes no body can be written: the conversion fails as a whole rather
  // than give a document that looks complete.
  if (!reserve_nodes(list, document)) {
    report(messages, "Cannot malloc for mark_up struct\n");
    throw std::bad_alloc();
  }
  scanner scan{document, set, messages, list};
  scan.scan();
  list.strings.resize(scan.written);
  return list;
}

}  // namespace tagloom::html
