// Where the scanner and the walk send their messages about malformed input: straight on, as each
// arises, so that no document's messages pile up in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tagloom::html {

// Each message is one line, with its line end, and comes with the offset in the folded document
// of what it is about.
struct message_sink {
  void (*write)(void* context, std::string_view message, std::uint64_t offset) = nullptr;
  void* context = nullptr;  // with no `write`, messages are dropped
};

inline void report(const message_sink& messages, std::string_view message, std::uint64_t offset) {
  if (messages.write) messages.write(messages.context, message, offset);
}

// A sink that appends every message to `into`.
inline message_sink collect_messages(std::string& into) {
  return {[](void* context, std::string_view message, std::uint64_t) {
            static_cast<std::string*>(context)->append(message);
          },
          &into};
}

}  // namespace tagloom::html
