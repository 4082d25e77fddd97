// Escaping of document text so that LaTeX sets the characters rather than reading commands.
#pragma once

#include <cstddef>
#include <string_view>

#include "latex/output_sink.hpp"

namespace tagloom::latex {

enum class text_form : unsigned char {
  bytes_as_they_are,  // the markup bytes escaped, every other byte unchanged
  every_character,    // besides, every character beyond ASCII in a form that LaTeX prints
};

// Where a text stands: in running text; in the argument of a command (a heading, an underline),
// where an empty line would end the paragraph that the command needs to stay open; in a
// description label, an argument that a "]" would end; or in preformatted text, whose lines and
// spaces are kept (the sink's `characters` and `line_started` follow its current line).
enum class text_place : unsigned char { running, argument, label, preformatted };

// A word of running text, a heading or preformatted text longer than this may break within each
// stretch of this many bytes: a longer word (an address, a path, a run of references written as
// they stand) would run off the page, where LaTeX cannot break it. Sixty-four bytes fit in a
// line. The break goes right after the stretch's last punctuation byte or no-break space in its
// last half, as after a "/" or ";", else where a mark that wrote nothing stands in that half,
// else at the stretch's end (before the UTF-8 character that passes it).
inline constexpr std::size_t word_room = 64;
// Where such a word may break: only where the line could not be set otherwise.
inline constexpr std::string_view word_break = "\\penalty10000\\hfil\\penalty5000\\hfilneg{}";

// Writes `s`, escaping the bytes that LaTeX would read as markup: # $ % & _ { } ~ < > \ ^.
// In the form bytes_as_they_are every other byte is written unchanged. With every_character, a
// valid UTF-8 sequence, or else a byte from 128 up read as Latin-1, is written as the LaTeX of the
// character table, or as "[U+XXXX]" when the table lacks it; control characters other than tab,
// line feed and carriage return are written as nothing.
// No line grows past line_limit (see output_sink.hpp); in an argument, no line of blanks alone
// is written. Outside verbatim text and labels, long words take breaks (word_break).
// `stands`: stands_in_running_text(s) holds, which lets running text copy `s` at once where its
// line and word have room.
void write_text(sink& out, std::string_view s, text_form form = text_form::bytes_as_they_are,
                text_place place = text_place::running, bool stands = false);

// Whether running text in the form bytes_as_they_are writes `s` byte for byte whatever came
// before it, as long as its line has room for all of it, the word before it with its own first
// word fits word_room, and a line end at its start ends a line that holds something: each byte
// stands as it is in every place and form, each line end past the first byte follows a byte that
// shows, and no word in it is longer than word_room. Asked ahead of the writing and away from it,
// on a thread of its own; false for a text shorter than 16 bytes.
bool stands_in_running_text(std::string_view s);

// Ends the current line of preformatted text, as a line end in its text does.
void end_preformatted_line(sink& out);

}  // namespace tagloom::latex
