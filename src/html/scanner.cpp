#include "html/scanner.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "html/line_ends.hpp"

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

// What a mark does to the scan itself: its start opens a content that is no text (style,
// script), toggles pre (its start and its end), or skips a line feed right after its start
// (plaintext, xmp, listing and pre).
enum : std::uint8_t { opens_content = 1, toggles_pre = 2, skips_line_feed = 4 };
const std::array<std::uint8_t, M_KIND_COUNT> scan_effects = [] {
  std::array<std::uint8_t, M_KIND_COUNT> table{};
  table[M_STYLE_SHEET] = table[M_SCRIPT] = opens_content;
  table[M_PLAIN_REST] = table[M_PLAIN_TEXT] = table[M_LISTING_TEXT] = skips_line_feed;
  table[M_PREFORMAT] = toggles_pre | skips_line_feed;
  return table;
}();

void emit(const node_sink& nodes, int type, bool is_end, std::string_view string,
          std::uint64_t offset) {
  nodes.node(nodes.context, type, is_end, string, offset, false);
}

// Hands on a text run as the blank-run rule keeps it: an empty run is no node; outside pre and
// the raw regions (`as_they_stand`), a run made only of spaces, tabs and line feeds becomes the
// single space " ", so that words stay apart. `text` lies in the window and may be changed.
void emit_text(stream_scanner& stream, std::string_view text, std::uint64_t offset,
               bool as_they_stand) {
  if (text.empty()) return;
  if (!as_they_stand && std::all_of(text.begin(), text.end(), is_blank)) {
    const_cast<char&>(text[0]) = ' ';
    text = text.substr(0, 1);
  }
  emit(stream.nodes, M_NONE, false, text, offset);
}

// Answers "where is the first hit of one search at or after x", remembering the last answer: a
// search from `from` that hit at `found` (or found nothing before the end) answers every x in
// [from, found] alike, so questions asked in rising order look at every byte once.
struct remembered_search {
  std::size_t from = 1;
  std::size_t found = 0;  // [from, found] is empty before the first search

  template <typename Search>
  std::size_t at_or_after(std::size_t x, Search&& search) {
    if (x >= from && x <= found) return found;
    from = x;
    found = search(x);
    return found;
  }
};

// What the end of the window leaves open: more of the document may still decide it.
constexpr std::size_t undecided = static_cast<std::size_t>(-1);

// Where a text run stops: at a mark start or the end of the source (`silent_end` 0), or at a
// comment, declaration or processing instruction, which `silent_end` is just past; `at` is
// `undecided` when the window ends before that is known.
struct text_stop {
  std::size_t at = 0;
  std::size_t silent_end = 0;
};

