#include "html/line_ends.hpp"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tagloom::html {

namespace {

bool is_line_end(char byte) {
  return byte == '\n' || byte == '\r';
}

// The first k in [from, size), from >= 1, where data[k] and data[k - 1] are both line ends
// (line feeds or carriage returns); size when there is none. Sixty-four and then sixteen bytes at
// a time where SSE2 is there.
std::size_t next_joined_line_end(const char* data, std::size_t from, std::size_t size) {
  std::size_t k = from;
#ifdef __SSE2__
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const auto line_ends_at = [&](std::size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(x, line_feed), _mm_cmpeq_epi8(x, carriage_return)))));
  };
  // Sixty-four bytes at a time, one test for all of them: most text has no joined line ends.
  for (; k + 64 <= size; k += 64) {
    const std::uint64_t line_ends = line_ends_at(k) | line_ends_at(k + 16) << 16 |
                                    line_ends_at(k + 32) << 32 | line_ends_at(k + 48) << 48;
    const std::uint64_t before = data[k - 1] == '\n' || data[k - 1] == '\r';
    const std::uint64_t joined = line_ends & ((line_ends << 1) | before);
    if (joined) return k + static_cast<std::size_t>(__builtin_ctzll(joined));
  }
  for (; k + 16 <= size; k += 16) {
    const unsigned line_ends = static_cast<unsigned>(line_ends_at(k));
    // Each line end whose byte before is one too: bit i of the block's line ends after bit i - 1.
    const unsigned before = static_cast<unsigned>(data[k - 1] == '\n' || data[k - 1] == '\r');
    const unsigned joined = line_ends & ((line_ends << 1) | before);
    if (joined) return k + static_cast<std::size_t>(__builtin_ctz(joined));
  }
#endif
  for (; k < size; ++k) {
    if (is_line_end(data[k]) && is_line_end(data[k - 1])) return k;
  }
  return size;
}

}  // namespace

std::size_t fold_line_ends(char* data, std::size_t size, int& previous) {
  if (size == 0) return 0;
  std::size_t read = 0;
  std::size_t write = 0;
  // A run of line ends that the block before left open: after a carriage return alone a line
  // feed completes "\r\n"; every other line end of the run is dropped.
  while (read < size && is_line_end(data[read]) && is_line_end(static_cast<char>(previous))) {
    if (previous == '\r' && data[read] == '\n') data[write++] = '\n';
    previous = '\n';
    ++read;
  }
  if (read == size) return write;
  // The bytes up to the next run of two or more line ends move up in one piece; only bytes behind
  // the read position are ever written, so the comparisons see the bytes as read.
  bool open_run = false;
  while (read < size) {
    const std::size_t second = next_joined_line_end(data, read + 1, size);
    if (write != read) std::memmove(data + write, data + read, second - read);
    write += second - read;
    if (second == size) break;
    // data[second - 1] starts the run; it is kept, with the line feed of a "\r\n" that opens it.
    if (data[second - 1] == '\r' && data[second] == '\n') data[write++] = '\n';
    read = second;
    while (read < size && is_line_end(data[read])) ++read;
    open_run = read == size;
  }
  const char last = data[size - 1];
  previous = open_run ? '\n' : is_line_end(last) ? last : -1;
  return write;
}

}  // namespace tagloom::html
