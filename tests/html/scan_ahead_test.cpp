// The scanner on a thread of its own: whatever the chunks, its consumer gets the nodes and
// messages of the scan in place, in their order, in the thread that feeds the document.
#include "html/scan_ahead.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace tagloom::html {
namespace {

// A node or message as a consumer saw it, with the thread it saw it in.
struct seen {
  int type;  // -1: a message
  bool is_end;
  std::string string;
  std::uint64_t offset;
  std::thread::id thread;
  bool passed = false;  // what the check of the text answered, if it was asked

  bool operator==(const seen& other) const {
    return type == other.type && is_end == other.is_end && string == other.string &&
           offset == other.offset;
  }
};

// The check every consumer asks of its texts ahead: a text of an even size passes. It counts
// the checks made in the thread that feeds the document, which should be none.
std::atomic<std::thread::id> feeding_thread{};
std::atomic<int> checks_in_feeding_thread = 0;
bool even_size(std::string_view text) {
  if (std::this_thread::get_id() == feeding_thread.load()) ++checks_in_feeding_thread;
  return text.size() % 2 == 0;
}

struct consumer {
  std::vector<seen> all;
  std::size_t fail_after = static_cast<std::size_t>(-1);  // nodes taken before one fails

  node_sink nodes() {
    node_sink sink = {[](void* context, int type, bool is_end, std::string_view string,
                         std::uint64_t offset, bool passed) {
                        consumer& into = *static_cast<consumer*>(context);
                        if (into.all.size() == into.fail_after) throw std::bad_alloc();
                        into.all.push_back({type, is_end, std::string(string), offset,
                                            std::this_thread::get_id(), passed});
                      },
                      this};
    sink.check_text = even_size;
    return sink;
  }
  message_sink messages() {
    return {[](void* context, std::string_view message, std::uint64_t offset) {
              static_cast<consumer*>(context)->all.push_back(
                  {-1, false, std::string(message), offset, std::this_thread::get_id()});
            },
            this};
  }
};

// Many blocks of every kind of piece that the scan looks ahead for, and a mark without its end,
// which stops the scan with a message, in the last block.
std::string large_document() {
  const std::string piece =
      "<h1>A &amp; B</h1>\r\n\r\n<p>x&lt y &#65; <b>b</b> <!-- c <i> --> <?pi?>\n"
      "<pre>\n  a\tb\n\n</pre><style>p {}</style><xmp><b>raw</b></xmp><a href=\"u\">l</a>\n";
  std::string html;
  while (html.size() < 3 * (std::size_t{1} << 20)) html += piece;
  html += std::string(300'000, 't');  // a text run longer than a block
  html += piece + "end <b";
  return html;
}

// A comment that never ends: only the document's end tells that it is text, so the last scan
// finds every node of the document at once, far more than one batch holds.
std::string unended_comment_document() {
  std::string html = "<!-- ";
  while (html.size() < 2 * (std::size_t{1} << 20)) html += "<b>x &amp; y</b> ";
  return html;
}

std::vector<seen> scanned_in_place(const std::string& html) {
  consumer in_place;
  stream_scanner scanner;
  scanner.set = reference_set::early_html;
  scanner.nodes = in_place.nodes();
  scanner.messages = in_place.messages();
  scan_chunk(scanner, html);
  finish_scan(scanner);
  return in_place.all;
}

TEST(ScanAhead, GivesTheNodesAndMessagesOfTheScanInPlace) {
  ASSERT_EQ(scanned_in_place(large_document()).back().type, -1)
      << "the document's last mark has no end";
  for (const std::string& html : {large_document(), unended_comment_document()}) {
    const std::vector<seen> expected = scanned_in_place(html);
    ASSERT_GT(expected.size(), 100'000u);
    // Small chunks are gathered into blocks; large ones are taken as they stand.
    for (const std::size_t chunk : {std::size_t{7}, std::size_t{1000}, std::size_t{65536},
                                    std::size_t{100'003}, html.size()}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk) + ", document " + html.substr(0, 20));
      consumer ahead;
      stream_scanner scanner;
      scanner.set = reference_set::early_html;
      scan_ahead scan = start_scan_ahead(scanner, ahead.nodes(), ahead.messages());
      ASSERT_TRUE(scan.state);
      // Until the thread runs the scan goes on here: waited for, every chunk goes through it.
      while (!scan_ahead_runs(scan)) std::this_thread::yield();
      for (std::size_t at = 0; at < html.size(); at += chunk) {
        // Each chunk is gone once it is fed: the scanner must have taken what it needs.
        const std::string bytes = html.substr(at, chunk);
        feed_ahead(scan, bytes);
      }
      finish_ahead(scan);
      EXPECT_TRUE(ahead.all == expected);
      std::size_t in_other_threads = 0;
      for (const seen& node : ahead.all) {
        in_other_threads += node.thread != std::this_thread::get_id();
      }
      EXPECT_EQ(in_other_threads, 0u);
    }
  }
}

// The texts are checked on a third thread as the batches come: a text that passed is one the
// check passes, and on a machine with three processors most long texts have been checked by the
// time they are handed on. No check is made in the feeding thread.
TEST(ScanAhead, ChecksTextsAheadOnAThirdThread) {
  const std::string html = large_document();
  const std::vector<seen> expected = scanned_in_place(html);
  feeding_thread = std::this_thread::get_id();
  checks_in_feeding_thread = 0;
  consumer ahead;
  stream_scanner scanner;
  scanner.set = reference_set::early_html;
  scan_ahead scan = start_scan_ahead(scanner, ahead.nodes(), ahead.messages());
  feed_ahead(scan, html);
  finish_ahead(scan);
  feeding_thread = std::thread::id{};
  EXPECT_TRUE(ahead.all == expected);
  std::size_t even = 0;
  std::size_t passed = 0;
  for (const seen& node : ahead.all) {
    if (node.type == M_NONE && node.string.size() % 2 == 0) ++even;
    if (!node.passed) continue;
    ++passed;
    EXPECT_TRUE(node.type == M_NONE && node.string.size() % 2 == 0) << node.string;
  }
  EXPECT_EQ(checks_in_feeding_thread.load(), 0);
  if (std::thread::hardware_concurrency() < 3) GTEST_SKIP() << "no third processor to check on";
  EXPECT_GT(passed, even / 2);
}

// Fed at once, before the thread runs: a small document most often ends first and is scanned
// and finished here; a large one is scanned here a block at a time until the thread takes the
// rest of it.
TEST(ScanAhead, ADocumentFedAtOnceGivesTheSameNodes) {
  const std::string small = "<h1>A &amp; B</h1><p>x <b>b</b> <!-- c --> <?pi?> end <b";
  for (const std::string& html : {small, large_document()}) {
    const std::vector<seen> expected = scanned_in_place(html);
    for (int round = 0; round < (html == small ? 20 : 3); ++round) {
      consumer ahead;
      stream_scanner scanner;
      scanner.set = reference_set::early_html;
      scan_ahead scan = start_scan_ahead(scanner, ahead.nodes(), ahead.messages());
      feed_ahead(scan, std::string_view(html).substr(0, 20));
      feed_ahead(scan, std::string_view(html).substr(20));
      finish_ahead(scan);
      EXPECT_TRUE(ahead.all == expected) << "round " << round << " of " << html.size() << " bytes";
    }
  }
}

// The document read by the scanning thread itself, in reads of any size; a read that fails ends
// the scan where it stands, with every node found before it handed on.
struct string_source {
  std::string_view bytes;
  std::size_t read_size;
  bool fails_at_end = false;  // else its end is the document's

  byte_source source() {
    return {[](void* context, char* into, std::size_t room) -> std::ptrdiff_t {
              string_source& from = *static_cast<string_source*>(context);
              if (from.bytes.empty()) return from.fails_at_end ? -1 : 0;
              const std::size_t size = std::min({room, from.read_size, from.bytes.size()});
              std::copy_n(from.bytes.data(), size, into);
              from.bytes.remove_prefix(size);
              return static_cast<std::ptrdiff_t>(size);
            },
            this};
  }
};

TEST(ScanAhead, ReadsTheRestOfTheDocumentItself) {
  const std::string html = large_document();
  const std::vector<seen> expected = scanned_in_place(html);
  for (const std::size_t read_size : {std::size_t{777}, std::size_t{1} << 20}) {
    consumer ahead;
    stream_scanner scanner;
    scanner.set = reference_set::early_html;
    scan_ahead scan = start_scan_ahead(scanner, ahead.nodes(), ahead.messages());
    feed_ahead(scan, std::string_view(html).substr(0, 5000));
    string_source from{std::string_view(html).substr(5000), read_size};
    EXPECT_TRUE(feed_ahead_from(scan, from.source()));
    finish_ahead(scan);
    EXPECT_TRUE(ahead.all == expected) << "reads of " << read_size;
  }
}

TEST(ScanAhead, AReadThatFailsEndsTheScanWhereItStands) {
  const std::string html = large_document();
  const std::vector<seen> expected = scanned_in_place(html);
  consumer ahead;
  {
    stream_scanner scanner;
    scanner.set = reference_set::early_html;
    scan_ahead scan = start_scan_ahead(scanner, ahead.nodes(), ahead.messages());
    // The source has the first 2 MB, and then fails.
    string_source from{std::string_view(html).substr(0, 2 << 20), 10'000, true};
    EXPECT_FALSE(feed_ahead_from(scan, from.source()));
  }
  ASSERT_GT(ahead.all.size(), expected.size() / 2);
  ASSERT_LT(ahead.all.size(), expected.size());
  EXPECT_TRUE(std::equal(ahead.all.begin(), ahead.all.end(), expected.begin()));
}

// A consumer that fails mid-way: the failure reaches the feeder, the scanning thread lets go of
// the caller's bytes, and dropping the scan ends its thread.
TEST(ScanAhead, AConsumerThatFailsEndsTheScan) {
  // In the second document the scanning thread is stopped in the middle of a scan.
  for (const std::string& html : {large_document(), unended_comment_document()}) {
    for (const std::size_t fail_after : {std::size_t{0}, std::size_t{5'000}, std::size_t{60'000}}) {
      consumer ahead;
      ahead.fail_after = fail_after;
      stream_scanner scanner;
      scanner.set = reference_set::early_html;
      bool failed = false;
      {
        scan_ahead scan = start_scan_ahead(scanner, ahead.nodes(), ahead.messages());
        try {
          for (std::size_t at = 0; at < html.size(); at += 65536) {
            const std::string bytes = html.substr(at, 65536);
            feed_ahead(scan, bytes);
          }
          finish_ahead(scan);
        } catch (const std::bad_alloc&) {
          failed = true;
        }
      }
      EXPECT_TRUE(failed) << fail_after;
      EXPECT_EQ(ahead.all.size(), fail_after);
    }
  }
}

}  // namespace
}  // namespace tagloom::html
