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

// The texts of the character styles: in running text, and in preformatted text, which keeps
// the typewriter family so that its columns align (there is no bold typewriter in the fonts, so
// bold stays typewriter of normal weight; an underline there is only a group).
struct style_text {
  std::string_view start;
  std::string_view preformatted;
};

const std::array<style_text, M_KIND_COUNT> style_texts = [] {
  std::array<style_text, M_KIND_COUNT> table{};
  table[M_EMPHASIS] = {"{\\it ", "{\\itshape "};
  table[M_TELETYPE] = {"{\\tt ", "{"};
  table[M_BOLD] = {"{\\bf ", "{\\bfseries "};
  table[M_ITALIC] = {"{\\it ", "{\\itshape "};
  table[M_UNDERLINE] = {"\\underline{", "{"};
  table[M_STRONG] = {"{\\bf ", "{\\bfseries "};
  table[M_CODE] = {"{\\tt ", "{"};
  table[M_SAMPLE] = {"{\\tt ", "{"};
  table[M_KEYBOARD] = {"{\\tt\\bf ", "{\\bfseries "};
  table[M_VARIABLE] = {"{\\it ", "{\\itshape "};
  table[M_DEFINITION] = {"{\\bf\\it ", "{\\bfseries\\itshape "};
  table[M_CITATION] = {"{\\sc ", "{\\scshape "};
  return table;
}();

constexpr std::array<std::string_view, 6> heading_commands = {
    "\\section",   "\\subsection",   "\\subsubsection",
    "\\paragraph", "\\subparagraph", "\\subparagraph",
};

// Preformatted text: small typewriter (eighty columns fit the line), no indentation, no space
// between its lines, and no hyphen added to a word. Every line is a paragraph of its own. A line
// may reach an inch into the right margin (about a hundred columns); one that is longer still,
// which would run off the paper, goes on in the next line from a space: the spaces ("~") may
// break a line, but only where it cannot be set whole.
constexpr std::string_view preformatted_begin =
    "\\par{\\footnotesize\\tt\\parindent=0pt\\parskip=0pt\\hyphenpenalty=10000"
    "\\exhyphenpenalty=10000\\rightskip=-1in plus 1fil\\def~{\\leavevmode\\penalty9999\\ } ";

// A line break that is safe in running text wherever it stands: "\leavevmode" gives "\\" a line
// to end, and "{}" keeps a "[" or "*" after it from being read as its argument.
constexpr std::string_view line_break = "\\leavevmode\\\\{}";

// The marks that open an environment: its texts and the state of the walk inside.
struct environment {
  std::string_view begin;
  std::string_view end;
  int state = 0;  // 0: not a mark that opens an environment
};

bool is_verbatim(int kind) {
  return kind == M_LISTING_TEXT || kind == M_PLAIN_TEXT || kind == M_PLAIN_REST;
}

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
    case M_QUOTE:
      return {"\\begin{quote}", "\\end{quote}", S_NORMAL};
    case M_LISTING_TEXT:
    case M_PLAIN_TEXT:
    case M_PLAIN_REST:
      return {"\\begin{verbatim}", verbatim_end, S_VERBATIM};
    default:
      return {};
  }
}

// What the output has open, innermost last. Environments hold the state of the walk inside
// them; the others are the brace groups of the styles, the arguments of commands and the group
// of preformatted text.
enum class opened : std::uint8_t {
  environment,   // a list, a quote or a verbatim text
  group,         // a style's "{\bf " ... "}"
  heading,       // a heading's argument "\section*{" ... "}"
  underline,     // "\underline{" ... "}"
  label,         // a description label "\item[" ... "]"
  preformatted,  // preformatted text "\par{\footnotesize\tt ..." ... "\par}"
};

struct open_item {
  opened what;
  std::int16_t mark;           // the mark that opened it; M_NONE for the document itself
  int state = 0;               // environment: the walk's state inside it
  bool written = true;         // environment: false for a list nested deeper than LaTeX allows
  bool has_item = false;       // environment: an \item stands in it
  bool literal_label = false;  // environment in verbatim text: a label written there waits for "]"
  std::uint8_t enumerate_depth = 0;  // an enumerate list: how deep among enumerate lists (1 to 4)
  int numbered_items = 0;            // an enumerate list: its items numbered so far
  // A list begun right after an \item with no text since: LaTeX sets its first \item on that
  // item's line, and from then on sets items as usual, a setting that a group the first \item
  // stands in would undo when it ends.
  bool began_in_label = false;
  // A style group: it holds the first \item of such a list; its end sets items as usual again.
  bool holds_first_item = false;
};

