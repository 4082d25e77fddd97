#include "latex/output_sink.hpp"

namespace tagloom::latex {

bool flush(sink& out) {
  if (!out.drain) return !out.failed;
  if (!out.failed && !out.buffer.empty() && !out.drain(out.context, out.buffer)) out.failed = true;
  out.buffer.clear();
  return !out.failed;
}

}  // namespace tagloom::latex
