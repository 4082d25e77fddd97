#include "html/scan_ahead.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "html/mark_list.hpp"

namespace tagloom::html {

namespace {

// Batches of nodes that may wait at a time, and the bytes each is scanned from: enough that
// neither thread waits for the other while both keep pace, few enough that memory stays small.
constexpr std::size_t slot_count = 8;
constexpr std::size_t ahead_block_size = std::size_t{1} << 16;

// The type of a record that holds a message, not a node.
constexpr int message_type = -1;
// The type of a packed record whose record is kept whole (below).
constexpr int wide_type = -2;

// A node or message as the scanner handed it on: its string is bytes[begin, begin + size) of
// its batch (a message's, of the batch's messages), and it starts at `offset` in the document.
struct node_record {
  std::uint64_t offset;
  std::size_t begin;
  std::size_t size;
  int type;
  bool is_end;
};

// The same in sixteen bytes, as a batch holds it (the consumer's thread reads every one): the
// offset from the batch's first offset. A record whose numbers do not fit in 32 bits is kept
// whole among the batch's wide records, and this one, of wide_type, tells where (`begin`).
struct packed_record {
  std::uint32_t begin;
  std::uint32_t size;
  std::uint32_t offset;
  std::int16_t type;
  bool is_end;
  // What the consumer's check_text answered, false where it was not asked. The checking thread
  // may write it while the feeding thread reads it: both go through atomic_ref.
  bool text_passed;
};

// A scan that finds many nodes at once (a long stretch that only the document's end decides)
// hands them on in batches of this many as it goes, so that neither memory nor the consumer's
// wait grows with the stretch.
constexpr std::size_t most_records = std::size_t{1} << 14;

// Each on cache lines of its own: the scanning thread fills one while the feeding thread reads
// another. The nodes' strings lie in the scanned bytes of the window, which the batch takes
// whole; the messages' texts follow them.
struct alignas(64) node_batch {
  // records[0, count), in room for most_records: only the room written takes memory.
  std::unique_ptr<packed_record[]> records{new packed_record[most_records]};
  std::size_t count = 0;
  std::uint64_t first_offset = 0;  // no node of the batch starts before it
  std::vector<node_record> wide;
  std::string bytes;
  std::string messages;
  // Set under the lock by the checking thread: it is asking check_text of the batch's texts, or
  // has asked.
  bool checking = false;
  bool checked = false;
};

// Empties `batch` for the nodes found from `offset` on.
void start_batch(node_batch& batch, std::uint64_t offset) {
  batch.count = 0;
  batch.checked = false;
  batch.first_offset = offset;
  batch.wide.clear();
  batch.messages.clear();
}

[[gnu::noinline]] void add_wide_record(node_batch& batch, const node_record& record) {
  batch.records[batch.count++] = {
      static_cast<std::uint32_t>(batch.wide.size()), 0, 0, wide_type, false, false};
  batch.wide.push_back(record);
}

// Packs `record` into the batch's next record; false, with nothing written, when its numbers do
// not fit in 32 bits.
bool packed_into_next(node_batch& batch, const node_record& record) {
  // An offset before the batch's first one wraps around to more than 32 bits too.
  const std::uint64_t offset = record.offset - batch.first_offset;
  if (((offset | record.begin | record.size) >> 32) != 0) return false;
  batch.records[batch.count] = {static_cast<std::uint32_t>(record.begin),
                                static_cast<std::uint32_t>(record.size),
                                static_cast<std::uint32_t>(offset),
                                static_cast<std::int16_t>(record.type),
                                record.is_end,
                                false};
  return true;
}

void add_record(node_batch& batch, const node_record& record) {
  if (packed_into_next(batch, record)) [[likely]] {
    ++batch.count;
  } else {
    add_wide_record(batch, record);
  }
}

node_record unpacked(const node_batch& batch, const packed_record& record) {
  if (record.type == wide_type) [[unlikely]]
    return batch.wide[record.begin];
  return {batch.first_offset + record.offset, record.begin, record.size, record.type,
          record.is_end};
}

}  // namespace

struct scan_ahead_state {
  stream_scanner& scanner;
  node_sink nodes;
  message_sink messages;
  std::string gathered{};  // the feeding thread's small chunks, until they fill a block

