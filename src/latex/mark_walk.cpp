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
  table[M_PARAGRAPH] = {"\\par ", "\\par "};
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

struct walk_frame {
  std::int16_t opener;  // the mark that opened this walk; M_NONE for the document's own
  std::int16_t state;
  bool label_open = false;  // a description label "\item[" waits for its "]"
};

struct walker {
  sink& out;
  const walk_settings& settings;
  const message_sink& messages;
  std::vector<walk_frame> frames;
  int listings_open = 0;

  // A fixed text of LaTeX; inside a listing it passes the sink's verbatim guard like the text.
  void write(std::string_view bytes) { put_unit(out, bytes); }

  void write_escaped(std::string_view text) { write_text(out, text, settings.form); }

  void open(int kind, const environment& env) {
    write(env.begin);
    if (kind == M_LISTING_TEXT && listings_open++ == 0) {
      out.verbatim = true;
      out.matched = 0;
    }
    frames.push_back({static_cast<std::int16_t>(kind), static_cast<std::int16_t>(env.state)});
  }

  void close_innermost() {
    const walk_frame frame = frames.back();
    frames.pop_back();
    if (frame.label_open) write("]");
    const environment env = environment_of(frame.opener);
    if (frame.opener == M_LISTING_TEXT && --listings_open == 0) {
      out.verbatim = false;
      put(out, env.end);  // the outermost listing's own end
    } else {
      write(env.end);
    }
  }

  void write_item(int kind) {
    if (frames.size() == 1) return;  // an item outside every list would be a LaTeX error
    walk_frame& frame = frames.back();
    if (kind == M_DESC_TEXT) {
      write(frame.label_open ? "]" : "\\item[]");
      frame.label_open = false;
      return;
    }
    if (frame.label_open) write("]");
    write(kind == M_DESC_TITLE ? "\\item[" : "\\item ");
    frame.label_open = kind == M_DESC_TITLE;
  }

  void visit(const mark_up& node, std::string_view string) {
    walk_frame& frame = frames.back();
    const int kind = node.type;
    if (kind == M_NONE) {
      if (frame.state == S_TITLE) return;
      if (frame.state == S_VERBATIM) {
        put(out, string);
      } else {
        write_escaped(string);
      }
      return;
    }
    if (kind == M_TITLE) {
      frame.state = static_cast<std::int16_t>(node.is_end ? S_NORMAL : S_TITLE);
      return;
    }
    if (kind >= M_HEADER_1 && kind <= M_HEADER_6) {
      if (node.is_end) {
        write("}");
        frame.state = S_NORMAL;
      } else {
        const std::string_view name = heading_commands[kind - M_HEADER_1];
        // One unit: the line is not broken inside the command.
        break_line_before(out, name.size() + settings.section_star.size() + 1);
        put(out, name);
        put(out, settings.section_star);
        put(out, "{");
        frame.state = S_HEADER;
      }
      return;
    }
    if (const environment env = environment_of(kind); env.state != 0) {
      if (!node.is_end) {
        open(kind, env);
      } else if (frames.size() > 1) {
        close_innermost();
      } else {
        std::string message(settings.document_name);
        message += ": end mark of ";
        message += mark_names[kind];
        message += " closes no list; ignored\n";
        report(messages, message);
      }
      return;
    }
    if (kind == M_LIST_ITEM || kind == M_DESC_TITLE || kind == M_DESC_TEXT) {
      if (!node.is_end) write_item(kind);
      return;
    }
    if (kind > 0 && kind <= M_UNKNOWN) {
      const mark_texts& texts = style_texts[kind];
      write(node.is_end ? texts.end : texts.start);
    }
  }
};

}  // namespace

void write_marks(sink& out, const mark_list& list, int& state, const walk_settings& settings,
                 const message_sink& messages) {
  walker walk{out, settings, messages, {}, 0};
  walk.frames.push_back({M_NONE, static_cast<std::int16_t>(state)});
  for_each_mark(list,
                [&](const mark_up& node, std::string_view string) { walk.visit(node, string); });
  state = walk.frames.back().state;
  while (walk.frames.size() > 1) walk.close_innermost();
}

}  // namespace tagloom::latex