// The second and fourth depths of enumerate number their items with letters, of which there are
// 26: LaTeX stops at the 27th. Those items take their number as a label of their own.
constexpr int lettered_items = 26;

constexpr std::size_t none = static_cast<std::size_t>(-1);

// The bytes of text a description label holds before it ends at a blank: a label is one line
// that LaTeX never breaks, and about this much fits on it in bold type, with room for wide
// letters and a larger size.
constexpr std::size_t label_room = 50;

// The items of one environment: what a mark inside it may close, and where items go.
struct level {
  std::size_t environment;  // index in `open` of the environment
  std::size_t list;         // index of the innermost list written: where items go (or 0)
  // Index of its open label or preformatted text: a "}" closes nothing below it.
  std::size_t enclosure = none;
  // Index of its outermost item that a block ends: a heading, underline, label or
  // preformatted text.
  std::size_t argument = none;
  bool argument_has_text = false;  // text has been written in that argument
  // Lists counted past those kept when this environment began: an end mark inside it closes the
  // environment, not one of them.
  int lists_counted_outside = 0;
  std::uint64_t serial = 0;  // one number for each level begun, never given again
};

// Nesting LaTeX allows: itemize and enumerate four deep each, all lists (quote among them) six
// deep.
constexpr int deepest_of_one_kind = 4;
constexpr int deepest_of_all = 6;
// TeX keeps at most 255 groups open, and the environments and commands around take some: the
// styles open at once stop here, and further starts write nothing, as do their ends.
constexpr int most_styles_open = 200;
// Lists nested deeper than LaTeX allows give their items to the deepest list written; past this
// many of them the deeper ones are only counted, so that what the walk keeps stays bounded.
constexpr int most_lists_kept = 64;

enum list_family : std::uint8_t {
  family_itemize,
  family_enumerate,
  family_other,  // description and quote: bound by the depth of all lists only
  family_none,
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
    case M_QUOTE:
      return family_other;
    default:
      return family_none;
  }
}

}  // namespace

