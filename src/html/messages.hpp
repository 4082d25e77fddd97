// Where the scanner and the walk send their messages about malformed input: straight on, as each
// arises, so that no document's messages pile up in memory.
#pragma once

#include <string>
#include <string_view>

namespace tagloom::html {

struct message_sink {
  void (*write)(void* context, std::string_view message) = nullptr;  // none: messages are dropped
  void* context = nullptr;
};

inline void report(const message_sink& messages, std::string_view message) {
  if (messages.write) messages.write(messages.context, message);
}

// A sink that appends every message to `into`.
inline message_sink collect_messages(std::string& into) {
  return {[](void* context, std::string_view message) {
            static_cast<std::string*>(context)->append(message);
          },
          &into};
}

}  // namespace tagloom::html