  alignas(64) std::mutex lock{};
  std::condition_variable changed{};
  // Counts what the scanning and checking threads changed and told: a thread that waits watches
  // it for a while before it sleeps.
  std::atomic<unsigned> news = 0;
  // The thread has started: the scanner may be handed to it. Until then feed_ahead scans here.
  std::atomic<bool> running = false;
  bool handed = false;  // the scanner is the thread's (set and read by the feeding thread)
  // The caller's bytes that the scanning thread has not taken yet: they stay valid while
  // feed_ahead waits for them to be taken. `taking`: the thread is copying their start.
  std::string_view input{};
  bool taking = false;
  // Or the source the thread reads the rest from; cleared at its end or when reading failed.
  byte_source source{};
  bool read_failed = false;
  bool input_ended = false;
  // Batches ready to hand on, `count` of them from `first` on. The scanning thread fills the one
  // after the last and the feeding thread hands on the first, each outside the lock.
  std::array<node_batch, slot_count> batches{};
  std::size_t batches_first = 0;
  std::size_t batches_count = 0;
  bool scan_ended = false;   // the last batch is among those ready, or the scan failed
  bool first_taken = false;  // the feeding thread is handing on the first batch ready
  bool cancelled = false;    // the consumer is gone: the thread ends at its next wait
  std::exception_ptr failure{};
  alignas(64) node_batch* filling = nullptr;  // the scanning thread's batch
  // and the bytes it took, block[0, block_size)
  std::unique_ptr<char[]> block{new char[ahead_block_size]};
  std::size_t block_size = 0;