struct walker {
  // The position of the first byte of `text` that shows, past blanks, line ends and the bytes
  // that write nothing (control characters, with every_character); npos when there is none.
  std::size_t first_shown(std::string_view text) const {
    const bool every_character = settings.form == text_form::every_character;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      if (byte > ' ' && byte < 0x7F) return i;  // printable ASCII, most often the first byte
      const bool nothing = byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' ||
                           byte == 0x0C || byte == 0x7F || byte == 0 ||
                           (every_character && (byte < 0x20 || (byte >= 0x80 && byte < 0xA0)));
      // With every_character the C1 controls write nothing, in UTF-8 (C2 80 to C2 9F) too.
      if (every_character && byte == 0xC2 && i + 1 < text.size() &&
          static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
          static_cast<unsigned char>(text[i + 1]) < 0xA0) {
        ++i;
        continue;
      }
      if (!nothing) return i;
    }
    return std::string_view::npos;
  }

  sink& out;
  const walk_settings& settings;
  const message_sink& messages;
  std::vector<open_item> open;
  std::vector<level> levels;
  int verbatim_open = 0;  // in verbatim text every mark's text is text, and tracks nothing
  int depth[3] = {};      // lists written, by family
  int lists_written = 0;
  int styles_open = 0;     // style groups and underlines open
  int styles_dropped = 0;  // style starts past most_styles_open, whose ends write nothing too
  int lists_kept = 0;      // lists not written that still have an environment of their own
  int lists_counted = 0;   // lists nested past those since the innermost environment, only counted
  // LaTeX refuses a heading right after an \item while an earlier heading's no-break state
  // holds (the list then began in it): "\mbox{}" sets text first. That state is global: text
  // ends it only where the heading's paragraph setting still holds (inside the environment the
  // heading stood in, `heading_level`) or as the first text of an item or a quote; text after
  // that environment has ended leaves it.
  bool after_heading = false;
  std::uint64_t heading_level = 0;  // its `serial`
  std::size_t heading_depth = 0;    // its index in `levels`
  std::uint64_t levels_begun = 0;   // gives each level its `serial`
  bool item_waiting = false;        // an \item has been written and no text since
  // An environment has ended and no paragraph has begun since: LaTeX's next \par then resets the
  // paragraph's setting, and with it the label of an \item that waits for its text, which is
  // lost. A paragraph mark there writes nothing; a heading or preformatted text sets the label
  // first.
  bool environment_ended = false;
  bool item_after_environment_end = false;  // the last \item was written in that state
  // A quote has begun and holds no text yet: LaTeX refuses a run-in heading (\paragraph) there.
  bool quote_waiting = false;
  // A run-in heading (\paragraph, \subparagraph) has ended and no text follows it yet: LaTeX
  // sets it at the start of the next paragraph's text, and drops it when a block comes first.
  bool run_in_waiting = false;
  // An \item (and its label) has been written and no text follows yet: LaTeX sets it with the
  // next text, in a setting local to the group it stands in.
  bool label_waiting = false;
  // The list whose label a term's end mark closed, while only blanks have followed: the
  // definition that starts there continues that item.
  std::size_t term_ended_in = none;
  std::size_t label_text = 0;  // bytes of text in the open label
  // What was just written: "\item " (a "[" next would be read as a label), a style's start,
  // which ends in a command that swallows a space next, and whether running text stands
  // before it in its paragraph.
  bool after_plain_item = false;
  bool after_style_start = false;
  bool text_in_paragraph = false;
  std::uint64_t offset = 0;  // where the node being written starts in the document

  // A fixed text of LaTeX; in verbatim text it passes the sink's guard like the text.
  void write(std::string_view bytes) {
    put_unit(out, bytes);
    after_plain_item = false;
    after_style_start = false;
  }

  void write_block(std::string_view bytes) {
    write(bytes);
    text_in_paragraph = false;
  }

  // An \item (with its label's start, or a whole label): after an environment's end its label
  // waits in a setting that LaTeX's next \par resets.
  void write_item_start(std::string_view bytes) {
    item_after_environment_end = environment_ended;
    write_block(bytes);
  }

  // LaTeX drops a run-in heading that an \item or the end of a list follows before any text:
  // an empty text sets it first.
  void set_run_in_heading() {
    if (!run_in_waiting) return;
    run_in_waiting = false;
    end_heading_state();  // the empty text starts a paragraph as text does
    environment_ended = false;
    write("\\mbox{}");
  }

  // Text starts a paragraph: it ends the no-break state of the last heading where that
  // heading's setting holds, or where it is an item's first text.
  void end_heading_state() {
    if (!after_heading) return;
    if (item_waiting || quote_waiting) {  // a quote is a list of one item
      after_heading = false;
      return;
    }
    if (heading_depth < levels.size() && levels[heading_depth].serial == heading_level) {
      after_heading = false;
    }
  }

  // An \item written after an environment's end waits for its text, in that state still.
  bool item_waits_after_environment_end() const {
    return item_waiting && environment_ended && item_after_environment_end;
  }

  int& state() { return open[levels.back().environment].state; }

  bool in_preformatted() const {
    const level& current = levels.back();
    return current.enclosure != none && open[current.enclosure].what == opened::preformatted;
  }

  bool in_label() const {
    const level& current = levels.back();
    return current.enclosure != none && open[current.enclosure].what == opened::label;
  }

  // The innermost item a "}" may close lies above this index.
  std::size_t barrier() const {
    const level& current = levels.back();
    return current.enclosure != none ? current.enclosure : current.environment;
  }

  void push(opened what, int mark) { open.push_back({what, static_cast<std::int16_t>(mark)}); }

  void push_argument(opened what, int mark) {
    level& current = levels.back();
    push(what, mark);
    if (current.argument == none) {
      current.argument = open.size() - 1;
      current.argument_has_text = false;
    }
    if (what == opened::label || what == opened::preformatted) current.enclosure = open.size() - 1;
  }

  void close_top() {
    const open_item item = open.back();
    const std::size_t index = open.size() - 1;
    if (item.what == opened::environment) {
      close_environment(item);
      open.pop_back();
      lists_counted = levels.back().lists_counted_outside;
      levels.pop_back();
      return;
    }
    open.pop_back();
    level& current = levels.back();
    if (item.what == opened::preformatted) {
      if (out.line_started) write("\\par");
      write_block("}");
    } else {
      // A run-in heading waits for its text in a setting local to the group: it is set before
      // the group ends.
      if (item.what == opened::group || item.what == opened::underline) {
        --styles_open;
        if (label_waiting && !run_in_waiting) write("\\mbox{}");
        label_waiting = false;
        set_run_in_heading();
      }
      write(item.what == opened::label ? "]" : "}");
      if (item.holds_first_item) write("\\csname @noparitemfalse\\endcsname{}");
    }
    if (item.what == opened::label) {
      item_waiting = true;
      label_waiting = true;
    }
    if (item.what == opened::heading) {
      after_heading = true;
      heading_level = current.serial;
      heading_depth = levels.size() - 1;
      text_in_paragraph = false;
      run_in_waiting = item.mark >= M_HEADER_4;
    }
    if (current.enclosure == index) current.enclosure = none;
    if (current.argument == index) current.argument = none;
  }

  void close_environment(const open_item& item) {
    if (item.literal_label) write("]");
    const environment env = environment_of(item.mark);
    if (is_verbatim(item.mark)) {
      if (--verbatim_open == 0) {
        // The outermost verbatim text's own end, on a line that can hold it: inside verbatim
        // text a line is broken with a line end alone.
        if (out.column + env.end.size() + 1 > line_limit) put(out, "\n");
        out.verbatim = false;
        put(out, env.end);
        text_in_paragraph = false;
        environment_ended = true;
        item_after_environment_end = false;
      } else {
        write(env.end);
      }
      return;
    }
    if (verbatim_open > 0) {
      write(env.end);
      return;
    }
    if (!item.written) {
      --lists_kept;
      write_paragraph_break();  // the text after a list stands apart, as after one written
      return;
    }
    set_run_in_heading();
    if (!item.has_item && item.mark != M_QUOTE) write("\\item[]");  // a list needs an item
    write_block(env.end);
    environment_ended = true;
    item_after_environment_end = false;
    --lists_written;
    if (family_of(item.mark) < family_other) --depth[family_of(item.mark)];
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

  // A block starts: the arguments and preformatted text still open in this environment end
  // before it.
  void close_arguments() {
    const level& current = levels.back();
    if (current.argument != none) {
      close_above(current.argument);
      close_top();
    }
  }

  bool in_list() const { return levels.back().list != 0; }

  // The first \item of the innermost list is about to be written: in a list begun on an item's
  // line, inside a style group, that group's end must set items as usual again.
  void note_first_item() {
    const level& current = levels.back();
    if (current.environment != current.list || !open[current.list].began_in_label) return;
    for (std::size_t i = current.list + 1; i < open.size(); ++i) {
      if (open[i].what == opened::group || open[i].what == opened::underline) {
        open[i].holds_first_item = true;  // the outermost, which ends at the list's own level
        return;
      }
    }
  }

  // Text, or a block that holds some, in a list that has no \item yet: LaTeX wants one first.
  void ensure_item() {
    level& current = levels.back();
    if (current.argument != none || !in_list()) return;
    open_item& list = open[current.list];
    if (list.has_item) return;
    set_run_in_heading();
    note_first_item();
    write_item_start("\\item[]");
    list.has_item = true;
    item_waiting = true;
    label_waiting = true;
  }

  void open_environment(int kind) {
    const environment env = environment_of(kind);
    const list_family family = family_of(kind);
    bool written = true;
    if (verbatim_open == 0) {
      close_arguments();
      ensure_item();
      if (family != family_none) {
        written = lists_written < deepest_of_all &&
                  (family == family_other || depth[family] < deepest_of_one_kind);
        if (written) {
          if (family != family_other) ++depth[family];
          ++lists_written;
        }
      }
    }
    if (!written && lists_kept >= most_lists_kept) {
      ++lists_counted;
      write_paragraph_break();
      return;
    }
    if (!written) ++lists_kept;
    const bool began_in_label = written && item_waiting && verbatim_open == 0;
    if (written) {
      environment_ended = false;  // LaTeX begins an environment in its own setting
      run_in_waiting = false;     // a list that begins after a run-in heading sets it, and an item
      label_waiting = false;
      item_waiting = false;  // no item of the new list has been written
    }
    if (written) {
      write_block(env.begin);
    } else {
      write_paragraph_break();
    }
    const bool is_list = written && family != family_none && kind != M_QUOTE;
    const std::size_t list_index = is_list ? open.size() : levels.back().list;
    open.push_back({opened::environment, static_cast<std::int16_t>(kind), env.state, written});
    open.back().began_in_label = began_in_label && is_list;
    if (written && family == family_enumerate && verbatim_open == 0) {
      open.back().enumerate_depth = static_cast<std::uint8_t>(depth[family_enumerate]);
    }
    levels.push_back({open.size() - 1, verbatim_open > 0 ? 0 : list_index});
    levels.back().lists_counted_outside = lists_counted;
    levels.back().serial = ++levels_begun;
    lists_counted = 0;
    if (is_verbatim(kind) && verbatim_open++ == 0) {
      out.verbatim = true;
      out.matched = 0;
    }
    if (kind == M_QUOTE && written) quote_waiting = true;
  }

  void close_innermost_environment(int kind) {
    if (levels.size() == 1) {
      std::string message(settings.document_name);
      message += ": end mark of ";
      message += mark_names[kind];
      message += " closes no list; ignored\n";
      report(messages, message, offset);
      return;
    }
    if (lists_counted > 0) {
      --lists_counted;
      close_arguments();  // what the counted list holds open ends with it, as a list's would
      write_paragraph_break();
      return;
    }
    close_above(levels.back().environment);
    close_top();
  }

  // The end of a quote closes the innermost quote, and what is open inside it; with no quote
  // open it writes nothing.
  void close_quote() {
    for (std::size_t i = levels.size(); i-- > 1;) {
      const std::size_t index = levels[i].environment;
      if (open[index].mark == M_QUOTE) {
        close_above(index);
        close_top();
        return;
      }
    }
  }

  // Closes the description label open at this level, with what is open inside it; false when
  // there is none.
  bool close_label() {
    if (!in_label()) return false;
    close_above(levels.back().enclosure);
    close_top();
    return true;
  }

  // A term ends its label: the text after it is the item's, not more of the label, a box that
  // LaTeX never breaks and that would run off the page.
  void end_term() {
    if (close_label()) term_ended_in = levels.back().list;
  }

  void write_item(int kind) {
    if (!in_list()) return;  // an item outside every list would be a LaTeX error
    level& current = levels.back();
    if (kind == M_DESC_TEXT) {
      const bool continues_item = term_ended_in == current.list;
      term_ended_in = none;
      if (continues_item || close_label()) return;
    }
    close_arguments();
    set_run_in_heading();
    label_waiting = false;
    if (!open[current.list].has_item) note_first_item();
    open[current.list].has_item = true;
    // Outside a description list a label is set right-aligned into the margin, where a long one
    // runs off the page: there a term is an item's text.
    if (kind == M_DESC_TITLE && open[current.list].mark != M_DESC_LIST) {
      write_item_start("\\item[]");
      item_waiting = true;
      label_waiting = true;
      return;
    }
    if (kind == M_DESC_TITLE) {
      write_item_start("\\item[");
      push_argument(opened::label, kind);
      label_text = 0;
    } else if (kind == M_DESC_TEXT) {
      write_item_start("\\item[]");
      item_waiting = true;
      label_waiting = true;
    } else {
      open_item& list = open[current.list];
      if (list.enumerate_depth == 2 || list.enumerate_depth == 4) {
        if (++list.numbered_items > lettered_items) {
          const std::string label = list.enumerate_depth == 2
                                        ? "\\item[(" + std::to_string(list.numbered_items) + ")]"
                                        : "\\item[" + std::to_string(list.numbered_items) + ".]";
          write_item_start(label);
          item_waiting = true;
          label_waiting = true;
          return;
        }
      }
      write_item_start("\\item ");
      item_waiting = true;
      label_waiting = true;
      after_plain_item = true;
    }
  }

  // In verbatim text the marks' texts are text, written as they are.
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

  // A paragraph mark, or any mark of a block that has no markup of its own.
  // "\par ", but not right after an item that waits for its text after an environment's end,
  // where LaTeX's \par would lose the item's label: there the item's text begins its paragraph.
  void write_paragraph_break() {
    if (verbatim_open > 0) {
      write_block("\\par ");
      return;
    }
    if (item_waits_after_environment_end()) return;
    write_block("\\par ");
    environment_ended = false;
  }

  void write_paragraph() {
    level& current = levels.back();
    if (verbatim_open > 0 || current.argument == none) {
      write_paragraph_break();
      return;
    }
    if (in_preformatted()) {
      end_preformatted_line(out);
      return;
    }
    // In an argument a paragraph would stop LaTeX: it is a space there. But once a heading or
    // underline holds text, a paragraph mark starts the block that ends it, as it never was.
    const opened argument = open[current.argument].what;
    if (argument != opened::label && current.argument_has_text) {
      close_arguments();
      write_block("\\par ");
      return;
    }
    write_space_in_argument();
  }

  // A mark that stands for a space inside an argument. Right after a style's start TeX would
  // swallow it: "{}" keeps it where words stand before it, as for text.
  void write_space_in_argument() {
    const level& current = levels.back();
    const bool words_before = text_in_paragraph || current.argument_has_text;
    write(after_style_start && words_before ? "{} " : " ");
  }

  void write_line_break() {
    if (verbatim_open > 0) return;
    const level& current = levels.back();
    if (in_preformatted()) {
      end_preformatted_line(out);
      return;
    }
    if (current.argument == none) {
      ensure_item();  // the break sets a line, which a list holds only after an \item
      write(line_break);
      text_in_paragraph = false;
      return;
    }
    // A heading breaks its line as text does; a label or an underline is one box: a space.
    if (open[current.argument].what == opened::heading) {
      write("\\\\{}");
    } else {
      write_space_in_argument();
    }
  }

  void start_preformatted() {
    if (verbatim_open > 0) return;
    close_arguments();
    ensure_item();
    // A description's label stands in the first line of its item: the label gets a line of its
    // own, so that the first line keeps its columns like the others.
    if (item_waiting && in_list() &&
        (open[levels.back().list].mark == M_DESC_LIST || item_waits_after_environment_end())) {
      write("\\leavevmode\\par");
    }
    environment_ended = false;  // preformatted text begins with \par
    write_block(preformatted_begin);
    push_argument(opened::preformatted, M_PREFORMAT);
    out.characters = 0;
    out.line_started = false;
  }

  void end_preformatted() {
    if (!in_preformatted()) return;
    close_above(levels.back().enclosure);
    close_top();
  }

  // `stands`: stands_in_running_text(text) holds (false where it was not asked).
  [[gnu::noinline]] void write_run(std::string_view text, bool stands = false) {
    const int text_state = state();
    if (text_state == S_TITLE) return;
    if (text_state == S_VERBATIM) {
      put(out, text);
      return;
    }
    if (verbatim_open > 0) {
      write_text(out, text, settings.form);
      return;
    }
    level& current = levels.back();
    // Past label_room, the label ends at a blank and the rest of its text runs on as the item's,
    // in lines LaTeX can break, rather than off the page.
    if (in_label()) {
      const std::size_t cut = label_cut(text);
      if (cut != std::string_view::npos) {
        if (cut > 0) write_run(text.substr(0, cut));  // within the room: it is not cut again
        close_label();
        write_run(text.substr(cut));
        return;
      }
      label_text += text.size();
    }
    const bool blank = first_shown(text) == std::string_view::npos;
    if (!blank) ensure_item();
    text_place place = text_place::running;
    if (current.argument != none) {
      switch (open[current.argument].what) {
        case opened::label:
          place = text_place::label;
          break;
        case opened::preformatted:
          place = text_place::preformatted;
          break;
        default:
          place = text_place::argument;
      }
    }
    if (place != text_place::preformatted) {
      // A blank or line end right after a style's start would be swallowed by its command:
      // "{}" keeps it, where words stand before it.
      const bool words_before =
          text_in_paragraph || (current.argument != none && current.argument_has_text);
      if (after_style_start && words_before &&
          (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r')) {
        put_unit(out, "{}");
      }
      // "\item " followed by "[" would read it as a label; bytes that write nothing do not
      // stand between them.
      if (after_plain_item) {
        const std::size_t first = first_shown(text);
        if (first != std::string_view::npos && text[first] == '[') {
          write_text(out, text.substr(0, first), settings.form, place);
          put_unit(out, "{[}");
          text.remove_prefix(first + 1);
          stands = false;
        }
      }
    }
    write_text(out, text, settings.form, place, stands);
    if (!blank) {
      term_ended_in = none;
      after_plain_item = false;
      after_style_start = false;
      if (current.argument != none) current.argument_has_text = true;
      const opened argument =
          current.argument == none ? opened::group : open[current.argument].what;
      if (argument == opened::group || argument == opened::underline ||
          argument == opened::preformatted) {
        run_in_waiting = false;
        label_waiting = false;
        end_heading_state();
        item_waiting = false;
        environment_ended = false;
        quote_waiting = false;
        if (place != text_place::preformatted) text_in_paragraph = true;
      }
    }
  }

  // Where `text`, the next of the open label, makes it end: at its last blank within the room
  // the label has left, else at its first blank; npos when the label keeps it whole, as it
  // keeps blanks alone, which set nothing that could run off the page.
  std::size_t label_cut(std::string_view text) const {
    if (label_text + text.size() <= label_room) return std::string_view::npos;
    if (first_shown(text) == std::string_view::npos) return std::string_view::npos;
    const std::size_t room = label_room > label_text ? label_room - label_text : 0;
    std::size_t cut = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!is_blank(text[i])) continue;
      if (i > room) return cut != std::string_view::npos ? cut : i;
      cut = i;
    }
    return cut;
  }

  void write_heading(int kind, bool is_end) {
    if (is_end) {
      state() = S_NORMAL;
      if (verbatim_open > 0) {
        write("}");
      } else {
        close_brace();
      }
      return;
    }
    if (verbatim_open == 0) {
      close_arguments();
      // A run-in heading right after an \item stops LaTeX as well, and one in a list before any
      // \item is lost or stops it: it gets an \item first.
      const bool run_in = kind >= M_HEADER_4;
      if (run_in) ensure_item();
      // A run-in heading before this one is set by it, as LaTeX starts a heading.
      if ((item_waiting && (after_heading || run_in)) || item_waits_after_environment_end() ||
          quote_waiting) {
        write("\\mbox{}");
      }
      environment_ended = false;  // the heading begins with \par
      run_in_waiting = false;
      after_heading = false;
      item_waiting = false;
      quote_waiting = false;
    }
    const std::string_view name = heading_commands[kind - M_HEADER_1];
    // One unit: the line is not broken inside the command.
    break_line_before(out, name.size() + settings.section_star.size() + 1);
    put(out, name);
    put(out, settings.section_star);
    put(out, "{");
    after_plain_item = false;
    after_style_start = false;
    text_in_paragraph = false;
    if (verbatim_open == 0) push_argument(opened::heading, kind);
    state() = S_HEADER;
  }

  void write_style(int kind, bool is_end) {
    const style_text& texts = style_texts[kind];
    if (verbatim_open > 0) {
      write(is_end ? "}" : texts.start);
      return;
    }
    if (is_end) {
      if (styles_dropped > 0) {
        --styles_dropped;
      } else {
        close_brace();
      }
      return;
    }
    if (styles_open >= most_styles_open) {
      ++styles_dropped;
      return;
    }
    ++styles_open;
    const bool preformatted = in_preformatted();
    // An underline is a box, which sets a line: a list holds one only after an \item.
    if (kind == M_UNDERLINE && !preformatted) ensure_item();
    write(preformatted ? texts.preformatted : texts.start);
    after_style_start = texts.start.back() == ' ';
    if (kind == M_UNDERLINE && !preformatted) {
      push_argument(opened::underline, kind);
    } else {
      push(opened::group, kind);
    }
  }

  // Text runs, half of all nodes, are told apart before the marks' table of cases, and each of
  // the two is a function of its own, so that a text pays nothing for the marks' cases.
  void visit(int kind, bool is_end, std::string_view string, bool text_stands) {
    if (kind == M_NONE) {
      write_run(string, text_stands);
    } else {
      visit_mark(kind, is_end);
    }
  }

  [[gnu::noinline]] void visit_mark(int kind, bool is_end) {
    // Only blanks may stand between a term's end and the definition that continues its item.
    if (term_ended_in != none && (kind != M_DESC_TEXT || is_end)) term_ended_in = none;
    switch (kind) {
      case M_TITLE:
        state() = is_end ? S_NORMAL : S_TITLE;
        return;
      case M_HEADER_1:
      case M_HEADER_2:
      case M_HEADER_3:
      case M_HEADER_4:
      case M_HEADER_5:
      case M_HEADER_6:
        write_heading(kind, is_end);
        return;
      case M_QUOTE:
        if (verbatim_open > 0) return;  // no text of its own in verbatim text
        if (is_end) {
          close_quote();
        } else {
          open_environment(kind);
        }
        return;
      case M_UNUM_LIST:
      case M_MENU:
      case M_DIRECTORY:
      case M_NUM_LIST:
      case M_DESC_LIST:
      case M_LISTING_TEXT:
      case M_PLAIN_TEXT:
      case M_PLAIN_REST:
        if (is_end) {
          close_innermost_environment(kind);
        } else {
          open_environment(kind);
        }
        return;
      case M_LIST_ITEM:
      case M_DESC_TITLE:
      case M_DESC_TEXT:
        if (is_end) {
          if (kind == M_DESC_TITLE && verbatim_open == 0) end_term();
          return;
        }
        if (verbatim_open > 0) {
          if (levels.size() > 1) write_literal_item(kind);
        } else {
          write_item(kind);
        }
        return;
      case M_PARAGRAPH:
        if (verbatim_open > 0) {
          write("\\par ");
        } else {
          write_paragraph();
        }
        return;
      case M_ADDRESS:
      case M_DIVISION:
      case M_CENTER:
      case M_TABLE:
      case M_TABLE_ROW:
      case M_RULE:
      case M_FORM:
      case M_CAPTION:
        if (verbatim_open == 0) write_paragraph();  // a block boundary, as "p" is
        return;
      case M_PREFORMAT:
        if (verbatim_open > 0) return;
        if (is_end) {
          end_preformatted();
        } else {
          start_preformatted();
        }
        return;
      case M_BREAK:
        if (verbatim_open == 0 && !is_end) write_line_break();
        return;
      case M_TABLE_CELL:
      case M_HEADER_CELL:
        if (verbatim_open == 0 && !is_end) write_run(" ");
        return;
      default:
        // The styles; every other mark writes nothing.
        if (kind > 0 && kind < M_KIND_COUNT && !style_texts[kind].start.empty()) {
          write_style(kind, is_end);
        }
        return;
    }
  }
};

