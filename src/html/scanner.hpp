// The document scanner: cuts one HTML document into the mark list.
#pragma once

#include <string>
#include <string_view>

#include "html/entities.hpp"
#include "html/mark_list.hpp"
#include "html/messages.hpp"

namespace tagloom::html {

// Cuts `source` into text runs and marks, decoding references in both (except in the rest of the
// document after "plaintext"). Comments, declarations ("<!DOCTYPE ...>") and processing
// instructions leave nothing in the list, nor does the content of style and script; where marks
// are text (xmp, listing, plaintext) they are text too. Messages for malformed input go to
// `messages`; the scan then stops and the list holds what was found so far. Every byte of the
// source is looked at a bounded number of times, whatever the input.
//
// The list takes over the source's storage: each piece is decoded in place and moved up behind
// the piece before it, so the document is never copied. The document is source[start, end); the
// bytes before `start` are free room (a reader may place the document where copying into it is
// fastest).
mark_list parse_document(std::string source, reference_set set, const message_sink& messages,
                         std::size_t start = 0);

}  // namespace tagloom::html
