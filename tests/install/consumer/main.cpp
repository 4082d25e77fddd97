// Embeds the converter through the installed package and checks what it returns. The public
// header comes first, so it has to compile on its own.
#include <tagloom/tagloom.hpp>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

int failures = 0;

void check(bool good, const char* what) {
  std::printf("%s: %s\n", good ? "ok" : "FAIL", what);
  if (!good) ++failures;
}

void check_text(std::string_view got, std::string_view wanted, const char* what) {
  check(got == wanted, what);
  if (got != wanted) {
    std::printf("--- wanted:\n%.*s\n--- got:\n%.*s\n", static_cast<int>(wanted.size()), wanted.data(),
                static_cast<int>(got.size()), got.data());
  }
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

int main() {
  check_text(tagloom::version, "0.9c", "the header's version text");
  check_text(tagloom::version, CONSUMER_PACKAGE_VERSION_TEXT,
             "the header and the CMake package agree on the version");

  // The whole-run example, converted with -n.
  {
    tagloom::option_settings settings;
    settings.number = true;
    settings.section_star = "";
    const tagloom::conversion result = tagloom::convert(
        "<title>Demo</title>\n<h1>Intro &amp; more</h1>\n<p>Cost: 5% of <b>x_1</b>\n", settings);
    check_text(result.latex,
               "% This file was converted from HTML to LaTeX with Varnholt's\n"
               "% tagloom program\n"
               "% Version 0.9c\n"
               "\\documentstyle{article}\n"
               "\\begin{document}\n"
               " \\section{Intro \\& more} \\par Cost: 5\\% of {\\bf x\\_1} \\end{document}\n\n",
               "the whole document converted with numbered sections");
    check(result.warnings.empty(), "a clean document gives no warnings");
    check(result.complete, "the conversion is complete");
  }

  // Title and author are escaped; a style replaces {article}.
  {
    tagloom::option_settings settings;
    settings.title = true;
    settings.title_text = "A&B";
    settings.author = true;
    settings.author_text = "X_Y";
    settings.style = true;
    settings.style_text = "[12pt]{report}";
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
    const tagloom::conversion result = tagloom::convert("</ul>after", tagloom::option_settings{});
    check(!result.warnings.empty(), "a stray end mark gives a warning");
    check(contains(result.latex, "after\\end{document}\n\n"),
          "the text after the stray end mark and the trailer are written");
    check(result.complete, "the conversion with a warning is complete");
  }

  if (failures != 0) {
    std::printf("%d check(s) failed\n", failures);
    return 1;
  }
  std::printf("consumer: all checks passed\n");
  return 0;
}
