// Whole-document conversion: the first bytes choose the options (see conversion_invariants.hpp),
// the rest is the document. Any broken invariant aborts, so libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "conversion_invariants.hpp"
#include "tagloom/tagloom.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const tagloom_fuzz::fuzz_case c = tagloom_fuzz::read_case(bytes);
  const tagloom::conversion result = tagloom::convert(c.html, c.settings);
  const std::string fault = tagloom_fuzz::check_conversion(c, result);
  if (!fault.empty()) {
    std::fprintf(stderr, "conversion invariant broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