void walker_release::operator()(walker* walk) const {
  delete walk;
}

body_walk start_walk(sink& out, int state, const walk_settings& settings,
                     const message_sink& messages) {
  body_walk walk{
      std::unique_ptr<walker, walker_release>(new walker{out, settings, messages, {}, {}})};
  walk.open->open.push_back({opened::environment, M_NONE, state});
  walk.open->levels.push_back({0, 0});
  return walk;
}

void walk_node(body_walk& walk, int type, bool is_end, std::string_view string,
               std::uint64_t offset, bool text_stands) {
  walk.open->offset = offset;
  walk.open->visit(type, is_end, string, text_stands);
}

html::node_sink nodes_into(body_walk& walk) {
  html::node_sink nodes = {[](void* context, int type, bool is_end, std::string_view string,
                              std::uint64_t offset, bool text_stands) {
                             walk_node(*static_cast<body_walk*>(context), type, is_end, string,
                                       offset, text_stands);
                           },
                           &walk};
  nodes.decoded_marks = false;  // the walk needs a mark's kind alone, not its text
  if (walk.open->settings.form == text_form::bytes_as_they_are) {
    nodes.check_text = stands_in_running_text;
  }
  return nodes;
}

int finish_walk(body_walk& walk) {
  const int state = walk.open->state();
  walk.open->close_above(0);
  return state;
}

void write_marks(sink& out, const mark_list& list, int& state, const walk_settings& settings,
                 const message_sink& messages) {
  body_walk walk = start_walk(out, state, settings, messages);
  for_each_mark(list, [&](const mark_up& node, std::string_view string) {
    walk_node(walk, node.type, node.is_end != 0, string);
  });
  state = finish_walk(walk);
}

}  // namespace tagloom::latex
