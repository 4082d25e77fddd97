// Micro benchmarks of the four stages a document goes through: reference decoding, scanning,
// escaping and the walk. Each runs on typical early HTML and on an input made to hurt it, and
// reports the bytes of its input per second, so that a regression shows in which stage it is.
// The last one runs the whole conversion of the library, its scanning thread included.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tagloom/tagloom.hpp>
#include <utility>

#include "html/entities.hpp"
#include "html/mark_list.hpp"
#include "html/scanner.hpp"
#include "latex/mark_walk.hpp"
#include "latex/output_sink.hpp"
#include "latex/text_escape.hpp"

namespace {

using namespace tagloom;

// Large enough that the stages run out of cache as on real archives, small enough that a run
// of every benchmark stays short.
constexpr std::size_t input_size = 1'000'000;

// A small deterministic generator (xorshift64): every run sees the same document.
struct random_bits {
  std::uint64_t state = 0x9E3779B97F4A7C15u;

  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
};

constexpr std::string_view words[] = {
    "the",     "of",       "and",     "to",      "in",        "is",      "that",      "for",
    "it",      "with",     "was",     "on",      "be",        "by",      "this",      "are",
    "from",    "at",       "or",      "system",  "program",   "file",    "files",     "document",
    "page",    "text",     "line",    "server",  "network",   "mail",    "archive",   "version",
    "manual",  "chapter",  "section", "figure",  "table",     "index",   "list",      "value",
    "command", "option",   "output",  "input",   "format",    "printer", "directory", "source",
    "report",  "results",  "data",    "user",    "machine",   "memory",  "disk",      "release",
    "library", "function", "error",   "message", "character", "font",    "style",     "example",
    "caf\xe9", "na\xefve",
};

// Inline pieces a paragraph mixes into its words: styles, references, escaped bytes.
constexpr std::string_view inline_pieces[] = {
    "<b>important</b>",
    "<i>option</i>",
    "<em>note</em>",
    "<tt>file.txt</tt>",
    "<code>printf</code>",
    "<strong>value</strong>",
    "<kbd>ls -l</kbd>",
    "<a href=\"http://www.example.org/docs/index.html\">this page</a>",
    "<A HREF=\"../manual/chapter2.html\">the list of changes</A>",
    "<img src=\"logo.gif\" alt=\"[logo]\">",
    "&amp;",
    "&lt;",
    "&gt;",
    "&#169;",
    "AT&T",
    "5%",
    "$10",
    "file_name",
    "#3",
    "~user",
    "{x}",
    "C:\\DOS",
};

constexpr std::string_view code_lines[] = {
    "#include <stdio.h>\n",
    "int main(int argc, char *argv[])\n",
    "    printf(\"%s\\n\", argv[i]);\n",
    "if (a < b && b > c) x = a & b;\n",
    "C:\\> DIR /W\n",
};

template <std::size_t count>
std::string_view pick(random_bits& random, const std::string_view (&choices)[count]) {
  return choices[random.below(count)];
}

void append_words(std::string& out, random_bits& random, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out += random.below(8) == 0 ? pick(random, inline_pieces) : pick(random, words);
    out += i % 11 == 10 ? '\n' : ' ';
  }
  out += '\n';
}

// The same mix of blocks as bench/gen_inputs.py makes, in a simpler form: mostly paragraphs,
// then headings and lists, and a pre and a listing now and then. Whole blocks only, so the
// document ends a little past `size`.
std::string typical_html(std::size_t size) {
  random_bits random;
  std::string html = "<title>A typical document</title>\n";
  while (html.size() < size) {
    const std::size_t block = random.below(20);
    if (block < 12) {
      html += "<p>\n";
      append_words(html, random, 30 + random.below(110));
    } else if (block < 14) {
      const char level = static_cast<char>('1' + random.below(3));
      html += {'<', 'h', level, '>'};
      append_words(html, random, 2 + random.below(4));
      html += {'<', '/', 'h', level, '>', '\n'};
    } else if (block < 17) {
      html += "<ul>\n";
      for (std::size_t item = 2 + random.below(6); item > 0; --item) {
        html += "<li>";
        append_words(html, random, 4 + random.below(20));
      }
      html += "</ul>\n";
    } else if (block < 18) {
      html += "<dl>\n<dt>term\n<dd>";
      append_words(html, random, 8 + random.below(20));
      html += "</dl>\n";
    } else if (block < 19) {
      html += "<pre>\nx = a &amp; b;\nif (a &lt; b) return;\n</pre>\n";
    } else {
      html += "<listing>\n";
      for (std::size_t line = 3 + random.below(8); line > 0; --line)
        html += pick(random, code_lines);
      html += "</listing>\n";
    }
  }
  return html;
}

std::string repeated(std::string_view unit, std::size_t size) {
  std::string text;
  text.reserve(size + unit.size());
  while (text.size() < size) text += unit;
  return text;
}

