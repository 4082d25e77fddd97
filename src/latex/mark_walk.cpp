#include "latex/mark_walk.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "latex/text_escape.hpp"

namespace tagloom::latex {

namespace {

using namespace html;

// Inside a listing, every occurrence of the verbatim environment's end in what the walk writes
// is followed by this: the environment is reopened at once and the text shows as written.
constexpr std::string_view verbatim_end = "\\end{verbatim}";
constexpr std::string_view verbatim_reopen = "\\verb|\\end{verbatim}|\\begin{verbatim}";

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
  std::size_t matched = 0;  // how many bytes of verbatim_end were just written inside a listing
  sink scratch;             // escaped text on its way into a listing

  void write(std::string_view bytes) {
    if (listings_open > 0) {
      write_guarded(bytes);
    } else {
      put(out, bytes);
    }
  }

  // verbatim_end starts with its only backslash, so a partial match restarts at a backslash or
  // at nothing: one byte of state is enough, and text split over several runs is caught too.
  void write_guarded(std::string_view bytes) {
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
      if (matched == 0) {
        const void* hit = std::memchr(bytes.data() + i, '\\', bytes.size() - i);
        if (!hit) break;
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
      }
      const char byte = bytes[i++];
      if (byte == verbatim_end[matched]) {
        if (++matched == verbatim_end.size()) {
          put(out, bytes.substr(written, i - written));
          put(out, verbatim_reopen);
          written = i;
          matched = 0;
        }
      } else {
        matched = byte == '\\' ? 1 : 0;
      }
    }
    put(out, bytes.substr(written));
  }

  void write_escaped(std::string_view text) {
    if (listings_open == 0) {
      write_text(out, text, settings.form);
      return;
    }
    scratch.buffer.clear();
    write_text(scratch, text, settings.form);
    write_guarded(scratch.buffer);
  }

  void open(int kind, const environment& env) {
    write(env.begin);
    if (kind == M_LISTING_TEXT && listings_open++ == 0) matched = 0;
    frames.push_back({static_cast<std::int16_t>(kind), static_cast<std::int16_t>(env.state)});
  }

  void close_innermost() {
    const walk_frame frame = frames.back();
    frames.pop_back();
    if (frame.label_open) write("]");
    const environment env = environment_of(frame.opener);
    if (frame.opener == M_LISTING_TEXT && --listings_open == 0) {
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
        write(string);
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
        write(heading_commands[kind - M_HEADER_1]);
        write(settings.section_star);
        write("{");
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
  walker walk{out, settings, messages, {}, 0, 0, {}};
  walk.frames.push_back({M_NONE, static_cast<std::int16_t>(state)});
  for_each_mark(list,
                [&](const mark_up& node, std::string_view string) { walk.visit(node, string); });
  state = walk.frames.back().state;
  while (walk.frames.size() > 1) walk.close_innermost();
}

}  // namespace tagloom::latex
