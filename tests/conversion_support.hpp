// What several tests need of a conversion's result.
#pragma once

#include <string>

#include "tagloom/tagloom.hpp"

namespace tagloom::testing {

// The warnings as the command line writes them: each text on a line of its own.
inline std::string joined_warnings(const tagloom::conversion& result) {
  std::string joined;
  for (const tagloom::warning& found : result.warnings) {
    joined += found.text;
    joined += '\n';
  }
  return joined;
}

}  // namespace tagloom::testing
