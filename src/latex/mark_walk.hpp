// The walk that writes a document's body from its mark list.
#pragma once

#include <string>
#include <string_view>

#include "html/mark_list.hpp"
#include "html/messages.hpp"
#include "latex/output_sink.hpp"
#include "latex/text_escape.hpp"

namespace tagloom::latex {

// What a walk does with the text runs it meets.
enum walk_state : int {
  S_NORMAL = 1,  // escaped
  S_TITLE,       // dropped: the document's title never reaches the body
  S_HEADER,      // escaped
  S_LIST,        // escaped
  S_DESC,        // escaped
  S_VERBATIM,    // written unchanged
};

struct walk_settings {
  std::string_view section_star = "*";          // "" for numbered sectioning commands
  text_form form = text_form::classic;          // how escaped text is written
  std::string_view document_name = "document";  // names the document in messages
};

// Writes the body for `list`. The walk starts in the state held by `state` and leaves its final
// state there. Lists and listings nest without limit (the open ones are kept on a stack of our
// own, not on the machine's); every environment opened is closed by its own end before the walk
// returns; nothing inside a listing can end its verbatim environment early. Warnings go to
// `messages`.
void write_marks(sink& out, const html::mark_list& list, int& state, const walk_settings& settings,
                 const html::message_sink& messages);

}  // namespace tagloom::latex