// One scan over the window: window[0, size) holds the part of the document not yet scanned.
// Every search that reaches the end of the window before it finds what it looks for, while
// more of the document may follow, pauses the scan at the start of the piece it was in.
struct window_scan {
  std::string_view source;  // the window; only bytes behind the read position change
  char* window;
  stream_scanner& stream;
  bool more;  // more of the document may follow the window
  semicolon_finder semicolons{source};
  remembered_search gts = {};              // the next '>'
  remembered_search comment_ends = {};     // the next "-->"
  remembered_search content_ends[2] = {};  // the next end mark of style, of script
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
    return from + find_first(source.data() + from, source.size() - from, byte);
  }

  // The first '>' after `at`.
  std::size_t next_gt(std::size_t at) {
    return gts.at_or_after(at + 1, [this](std::size_t x) { return find_byte('>', x); });
  }

  std::size_t next_mark_start(std::size_t from) const {
    for (std::size_t at = find_byte('<', from); at < source.size(); at = find_byte('<', at + 1)) {
      if (is_mark_start(at)) return at;
    }
    return source.size();
  }

  // An end the window does not hold: text when the document ends there, else not yet known.
  std::size_t missing_end() const { return more ? undecided : 0; }

  // Just past the comment ("<!--" up to the next "-->"), declaration ("<!" and a letter, up to
  // the next ">") or processing instruction ("<?" up to the next ">") at `at`; 0 when none starts
  // there or its end never comes (then it is text).
  std::size_t silent_markup_end(std::size_t at) {
    const std::size_t n = source.size();
    if (at + 2 >= n) return missing_end();
    const bool to_gt =
        source[at + 1] == '?' || (source[at + 1] == '!' && is_ascii_letter(source[at + 2]));
    if (to_gt) {
      const std::size_t gt = next_gt(at);
      return gt < n ? gt + 1 : missing_end();
    }
    if (source[at + 1] != '!' || source[at + 2] != '-') return 0;
    if (at + 3 >= n) return missing_end();
    if (source[at + 3] != '-') return 0;
    const std::size_t end = comment_ends.at_or_after(
        at + 4, [this](std::size_t x) { return std::min(source.find("-->", x), source.size()); });
    return end < n ? end + 3 : missing_end();
  }

  // The first '<' at or after `from`; `ampersand` is set when an '&' comes before it.
  std::size_t find_less_than(std::size_t from, bool& ampersand) const {
    if (ampersand || from >= source.size()) return find_byte('<', from);
    const std::size_t at = from + find_either(source.data() + from, source.size() - from, '<', '&');
    if (at == source.size() || source[at] == '<') return at;
    ampersand = true;
    return find_byte('<', at + 1);
  }

  // `ampersand` is set when an '&' comes before the stop.
  text_stop next_text_stop(std::size_t from, bool& ampersand) {
    for (std::size_t at = find_less_than(from, ampersand); at < source.size();
         at = find_less_than(at + 1, ampersand)) {
      if (is_mark_start(at)) return {at, 0};
      const std::size_t silent_end = silent_markup_end(at);
      if (silent_end == undecided) return {undecided, 0};
      if (silent_end != 0) return {at, silent_end};
    }
    return {more ? undecided : source.size(), 0};
  }

  // Where the content of a style or script that starts at `from` ends: at the first end mark of
  // its kind ("</style" or "</script" in any case, then a byte that ends a mark name or ">"). The
  // end of the source when there is none.
  std::size_t content_end(int kind, std::size_t from) {
    const std::string_view name = mark_names[kind];
    const std::size_t n = source.size();
    return content_ends[kind == M_SCRIPT].at_or_after(from, [&](std::size_t x) {
      for (std::size_t at = find_byte('<', x); at < n; at = find_byte('<', at + 1)) {
        const std::size_t after = at + 2 + name.size();
        if (after >= n) break;  // no later "<" has room for the end mark either
        if (source[at + 1] == '/' && same_word(source.substr(at + 2, name.size()), name) &&
            (source[after] == '>' || ends_mark_name(source[after]))) {
          return at;
        }
      }
      return n;
    });
  }

  // Decodes source[begin, end) and writes it at `out`, which lies at or before `begin`; returns
  // its size.
  std::size_t take_piece(std::size_t begin, std::size_t end, bool decode, char* out) {
    if (decode) return decode_into(source, begin, end, semicolons, stream.set, out);
    if (out != source.data() + begin) std::memmove(out, source.data() + begin, end - begin);
    return end - begin;
  }

  // Text of xmp, listing and plaintext regions: its blanks are kept as they stand.
  void add_raw_text(std::size_t begin, std::size_t end, bool decode) {
    const std::size_t size = take_piece(begin, end, decode, window + begin);
    emit_text(stream, {window + begin, size}, stream.offset + begin, true);
  }

  // Whether source[begin, end) ends at the start of a line. A piece of spaces and tabs only
  // leaves it as it was (`before`).
  bool ends_at_line_start(std::size_t begin, std::size_t end, bool before) const {
    for (std::size_t at = end; at != begin; --at) {
      const char byte = source[at - 1];
      if (byte == '\n' || byte == '\r') return true;
      if (byte != ' ' && byte != '\t') return false;
    }
    return before;
  }

  // Past the spaces, tabs and line ends at `pos` when a line end is among them; else `pos`.
  std::size_t after_blank_line_end(std::size_t pos) const {
    const std::size_t n = source.size();
    std::size_t at = pos;
    while (at < n && (source[at] == ' ' || source[at] == '\t')) ++at;
    if (at == n) return more ? undecided : pos;
    if (source[at] != '\n' && source[at] != '\r') return pos;
    while (at < n && (source[at] == '\n' || source[at] == '\r')) ++at;
    return at == n && more ? undecided : at;
  }

  // The text from `pos` up to the next mark start, as one run: the comments, declarations and
  // processing instructions in it are cut out and the pieces around them, each decoded on its
  // own, are closed up. Returns the mark start (or the end of the source), or `undecided`, with
  // nothing changed, when the window ends before the run does.
  std::size_t add_text_run(std::size_t pos) {
    bool ampersand = false;
    text_stop stop = next_text_stop(pos, ampersand);
    if (stop.at == undecided) return undecided;
    if (stop.silent_end == 0) {  // the common run: one piece up to a mark start
      const std::size_t size = take_piece(pos, stop.at, ampersand, window + pos);
      emit_text(stream, {window + pos, size}, stream.offset + pos, stream.in_pre);
      return stop.at;
    }
    std::vector<text_piece>& pieces = stream.pieces;
    pieces.clear();
    bool at_line_start = false;  // the run ends with a line end and at most spaces and tabs
    std::size_t end;
    for (std::size_t at = pos;; ampersand = false, stop = next_text_stop(at, ampersand)) {
      if (stop.at == undecided) return undecided;
      pieces.push_back({at, stop.at, ampersand});
      at_line_start = ends_at_line_start(at, stop.at, at_line_start);
      if (stop.silent_end == 0) {
        end = stop.at;
        break;
      }
      at = stop.silent_end;
      // Markup alone on its line leaves one line end, not a line of blanks, which LaTeX would
      // read as a paragraph break; inside pre the lines stay as they are.
      if (at_line_start && !stream.in_pre) at = after_blank_line_end(at);
      if (at == undecided) return undecided;
    }
    char* const out = window + pos;
    std::size_t size = 0;
    for (const text_piece& piece : pieces) {
      size += take_piece(piece.begin, piece.end, piece.has_ampersand, out + size);
    }
    emit_text(stream, {out, size}, stream.offset + pos, stream.in_pre);
    return end;
  }

  // Decodes source[i, mark_end) onto word[0, size) until the word is longer than either name,
  // or, with `to_first_reference`, until just past the first reference. Returns where it stopped.
  std::size_t decode_word(std::size_t i, std::size_t mark_end, bool to_first_reference, char* word,
                          std::size_t& size) {
    while (i < mark_end && size <= longest_region_end_name) {
      if (starts_reference(source, i, mark_end)) {
        const decoded_reference decoded =
            decode_reference(source, i, mark_end, semicolons, stream.set);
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

  // Scans from the start of the window as far as it allows; returns where the scan stopped: the
  // start of the piece that needs more of the document, or the end of the window.
  std::size_t scan() {
    const std::size_t n = source.size();
    std::size_t pos = 0;
    if (stream.skip_line_feed && pos < n) {
      if (source[pos] == '\n') ++pos;
      stream.skip_line_feed = false;
    }
    while (pos < n) {
      // The content of a style sheet or script is no text, and the marks in it are no marks. One
      // that never ends is text as any other.
      if (stream.content_kind != 0) {
        const std::size_t end_mark = content_end(stream.content_kind, pos);
        if (end_mark < n) {
          pos = end_mark;
        } else if (more) {
          return pos;
        }
        stream.content_kind = 0;
      }
      std::size_t end;
      if (stream.last_is_start && stream.last_kind == M_PLAIN_REST) {
        // The rest of the document is one text, undecoded: it goes on as it comes.
        add_raw_text(pos, n, false);
        return n;
      }
      if (stream.last_is_start &&
          (stream.last_kind == M_PLAIN_TEXT || stream.last_kind == M_LISTING_TEXT)) {
        end = raw_text_end(pos);
        if (end == n && more) return pos;
        if (end != pos) add_raw_text(pos, end, true);
      } else {
        end = add_text_run(pos);
        if (end == undecided) return pos;
      }
      pos = end;
      if (pos == n) break;

      // A mark starts with a letter or "/": decoding leaves that byte, and every byte of its
      // name before the first "&", as it stands. No ">" lies before its name.
      const bool is_end = source[pos + 1] == '/';
      const std::size_t name_begin = pos + 1 + (is_end ? 1 : 0);
      const name_read name = read_name(source.data() + name_begin, n - name_begin);
      const std::size_t mark_end =
          name.gt != static_cast<std::size_t>(-1) ? name_begin + name.gt : next_gt(pos);
      if (mark_end == n) {
        if (more) return pos;
        report(stream.messages, "error parsing mark, bailing out\n", stream.offset + pos);
        stream.stopped = true;
        return n;
      }
      int kind = name.kind;
      // The name ends at the latest at the mark's ">".
      const bool name_as_it_stands = source[name_begin + name.end] != '&';
      std::string_view mark = source.substr(pos + 1, mark_end - pos - 1);
      if (stream.nodes.decoded_marks || !name_as_it_stands) {
        const std::size_t size = take_piece(pos + 1, mark_end, true, window + pos + 1);
        mark = std::string_view(window + pos + 1, size);
        if (!name_as_it_stands) kind = mark_kind(is_end ? mark.substr(1) : mark);
      }
      stream.last_kind = kind;
      stream.last_is_start = !is_end;
      emit(stream.nodes, kind, is_end, mark, stream.offset + pos);
      pos = mark_end + 1;

      // Most marks change nothing of the scan's own state.
      if (const std::uint8_t effects = scan_effects[kind]; effects != 0) {
        if (!is_end && (effects & opens_content) != 0) stream.content_kind = kind;
        if ((effects & toggles_pre) != 0) stream.in_pre = !is_end;
        if (!is_end && (effects & skips_line_feed) != 0) {
          if (pos < n) {
            if (source[pos] == '\n') ++pos;
          } else {
            stream.skip_line_feed = more;
          }
        }
      }
    }
    return pos;
  }
};

// Runs the scan over the window and drops what it consumed. With more to come, the window keeps
// the piece under way and waits to hold twice as much before the next try, so that the bytes of
// a long piece are searched a bounded number of times over.
void scan_window(stream_scanner& stream, bool more) {
  if (!stream.stopped) {
    window_scan scan{stream.window, stream.window.data(), stream, more};
    const std::size_t stopped = scan.scan();
    if (stream.nodes.scanned) {
      stream.nodes.scanned(stream.nodes.context, stream.window, stopped);
    } else {
      stream.window.erase(0, stopped);
    }
    stream.offset += stopped;
  }
  if (stream.stopped) stream.window.clear();  // nothing after a mark without its end counts
  stream.wanted = more && !stream.window.empty() ? 2 * stream.window.size() : 0;
}

}  // namespace

void scan_chunk(stream_scanner& stream, std::string_view bytes) {
  while (!bytes.empty()) {
    // Taken a block at a time, so that the window stays small whatever the size of the chunk.
    const std::size_t size = std::min(bytes.size(), scan_block_size);
    const std::size_t old_size = stream.window.size();
    stream.window.append(bytes.data(), size);
    bytes.remove_prefix(size);
    const std::size_t folded =
        fold_line_ends(stream.window.data() + old_size, size, stream.fold_state);
    stream.window.resize(old_size + folded);
    if (stream.window.size() >= stream.wanted) scan_window(stream, true);
  }
}

void finish_scan(stream_scanner& stream) {
  scan_window(stream, false);
  std::string().swap(stream.window);
}

mark_list parse_document(std::string_view source, reference_set set, const message_sink& messages) {
  mark_list list;
  const node_sink collect = {
      [](void* context, int type, bool is_end, std::string_view string, std::uint64_t, bool) {
        mark_list& into = *static_cast<mark_list*>(context);
        const std::size_t start = into.strings.size();
        into.strings.append(string);
        add_mark(into, type, is_end, start, into.strings.size(), true);
      },
      &list};
  stream_scanner stream;
  stream.set = set;
  stream.messages = messages;
  stream.nodes = collect;
  // Folded already: the whole source is the window, and the scan sees the document end.
  stream.window.assign(source);
  finish_scan(stream);
  return list;
}

}  // namespace tagloom::html
