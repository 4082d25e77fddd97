/*
 * Turns the argument vector into option settings, and those into the settings the conversion
 * library takes. Parsing pulls one letter at a time from the scanner, which keeps its place in
 * namespace-level variables, so the scanner must be reset before a second vector is read. Once
 * parsing succeeds, optind indexes the first operand. The option texts are views into the
 * arguments, which must outlive them.
 */
#include "driver/options.hpp"

#include <cstdio>
#include <cstring>

namespace tagloom::driver {

int optind = 1;
const char* optarg = nullptr;
int opterr = 1;
int optopt = 0;

namespace {

// The position inside the current argument; at an empty text when no argument is under way.
const char* position = "";

// The program name in the scanner's messages: argv[0] after its last "/".
const char* short_program_name(const char* argv0) {
  if (!argv0) return "tagloom";
  const char* slash = std::strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

}  // namespace

void reset_option_scanner() {
  optind = 1;
  optarg = nullptr;
  opterr = 1;
  optopt = 0;
  position = "";
}

// With "-nt Foo", the first call returns 'n' and leaves optind on the cluster; the second returns
// 't', points optarg at "Foo" and moves optind past it. "-tFoo" yields the same optarg from a
// single argument.
int next_option(int argc, const char* const argv[], std::string_view letters) {
  if (*position == '\0') {
    if (optind >= argc || argv[optind] == nullptr || argv[optind][0] != '-') return -1;
    position = argv[optind] + 1;
    if (*position == '-') {  // "--" (or anything starting with it) ends the options
      ++optind;
      position = "";
      return -1;
    }
    if (*position == '\0') position = argv[optind];  // a lone "-" stays on its "-"
  }
  const char c = *position++;
  optopt = static_cast<unsigned char>(c);
  // A ':' in `letters` only marks the letter before it as taking an argument, so it must not match
  // as an option itself.
  const std::size_t letter = c == ':' ? std::string_view::npos : letters.find(c);
  if (letter == std::string_view::npos) {
    if (c == '-') {
      // The lone "-", or a "-" inside a cluster such as "-n-": that argument is the first operand.
      position = "";
      return -1;
    }
    // optind moves on only after the last letter of a cluster; otherwise the next call goes on
    // with the letters that remain.
    if (*position == '\0') ++optind;
    if (opterr) {
      std::fprintf(stderr, "%s: illegal option -- %c\n", short_program_name(argv[0]), c);
    }
    return '?';
  }
  if (letter + 1 < letters.size() && letters[letter + 1] == ':') {
    if (*position != '\0') {
      optarg = position;
    } else if (++optind >= argc) {
      // optind has reached argc here, so with the position emptied the next call returns -1.
      position = "";
      if (opterr) {
        std::fprintf(stderr, "%s: option requires an argument -- %c\n", short_program_name(argv[0]),
                     c);
      }
      return '?';
    } else {
      optarg = argv[optind];
    }
    position = "";
    ++optind;
    return static_cast<unsigned char>(c);
  }
  optarg = nullptr;
  if (*position == '\0') ++optind;
  return static_cast<unsigned char>(c);
}

std::string usage_text(std::string_view program) {
  const std::string_view format = usage_format;
  const std::size_t name_at = format.find("%s");
  std::string text(format.substr(0, name_at));
  text += program;
  text += format.substr(name_at + 2);
  return text;
}

int parse_options(int argc, const char* const argv[], option_settings& settings) {
  settings = option_settings{};
  // An error does not stop the loop, so later wrong options are reported too before the usage text
  // is written once.
  for (int c; (c = next_option(argc, argv, OPTION_LETTERS)) != -1;) {
    // optarg is null after a plain flag, and a string_view must not be built from a null pointer.
    const std::string_view argument = optarg ? optarg : "";
    switch (c) {
      case 'a':
        settings.author = true;
        settings.author_text = argument;
        break;
      case 't':
        settings.title = true;
        settings.title_text = argument;
        break;
      case 'h':
        settings.header = true;
        settings.header_text = argument;
        break;
      case 'f':
        settings.footer = true;
        settings.footer_text = argument;
        break;
      case 'o':
        settings.style = true;
        settings.style_text = argument;
        break;
      case 'n':
        settings.number = true;
        break;
      case 'p':
        settings.page = true;
        break;
      case 'c':
        settings.contents = true;
        break;
      case 's':
        settings.to_stdout = true;
        break;
      case 'u':
        settings.unicode = true;
        break;
      case '?':
        settings.bad_option = true;
        break;
      default:
        break;
    }
  }
  if (settings.bad_option || optind >= argc) {
    // Written straight from the literal: an error path that needs no memory of its own.
    std::fprintf(stderr, usage_format, argc > 0 && argv[0] ? argv[0] : "tagloom");
    return 1;
  }
  settings.section_star = settings.number ? "" : "*";
  return 0;
}

tagloom::settings library_settings(const option_settings& options) {
  tagloom::settings chosen;
  chosen.numbered_sections = options.number;
  chosen.page_breaks = options.page;
  chosen.contents = options.contents;
  chosen.every_character = options.unicode;
  // The flag decides, not the text: an empty argument to -t still assigns the title, while without
  // -t the library's default stays.
  if (options.title) chosen.title = options.title_text;
  if (options.author) chosen.author = options.author_text;
  if (options.header) chosen.header = options.header_text;
  if (options.footer) chosen.footer = options.footer_text;
  if (options.style) chosen.style = options.style_text;
  return chosen;
}

}  // namespace tagloom::driver
