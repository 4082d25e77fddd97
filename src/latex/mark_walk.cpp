#include "latex/mark_walk.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "latex/text_escape.hpp"

namespace tagloom::latex {

namespace {

using namespace html;

constexpr std::string_view verbatim_end = "\\end{verbatim}";

// The fixed texts of the marks that neither open a walk nor change the state.
struct mark_texts {
  std::string_view start;
  std::string_view end;
};

const std::array<mark_texts, M_UNKNOWN + 1> style_texts = [] {
  std::array<mark_texts, M_UNKNOWN + 1> table{};
  table[M_EMPHASIS] = {"{\\it ", "}"};
  table[M_TELETYPE] = {"{\\tt ", "}"};
  table[M_BOLD] = {"{\\bf ", "}"};
  table[M_ITALIC] = {"{\\it ", "}"};
  table[M_UNDERLINE] = {"\\underline{", "}"};
  table[M_STRONG] = {"{\\bf ", "}"};
  table[M_CODE] = {"{\\tt ", "}"};
  table[M_SAMPLE] = {"{\\tt ", "}"};
  table[M_KEYBOARD] = {"{\\tt\\bf ", "}"};
  table[M_VARIABLE] = {"{\\it ", "}"};
  table[M_DEFINITION] = {"{\\bf\\it ", "}"};
  table[M_CITATION] = {"{\\sc ", "}"};
  return table;
}();

constexpr std::array<std::string_view, 6> heading_commands = {
    "\\section",   "\\subsection",   "\\subsubsection",
    "\\paragraph", "\\subparagraph", "\\subparagraph",
};

// The marks that open a nested walk: their environment and the state of the walk inside.
struct environment {
  std::string_view begin;
  std::string_view end;
  int state = 0;  // 0: not a list-like mark
};

environment environment_of(int kind) {
  switch (kind) {
    case M_UNUM_LIST:
    case M_MENU:
    case M_DIRECTORY:
      return {"\\begin{itemize}", "\\end{itemize}", S_LIST};
    case M_NUM_LIST:
      return {"\\begin{enumerate}", "\\end{enumerate}", S_LIST};
    case M_DESC_LIST:
      return {"\\begin{description}", "\\end{description}", S_DESC};
    case M_LISTING_TEXT:
      return {"\\begin{verbatim}", verbatim_end, S_VERBATIM};
    default:
      return {};
  }
}

// What the output has open, innermost last. Environments hold the state of the walk inside
// them; the others are the brace groups of the styles and the arguments of commands.
enum class opened : std::uint8_t {
  environment,  // a list or a listing
  group,        // a style's "{\bf " ... "}"
  heading,      // a heading's argument "\section*{" ... "}"
  underline,    // "\underline{" ... "}"
  label,        // a description label "\item[" ... "]"
};

struct open_item {
  opened what;
  std::int16_t mark;           // the mark that opened it; M_NONE for the document itself
  int state = 0;               // environment: the walk's state inside it
  bool written = true;         // environment: false for a list nested deeper than LaTeX allows
  bool has_item = false;       // environment: an \item stands in it
  bool literal_label = false;  // environment inside a listing: a label written there waits for "]"
};

constexpr std::size_t none = static_cast<std::size_t>(-1);

// The items of one environment: what a mark inside it may close, and where items go.
struct level {
  std::size_t environment;      // index in `open` of the environment
  std::size_t list;             // index of the innermost list written: where items go (or 0)
  std::size_t label = none;     // index of its open label
  std::size_t argument = none;  // index of its outermost open argument (heading, underline, label)
  bool argument_has_text = false;  // text has been written in that argument
};

// Nesting LaTeX allows: itemize and enumerate four deep each, all lists six deep.
constexpr int deepest_of_one_kind = 4;
constexpr int deepest_of_all = 6;

enum list_family : std::uint8_t {
  family_itemize,
  family_enumerate,
  family_description,
  family_none
};

list_family family_of(int kind) {
  switch (kind) {
    case M_UNUM_LIST:
    case M_MENU:
    case M_DIRECTORY:
      return family_itemize;
    case M_NUM_LIST:
      return family_enumerate;
    case M_DESC_LIST:
      return family_description;
    default:
      return family_none;
  }
}

bool is_blank_text(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

struct walker {
  sink& out;
  const walk_settings& settings;
  const message_sink& messages;
  std::vector<open_item> open;
  std::vector<level> levels;
  int listings_open = 0;  // inside a listing every mark's text is verbatim text, and tracks nothing
  int depth[3] = {};      // lists written, by family
  int lists_written = 0;
  // LaTeX refuses a heading right after an \item when no text has been set since an earlier
  // heading (the list then began in the heading's no-break state): "\mbox{}" sets text first.
  bool after_heading = false;
  bool item_waiting = false;  // an \item has been written and no text since

  // A fixed text of LaTeX; inside a listing it passes the sink's verbatim guard like the text.
  void write(std::string_view bytes) { put_unit(out, bytes); }

  int& state() { return open[levels.back().environment].state; }

  // The innermost item a "}" may close lies above this index.
  std::size_t barrier() const {
    const level& current = levels.back();
    return current.label != none ? current.label : current.environment;
  }

  void push(opened what, int mark) { open.push_back({what, static_cast<std::int16_t>(mark)}); }

  void push_argument(opened what, int mark) {
    level& current = levels.back();
    push(what, mark);
    if (current.argument == none) {
      current.argument = open.size() - 1;
      current.argument_has_text = false;
    }
    if (what == opened::label) current.label = open.size() - 1;
  }

  void close_top() {
    const open_item item = open.back();
    const std::size_t index = open.size() - 1;
    if (item.what == opened::environment) {
      close_environment(item);
      open.pop_back();
      levels.pop_back();
      return;
    }
    open.pop_back();
    level& current = levels.back();
    write(item.what == opened::label ? "]" : "}");
    if (item.what == opened::label) item_waiting = true;
    if (item.what == opened::heading) after_heading = true;
    if (current.label == index) current.label = none;
    if (current.argument == index) current.argument = none;
  }

  void close_environment(const open_item& item) {
    if (item.literal_label) write("]");
    const environment env = environment_of(item.mark);
    if (item.mark == M_LISTING_TEXT) {
      if (--listings_open == 0) {
        out.verbatim = false;
        put(out, env.end);  // the outermost listing's own end
      } else {
        write(env.end);
      }
      return;
    }
    if (listings_open > 0) {
      write(env.end);
      return;
    }
    if (!item.written) {
      write("\\par ");  // the text after a list stands apart, as after one written
      return;
    }
    if (!item.has_item) write("\\item[]");  // LaTeX refuses a list without any item
    write(env.end);
    --depth[family_of(item.mark)];
    --lists_written;
  }

  // Closes everything open above `index`, innermost first.
  void close_above(std::size_t index) {
    while (open.size() - 1 > index) close_top();
  }

  // A "}" closes the innermost brace group or argument of this environment, whatever opened it;
  // with none open it writes nothing.
  void close_brace() {
    if (open.size() - 1 > barrier()) close_top();
  }

  // A block starts: the arguments still open in this environment end before it.
  void close_arguments() {
    const level& current = levels.back();
    if (current.argument != none) {
      close_above(current.argument);
      close_top();
    }
  }

  bool in_list() const { return levels.back().list != 0; }

  // Text, or a block that holds some, in a list that has no \item yet: LaTeX wants one first.
  void ensure_item() {
    level& current = levels.back();
    if (current.argument != none || !in_list()) return;
    open_item& list = open[current.list];
    if (list.has_item) return;
    write("\\item[]");
    list.has_item = true;
    item_waiting = true;
  }

  void open_environment(int kind) {
    const environment env = environment_of(kind);
    const list_family family = family_of(kind);
    bool written = true;
    if (listings_open == 0) {
      close_arguments();
      ensure_item();
      if (family != family_none) {
        written = lists_written < deepest_of_all &&
                  (family == family_description || depth[family] < deepest_of_one_kind);
        if (written) {
          ++depth[family];
          ++lists_written;
        }
      }
    }
    write(written ? env.begin : "\\par ");
    const std::size_t list_index =
        written && family != family_none ? open.size() : levels.back().list;
    open.push_back({opened::environment, static_cast<std::int16_t>(kind), env.state, written});
    levels.push_back({open.size() - 1, listings_open > 0 ? 0 : list_index});
    if (kind == M_LISTING_TEXT && listings_open++ == 0) {
      out.verbatim = true;
      out.matched = 0;
    }
  }

  void close_innermost_environment(int kind) {
    if (levels.size() == 1) {
      std::string message(settings.document_name);
      message += ": end mark of ";
      message += mark_names[kind];
      message += " closes no list; ignored\n";
      report(messages, message);
      return;
    }
    close_above(levels.back().environment);
    close_top();
  }

  void write_item(int kind) {
    if (!in_list()) return;  // an item outside every list would be a LaTeX error
    level& current = levels.back();
    if (kind == M_DESC_TEXT && current.label != none) {
      close_above(current.label);
      close_top();
      return;
    }
    close_arguments();
    open[current.list].has_item = true;
    if (kind == M_DESC_TITLE) {
      write("\\item[");
      push_argument(opened::label, kind);
    } else {
      write(kind == M_DESC_TEXT ? "\\item[]" : "\\item ");
      item_waiting = true;
    }
  }

  // Inside a listing the marks' texts are verbatim text, written as they are.
  void write_literal_item(int kind) {
    open_item& frame = open[levels.back().environment];
    if (kind == M_DESC_TEXT) {
      write(frame.literal_label ? "]" : "\\item[]");
      frame.literal_label = false;
      return;
    }
    if (frame.literal_label) write("]");
    write(kind == M_DESC_TITLE ? "\\item[" : "\\item ");
    frame.literal_label = kind == M_DESC_TITLE;
  }

  void write_paragraph() {
    level& current = levels.back();
    if (listings_open > 0 || current.argument == none) {
      write("\\par ");
      return;
    }
    // In an argument a paragraph would stop LaTeX: it is a space there. But once a heading or
    // underline holds text, a paragraph mark starts the block that ends it, as it never was.
    if (current.label == none && current.argument_has_text) {
      close_arguments();
      write("\\par ");
      return;
    }
    write(" ");
  }

  void write_run(std::string_view text) {
    const int text_state = state();
    if (text_state == S_TITLE) return;
    if (text_state == S_VERBATIM) {
      put(out, text);
      return;
    }
    if (listings_open > 0) {
      write_text(out, text, settings.form);
      return;
    }
    level& current = levels.back();
    if (!is_blank_text(text)) {
      ensure_item();
      if (current.argument != none) current.argument_has_text = true;
      if (current.argument == none || open[current.argument].what == opened::underline) {
        after_heading = false;
        item_waiting = false;
      }
    }
    write_text(out, text, settings.form,
               current.argument != none ? text_place::argument : text_place::running);
  }

  void write_heading(int kind, bool is_end) {
    if (is_end) {
      state() = S_NORMAL;
      if (listings_open > 0) {
        write("}");
      } else {
        close_brace();
      }
      return;
    }
    if (listings_open == 0) {
      close_arguments();
      if (after_heading && item_waiting) write("\\mbox{}");
      after_heading = false;
      item_waiting = false;
    }
    const std::string_view name = heading_commands[kind - M_HEADER_1];
    // One unit: the line is not broken inside the command.
    break_line_before(out, name.size() + settings.section_star.size() + 1);
    put(out, name);
    put(out, settings.section_star);
    put(out, "{");
    if (listings_open == 0) push_argument(opened::heading, kind);
    state() = S_HEADER;
  }

  void write_style(int kind, bool is_end) {
    const mark_texts& texts = style_texts[kind];
    if (listings_open > 0) {
      write(is_end ? texts.end : texts.start);
      return;
    }
    if (is_end) {
      close_brace();
      return;
    }
    write(texts.start);
    if (kind == M_UNDERLINE) {
      push_argument(opened::underline, kind);
    } else {
      push(opened::group, kind);
    }
  }

  void visit(const mark_up& node, std::string_view string) {
    const int kind = node.type;
    if (kind == M_NONE) {
      write_run(string);
      return;
    }
    if (kind == M_TITLE) {
      state() = node.is_end ? S_NORMAL : S_TITLE;
      return;
    }
    if (kind >= M_HEADER_1 && kind <= M_HEADER_6) {
      write_heading(kind, node.is_end);
      return;
    }
    if (environment_of(kind).state != 0) {
      if (node.is_end) {
        close_innermost_environment(kind);
      } else {
        open_environment(kind);
      }
      return;
    }
    if (kind == M_LIST_ITEM || kind == M_DESC_TITLE || kind == M_DESC_TEXT) {
      if (node.is_end) return;
      if (listings_open > 0) {
        if (levels.size() > 1) write_literal_item(kind);
      } else {
        write_item(kind);
      }
      return;
    }
    if (kind == M_PARAGRAPH) {
      write_paragraph();
      return;
    }
    if (kind > 0 && kind <= M_UNKNOWN && !style_texts[kind].start.empty()) {
      write_style(kind, node.is_end);
    }
  }
};

}  // namespace

void write_marks(sink& out, const mark_list& list, int& state, const walk_settings& settings,
                 const message_sink& messages) {
  walker walk{out, settings, messages, {}, {}};
  walk.open.push_back({opened::environment, M_NONE, state});
  walk.levels.push_back({0, 0});
  for_each_mark(list,
                [&](const mark_up& node, std::string_view string) { walk.visit(node, string); });
  state = walk.state();
  walk.close_above(0);
}

}  // namespace tagloom::latex
