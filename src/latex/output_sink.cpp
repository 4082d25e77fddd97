#include "latex/output_sink.hpp"

#include <algorithm>
#include <array>

namespace tagloom::latex {

namespace {

constexpr std::string_view verbatim_end = "\\end{verbatim}";
// Follows a "\end{verbatim}" that the text itself holds: shows it, and opens the environment
// again, so that the text goes on as it stands.
constexpr std::string_view verbatim_reopen = "\\verb|\\end{verbatim}|\\begin{verbatim}";

// How TeX reads each byte inside verbatim text: dropped (NUL is ignored and DEL deleted, by their
// category codes; neither reaches the text), a line end, or a byte that may matter to the guard.
enum verbatim_class : std::uint8_t { v_plain, v_dropped, v_line_end, v_backslash, v_end_byte };

const std::array<std::uint8_t, 256> verbatim_classes = [] {
  std::array<std::uint8_t, 256> table{};
  for (const char c : verbatim_end) table[static_cast<unsigned char>(c)] = v_end_byte;
  table['\\'] = v_backslash;
  table[0x00] = v_dropped;
  table[0x7F] = v_dropped;
  table['\n'] = v_line_end;
  table['\r'] = v_line_end;  // TeX ends a line at a carriage return as well
  return table;
}();

// The bytes of the UTF-8 character that `lead` starts (1 for every other byte), so that a
// verbatim line is broken before a character rather than inside it.
std::size_t character_length(char lead) {
  const unsigned char byte = static_cast<unsigned char>(lead);
  return byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
}

void append_raw(sink& out, std::string_view bytes) {
  if (bytes.empty()) return;
  append(out, bytes);
  out.column += bytes.size();
  out.line_blank = false;  // a space in verbatim text is a character that shows
}

}  // namespace

bool flush(sink& out) {
  if (!out.drain) return !out.failed;
  if (!out.failed && out.used > 0 && !out.drain(out.context, written(out))) out.failed = true;
  out.used = 0;
  return !out.failed;
}

void grow(sink& out, std::size_t count) {
  // Doubled from a small start, so that a short document takes little: a drained sink stops
  // growing at a block and the longest unit past it, one without a drain keeps everything.
  constexpr std::size_t first_size = 1024;
  out.block.resize(std::max({out.used + count, 2 * out.block.size(), first_size}));
}

void put_verbatim(sink& out, std::string_view bytes) {
  std::size_t run = 0;  // bytes[run, i) are written unchanged in one piece
  std::size_t i = 0;
  const auto write_run = [&] {
    append_raw(out, bytes.substr(run, i - run));
    run = i;
  };
  while (i < bytes.size()) {
    const char byte = bytes[i];
    const std::uint8_t kind = verbatim_classes[static_cast<unsigned char>(byte)];
    if (kind != v_line_end && kind != v_dropped &&
        out.column + (i - run) + character_length(byte) > line_limit) {
      write_run();
      append(out, '\n');
      out.column = 0;
      out.line_blank = true;
      out.matched = 0;
    }
    switch (kind) {
      case v_plain:
        out.matched = 0;
        break;
      case v_dropped:
        write_run();
        run = i + 1;
        break;
      case v_line_end:
        write_run();
        append(out, byte);
        run = i + 1;
        out.column = 0;
        out.line_blank = true;
        out.matched = 0;
        break;
      case v_backslash:
      case v_end_byte:
        if (byte == verbatim_end[out.matched]) {
          if (++out.matched == verbatim_end.size()) {
            ++i;
            write_run();
            // The environment has just ended: a line end here is a space between two commands.
            if (out.column + verbatim_reopen.size() > line_limit) {
              append(out, '\n');
              out.column = 0;
            }
            append_raw(out, verbatim_reopen);
            out.matched = 0;
            continue;
          }
        } else {
          // "\end{verbatim}" holds one backslash, at its start: a failed match restarts there.
          out.matched = byte == '\\' ? 1 : 0;
        }
        break;
    }
    ++i;
  }
  write_run();
  drain_full_block(out);
}

}  // namespace tagloom::latex
