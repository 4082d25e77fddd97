// A buffered sink for the LaTeX text: bytes gather in one buffer and leave in large blocks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tagloom::latex {

struct sink {
  std::string buffer;
  // Where full blocks go; none keeps everything in `buffer` (the library's in-memory result).
  // Returns false when the bytes could not be written; the sink then stops passing bytes on.
  bool (*drain)(void* context, std::string_view bytes) = nullptr;
  void* context = nullptr;
  bool failed = false;
};

// Bytes gathered before a block goes to the drain.
inline constexpr std::size_t sink_block_size = std::size_t{1} << 16;

// Passes the buffer to the drain; returns false once any block failed.
bool flush(sink& out);

inline void put(sink& out, std::string_view bytes) {
  out.buffer.append(bytes);
  if (out.drain && out.buffer.size() >= sink_block_size) flush(out);
}

}  // namespace tagloom::latex
