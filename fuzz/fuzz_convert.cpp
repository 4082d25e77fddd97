// Whole-document conversion: the first bytes choose the options (see conversion_invariants.hpp),
// the rest is the document. Any broken invariant aborts, so libFuzzer keeps the input. The same
// document goes through the streaming conversion too, cut into chunks, which must give the same
// LaTeX and warnings; and line-end folding is checked on its own, with the document cut into
// blocks as a read cuts it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "conversion_invariants.hpp"
#include "html/line_ends.hpp"
#include "tagloom/tagloom.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "conversion invariant broken: %s\n", what.c_str());
  std::abort();
}

// Blocks of 1 to 40 bytes, their sizes taken from the document's own bytes.
void check_folding_in_blocks(std::string_view html) {
  std::string blocks(html);
  std::size_t kept = 0;
  int previous = -1;
  for (std::size_t at = 0; at < blocks.size();) {
    const std::size_t size =
        std::min<std::size_t>(1 + static_cast<unsigned char>(blocks[at]) % 40, blocks.size() - at);
    std::string block = blocks.substr(at, size);
    const std::size_t folded = tagloom::html::fold_line_ends(block.data(), size, previous);
    if (folded > size) fail("folding made a block longer");
    blocks.replace(kept, folded, block, 0, folded);
    kept += folded;
    at += size;
  }
  blocks.resize(kept);
  if (blocks != tagloom_fuzz::folded(html)) fail("folding in blocks differs from folding at once");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const tagloom_fuzz::fuzz_case c = tagloom_fuzz::read_case(bytes);
  const tagloom::settings chosen = tagloom::driver::library_settings(c.settings);
  const tagloom::conversion result = tagloom::convert(c.html, chosen);
  if (const std::string fault = tagloom_fuzz::check_conversion(c, result); !fault.empty()) {
    fail(fault);
  }
  if (const std::string fault = tagloom_fuzz::check_streaming(c.html, chosen, result);
      !fault.empty()) {
    fail(fault);
  }
  check_folding_in_blocks(c.html);
  return 0;
}
