// The walk that writes a document's body from its mark list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "html/mark_list.hpp"
#include "html/messages.hpp"
#include "html/scanner.hpp"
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
  std::string_view section_star = "*";            // "" for numbered sectioning commands
  text_form form = text_form::bytes_as_they_are;  // how escaped text is written
  std::string_view document_name = "document";    // names the document in messages
};

// A walk under way: what the body written so far has open. It takes the marks one at a time, as
// the scanner finds them, so that a document need never be held whole.
struct walker;
struct walker_release {
  void operator()(walker* walk) const;
};
struct body_walk {
  std::unique_ptr<walker, walker_release> open;
};

// Starts the walk of a body written to `out`, in the state `state`. `settings` and `messages`
// must outlive the walk.
body_walk start_walk(sink& out, int state, const walk_settings& settings,
                     const html::message_sink& messages);

// Writes what one node of the document (a text run, or a start or end mark of kind `type`)
// becomes. `offset` tells where the node starts in the document, for the messages about it.
// `text_stands`: stands_in_running_text holds for the text.
void walk_node(body_walk& walk, int type, bool is_end, std::string_view string,
               std::uint64_t offset = 0, bool text_stands = false);

// The scanner's sink that hands each node to `walk_node`; `walk` must outlive the scan and stay
// where it is. A scan ahead checks its texts with stands_in_running_text where the form lets
// running text copy them.
html::node_sink nodes_into(body_walk& walk);

// Closes everything still open, innermost first, and returns the walk's final state.
int finish_walk(body_walk& walk);

// Writes the body for `list`. The walk starts in the state held by `state` and leaves its final
// state there. Lists and listings nest without limit (the open ones are kept on a stack of our
// own, not on the machine's); every environment opened is closed by its own end before the walk
// returns; nothing inside a listing can end its verbatim environment early. Warnings go to
// `messages`.
void write_marks(sink& out, const html::mark_list& list, int& state, const walk_settings& settings,
                 const html::message_sink& messages);

}  // namespace tagloom::latex
