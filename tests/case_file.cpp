/*
 * Cuts a case file into lines and walks them once: a "=== " line closes the case before it and
 * opens the next, a "--- " line opens a block, and other lines go to the open block or are read as
 * header lines. Two lists grow in step, `result.cases` for the runner and `forms` for the checks,
 * so `back()` of both is the same case. Rules about one line are checked as it is read; rules
 * about a whole case wait until it closes. The first mistake ends the reading.
 */
#include "case_file.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>

namespace tagloom::testing {
namespace {

constexpr std::string_view header_keys[] = {
    "args", "compiles", "input", "runs", "pages", "fonts", "latex-error", "absent-content-of"};
constexpr std::string_view block_kinds[] = {"html", "body",   "latex",  "warnings",
                                            "file", "expect", "absent", "layout"};
// Header lines that only a case expecting words of the PDF may have.
constexpr std::string_view engine_keys[] = {"pages", "fonts", "absent-content-of"};

template <std::size_t size>
bool is_one_of(std::string_view word, const std::string_view (&words)[size]) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

bool is_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

bool is_number(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view strip(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // A non-blank character exists here, so the search from the end cannot fail. For "  no " first
  // is 2 and last is 3, which gives the 2 characters "no". A carriage return is not stripped.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// What the reader keeps of a case besides the runner's record: enough to check the whole case.
struct case_form {
  // Filled for every block, including the kinds whose text the runner's record does not keep.
  std::set<std::string> kinds;
  std::set<std::string> header;
  std::set<std::string> files;
  bool expects_words = false;  // an expect block with a phrase in it
};

struct open_block {
  std::string kind;
  // Views into the text held by `read_case_file`, so a block must not outlive that string.
  std::vector<std::string_view> lines;
};

// What a whole case must hold, whichever runner reads it; empty when it holds it.
std::string check_case(const test_case& c, const case_form& form) {
  const auto has_kind = [&](const char* kind) { return form.kinds.count(kind) != 0; };
  const auto has_key = [&](const char* key) { return form.header.count(key) != 0; };
  // Equal flags mean both or neither, and either is a mistake.
  if (has_kind("html") == has_key("input"))
    return "a case has either an html block or an input line";
  if (c.body && c.latex) return "a case has a body block or a latex block, not both";
  // A latex-error line counts as an expectation of the PDF even without an expect block.
  const bool engine = form.expects_words || has_key("latex-error");
  if (has_key("compiles") && engine)
    return "a case that does not compile expects nothing of the PDF";
  if (!c.body && !c.latex && !engine) {
    return "a case has an exact body or latex block, or expectations of the PDF";
  }
  for (const std::string_view key : engine_keys) {
    if (!engine && form.header.count(std::string(key))) {
      return std::string(key) + ": for a case that expects words of the PDF";
    }
  }
  // Catches an expect block of blank lines only, which adds its kind but leaves `expects_words`
  // false.
  if (has_kind("expect") && !form.expects_words) return "an expect block holds at least one phrase";
  if ((has_kind("absent") || has_kind("layout")) && !form.expects_words) {
    return "absent and layout blocks go with an expect block";
  }
  return {};
}

}  // namespace

std::vector<std::string> split_args(std::string_view line) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false;
  // Tells an empty quoted word from no word: `a "" b` gives three words with an empty one in the
  // middle, while two spaces in a row add nothing.
  bool have = false;
  for (const char c : line) {
    if (c == '"') {
      // Quotes may open inside a word: `x="a b"` gives the single word `x=a b`. If the closing
      // quote is missing, the rest of the line, spaces included, is one word.
      quoted = !quoted;
      have = true;
    } else if (c == ' ' && !quoted) {
      if (have) args.push_back(current);
      current.clear();
      have = false;
    } else {
      current += c;
      have = true;
    }
  }
  if (have) args.push_back(current);
  return args;
}

case_file read_case_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The lines and the open block are views into this string, so it must stay alive and unchanged
  // until the reading ends; the result holds copies.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The file's last line end ends its last line: it starts no empty line.
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    // Without a further newline `find` gives npos, which `min` turns into the end of the text.
    // "a\nb" and "a\nb\n" both give the lines "a" and "b".
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }

