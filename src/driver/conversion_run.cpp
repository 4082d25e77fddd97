#include "driver/conversion_run.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "driver/options.hpp"
#include "html/scanner.hpp"
#include "latex/mark_walk.hpp"
#include "latex/text_escape.hpp"

namespace tagloom::driver {

namespace {

// Exit statuses besides 0 (every operand converted completely) and the option scanner's 1.
constexpr int status_out_of_memory = 1;  // a file name, or any other memory the run needs
constexpr int status_no_memory_to_read = 2;
constexpr int status_no_memory_to_grow = 3;
constexpr int status_operand_failed = 4;

// Blocks asked of read(2) at a time, and the first block for a stream of unknown size.
constexpr std::size_t read_block_size = std::size_t{1} << 16;

// A large document is held in a few huge pages rather than thousands of small ones: far fewer
// page faults while it is read and scanned. Only advice; nothing depends on it.
void advise_huge_pages(std::string& text) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
  if (text.capacity() < 2 * huge_page) return;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t begin = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t end = (start + text.capacity()) & ~(huge_page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)text;
#endif
}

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
  html::message_sink sink() {
    return {[](void* context, std::string_view message) {
              static_cast<message_buffer*>(context)->add(message);
            },
            this};
  }
};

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

}  // namespace

namespace {

bool is_line_end(char byte) {
  return byte == '\n' || byte == '\r';
}

// The first k in [from, size), from >= 1, where data[k] and data[k - 1] are both line ends
// (line feeds or carriage returns); size when there is none. Sixteen bytes at a time where SSE2
// is there.
std::size_t next_joined_line_end(const char* data, std::size_t from, std::size_t size) {
  std::size_t k = from;
#ifdef __SSE2__
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  for (; k + 16 <= size; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k - 1));
    const __m128i line_end =
        _mm_or_si128(_mm_cmpeq_epi8(x, line_feed), _mm_cmpeq_epi8(x, carriage_return));
    const __m128i line_end_before =
        _mm_or_si128(_mm_cmpeq_epi8(before, line_feed), _mm_cmpeq_epi8(before, carriage_return));
    const int mask = _mm_movemask_epi8(_mm_and_si128(line_end, line_end_before));
    if (mask) return k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; k < size; ++k) {
    if (is_line_end(data[k]) && is_line_end(data[k - 1])) return k;
  }
  return size;
}

}  // namespace

std::size_t fold_line_feeds(char* data, std::size_t size, int& previous) {
  if (size == 0) return 0;
  std::size_t read = 0;
  std::size_t write = 0;
  // A run of line ends that the block before left open: after a carriage return alone a line
  // feed completes "\r\n"; every other line end of the run is dropped.
  while (read < size && is_line_end(data[read]) && is_line_end(static_cast<char>(previous))) {
    if (previous == '\r' && data[read] == '\n') data[write++] = '\n';
    previous = '\n';
    ++read;
  }
  if (read == size) return write;
  // The bytes up to the next run of two or more line ends move up in one piece; only bytes behind
  // the read position are ever written, so the comparisons see the bytes as read.
  bool open_run = false;
  while (read < size) {
    const std::size_t second = next_joined_line_end(data, read + 1, size);
    if (write != read) std::memmove(data + write, data + read, second - read);
    write += second - read;
    if (second == size) break;
    // data[second - 1] starts the run; it is kept, with the line feed of a "\r\n" that opens it.
    if (data[second - 1] == '\r' && data[second] == '\n') data[write++] = '\n';
    read = second;
    while (read < size && is_line_end(data[read])) ++read;
    open_run = read == size;
  }
  const char last = data[size - 1];
  previous = open_run ? '\n' : is_line_end(last) ? last : -1;
  return write;
}

document_text read_document(int fd) {
  constexpr std::size_t cache_line = 64;
  document_text document;
  std::string& text = document.text;
  std::size_t capacity = read_block_size;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    capacity = static_cast<std::size_t>(info.st_size) + 1;  // one more to see the end at once
  }
  try {
    text.reserve(capacity + cache_line);
    advise_huge_pages(text);  // before the first touch of the new pages
    text.resize(text.capacity());
  } catch (const std::bad_alloc&) {
    document.failure = read_failure::first_allocation;
    return document;
  }
  document.start =
      (cache_line - reinterpret_cast<std::uintptr_t>(text.data()) % cache_line) % cache_line;
  std::size_t end = document.start;
  int previous = -1;
  for (;;) {
    if (end == text.size()) {
      try {
        text.reserve(end + end / 2 + read_block_size);
        advise_huge_pages(text);
        text.resize(text.capacity());
      } catch (const std::bad_alloc&) {
        document.failure = read_failure::growth;
        return document;
      }
    }
    char* block = text.data() + end;
    const ssize_t got = ::read(fd, block, text.size() - end);
    if (got < 0) {
      if (errno == EINTR) continue;
      document.failure = read_failure::cannot_read;
      return document;
    }
    if (got == 0) break;
    end += fold_line_feeds(block, static_cast<std::size_t>(got), previous);
  }
  text.resize(end);
  return document;
}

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

