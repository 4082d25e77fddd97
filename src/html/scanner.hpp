// The document scanner: cuts an HTML document into text runs and marks as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "html/entities.hpp"
#include "html/mark_list.hpp"
#include "html/messages.hpp"

namespace tagloom::html {

// Where the scanner hands each node: a text run (`type` M_NONE) or a start or end mark, with
// its decoded string (the mark's text between "<" and ">") and the offset in the folded
// document where it starts. The string is valid only during the call. `text_passed`: what
// check_text answered for the text, false where it was not asked.
struct node_sink {
  void (*node)(void* context, int type, bool is_end, std::string_view string, std::uint64_t offset,
               bool text_passed) = nullptr;
  void* context = nullptr;
  // For a consumer that checks its texts ahead of time: a scan on a thread of its own
  // (scan_ahead) may call this for each text on a third thread, before the text is handed on,
  // and the answer comes with the node. A scan in place never calls it.
  bool (*check_text)(std::string_view text) = nullptr;
  // Without it a mark's string may be its text as it stands, undecoded, for a sink that needs
  // only the kind: the name alone is decoded, and only when it holds an "&".
  bool decoded_marks = true;
  // For a sink that keeps the strings past the call: once a scan has handed on its nodes, the
  // scanned bytes, window[0, scanned), which hold every string it handed on, are offered here
  // before they are dropped. It may take them; `window` must then hold only the bytes after
  // them, window[scanned, end) as they were.
  void (*scanned)(void* context, std::string& window, std::size_t scanned) = nullptr;
};

// The bytes a scan takes in at a time; its window holds about this much, or twice the longest
// piece (one text run or one mark) that it must see whole.
inline constexpr std::size_t scan_block_size = std::size_t{1} << 17;

// A stretch of a text run between the comments, declarations and processing instructions that
// it holds: window[begin, end).
struct text_piece {
  std::size_t begin;
  std::size_t end;
  bool has_ampersand;  // only a piece with an "&" can hold a reference to decode
};

// A scan under way. The document arrives in chunks; each is folded (line ends) and scanned as far
// as the pieces it completes, and the rest waits in the window for the next chunk.
struct stream_scanner {
  reference_set set;
  message_sink messages;
  node_sink nodes;
  std::string window;        // folded bytes not yet scanned
  std::uint64_t offset = 0;  // where the window starts in the folded document
  std::size_t wanted = 0;    // the window size at which the next scan is tried
  int fold_state = -1;       // the line-end folding's carry from one chunk to the next
  int last_kind = M_NONE;    // the kind of the last mark, and whether it was a start mark
  bool last_is_start = false;
  bool in_pre = false;
  bool skip_line_feed = false;  // a line feed as the next byte is skipped
  bool stopped = false;         // a mark without its ">" ended the scan
  int content_kind = 0;         // M_STYLE_SHEET or M_SCRIPT: its content, up to its end, is no text
  std::vector<text_piece> pieces;  // of the text run under way
};

// Scans the next chunk of the document. Every byte is looked at a bounded number of times,
// whatever the input and however it is cut into chunks.
void scan_chunk(stream_scanner& stream, std::string_view bytes);

// Scans what is left: the document ends here.
void finish_scan(stream_scanner& stream);

// Comments, declarations ("<!DOCTYPE ...>") and processing instructions leave no node, nor does
// the content of style and script; where marks are text (xmp, listing, plaintext) they are text
// too.
//
// Cuts a whole `source` (folded already) into its mark list: the collector over the scan that
// the tests and the diagnostic listing use. Messages for malformed input go to `messages`; the
// scan then stops and the list holds what was found so far.
mark_list parse_document(std::string_view source, reference_set set, const message_sink& messages);

}  // namespace tagloom::html
