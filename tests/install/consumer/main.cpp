// Embeds the converter through the installed package and checks what it returns. The public
// header comes first, so it has to compile on its own.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <tagloom/tagloom.hpp>

namespace {

int failures = 0;

void check(bool good, const char* what) {
  std::printf("%s: %s\n", good ? "ok" : "FAIL", what);
  if (!good) ++failures;
}

void check_text(std::string_view got, std::string_view wanted, const char* what) {
  check(got == wanted, what);
  if (got != wanted) {
    std::printf("--- wanted:\n%.*s\n--- got:\n%.*s\n", static_cast<int>(wanted.size()),
                wanted.data(), static_cast<int>(got.size()), got.data());
  }
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

int main(int argc, char** argv) {
  check_text(tagloom::version, "0.9c", "the header's version text");
  check_text(tagloom::version, CONSUMER_PACKAGE_VERSION_TEXT,
             "the header and the CMake package agree on the version");

  // The whole-run example, converted with -n: the document that the build's own command writes
  // for it (the file named by the first argument).
  {
    tagloom::settings settings;
    settings.numbered_sections = true;
    const tagloom::conversion result = tagloom::convert(
        "<title>Demo</title>\n<h1>Intro &amp; more</h1>\n<p>Cost: 5% of <b>x_1</b>\n", settings);
    const std::string expected = argc > 1 ? read_file(argv[1]) : std::string();
    check(!expected.empty(), "the expected document is given and not empty");
    check_text(result.latex, expected,
               "the whole document converted with numbered sections is the command's");
    check(result.warnings.empty(), "a clean document gives no warnings");
    check(result.complete, "the conversion is complete");
  }

  // Title and author are escaped; a style replaces {article}.
  {
    tagloom::settings settings;
    settings.title = "A&B";
    settings.author = "X_Y";
    settings.style = "[12pt]{report}";
    const tagloom::conversion result = tagloom::convert("<p>text", settings);
    check(contains(result.latex,
                   "\\documentstyle[12pt]{report}\n\\begin{document}\n"
                   "\\title{A\\&B}\n\\author{X\\_Y}\n\\maketitle\n"),
          "the preamble holds the style, the escaped title and author and \\maketitle");
    check(result.latex.size() >= 16 &&
              result.latex.compare(result.latex.size() - 16, 16, "\\end{document}\n\n") == 0,
          "the document ends with the trailer");
  }

  // An end mark that closes nothing is reported in the warnings instead of on standard error,
  // and the document is still finished.
  {
    const tagloom::conversion result = tagloom::convert("</ul>after", tagloom::settings{});
    check(result.warnings.size() == 1 &&
              result.warnings[0].text == "document: end mark of ul closes no list; ignored" &&
              result.warnings[0].offset == 0,
          "a stray end mark gives a warning that tells where it stands");
    check(contains(result.latex, "after\\end{document}\n\n"),
          "the text after the stray end mark and the trailer are written");
    check(result.complete, "the conversion with a warning is complete");
  }

  // The same document through the streaming form, one byte at a time, into a writer of ours.
  {
    std::string streamed;
    const tagloom::output_writer writer = {[](void* context, std::string_view bytes) {
                                             static_cast<std::string*>(context)->append(bytes);
                                             return true;
                                           },
                                           &streamed};
    const std::string html = "<h1>Intro &amp; more</h1>\n<p>Cost: <b>x_1</b>";
    tagloom::conversion_stream stream = tagloom::start_conversion(tagloom::settings{}, writer);
    for (const char byte : html) tagloom::convert_chunk(stream, std::string_view(&byte, 1));
    check(tagloom::finish_conversion(stream), "the streamed conversion is finished");
    check_text(streamed, tagloom::convert(html, tagloom::settings{}).latex,
               "streamed in single bytes, the document is the one converted whole");
  }

  if (failures != 0) {
    std::printf("%d check(s) failed\n", failures);
    return 1;
  }
  std::printf("consumer: all checks passed\n");
  return 0;
}
