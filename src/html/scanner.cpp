#include "html/scanner.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace tagloom::html {

namespace {

bool is_letter(char byte) {
  const unsigned char lower = static_cast<unsigned char>(byte) | 0x20;
  return lower >= 'a' && lower <= 'z';
}

bool ends_mark_name(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
         byte == '\r';
}

// The longest mark name that ends an xmp or listing region ("listing").
constexpr std::size_t longest_region_end_name = 7;

struct scanner {
  std::string_view source;
  reference_set set;
  std::string& messages;
  mark_list list;
  semicolon_finder semicolons{source};
  std::size_t gt_from = 0;  // no '>' lies in [gt_from, gt)
  std::size_t gt = 0;
  bool in_pre = false;

  // A "<" followed by a letter, or by "/" and a letter, starts a mark; any other "<" is text.
  bool is_mark_start(std::size_t at) const {
    const std::size_t n = source.size();
    if (at + 1 >= n) return false;
    if (is_letter(source[at + 1])) return true;
    return source[at + 1] == '/' && at + 2 < n && is_letter(source[at + 2]);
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

  void add_text(std::size_t begin, std::size_t end, bool decode) {
    const std::size_t start = list.strings.size();
    if (decode) {
      decode_into(source, begin, end, semicolons, set, list.strings);
    } else {
      list.strings.append(source.data() + begin, end - begin);
    }
    add_mark(list, M_NONE, false, start, in_pre);
  }

  // Whether the mark at `at` ("</" and a letter) is an end mark of xmp or listing. Only the first
  // word of its decoded text matters, so decoding stops once the word is longer than either name:
  // each try looks at a bounded stretch of the source.
  bool ends_raw_region(std::size_t at, std::size_t mark_end) {
    std::string word;
    std::size_t i = at + 2;
    while (i < mark_end && word.size() <= longest_region_end_name) {
      if (starts_reference(source, i, mark_end)) {
        const std::size_t after = decode_reference(source, i, mark_end, semicolons, set, word);
        if (after != i) {
          i = after;
          continue;
        }
      }
      word.push_back(source[i++]);
    }
    const auto word_end = std::find_if(word.begin(), word.end(), ends_mark_name);
    word.erase(word_end, word.end());
    return same_word(word, mark_names[M_PLAIN_TEXT]) || same_word(word, mark_names[M_LISTING_TEXT]);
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
        messages += "error parsing mark, bailing out\n";
        return;
      }
      const std::size_t start = list.strings.size();
      decode_into(source, pos + 1, mark_end, semicolons, set, list.strings);
      const std::string_view mark = std::string_view(list.strings).substr(start);
      const bool is_end = !mark.empty() && mark[0] == '/';
      last_kind = mark_kind(is_end ? mark.substr(1) : mark);
      last_is_start = !is_end;
      add_mark(list, last_kind, is_end, start, in_pre);
      pos = mark_end + 1;

      const bool skips_line_feed =
          last_is_start && (last_kind == M_PLAIN_REST || last_kind == M_PLAIN_TEXT ||
                            last_kind == M_LISTING_TEXT || last_kind == M_PREFORMAT);
      if (last_kind == M_PREFORMAT) in_pre = last_is_start;
      if (skips_line_feed && pos < n && source[pos] == '\n') ++pos;
    }
  }
};

}  // namespace

mark_list parse_document(std::string_view source, reference_set set, std::string& messages) {
  scanner scan{source, set, messages, {}};
  // Every string in the list is a piece of the source, never longer once decoded, and every node
  // but the last text run uses up a "<": reserving once keeps the scan free of reallocation.
  try {
    scan.list.nodes.reserve(
        2 * static_cast<std::size_t>(std::count(source.begin(), source.end(), '<')) + 1);
  } catch (const std::bad_alloc&) {
    messages += "Cannot malloc for mark_up struct\n";
    return {};
  }
  try {
    scan.list.strings.reserve(source.size());
  } catch (const std::bad_alloc&) {
    messages += "Cannot malloc space for text\nerror parsing text, bailing out\n";
    return {};
  }
  scan.scan();
  return std::move(scan.list);
}

}  // namespace tagloom::html
