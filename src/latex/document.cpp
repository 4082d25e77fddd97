#include "latex/document.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "html/scan_ahead.hpp"
#include "html/scanner.hpp"
#include "latex/mark_walk.hpp"

namespace tagloom::latex {

text_form form_of(const settings& chosen) {
  return chosen.every_character ? text_form::every_character : text_form::bytes_as_they_are;
}

void write_preamble(sink& out, const settings& chosen) {
  const text_form form = form_of(chosen);
  put(out, "% This file was converted from HTML to LaTeX with Varnholt's\n% tagloom program\n");
  put(out, "% Version ");
  put(out, version);
  put(out, "\n");
  if (chosen.style) {
    put(out, "\\documentstyle");
    put(out, *chosen.style);
    put(out, "\n");
  } else {
    put(out, "\\documentstyle{article}\n");
  }
  put(out, "\\begin{document}\n");
  if (chosen.header) put(out, *chosen.header);
  if (chosen.title) {
    put(out, "\\title{");
    write_text(out, *chosen.title, form);
    put(out, "}\n");
  } else if (chosen.author) {
    put(out, "\\title{}\n");  // \maketitle stops with an error when no title was given
  }
  if (chosen.author) {
    put(out, "\\author{");
    write_text(out, *chosen.author, form);
    put(out, "}\n");
  } else if (chosen.title) {
    put(out, "\\author{}\n");
  }
  if (chosen.title || chosen.author) {
    put(out, "\\maketitle\n");
    if (chosen.page_breaks) put(out, "\\newpage\n");
  }
  if (chosen.contents) {
    put(out, "\\tableofcontents \n");
    if (chosen.page_breaks) put(out, "\\newpage\n");
  }
}

void write_trailer(sink& out, const settings& chosen) {
  if (chosen.footer) {
    // The footer's first line joins the body's last: a line end first when the two do not fit.
    const std::string_view footer = *chosen.footer;
    break_line_before(out, std::min(footer.find_first_of("\n\r"), footer.size()));
    put(out, footer);
  }
  break_line_before(out, std::string_view("\\end{document}").size());
  put(out, "\\end{document}\n\n");
}

}  // namespace tagloom::latex

namespace tagloom {

// Documents up to this size are scanned in the thread that feeds them; past it the scanner runs
// ahead on a thread of its own, which a small document would pay more for than it gains.
constexpr std::uint64_t scanned_in_place = 2 * html::scan_block_size;

// One conversion under way: the scanner hands each node to the walk, which writes into the
// sink, which hands full blocks to the caller's writer.
struct stream_state {
  settings chosen;
  output_writer writer;
  warning_writer warnings;
  std::string name;
  latex::sink out;
  latex::walk_settings walk_settings;
  html::message_sink messages;
  // The scanner on cache lines of its own, apart from what the walk uses: once it runs on a
  // thread of its own, the two do not slow each other down.
  alignas(64) html::stream_scanner scan;
  alignas(64) latex::body_walk body;
  std::uint64_t fed = 0;  // bytes scanned in place
  // Ended first: its thread uses the scanner.
  html::scan_ahead ahead;
};

void stream_state_release::operator()(stream_state* state) const {
  delete state;
}

namespace {

bool write_out(void* context, std::string_view bytes) {
  const output_writer& writer = *static_cast<const output_writer*>(context);
  return writer.write == nullptr || writer.write(writer.context, bytes);
}

// A message line becomes a warning record: its text without the line end.
void pass_warning(void* context, std::string_view message, std::uint64_t offset) {
  const warning_writer& warnings = *static_cast<const warning_writer*>(context);
  if (warnings.write == nullptr) return;
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  warnings.write(warnings.context, warning{std::string(message), offset});
}

}  // namespace

conversion_stream start_conversion(const settings& chosen, output_writer out,
                                   warning_writer warnings, std::string_view name) {
  conversion_stream stream{std::unique_ptr<stream_state, stream_state_release>(
      new stream_state{chosen, out, warnings, std::string(name), {}, {}, {}, {}, {}, 0, {}})};
  stream_state& state = *stream.state;
  state.out.drain = write_out;
  state.out.context = &state.writer;
  state.walk_settings = {chosen.numbered_sections ? "" : "*", latex::form_of(chosen), state.name};
  state.messages = {pass_warning, &state.warnings};
  state.scan.set =
      chosen.every_character ? html::reference_set::html4 : html::reference_set::early_html;
  state.scan.messages = state.messages;
  latex::write_preamble(state.out, chosen);
  // Each document starts in the normal state: nothing carries over from the one before.
  state.body = latex::start_walk(state.out, latex::S_NORMAL, state.walk_settings, state.messages);
  state.scan.nodes = latex::nodes_into(state.body);
  return stream;
}

void convert_chunk(conversion_stream& stream, std::string_view html) {
  stream_state& state = *stream.state;
  if (!state.ahead.state && state.fed <= scanned_in_place) {
    const std::size_t here = static_cast<std::size_t>(
        std::min<std::uint64_t>(scanned_in_place - state.fed, html.size()));
    html::scan_chunk(state.scan, html.substr(0, here));
    html.remove_prefix(here);
    state.fed += here;
    if (html.empty()) return;
    state.fed = scanned_in_place + 1;  // tried once: without a thread the scan stays here
    state.ahead = html::start_scan_ahead(state.scan, latex::nodes_into(state.body), state.messages);
  }
  if (state.ahead.state) {
    html::feed_ahead(state.ahead, html);
  } else {
    html::scan_chunk(state.scan, html);
  }
}

bool scans_ahead(const conversion_stream& stream) {
  return stream.state->ahead.state && html::scan_ahead_runs(stream.state->ahead);
}

bool convert_rest_from(conversion_stream& stream, const html::byte_source& source) {
  return html::feed_ahead_from(stream.state->ahead, source);
}

bool finish_conversion(conversion_stream& stream) {
  stream_state& state = *stream.state;
  if (state.ahead.state) {
    html::finish_ahead(state.ahead);
  } else {
    html::finish_scan(state.scan);
  }
  latex::finish_walk(state.body);
  latex::write_trailer(state.out, state.chosen);
  return latex::flush(state.out);
}

conversion convert(std::string_view html, const settings& chosen) {
  conversion result;
  const output_writer into_text = {[](void* context, std::string_view bytes) {
                                     static_cast<std::string*>(context)->append(bytes);
                                     return true;
                                   },
                                   &result.latex};
  const warning_writer into_list = {[](void* context, const warning& found) {
                                      static_cast<std::vector<warning>*>(context)->push_back(found);
                                    },
                                    &result.warnings};
  try {
    conversion_stream stream = start_conversion(chosen, into_text, into_list);
    convert_chunk(stream, html);
    finish_conversion(stream);
  } catch (const std::bad_alloc&) {
    result.complete = false;
  }
  return result;
}

}  // namespace tagloom
