// The scanner running ahead of its consumer on a thread of its own: a large document is scanned
// block by block while the nodes of the blocks before are walked, so that the two halves of a
// conversion run at once on two processors.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "html/messages.hpp"
#include "html/scanner.hpp"

namespace tagloom::html {

struct scan_ahead_state;
struct scan_ahead_release {
  void operator()(scan_ahead_state* state) const;
};

// A scan under way on its own thread. The nodes and messages it finds are gathered in batches of
// a block of input each, at most a few of them waiting at a time, and reach the consumer in the
// thread that feeds the document, in the order the scanner found them, during feed_ahead and
// finish_ahead.
struct scan_ahead {
  std::unique_ptr<scan_ahead_state, scan_ahead_release> state;  // none: no thread could start
};

// Starts a thread to go on with `scanner` (fed so far in this thread, its nodes all handed on);
// its nodes and messages go to `nodes` and `messages` from now on. A thread takes a while to
// start: until it runs, feed_ahead scans here. Once the scanner is handed to the thread, it
// belongs to it until finish_ahead returns or the scan_ahead is dropped. Returns a scan_ahead
// without a state on a machine with one processor, or when the system gives no thread: the scan
// then goes on where it is.
scan_ahead start_scan_ahead(stream_scanner& scanner, const node_sink& nodes,
                            const message_sink& messages);

// Whether the scanning thread runs by now (and then ever after): feed_ahead hands it the bytes.
bool scan_ahead_runs(const scan_ahead& ahead);

// Hands the next bytes of the document to the scanner, and on to the consumer the nodes it has
// found meanwhile, until the scanning thread has taken a copy of the bytes; it holds on to none
// of them after the call. Before the thread runs, the bytes are scanned here. An exception the
// scanner met reaches the caller here or in finish_ahead, after every node found before it.
void feed_ahead(scan_ahead& ahead, std::string_view bytes);

// Where the scanning thread may read the rest of a document itself: `read` puts up to `room`
// bytes at `into` and returns how many, 0 at the document's end, or -1 when reading failed. It is
// called in the scanning thread.
struct byte_source {
  std::ptrdiff_t (*read)(void* context, char* into, std::size_t room) = nullptr;
  void* context = nullptr;
};

// The rest of the document, read from `source` by the scanning thread, while this thread hands
// on the nodes it finds. Returns false when reading failed: the scan ends there, and only
// dropping the scan_ahead is left to do.
bool feed_ahead_from(scan_ahead& ahead, const byte_source& source);

// Ends the document, hands on the rest of its nodes and messages, and ends the thread.
void finish_ahead(scan_ahead& ahead);

}  // namespace tagloom::html