  std::thread thread{};
  // Asks nodes.check_text of the texts of the batches ready, ahead of the feeding thread, which
  // never waits for it: it hands on a batch checked, unchecked or under check. The scanning
  // thread fills a batch again only once its check has ended.
  std::thread checker{};
};

namespace {

// Tells the threads that wait what changed; the lock is held.
void tell_news(scan_ahead_state& ahead) {
  ahead.news.fetch_add(1, std::memory_order_relaxed);
  ahead.changed.notify_all();
}

// Whether the scanning thread may fill the next batch: one is free, and no longer being checked
// (the feeding thread may have handed it on while the checking thread was still at it).
bool room_for_next(const scan_ahead_state& ahead) {
  return ahead.batches_count < slot_count &&
         !ahead.batches[(ahead.batches_first + ahead.batches_count) % slot_count].checking;
}

// Thrown in the scanning thread, in the middle of a scan, when the consumer is gone.
struct scan_cancelled {};

// Hands on the batch being filled in the middle of a scan, with copies of its strings (the
// window goes on being scanned), and goes on with the next batch once there is room.
[[gnu::noinline]] void hand_on_full_batch(scan_ahead_state& ahead) {
  node_batch& batch = *ahead.filling;
  const char* const window = ahead.scanner.window.data();
  batch.bytes.clear();
  // The records are written again in place, each after it is read, with their new strings.
  std::vector<node_record> wide;
  wide.swap(batch.wide);
  const std::size_t count = batch.count;
  batch.count = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const packed_record record = batch.records[k];
    node_record node = record.type == wide_type ? wide[record.begin] : unpacked(batch, record);
    if (node.type != message_type) {
      const std::size_t at = batch.bytes.size();
      batch.bytes.append(window + node.begin, node.size);
      node.begin = at;
    }
    add_record(batch, node);
  }
  std::unique_lock<std::mutex> held(ahead.lock);
  ++ahead.batches_count;
  tell_news(ahead);
  ahead.changed.wait(held, [&ahead] { return ahead.cancelled || room_for_next(ahead); });
  if (ahead.cancelled) throw scan_cancelled{};
  node_batch& next = ahead.batches[(ahead.batches_first + ahead.batches_count) % slot_count];
  held.unlock();
  start_batch(next, ahead.scanner.offset);
  ahead.filling = &next;
}

// A node whose numbers do not fit in a packed record (past 4 GB of a window).
[[gnu::noinline]] void collect_wide_node(scan_ahead_state& ahead, std::uint64_t offset,
                                         std::size_t begin, std::size_t size, int type,
                                         bool is_end) {
  node_batch& batch = *ahead.filling;
  add_wide_record(batch, {offset, begin, size, type, is_end});
  if (batch.count == most_records) hand_on_full_batch(ahead);
}

void collect_node(void* context, int type, bool is_end, std::string_view string,
                  std::uint64_t offset, bool) {
  scan_ahead_state& ahead = *static_cast<scan_ahead_state*>(context);
  node_batch& batch = *ahead.filling;
  const std::size_t begin = static_cast<std::size_t>(string.data() - ahead.scanner.window.data());
  // Each call a tail call, so that the common node calls nothing.
  if (!packed_into_next(batch, {offset, begin, string.size(), type, is_end})) [[unlikely]] {
    collect_wide_node(ahead, offset, begin, string.size(), type, is_end);
    return;
  }
  if (++batch.count == most_records) [[unlikely]]
    hand_on_full_batch(ahead);
}

// A message's text is kept after the window's bytes, which the batch takes only later.
void collect_message(void* context, std::string_view message, std::uint64_t offset) {
  scan_ahead_state& ahead = *static_cast<scan_ahead_state*>(context);
  node_batch& batch = *ahead.filling;
  add_record(batch, {offset, batch.messages.size(), message.size(), message_type, false});
  batch.messages.append(message);
  if (batch.count == most_records) [[unlikely]]
    hand_on_full_batch(ahead);
}

// The batch takes the scanned bytes and the window keeps the rest, copying the fewer: most often
// the batch takes the window's string whole and the rest moves into the string the batch held
// before; when the rest is the larger part (a long piece the scan must see whole), the batch
// takes a copy of the scanned bytes and the rest moves up, as it does without a batch.
void take_scanned(void* context, std::string& window, std::size_t scanned) {
  node_batch& batch = *static_cast<scan_ahead_state*>(context)->filling;
  if (scanned >= window.size() - scanned) {
    batch.bytes.swap(window);
    window.assign(batch.bytes, scanned);
  } else {
    batch.bytes.assign(window, 0, scanned);
    window.erase(0, scanned);
  }
}

// The scanning thread: each block of input it takes becomes a batch of nodes, and the end of the
// input the last batch.
void scan_blocks(scan_ahead_state& ahead) {
  ahead.running.store(true, std::memory_order_release);
  try {
    std::unique_lock<std::mutex> held(ahead.lock);
    for (;;) {
      // Once every batch is in use, the thread waits for half of them to be handed on, so that
      // each wait lets it fill several.
      if (ahead.batches_count == slot_count) {
        ahead.changed.wait(
            held, [&ahead] { return ahead.cancelled || ahead.batches_count <= slot_count / 2; });
      }
      ahead.changed.wait(held, [&ahead] {
        return ahead.cancelled ||
               ((!ahead.input.empty() || ahead.source.read || ahead.input_ended) &&
                room_for_next(ahead));
      });
      if (ahead.cancelled) return;
      if (ahead.source.read) {
        const byte_source source = ahead.source;
        held.unlock();
        const std::ptrdiff_t got = source.read(source.context, ahead.block.get(), ahead_block_size);
        ahead.block_size = got > 0 ? static_cast<std::size_t>(got) : 0;
        held.lock();
        if (got <= 0) {
          ahead.source = {};
          ahead.read_failed = got < 0;
          ahead.input_ended = got == 0;
          ahead.scan_ended = got < 0;
          tell_news(ahead);
          if (got < 0) return;
          continue;
        }
      }
      const bool last = ahead.input.empty() && ahead.block_size == 0;
      if (!ahead.input.empty()) {
        const std::string_view taken = ahead.input.substr(0, ahead_block_size);
        ahead.taking = true;
        held.unlock();
        std::copy(taken.begin(), taken.end(), ahead.block.get());
        ahead.block_size = taken.size();
        held.lock();
        ahead.taking = false;
        ahead.input.remove_prefix(taken.size());
        tell_news(ahead);
      }
      node_batch& batch = ahead.batches[(ahead.batches_first + ahead.batches_count) % slot_count];
      held.unlock();
      start_batch(batch, ahead.scanner.offset);
      ahead.filling = &batch;
      if (last) {
        finish_scan(ahead.scanner);
      } else {
        scan_chunk(ahead.scanner, std::string_view(ahead.block.get(), ahead.block_size));
        ahead.block_size = 0;
      }
      held.lock();
      ++ahead.batches_count;
      ahead.scan_ended = last;
      tell_news(ahead);
      if (last) return;
    }
  } catch (const scan_cancelled&) {
    return;
  } catch (...) {
    const std::lock_guard<std::mutex> held(ahead.lock);
    ahead.failure = std::current_exception();
    ahead.scan_ended = true;
    tell_news(ahead);
  }
}

void hand_on(const scan_ahead_state& ahead, node_batch& batch) {
  const char* const bytes = batch.bytes.data();
  packed_record* const end = batch.records.get() + batch.count;
  for (packed_record* next = batch.records.get(); next != end; ++next) {
    // Most often a node in its packed record; otherwise a message or a record kept whole.
    if (next->type >= 0) [[likely]] {
      ahead.nodes.node(ahead.nodes.context, next->type, next->is_end,
                       std::string_view(bytes + next->begin, next->size),
                       batch.first_offset + next->offset,
                       std::atomic_ref<bool>(next->text_passed).load(std::memory_order_relaxed));
      continue;
    }
    const node_record record = unpacked(batch, *next);
    if (record.type == message_type) {
      report(ahead.messages, std::string_view(batch.messages).substr(record.begin, record.size),
             record.offset);
    } else {
      const std::string_view text(bytes + record.begin, record.size);
      ahead.nodes.node(ahead.nodes.context, record.type, record.is_end, text, record.offset, false);
    }
  }
}

// Hands on the first batch that is ready. `held` holds the lock before and after.
void hand_on_first(scan_ahead_state& ahead, std::unique_lock<std::mutex>& held) {
  node_batch& batch = ahead.batches[ahead.batches_first];
  ahead.first_taken = true;
  held.unlock();
  hand_on(ahead, batch);
  held.lock();
  // A batch that held a long piece lets its memory go: memory stays that of the longest piece
  // under way, not of every batch that once held one. A batch still under check keeps it until
  // the scanning thread fills it again.
  if (!batch.checking && batch.bytes.capacity() > 4 * ahead_block_size) {
    std::string().swap(batch.bytes);
  }
  ahead.first_taken = false;
  ahead.batches_first = (ahead.batches_first + 1) % slot_count;
  --ahead.batches_count;
  if (ahead.batches_count == slot_count / 2) ahead.changed.notify_all();
}

// How long the feeding thread watches for news before it sleeps. The scanning thread makes a
// batch in a fraction of this, while waking a thread that sleeps can take as long on a busy
// machine; a document that comes slowly costs at most this much processor time per batch.
constexpr std::chrono::microseconds watch_time{1000};
// How long the checking thread watches: a few batches' time of a scan under way. Longer, the
// scanning thread waits for room, and a batch that reaches the feeding thread unchecked while
// the checking thread wakes costs only the time the check would have saved.
constexpr std::chrono::microseconds check_watch_time{250};

inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until `ready` holds, checked under the lock, which `held` holds before and after: first
// by watching for the other threads' news for up to `watch`, then asleep.
template <typename Ready>
void wait_for(scan_ahead_state& ahead, std::unique_lock<std::mutex>& held, Ready ready,
              std::chrono::microseconds watch = watch_time) {
  const auto until = std::chrono::steady_clock::now() + watch;
  while (!ready()) {
    const unsigned seen = ahead.news.load(std::memory_order_relaxed);
    held.unlock();
    bool told = false;
    for (unsigned turn = 1;; ++turn) {
      if ((told = ahead.news.load(std::memory_order_relaxed) != seen)) break;
      pause_briefly();
      if (turn % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
    held.lock();
    if (!told) {
      ahead.changed.wait(held, ready);
      return;
    }
  }
}

// Hands on the batches as they come until `done` holds with none left to hand on, and the
// scanner's failure once nothing found before it is left. `held` holds the lock before and
// after.
template <typename Done>
void hand_on_until(scan_ahead_state& ahead, std::unique_lock<std::mutex>& held, Done done) {
  for (;;) {
    if (ahead.batches_count > 0) {
      hand_on_first(ahead, held);
    } else if (ahead.failure) {
      std::rethrow_exception(ahead.failure);
    } else if (done()) {
      return;
    } else {
      wait_for(ahead, held,
               [&ahead, &done] { return ahead.batches_count > 0 || ahead.scan_ended || done(); });
    }
  }
}

// Where the checking thread goes on: the place among the batches ready of the first one not
// yet checked, past the one being handed on; batches_count when there is none.
std::size_t next_to_check(const scan_ahead_state& ahead) {
  for (std::size_t k = ahead.first_taken ? 1 : 0; k < ahead.batches_count; ++k) {
    if (!ahead.batches[(ahead.batches_first + k) % slot_count].checked) return k;
  }
  return ahead.batches_count;
}

// Asks check_text of each text of the batch: the answers go with its nodes.
void check_texts(const scan_ahead_state& ahead, node_batch& batch) {
  const char* const bytes = batch.bytes.data();
  packed_record* const end = batch.records.get() + batch.count;
  for (packed_record* next = batch.records.get(); next != end; ++next) {
    if (next->type == M_NONE) {
      const bool passed = ahead.nodes.check_text(std::string_view(bytes + next->begin, next->size));
      std::atomic_ref<bool>(next->text_passed).store(passed, std::memory_order_relaxed);
    }
  }
}

// The checking thread: it checks each batch once it is ready, in order, until the scan has
// ended and no batch is left to check. It watches for the scanning thread's batches a while
// before it sleeps, so that a batch of a scan under way rarely reaches the feeding thread
// unchecked.
void check_batches(scan_ahead_state& ahead) {
  std::unique_lock<std::mutex> held(ahead.lock);
  for (;;) {
    wait_for(
        ahead, held,
        [&ahead] {
          return ahead.cancelled || ahead.scan_ended || next_to_check(ahead) < ahead.batches_count;
        },
        check_watch_time);
    const std::size_t next = next_to_check(ahead);
    if (ahead.cancelled || next == ahead.batches_count) return;
    node_batch& batch = ahead.batches[(ahead.batches_first + next) % slot_count];
    batch.checking = true;
    held.unlock();
    check_texts(ahead, batch);
    held.lock();
    batch.checking = false;
    batch.checked = true;
    tell_news(ahead);
  }
}

// Ends the scanning and checking threads wherever they stand.
void end_thread(scan_ahead_state& state) {
  if (!state.thread.joinable() && !state.checker.joinable()) return;
  {
    const std::lock_guard<std::mutex> held(state.lock);
    state.cancelled = true;
    tell_news(state);
  }
  if (state.thread.joinable()) state.thread.join();
  if (state.checker.joinable()) state.checker.join();
}

}  // namespace

void scan_ahead_release::operator()(scan_ahead_state* state) const {
  end_thread(*state);
  delete state;
}

scan_ahead start_scan_ahead(stream_scanner& scanner, const node_sink& nodes,
                            const message_sink& messages) {
  // On one processor the two threads would only take turns, and pay for handing over.
  if (std::thread::hardware_concurrency() == 1) return {};
  scan_ahead ahead{std::unique_ptr<scan_ahead_state, scan_ahead_release>(
      new scan_ahead_state{scanner, nodes, messages})};
  scanner.nodes = nodes;  // while it scans here
  scanner.messages = messages;
  try {
    ahead.state->thread = std::thread(scan_blocks, std::ref(*ahead.state));
  } catch (const std::system_error&) {
    ahead.state.reset();
    return ahead;
  }
  // A third thread only where a third processor runs it beside the other two.
  if (nodes.check_text && std::thread::hardware_concurrency() >= 3) {
    try {
      ahead.state->checker = std::thread(check_batches, std::ref(*ahead.state));
    } catch (const std::system_error&) {
      // The batches go unchecked, which only costs time.
    }
  }
  return ahead;
}

bool scan_ahead_runs(const scan_ahead& ahead) {
  return ahead.state->handed || ahead.state->running.load(std::memory_order_acquire);
}

namespace {

// From now on the scanner's nodes and messages are gathered in batches for the scanning thread
// to hand on.
void hand_scanner_over(scan_ahead_state& state) {
  if (state.handed) return;
  state.scanner.nodes = {collect_node, &state, nullptr, state.nodes.decoded_marks, take_scanned};
  state.scanner.messages = {collect_message, &state};
  state.handed = true;
}

// Hands `bytes` to the scanning thread and the batches it finds meanwhile to the consumer, until
// the thread has taken a copy of them.
void hand_over(scan_ahead_state& state, std::string_view bytes) {
  std::unique_lock<std::mutex> held(state.lock);
  if (state.failure) std::rethrow_exception(state.failure);
  state.input = bytes;
  state.changed.notify_all();
  // However this call ends, the thread holds on to none of the caller's bytes after it.
  struct input_release {
    scan_ahead_state& state;
    std::unique_lock<std::mutex>& held;
    ~input_release() {
      if (!held.owns_lock()) held.lock();
      state.changed.wait(held, [this] { return !state.taking; });
      state.input = {};
    }
  } release{state, held};
  // Batches are handed on while the bytes wait to be taken.
  hand_on_until(state, held, [&state] { return state.input.empty(); });
}

// Hands the bytes gathered so far to the scanning thread.
void hand_over_gathered(scan_ahead_state& state) {
  if (state.gathered.empty()) return;
  hand_over(state, state.gathered);
  state.gathered.clear();
}

}  // namespace

// Bytes that come in small chunks are gathered into a block before the scanning thread takes
// them: a document fed a few bytes at a time costs the two threads no more meetings than one fed
// in blocks. A large chunk is taken as it stands.
void feed_ahead(scan_ahead& ahead, std::string_view bytes) {
  scan_ahead_state& state = *ahead.state;
  // A thread takes a while to start: the scan goes on here meanwhile, a block at a time, rather
  // than wait for it.
  while (!bytes.empty() && !scan_ahead_runs(ahead)) {
    const std::string_view block = bytes.substr(0, ahead_block_size);
    scan_chunk(state.scanner, block);
    bytes.remove_prefix(block.size());
  }
  if (bytes.empty()) return;
  hand_scanner_over(state);
  while (!bytes.empty()) {
    if (state.gathered.empty() && bytes.size() >= ahead_block_size) {
      hand_over(state, bytes);
      return;
    }
    const std::size_t taken = std::min(bytes.size(), ahead_block_size - state.gathered.size());
    state.gathered.append(bytes.data(), taken);
    bytes.remove_prefix(taken);
    if (state.gathered.size() == ahead_block_size) hand_over_gathered(state);
  }
}

bool feed_ahead_from(scan_ahead& ahead, const byte_source& source) {
  scan_ahead_state& state = *ahead.state;
  hand_scanner_over(state);
  hand_over_gathered(state);
  std::unique_lock<std::mutex> held(state.lock);
  if (state.failure) std::rethrow_exception(state.failure);
  state.source = source;
  state.changed.notify_all();
  // Every batch found before reading failed is handed on; the last ones of a document read to
  // its end may be left for finish_ahead.
  hand_on_until(state, held, [&state] { return !state.source.read; });
  return !state.read_failed;
}

void finish_ahead(scan_ahead& ahead) {
  scan_ahead_state& state = *ahead.state;
  if (!state.handed) {
    // The document ended before the thread started: it is finished here.
    end_thread(state);
    finish_scan(state.scanner);
    return;
  }
  hand_over_gathered(state);
  {
    std::unique_lock<std::mutex> held(state.lock);
    state.input_ended = true;
    state.changed.notify_all();
    hand_on_until(state, held, [&state] { return state.scan_ended; });
  }
  state.thread.join();
  if (state.checker.joinable()) state.checker.join();
}

}  // namespace tagloom::html
