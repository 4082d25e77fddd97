// The option scanner on an argument vector cut from the input at zero bytes (the first piece is
// the program name). `next_option` is run step by step beside a small model of the
// single-letter scanner, and `parse_options` must fill the settings that those steps imply.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "driver/options.hpp"

namespace {

namespace driver = tagloom::driver;

[[noreturn]] void fail(const std::string& what, int step) {
  std::fprintf(stderr, "option scanner invariant broken at step %d: %s\n", step, what.c_str());
  std::abort();
}

// The scanner as its rules describe it, kept apart from the code under test.
struct model_scanner {
  int optind = 1;
  const char* optarg = nullptr;
  int optopt = 0;
  const char* position = "";

  int next(int argc, const char* const argv[], const char* letters) {
    if (*position == '\0') {
      if (optind >= argc || argv[optind][0] != '-') return -1;
      position = argv[optind] + 1;
      if (*position == '-') {
        ++optind;
        position = "";
        return -1;
      }
      if (*position == '\0') position = argv[optind];
    }
    const char c = *position++;
    optopt = static_cast<unsigned char>(c);
    const char* letter = c == ':' ? nullptr : std::strchr(letters, c);
    if (letter == nullptr) {
      if (c == '-') return -1;
      if (*position == '\0') ++optind;
      return '?';
    }
    if (letter[1] == ':') {
      if (*position != '\0') {
        optarg = position;
      } else if (++optind >= argc) {
        position = "";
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
};

// Letter strings for the step-by-step comparison; parse_options always uses its own.
constexpr const char* letter_sets[] = {driver::OPTION_LETTERS, "npcst:a:h:f:o:", "ab:c", "x:"};

struct expected_settings {
  driver::option_settings settings;
  int optind = 1;
};

// Runs the model and the scanner side by side up to the first -1, and returns what
// parse_options must make of the same vector.
expected_settings step_both(int argc, const char* const argv[], const char* letters,
                            bool option_letters) {
  driver::reset_option_scanner();
  driver::opterr = 0;
  model_scanner model;
  expected_settings expected;
  driver::option_settings& s = expected.settings;
  // Every step either ends the options or uses up at least one byte of the arguments.
  std::size_t bytes = 0;
  for (int i = 0; i < argc; ++i) bytes += std::strlen(argv[i]) + 1;
  for (int step = 0;; ++step) {
    if (static_cast<std::size_t>(step) > bytes + 2) fail("the scanner does not end", step);
    const int want = model.next(argc, argv, letters);
    const int got = driver::next_option(argc, argv, letters);
    if (got != want) {
      fail("returned " + std::to_string(got) + ", the rules give " + std::to_string(want), step);
    }
    if (driver::optind != model.optind) {
      fail("optind " + std::to_string(driver::optind) + ", the rules give " +
               std::to_string(model.optind),
           step);
    }
    if (driver::optind < 1 || driver::optind > argc) fail("optind out of range", step);
    if (got == -1) break;
    if (driver::optopt != model.optopt) fail("optopt differs", step);
    if (got != '?' && driver::optarg != model.optarg) fail("optarg differs", step);
    if (!option_letters) continue;
    const auto take = [&](bool& flag, std::string_view& text) {
      flag = true;
      text = model.optarg ? model.optarg : "";
    };
    switch (got) {
      case 'a':
        take(s.author, s.author_text);
        break;
      case 't':
        take(s.title, s.title_text);
        break;
      case 'h':
        take(s.header, s.header_text);
        break;
      case 'f':
        take(s.footer, s.footer_text);
        break;
      case 'o':
        take(s.style, s.style_text);
        break;
      case 'n':
        s.number = true;
        break;
      case 'p':
        s.page = true;
        break;
      case 'c':
        s.contents = true;
        break;
      case 's':
        s.to_stdout = true;
        break;
      case 'u':
        s.unicode = true;
        break;
      case '?':
        s.bad_option = true;
        break;
      default:
        fail("returned a letter that is not an option", step);
    }
  }
  expected.optind = model.optind;
  return expected;
}

bool same_text(std::string_view a, std::string_view b) {
  // The texts refer to the arguments themselves: the same bytes at the same place.
  return a.data() == b.data() && a.size() == b.size();
}

void check_parse(int argc, const char* const argv[]) {
  const expected_settings expected = step_both(argc, argv, driver::OPTION_LETTERS, true);
  const bool fails = expected.settings.bad_option || expected.optind >= argc;

  driver::reset_option_scanner();
  driver::opterr = 0;
  driver::option_settings s;
  int status;
  if (fails) {
    // The usage text would flood the fuzzer's output: only for this call it goes nowhere.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int nowhere = ::open("/dev/null", O_WRONLY);
    ::dup2(nowhere, STDERR_FILENO);
    status = driver::parse_options(argc, argv, s);
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(nowhere);
  } else {
    status = driver::parse_options(argc, argv, s);
  }
  const int step = -1;
  if (status != (fails ? 1 : 0)) fail("parse_options returned " + std::to_string(status), step);
  if (fails) return;
  const driver::option_settings& e = expected.settings;
  if (driver::optind != expected.optind) fail("parse_options left optind elsewhere", step);
  if (s.number != e.number || s.page != e.page || s.contents != e.contents ||
      s.to_stdout != e.to_stdout || s.unicode != e.unicode || s.title != e.title ||
      s.author != e.author || s.header != e.header || s.footer != e.footer || s.style != e.style ||
      s.bad_option) {
    fail("parse_options set other flags", step);
  }
  if ((s.title && !same_text(s.title_text, e.title_text)) ||
      (s.author && !same_text(s.author_text, e.author_text)) ||
      (s.header && !same_text(s.header_text, e.header_text)) ||
      (s.footer && !same_text(s.footer_text, e.footer_text)) ||
      (s.style && !same_text(s.style_text, e.style_text))) {
    fail("an option text is not the last argument given for it", step);
  }
  if (s.section_star != (s.number ? "" : "*")) fail("section_star does not follow -n", step);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the letter string for the step-by-step run; the rest is the vector.
  const char* letters = letter_sets[data[0] % std::size(letter_sets)];
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<const char*> argv;
  constexpr std::size_t most_arguments = 64;
  for (std::size_t at = 0; at <= bytes.size() && argv.size() < most_arguments;) {
    argv.push_back(bytes.c_str() + at);
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  step_both(argc, argv.data(), letters, false);
  check_parse(argc, argv.data());
  return 0;
}