  case_file result;
  std::vector<case_form> forms;
  std::optional<open_block> block;
  int number = 0;
  const auto fail = [&](int where, const std::string& what) {
    result.error = path.string() + ":" + std::to_string(where) + ": " + what;
  };
  // Ends the open block; at the end of a case one final empty line only separates cases.
  const auto finish_block = [&](bool ends_case) {
    if (!block) return;
    std::vector<std::string_view>& kept = block->lines;
    // With the lines "x" and "", a block gives "x" at the end of its case but "x\n" before another
    // block. Only one empty line is dropped, so a second one stays in the text.
    if (ends_case && !kept.empty() && kept.back().empty()) kept.pop_back();
    std::string joined;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i != 0) joined += '\n';
      joined += kept[i];
    }
    test_case& c = result.cases.back();
    case_form& form = forms.back();
    if (block->kind == "html") c.html = joined;
    // An empty block still sets the optional, to an empty string, so it counts as an exact body.
    if (block->kind == "body") c.body = joined;
    if (block->kind == "latex") c.latex = joined;
    if (block->kind == "warnings") c.warnings = joined;
    if (block->kind == "expect") {
      form.expects_words =
          form.expects_words || std::any_of(kept.begin(), kept.end(),
                                            [](std::string_view l) { return !strip(l).empty(); });
    }
    block.reset();
  };
  const auto finish_case = [&] {
    finish_block(true);
    // The first "=== " line has no case before it to check.
    if (result.cases.empty() || !result.error.empty()) return;
    const std::string fault = check_case(result.cases.back(), forms.back());
    if (!fault.empty()) fail(result.cases.back().line, fault);
  };

  for (const std::string_view line : lines) {
    ++number;
    // Tested before the open block gets the line, so block text cannot hold a line that starts
    // with this marker or with "--- ".
    if (line.starts_with("=== ")) {
      finish_case();
      // A lambda cannot return from the reader, so its error is looked at here.
      if (!result.error.empty()) return result;
      const std::string name(line.substr(4));
      if (!is_name(name)) {
        fail(number, "bad case name '" + name + "': letters, digits, '.', '_' and '-' only");
        return result;
      }
      const std::string stem = path.stem().string();
      // In tables.txt a case must be called something like tables.wide.
      if (!name.starts_with(stem + ".")) {
        fail(number, "case " + name + " of " + path.filename().string() + " must be named " + stem +
                         ".SOMETHING");
        return result;
      }
      for (const test_case& earlier : result.cases) {
        if (earlier.name == name) {
          fail(number, "case " + name + " is defined twice");
          return result;
        }
      }
      test_case fresh;
      fresh.name = name;
      fresh.file = path;
      fresh.line = number;
      result.cases.push_back(std::move(fresh));
      // Must follow each new case, or the checks would look at the form of another one.
      forms.emplace_back();
    } else if (result.cases.empty()) {
      continue;  // the description at the head of the file
    } else if (line.starts_with("--- ")) {
      finish_block(false);
      const std::string_view rest = line.substr(4);
      const std::size_t space = rest.find(' ');
      const std::string kind(rest.substr(0, space));
      const std::string argument(space == std::string_view::npos ? "" : rest.substr(space + 1));
      if (!is_one_of(kind, block_kinds)) {
        fail(number, "unknown block '" + kind + "'");
        return result;
      }
      // Equal flags are the two mistakes: a file block without a name, or another block with one.
      if ((kind == "file") == argument.empty()) {
        fail(number, argument.empty() ? "a file block names its file: --- file NAME"
                                      : "only a file block names a file");
        return result;
      }
      case_form& form = forms.back();
      if (kind == "file" && !form.files.insert(argument).second) {
        fail(number, "a second file block for " + argument);
        return result;
      }
      // The insert comes first because `check_case` needs every kind recorded, even the two that
      // may repeat.
      if (!form.kinds.insert(kind).second && kind != "file" && kind != "layout") {
        fail(number, "a second " + kind + " block");
        return result;
      }
      block = open_block{kind, {}};
    } else if (block) {
      block->lines.push_back(line);
    } else if (!strip(line).empty() && !line.starts_with("#")) {
      const std::size_t colon = line.find(':');
      const std::string key(line.substr(0, colon));
      if (colon == std::string_view::npos || !is_one_of(key, header_keys)) {
        fail(number, "unknown header line '" + std::string(line) + "'");
        return result;
      }
      if (!forms.back().header.insert(key).second) {
        fail(number, "a second " + key + " line");
        return result;
      }
      // Only the first colon divides the line, so the value may hold more of them.
      const std::string_view value = strip(line.substr(colon + 1));
      test_case& c = result.cases.back();
      if (key == "args") c.args = split_args(value);
      if (key == "input") c.input = std::string(value);
      if (key == "compiles" && value != "no") {
        fail(number, "compiles: takes only no");
        return result;
      }
      if ((key == "runs" || key == "pages") && !is_number(value)) {
        fail(number, key + " takes a number");
        return result;
      }
    }
  }
  // No "=== " line follows the last case, so it is closed and checked here.
  finish_case();
  return result;
}

}  // namespace tagloom::testing
