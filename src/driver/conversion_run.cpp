#include "driver/conversion_run.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "driver/options.hpp"
#include "latex/document.hpp"

namespace tagloom::driver {

namespace {

// Exit statuses besides 0 (every operand converted completely) and the option scanner's 1.
constexpr int status_out_of_memory = 1;  // a file name, or any other memory the run needs
constexpr int status_no_memory_to_read = 2;
constexpr int status_operand_failed = 4;

// Blocks asked of read(2) at a time.
constexpr std::size_t read_block_size = std::size_t{1} << 17;

void write_message(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
}

// `format` holds one "%.*s" for the name.
void write_message(const char* format, std::string_view name) {
  std::fprintf(stderr, format, static_cast<int>(name.size()), name.data());
}

// Opens `name` for reading and tells what it is in `info`; a directory counts as a file that
// cannot be opened.
int open_for_reading(const std::string& name, struct stat& info) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Where a document goes. A regular file, or a name that does not exist yet, is written to
// `temporary`, a new file beside `target`, which replaces `target` only once the whole document
// is in it: a failed run leaves an existing output as it was. Anything else (a device, a FIFO,
// standard output) is written directly.
struct output_file {
  int fd = -1;
  std::string temporary;  // empty: written directly to fd
  std::string target;     // the output name with the symbolic links of its last part followed
};

enum class output_opening { opened, is_the_input, failed };

// `name` with the symbolic links of its last part followed as far as they lead, to a file or to
// a name that does not exist yet: replacing that name leaves every link in place.
std::string follow_links(std::string name) {
  constexpr int most_links = 40;  // as many as the kernel follows
  for (int link = 0; link < most_links; ++link) {
    struct stat info;
    if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
    std::string points_to(PATH_MAX, '\0');
    const ssize_t size = ::readlink(name.c_str(), points_to.data(), points_to.size());
    if (size <= 0 || static_cast<std::size_t>(size) == points_to.size()) return name;
    points_to.resize(static_cast<std::size_t>(size));
    // A relative link is read from the directory that holds it.
    if (points_to[0] != '/') points_to.insert(0, name, 0, name.rfind('/') + 1);
    name = std::move(points_to);
  }
  return name;
}

// Opens the output `name` for a document read from the file `input`, which it must not be.
// A new file gets the mode `new_file_mode`; a replaced one keeps its permission bits.
output_opening open_output(const std::string& name, const struct stat& input, mode_t new_file_mode,
                           output_file& file) {
  struct stat info;
  const bool exists = ::stat(name.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return output_opening::failed;
  if (exists && info.st_dev == input.st_dev && info.st_ino == input.st_ino) {
    return output_opening::is_the_input;
  }
  if (exists && !S_ISREG(info.st_mode)) {
    file.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return file.fd >= 0 ? output_opening::opened : output_opening::failed;
  }
  file.target = follow_links(name);
  // ".NAME.XXXXXX" in the target's directory, on the same file system, so that rename(2) can
  // replace the target in one step. The name is cut so that the temporary's fits where the
  // target's does.
  constexpr std::size_t longest_kept_name = 200;
  const std::size_t directory_end = file.target.rfind('/') + 1;  // 0 without a slash
  file.temporary = file.target.substr(0, directory_end);
  file.temporary += '.';
  file.temporary += std::string_view(file.target).substr(directory_end, longest_kept_name);
  file.temporary += ".XXXXXX";
  file.fd = ::mkostemp(file.temporary.data(), O_CLOEXEC);
  if (file.fd < 0) {
    file.temporary.clear();
    return output_opening::failed;
  }
  if (::fchmod(file.fd, exists ? info.st_mode & 07777 : new_file_mode) != 0) {
    ::close(file.fd);
    ::unlink(file.temporary.c_str());
    file.temporary.clear();
    return output_opening::failed;
  }
  return output_opening::opened;
}

// Closes the output. A temporary file replaces its target when the document is `complete` and
// closed without error (it is not synced to disk first), and is removed otherwise. Returns
// whether the whole document arrived.
bool close_output(output_file& file, bool complete) {
  if (file.fd != STDOUT_FILENO && ::close(file.fd) != 0) complete = false;
  file.fd = -1;
  if (file.temporary.empty()) return complete;
  if (complete && ::rename(file.temporary.c_str(), file.target.c_str()) != 0) complete = false;
  if (!complete) ::unlink(file.temporary.c_str());
  file.temporary.clear();
  return complete;
}

// A document's messages on their way to standard error: gathered in a block of fixed size, so
// that a document with millions of them neither holds them all nor makes a call for each.
struct message_buffer {
  static constexpr std::size_t block_size = 4096;
  char block[block_size];
  std::size_t size = 0;

  void flush() {
    std::fwrite(block, 1, size, stderr);
    size = 0;
  }
  void add(std::string_view message) {
    if (size + message.size() > block_size) flush();
    if (message.size() > block_size) {
      write_message(message);
      return;
    }
    std::memcpy(block + size, message.data(), message.size());
    size += message.size();
  }
  tagloom::warning_writer writer() {
    return {[](void* context, const tagloom::warning& found) {
              message_buffer& buffer = *static_cast<message_buffer*>(context);
              buffer.add(found.text);
              buffer.add("\n");
            },
            this};
  }
};

// Reads from the descriptor at `context`: up to `room` bytes, 0 at its end, -1 on failure.
std::ptrdiff_t read_some(void* context, char* into, std::size_t room) {
  const int fd = *static_cast<int*>(context);
  for (;;) {
    const ssize_t got = ::read(fd, into, room);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool write_all(void* context, std::string_view bytes) {
  const int fd = *static_cast<int*>(context);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A large document's output on its way to a file or a pipe: the conversion hands its blocks to
// a thread of their own, which writes them while the conversion goes on, so that the kernel's
// copies into the file happen beside the conversion rather than in its time. Up to four blocks
// wait; a longer one is cut into pieces of a block.
struct writing_thread {
  static constexpr std::size_t slot_count = 4;
  static constexpr std::size_t block_size = std::size_t{1} << 16;
  int fd;
  std::mutex lock{};
  std::condition_variable changed{};
  std::array<std::unique_ptr<char[]>, slot_count> blocks{};
  std::array<std::size_t, slot_count> sizes{};
  std::size_t first = 0;  // the blocks waiting are `count` from `first` on
  std::size_t count = 0;
  bool ended = false;   // no block comes after those waiting
  bool failed = false;  // a write failed: nothing more is written
  std::thread thread{};
};

void write_blocks(writing_thread& writer) {
  std::unique_lock<std::mutex> held(writer.lock);
  for (;;) {
    writer.changed.wait(held, [&writer] { return writer.count > 0 || writer.ended; });
    if (writer.count == 0) return;
    const char* const block = writer.blocks[writer.first].get();
    const std::size_t size = writer.sizes[writer.first];
    const bool failed = writer.failed;
    held.unlock();
    int fd = writer.fd;
    const bool written = failed || write_all(&fd, std::string_view(block, size));
    held.lock();
    if (!written) writer.failed = true;
    writer.first = (writer.first + 1) % writing_thread::slot_count;
    --writer.count;
    writer.changed.notify_all();
  }
}

// Copies `bytes` into the blocks waiting to be written; false once a write has failed.
bool hand_to_writer(writing_thread& writer, std::string_view bytes) {
  std::unique_lock<std::mutex> held(writer.lock);
  while (!bytes.empty()) {
    writer.changed.wait(
        held, [&writer] { return writer.count < writing_thread::slot_count || writer.failed; });
    if (writer.failed) return false;
    const std::size_t slot = (writer.first + writer.count) % writing_thread::slot_count;
    const std::size_t size = std::min(bytes.size(), writing_thread::block_size);
    held.unlock();
    std::memcpy(writer.blocks[slot].get(), bytes.data(), size);
    held.lock();
    writer.sizes[slot] = size;
    ++writer.count;
    writer.changed.notify_all();
    bytes.remove_prefix(size);
  }
  return !writer.failed;
}

// Where the conversion's blocks go: straight to the descriptor, or through its writing thread.
struct document_output {
  int fd;
  std::unique_ptr<writing_thread> writer{};

  explicit document_output(int to) : fd(to) {}
  document_output(const document_output&) = delete;
  document_output& operator=(const document_output&) = delete;
  ~document_output();
};

bool write_output(void* context, std::string_view bytes) {
  document_output& output = *static_cast<document_output*>(context);
  if (output.writer) return hand_to_writer(*output.writer, bytes);
  return write_all(&output.fd, bytes);
}

// Starts the writing thread of a document found to be large, when its output is a file or a
// pipe (writing to a device such as /dev/null costs nothing worth a thread). Without memory or
// a thread the blocks go on being written here.
void start_writing_thread(document_output& output) {
  struct stat info;
  if (::fstat(output.fd, &info) != 0 ||
      !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
    return;
  }
  std::unique_ptr<writing_thread> writer(new (std::nothrow) writing_thread{output.fd});
  if (!writer) return;
  for (std::unique_ptr<char[]>& block : writer->blocks) {
    block.reset(new (std::nothrow) char[writing_thread::block_size]);
    if (!block) return;
  }
  try {
    writer->thread = std::thread(write_blocks, std::ref(*writer));
  } catch (const std::system_error&) {
    return;
  }
  output.writer = std::move(writer);
}

// Writes what waits and ends the writing thread; returns whether every block was written.
bool stop_writing_thread(document_output& output) {
  if (!output.writer) return true;
  {
    const std::lock_guard<std::mutex> held(output.writer->lock);
    output.writer->ended = true;
    output.writer->changed.notify_all();
  }
  output.writer->thread.join();
  const bool written = !output.writer->failed;
  output.writer.reset();
  return written;
}

document_output::~document_output() {
  stop_writing_thread(*this);
}

}  // namespace

operand_names form_names(std::string_view operand) {
  operand_names names{std::string(operand), std::string(operand)};
  const std::size_t dot = names.output.rfind('.');
  if (dot != std::string::npos && std::string_view(names.output).substr(dot) == ".htm") {
    names.output.replace(dot, 4, ".tex");
    return names;
  }
  names.output += ".tex";
  // Only looked at, never opened: opening a FIFO and closing it again would lose its writer.
  struct stat info;
  if (::stat(names.input.c_str(), &info) != 0 || S_ISDIR(info.st_mode) ||
      ::faccessat(AT_FDCWD, names.input.c_str(), R_OK, AT_EACCESS) != 0) {
    names.input += ".htm";
  }
  return names;
}

void take_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself: the ones below it are open by now.
    const int taken = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (taken >= 0 && taken != fd) {
      ::dup2(taken, fd);
      ::close(taken);
    }
  }
}

int run(int argc, const char* const argv[]) {
  option_settings settings;
  if (const int status = parse_options(argc, argv, settings); status != 0) return status;
  const tagloom::settings chosen = library_settings(settings);
  const mode_t umask_bits = ::umask(0);
  ::umask(umask_bits);
  const mode_t new_file_mode = 0666 & ~umask_bits;

  bool any_failed = false;
  for (int operand = optind; operand < argc; ++operand) {
    const std::string_view name = argv[operand];
    const bool standard_streams = name == "-";
    operand_names names;
    int input = STDIN_FILENO;
    output_file output{STDOUT_FILENO, {}, {}};
    try {
      names =
          standard_streams ? operand_names{"standard input", "standard output"} : form_names(name);
    } catch (const std::bad_alloc&) {
      write_message("cannot allocate memory\n");
      return status_out_of_memory;
    }
    if (!standard_streams) {
      struct stat input_info;
      input = open_for_reading(names.input, input_info);
      if (input < 0) {
        write_message("can't open file %.*s for reading.\n", names.input);
        any_failed = true;
        continue;
      }
      if (settings.to_stdout) {
        names.output = "standard output";
      } else {
        output_opening opening;
        try {
          opening = open_output(names.output, input_info, new_file_mode, output);
        } catch (const std::bad_alloc&) {
          ::close(input);
          write_message("cannot allocate memory\n");
          return status_out_of_memory;
        }
        if (opening != output_opening::opened) {
          write_message(opening == output_opening::is_the_input
                            ? "can't write file %.*s: it is the input.\n"
                            : "can't open file %.*s for writing.\n",
                        names.output);
          ::close(input);
          any_failed = true;
          continue;
        }
      }
    }

    // The document streams through: a block is read, converted and written before the next.
    std::unique_ptr<char[]> block(new (std::nothrow) char[read_block_size]);
    if (!block) {
      close_output(output, false);
      write_message("malloc() failed.\n");
      return status_no_memory_to_read;
    }
    bool read_failed = false;
    bool written = false;
    message_buffer messages;
    document_output converted{output.fd};
    try {
      const output_writer to_file = {write_output, &converted};
      conversion_stream stream = start_conversion(chosen, to_file, messages.writer(), names.input);
      for (;;) {
        // Once the scanner of a large document runs on a thread of its own, that thread reads
        // the rest, this one converts, and a third writes what comes of it.
        if (scans_ahead(stream)) {
          start_writing_thread(converted);
          read_failed = !convert_rest_from(stream, {read_some, &input});
          break;
        }
        const std::ptrdiff_t got = read_some(&input, block.get(), read_block_size);
        if (got < 0) {
          read_failed = true;
          break;
        }
        if (got == 0) break;
        convert_chunk(stream, std::string_view(block.get(), static_cast<std::size_t>(got)));
      }
      if (!read_failed) written = finish_conversion(stream);
    } catch (const std::bad_alloc&) {
      if (input != STDIN_FILENO) ::close(input);
      messages.flush();
      stop_writing_thread(converted);
      close_output(output, false);
      write_message("cannot allocate memory\n");
      return status_out_of_memory;
    }
    if (!stop_writing_thread(converted)) written = false;
    if (input != STDIN_FILENO) ::close(input);
    messages.flush();
    if (read_failed) write_message("can't read file %.*s.\n", names.input);
    written = close_output(output, written);
    if (!written) {
      if (!read_failed) write_message("can't write file %.*s.\n", names.output);
      any_failed = true;
    }
  }
  return any_failed ? status_operand_failed : 0;
}

}  // namespace tagloom::driver