void convert_document(latex::sink& out, std::string html, const option_settings& settings,
                      const html::message_sink& messages, std::string_view document_name,
                      std::size_t start) {
  const html::reference_set references =
      settings.unicode ? html::reference_set::html4 : html::reference_set::classic;
  const latex::text_form form =
      settings.unicode ? latex::text_form::every_character : latex::text_form::classic;
  html::mark_list list = html::parse_document(std::move(html), references, messages, start);

  latex::put(out,
             "% This file was converted from HTML to LaTeX with Varnholt's\n% tagloom program\n");
  latex::put(out, "% Version ");
  latex::put(out, version);
  latex::put(out, "\n");
  if (settings.style) {
    latex::put(out, "\\documentstyle");
    latex::put(out, settings.style_text);
    latex::put(out, "\n");
  } else {
    latex::put(out, "\\documentstyle{article}\n");
  }
  latex::put(out, "\\begin{document}\n");
  if (settings.header) latex::put(out, settings.header_text);
  if (settings.title) {
    latex::put(out, "\\title{");
    latex::write_text(out, settings.title_text, form);
    latex::put(out, "}\n");
  } else if (settings.author) {
    latex::put(out, "\\title{}\n");  // \maketitle stops with an error when no title was given
  }
  if (settings.author) {
    latex::put(out, "\\author{");
    latex::write_text(out, settings.author_text, form);
    latex::put(out, "}\n");
  } else if (settings.title) {
    latex::put(out, "\\author{}\n");
  }
  if (settings.title || settings.author) {
    latex::put(out, "\\maketitle\n");
    if (settings.page) latex::put(out, "\\newpage\n");
  }
  if (settings.contents) {
    latex::put(out, "\\tableofcontents \n");
    if (settings.page) latex::put(out, "\\newpage\n");
  }

  // Each document starts in the normal state: nothing carries over from the one before.
  int walk_state = latex::S_NORMAL;
  const std::string_view section_star = settings.number ? "" : settings.section_star;
  latex::write_marks(out, list, walk_state, {section_star, form, document_name}, messages);

  if (settings.footer) latex::put(out, settings.footer_text);
  latex::put(out, "\\end{document}\n\n");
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

    document_text document = read_document(input);
    if (input != STDIN_FILENO) ::close(input);
    if (document.failure == read_failure::first_allocation) {
      close_output(output, false);
      write_message("malloc() failed.\n");
      return status_no_memory_to_read;
    }
    if (document.failure == read_failure::growth) {
      close_output(output, false);
      write_message("realloc() failed.\n");
      return status_no_memory_to_grow;
    }

    bool written = false;
    if (document.failure == read_failure::cannot_read) {
      write_message("can't read file %.*s.\n", names.input);
    } else {
      latex::sink out;
      out.drain = write_all;
      out.context = &output.fd;
      message_buffer messages;
      try {
        convert_document(out, std::move(document.text), settings, messages.sink(), names.input,
                         document.start);
      } catch (const std::bad_alloc&) {
        messages.flush();
        close_output(output, false);
        write_message("cannot allocate memory\n");
        return status_out_of_memory;
      }
      messages.flush();
      written = latex::flush(out);
    }
    written = close_output(output, written);
    if (!written) {
      if (document.failure != read_failure::cannot_read) {
        write_message("can't write file %.*s.\n", names.output);
      }
      any_failed = true;
    }
  }
  return any_failed ? status_operand_failed : 0;
}

}  // namespace tagloom::driver

namespace tagloom {

conversion convert(std::string_view html, const option_settings& settings) {
  conversion result;
  latex::sink out;
  try {
    std::string folded(html);
    int previous = -1;
    folded.resize(driver::fold_line_feeds(folded.data(), folded.size(), previous));
    driver::convert_document(out, std::move(folded), settings,
                             html::collect_messages(result.warnings), "document");
  } catch (const std::bad_alloc&) {
    result.complete = false;
  }
  result.latex = std::move(out.buffer);
  return result;
}

}  // namespace tagloom
