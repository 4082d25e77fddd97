// tagloom: converts early HTML documents to complete LaTeX documents.
//
// This header is the library's whole public face. The tagloom command is a thin layer over it:
// it reads files in blocks, feeds them to a conversion and writes what comes out.
//
// How input bytes are read: marks, references and everything the converter itself looks at are
// ASCII. Other bytes are text. By default a byte from 128 up is written as it is; with
// `every_character` a valid UTF-8 sequence is read as its character, and any other byte from 128
// up as the Latin-1 character of that value, and each is written in a form LaTeX prints.
// Carriage returns and line feeds are line ends; every run of them counts as one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tagloom/version.hpp"

namespace tagloom {

// The program's version text, as printed in every converted document and by --version.
inline constexpr char version[] = TAGLOOM_VERSION_TEXT;

// What a conversion writes besides the body. Texts are views: whatever they refer to must outlive
// the conversion that uses them.
struct settings {
  bool numbered_sections = false;  // \section in place of \section*
  bool page_breaks = false;        // \newpage after the title block and after the contents
  bool contents = false;           // \tableofcontents
  bool every_character = false;    // every HTML 4.01 reference, and every character LaTeX prints
  std::optional<std::string_view> title;   // \title{...}, escaped, and \maketitle
  std::optional<std::string_view> author;  // \author{...}, escaped, and \maketitle
  std::optional<std::string_view> header;  // LaTeX written right after \begin{document}
  std::optional<std::string_view> footer;  // LaTeX written right before \end{document}
  std::optional<std::string_view> style;   // the argument of \documentstyle, for "{article}"
};

// A message about the input: its text (as the command line writes it, without the line end) and
// the offset in the document, after its line ends were folded, of the mark it is about.
struct warning {
  std::string text;
  std::uint64_t offset = 0;
};

// Where a conversion's LaTeX goes, block by block in order. `write` returns false when it could
// not take the bytes; the conversion then writes nothing more and reports the failure.
struct output_writer {
  bool (*write)(void* context, std::string_view bytes) = nullptr;
  void* context = nullptr;
};

// Where the warnings go, as they arise. None: they are dropped.
struct warning_writer {
  void (*write)(void* context, const warning& found) = nullptr;
  void* context = nullptr;
};

// A conversion under way: the document arrives in chunks of any size, and LaTeX leaves through
// the writer as soon as it is known. Memory does not grow with the document, only with its
// longest piece (one text run or one mark). Past its first 256 KB a document is scanned on a
// thread of the conversion's own, a block ahead of the walk, and its texts are checked ahead on
// another where the machine has a third processor; the writers are still called only
// in the thread that calls start_conversion, convert_chunk and finish_conversion, during those
// calls, and no chunk is held after the call that gave it.
struct stream_state;
struct stream_state_release {
  void operator()(stream_state* state) const;
};
struct conversion_stream {
  std::unique_ptr<stream_state, stream_state_release> state;
};

// Starts a conversion and writes the preamble. `name` names the document in warnings.
conversion_stream start_conversion(const settings& chosen, output_writer out,
                                   warning_writer warnings = {},
                                   std::string_view name = "document");

// Converts the next chunk of the document.
void convert_chunk(conversion_stream& stream, std::string_view html);

// Converts what is left, writes the trailer and hands on every byte still held. Returns false
// when the writer failed; the output is then incomplete.
bool finish_conversion(conversion_stream& stream);

// The outcome of converting one document held in memory.
struct conversion {
  std::string latex;              // the complete LaTeX document
  std::vector<warning> warnings;  // in the order they arose
  bool complete = true;  // false when memory ran out; `latex` then holds what was written so far
};

// Converts one whole document. Never ends the process and never touches a file.
conversion convert(std::string_view html, const settings& chosen);

}  // namespace tagloom
