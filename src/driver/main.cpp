// The tagloom command: a thin layer over the conversion run.
#include <cstdio>
#include <string_view>

#include "driver/conversion_run.hpp"
#include "driver/options.hpp"

int main(int argc, char* argv[]) {
  tagloom::driver::take_closed_standard_streams();
  // --help and --version are recognised only as the sole argument; every other argument vector
  // goes to the option scanner unchanged.
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::printf(tagloom::driver::usage_format, argv[0]);
    std::fputs(tagloom::driver::unicode_usage_line, stdout);
    return std::fflush(stdout) == 0 ? 0 : 4;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("tagloom %s\n", tagloom::version);
    return std::fflush(stdout) == 0 ? 0 : 4;
  }
  return tagloom::driver::run(argc, argv);
}