// The text runs of a typical document, decoded as the scanner leaves them: what the escaper
// gets to see.
std::string typical_text() {
  const std::string html = typical_html(input_size);
  std::string text;
  bool in_mark = false;
  for (const char byte : html) {
    if (byte == '<' || byte == '>') {
      in_mark = byte == '<';
    } else if (!in_mark) {
      text += byte;
    }
  }
  html::decode_entities(text);
  return text;
}

enum input_id : int {
  typical_document,
  typical_runs,
  amp_no_semicolon,  // every "&" starts a reference that no ";" ends
  xmp_end_marks,     // a raw region full of end marks whose only ">" is the last byte
  bold_marks,        // nothing but marks
  special_characters,
  nested_lists,  // "<ul>" 250,000 deep
};

const std::string& input(int which) {
  static const std::string inputs[] = {
      typical_html(input_size),     typical_text(),
      repeated("&a", input_size),   "<xmp>" + repeated("</a", input_size) + ">",
      repeated("<b>", input_size),  repeated("#$%&_{}~<>\\^", input_size),
      repeated("<ul>", input_size),
  };
  return inputs[which];
}

void report_bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

void decoder(benchmark::State& state, int which) {
  const std::string& source = input(which);
  std::string text;
  for (auto _ : state) {
    // The decoder works in place: each round starts from a fresh copy, made outside the clock.
    state.PauseTiming();
    text = source;
    state.ResumeTiming();
    html::decode_entities(text);
    benchmark::DoNotOptimize(text.data());
  }
  report_bytes(state, source.size());
}

void scanner(benchmark::State& state, int which) {
  const std::string& source = input(which);
  std::string messages;
  for (auto _ : state) {
    state.PauseTiming();
    std::string document = source;
    messages.clear();
    state.ResumeTiming();
    html::mark_list list = html::parse_document(
        std::move(document), html::reference_set::early_html, html::collect_messages(messages));
    benchmark::DoNotOptimize(list.nodes.data());
    state.PauseTiming();
    html::free_marks(list);
    state.ResumeTiming();
  }
  report_bytes(state, source.size());
}

void escaper(benchmark::State& state, int which) {
  const std::string& text = input(which);
  latex::sink out;  // no drain: everything stays in the buffer, which keeps its capacity
  for (auto _ : state) {
    out.used = 0;
    latex::write_text(out, text);
    benchmark::DoNotOptimize(out.block.data());
  }
  report_bytes(state, text.size());
}

// The walk's bytes are those of the document the list was made from.
void walk(benchmark::State& state, int which) {
  const std::string& source = input(which);
  std::string messages;
  const html::mark_list list = html::parse_document(
      std::string(source), html::reference_set::early_html, html::collect_messages(messages));
  const latex::walk_settings settings;
  latex::sink out;
  for (auto _ : state) {
    out.used = 0;
    messages.clear();
    int state_cell = latex::S_NORMAL;
    latex::write_marks(out, list, state_cell, settings, html::collect_messages(messages));
    benchmark::DoNotOptimize(out.block.data());
  }
  report_bytes(state, source.size());
}

// A document large enough that most of it is scanned on the conversion's second thread, given
// whole (as `convert` gives it) or in chunks as a stream brings them.
void conversion(benchmark::State& state, std::size_t chunk) {
  static const std::string source = [] {
    std::string document;
    for (int copy = 0; copy < 8; ++copy) document += input(typical_document);
    return document;
  }();
  std::size_t written = 0;
  const tagloom::output_writer count_bytes = {[](void* context, std::string_view bytes) {
                                                *static_cast<std::size_t*>(context) += bytes.size();
                                                return true;
                                              },
                                              &written};
  for (auto _ : state) {
    tagloom::conversion_stream stream = tagloom::start_conversion({}, count_bytes);
    for (std::size_t at = 0; at < source.size(); at += chunk) {
      tagloom::convert_chunk(stream, std::string_view(source).substr(at, chunk));
    }
    tagloom::finish_conversion(stream);
    benchmark::DoNotOptimize(written);
  }
  report_bytes(state, source.size());
}

BENCHMARK_CAPTURE(decoder, typical, typical_document);
BENCHMARK_CAPTURE(decoder, amp_no_semicolon, amp_no_semicolon);
BENCHMARK_CAPTURE(scanner, typical, typical_document);
BENCHMARK_CAPTURE(scanner, xmp_end_marks, xmp_end_marks);
BENCHMARK_CAPTURE(scanner, bold_marks, bold_marks);
BENCHMARK_CAPTURE(escaper, typical, typical_runs);
BENCHMARK_CAPTURE(escaper, special_characters, special_characters);
BENCHMARK_CAPTURE(walk, typical, typical_document);
BENCHMARK_CAPTURE(walk, nested_lists, nested_lists);
BENCHMARK_CAPTURE(conversion, whole, std::string::npos)->UseRealTime();
BENCHMARK_CAPTURE(conversion, chunks_of_4_KB, std::size_t{4096})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
