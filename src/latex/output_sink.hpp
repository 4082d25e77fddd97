// A buffered sink for the LaTeX text: bytes gather in one buffer and leave in large blocks.
//
// The sink also keeps two promises about what TeX will read. No line grows past `line_limit`
// bytes (TeX reads a whole line into a buffer of fixed size), and inside a verbatim environment
// nothing that passes through it can end the environment early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tagloom::latex {

struct sink {
  // block[0, used) holds the bytes written and not yet drained; the block's size is its room.
  std::string block;
  std::size_t used = 0;
  // Where full blocks go; none keeps everything in `block` (an in-memory result).
  // Returns false when the bytes could not be written; the sink then stops passing bytes on.
  bool (*drain)(void* context, std::string_view bytes) = nullptr;
  void* context = nullptr;
  bool failed = false;

  std::size_t column = 0;  // bytes written since the last line end
  bool line_blank = true;  // every byte since the last line end is a space or tab
  // The bytes of the word that the last text ended with, while no fixed text has followed: a
  // mark that writes nothing leaves a word open for the next text to go on with.
  std::size_t word = 0;
  // Preformatted text: the characters of its current line, and whether anything shows on it.
  std::size_t characters = 0;
  bool line_started = false;
  // Inside a verbatim environment: every byte goes through the guard (see `put_verbatim`).
  bool verbatim = false;
  std::uint8_t matched = 0;  // how many bytes of "\end{verbatim}" TeX has just read
};

// Bytes gathered before a block goes to the drain.
inline constexpr std::size_t sink_block_size = std::size_t{1} << 16;

// The longest line the sink writes, line end not counted. Lines of text are broken before they
// grow longer: outside verbatim text with "%" and a line end, which TeX reads as nothing, or with
// a line end in place of a blank; inside verbatim text with a line end alone.
inline constexpr std::size_t line_limit = 4096;

// Passes the bytes held to the drain; returns false once any block failed. Without a drain the
// sink keeps them.
bool flush(sink& out);

// The bytes held: without a drain, everything written.
inline std::string_view written(const sink& out) {
  return {out.block.data(), out.used};
}

// Makes room for `count` more bytes.
void grow(sink& out, std::size_t count);

inline void append(sink& out, const char* bytes, std::size_t count) {
  if (count == 0) return;  // an empty text may have no bytes to point at
  if (count > out.block.size() - out.used) grow(out, count);
  std::memcpy(out.block.data() + out.used, bytes, count);
  out.used += count;
}
inline void append(sink& out, std::string_view bytes) {
  append(out, bytes.data(), bytes.size());
}
inline void append(sink& out, char byte) {
  if (out.used == out.block.size()) grow(out, 1);
  out.block[out.used++] = byte;
}

// Drains a full block.
inline void drain_full_block(sink& out) {
  if (out.drain && out.used >= sink_block_size) flush(out);
}

// Writes `bytes` into verbatim text as TeX will read them: the bytes TeX drops while reading
// verbatim text (it ignores NUL and deletes DEL) write nothing, so the guard sees what TeX sees;
// a "\end{verbatim}" that TeX would read is followed at once by the text that shows it and opens
// the environment again; a line reaching `line_limit` is broken.
void put_verbatim(sink& out, std::string_view bytes);

// Writes `bytes` as they are (through the guard inside verbatim text). The caller keeps lines
// short: `bytes` is either a text that holds its own line ends or a short fixed text.
inline void put(sink& out, std::string_view bytes) {
  out.word = 0;
  if (out.verbatim) {
    put_verbatim(out, bytes);
    return;
  }
  append(out, bytes);
  // TeX ends a line at a line feed or a carriage return. The texts are short: a plain loop
  // beats a search for either byte.
  std::size_t last_line = bytes.size();
  while (last_line > 0 && bytes[last_line - 1] != '\n' && bytes[last_line - 1] != '\r') {
    --last_line;
  }
  if (last_line > 0) {
    out.column = 0;
    out.line_blank = true;
  }
  out.column += bytes.size() - last_line;
  for (std::size_t i = last_line; out.line_blank && i < bytes.size(); ++i) {
    out.line_blank = bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\0';
  }
  drain_full_block(out);
}

// Writes a short fixed text of LaTeX (a command, a brace), first ending the line with "%" when
// a text of `unit_size` bytes would make it longer than `line_limit`.
inline void break_line_before(sink& out, std::size_t unit_size) {
  if (!out.verbatim && out.column + unit_size + 1 > line_limit) put(out, "%\n");
}
// `bytes` holds no line end. A unit that starts with a space, which TeX would skip at the start
// of a line, takes a line end in its place when the line is full (TeX reads that as the space).
inline void put_unit(sink& out, std::string_view bytes) {
  out.word = 0;
  if (out.verbatim) {
    put_verbatim(out, bytes);
    return;
  }
  if (out.column + bytes.size() + 1 > line_limit) {
    const bool space_first = bytes.starts_with(' ') && !out.line_blank;
    put(out, space_first ? "\n" : "%\n");
    if (space_first) bytes.remove_prefix(1);
  }
  append(out, bytes);
  out.column += bytes.size();
  for (std::size_t i = 0; out.line_blank && i < bytes.size(); ++i) {
    out.line_blank = bytes[i] == ' ' || bytes[i] == '\t';
  }
  drain_full_block(out);
}

}  // namespace tagloom::latex
