// Allocation failures, for real. This executable replaces every form of the global operator new
// and delete, and malloc, calloc, realloc and free, with wrappers that count the blocks alive and
// can be told to fail the N-th call from now. The command line runs in a child process per case
// (it ends the process on some failures), its standard error caught in a file; a document that
// fails must leave its old output as it was and no other file behind. The library runs in this
// process, where the blocks alive before and after each call must be the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "driver/conversion_run.hpp"
#include "tagloom/tagloom.hpp"

// glibc's own allocator, under the names it exports for wrappers like these.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" void __libc_free(void* block);

namespace {

// Which allocations fail, counting every call of operator new, malloc, calloc and realloc from
// arming on, but only calls for at least `min_size` bytes: calls `first` to `first + count - 1`
// (1 is the next one). `first` 0: none fails.
// The plan is set while one thread runs; the counts are kept apart, as atomics, because a large
// document allocates in more than one thread.
struct failure_plan {
  long first = 0;
  long count = 1;
  std::size_t min_size = 0;
};

failure_plan plan;
std::atomic<long> calls_seen{0};
std::atomic<bool> any_failed{false};  // one of the planned calls has failed
std::atomic<long> live_blocks{0};     // blocks from any of them not yet given back

bool fails_now(std::size_t size) {
  if (plan.first == 0 || size < plan.min_size) return false;
  const long call = ++calls_seen;
  if (call < plan.first || call >= plan.first + plan.count) return false;
  any_failed = true;
  return true;
}

void* counted_new(std::size_t size, std::size_t alignment) {
  if (fails_now(size)) return nullptr;
  if (size == 0) size = 1;
  void* block = alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size)
                                                      : __libc_malloc(size);
  if (block) ++live_blocks;
  return block;
}

void* throwing_new(std::size_t size, std::size_t alignment) {
  void* block = counted_new(size, alignment);
  if (!block) throw std::bad_alloc();
  return block;
}

void counted_delete(void* block) noexcept {
  if (!block) return;
  --live_blocks;
  __libc_free(block);
}

constexpr long every_later_call = 1L << 40;

void arm(long first, std::size_t min_size = 0, long count = 1) {
  calls_seen = 0;
  any_failed = false;
  plan = failure_plan{first, count, min_size};
}

// Stops failing; tells whether anything failed since arming.
bool disarm() {
  plan = {};
  return any_failed.exchange(false);
}

}  // namespace

void* operator new(std::size_t size) {
  return throwing_new(size, 0);
}
void* operator new[](std::size_t size) {
  return throwing_new(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_new(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_new(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return throwing_new(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return throwing_new(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return counted_new(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return counted_new(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept {
  counted_delete(block);
}
void operator delete[](void* block) noexcept {
  counted_delete(block);
}
void operator delete(void* block, std::size_t) noexcept {
  counted_delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  counted_delete(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  counted_delete(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  counted_delete(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  counted_delete(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  counted_delete(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  counted_delete(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  counted_delete(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  counted_delete(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  counted_delete(block);
}

extern "C" void* malloc(std::size_t size) noexcept {
  if (fails_now(size)) return nullptr;
  void* block = __libc_malloc(size);
  if (block) ++live_blocks;
  return block;
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
  if (fails_now(count * size)) return nullptr;
  void* block = __libc_calloc(count, size);
  if (block) ++live_blocks;
  return block;
}

extern "C" void* realloc(void* block, std::size_t size) noexcept {
  if (fails_now(size)) return nullptr;
  void* moved = __libc_realloc(block, size);
  if (!block && moved) ++live_blocks;
  if (block && size == 0 && !moved) --live_blocks;
  return moved;
}

extern "C" void free(void* block) noexcept {
  if (block) --live_blocks;
  __libc_free(block);
}

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

struct scratch_directory {
  fs::path path;
  scratch_directory() {
    std::string pattern = (fs::temp_directory_path() / "tagloom-alloc-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~scratch_directory() { fs::remove_all(path); }
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;
};

// The read end of a pipe that a child process fills with `content` and closes: a document of
// unknown size, so that reading it has to grow its block.
int pipe_with(const std::string& content) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(ends[0]);
    std::size_t written = 0;
    while (written < content.size()) {
      const ssize_t n = ::write(ends[1], content.data() + written, content.size() - written);
      if (n <= 0) ::_exit(1);
      written += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  return writer > 0 ? ends[0] : -1;
}

struct failure {
  long first = 0;  // 0: nothing fails
  std::size_t min_size = 0;
  long count = 1;
};

struct run_outcome {
  int status = -1;  // -1: the child did not exit normally
  std::string err;
  std::string out;
  bool failed = false;  // an allocation set to fail was asked for
};

// The child's status when an exception left run(): the program itself would stop with
// std::terminate.
constexpr int escaped_exception = 99;

// The command line in a child process, in `dir`, with allocations set to fail.
run_outcome run_in_child(const fs::path& dir, std::vector<std::string> args, const failure& f,
                         const std::string& standard_input = "") {
  const fs::path err_file = dir / ".stderr";
  const fs::path out_file = dir / ".stdout";
  const fs::path failed_file = dir / ".failed";
  fs::remove(failed_file);
  const pid_t child = ::fork();
  if (child == 0) {
    const int in =
        standard_input.empty() ? ::open("/dev/null", O_RDONLY) : pipe_with(standard_input);
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(100);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    args.insert(args.begin(), "tagloom");
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    arm(f.first, f.min_size, f.count);
    int status;
    try {
      status = tagloom::driver::run(static_cast<int>(args.size()), argv.data());
    } catch (...) {
      // The program would end here with std::terminate; the test must not run on in the child.
      if (disarm()) write_file(failed_file, "");
      static constexpr char escaped[] = "an exception escaped run()\n";
      (void)!::write(STDERR_FILENO, escaped, sizeof escaped - 1);
      ::_exit(escaped_exception);
    }
    if (disarm()) write_file(failed_file, "");
    std::fflush(stdout);
    ::_exit(status);
  }
  run_outcome outcome;
  int wait_status = 0;
  if (child > 0 && ::waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status)) {
    outcome.status = WEXITSTATUS(wait_status);
  }
  outcome.err = read_file(err_file);
  outcome.out = read_file(out_file);
  outcome.failed = fs::exists(failed_file);
  return outcome;
}

std::string converted(const std::string& html) {
  return tagloom::convert(html, {}).latex;
}

// The runner's own files in a case's directory.
const std::vector<std::string> runner_files = {".stderr", ".stdout", ".failed"};

// The names in `dir` that are not in `expected` or the runner's: files a run left behind.
std::vector<std::string> left_behind(const fs::path& dir, std::vector<std::string> expected) {
  expected.insert(expected.end(), runner_files.begin(), runner_files.end());
  std::vector<std::string> extra;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
  }
  return extra;
}

std::string joined(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& name : names) all += name + " ";
  return all;
}

const std::string small_document = "<h1>A &amp; B</h1><ul><li>one<li>two</ul>";

// A name longer than any block a small document needs: its copy is the first such block.
const std::string long_operand = std::string(3'000, 'n') + ".htm";

// One case of the command line with failing allocations.
struct driver_case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> documents;  // file name, content
  std::vector<std::string> args;
  std::string standard_input;
  failure fail;
  int status;
  std::string messages;
  std::vector<std::pair<std::string, std::string>> complete;  // output file, its document
  // Output files there before the run, with their content: the run must leave them as they are.
  std::vector<std::pair<std::string, std::string>> kept;
};

// A case is printed by its name in GoogleTest's reports.
void PrintTo(const driver_case& c, std::ostream* out) {
  *out << c.name;
}

const driver_case driver_cases[] = {
    // The block the second document is read into; the small one before it is done.
    {"read_block_of_a_document",
     {{"a.htm", small_document}, {"b.htm", std::string(1 << 20, 'b')}},
     {"a.htm", "b.htm"},
     "",
     {2, 1 << 17},
     2,
     "malloc() failed.\n",
     {{"a.tex", small_document}},
     {{"b.tex", "the old b.tex\n"}}},
    // 4 MB of text without a mark through a pipe: the scan's window must hold it whole, and
    // the first block of 2 MB or more is its growth.
    {"window_for_a_long_text",
     {{"a.htm", small_document}},
     {"a.htm", "-"},
     std::string(4 << 20, 'y'),
     {1, 2 << 20},
     1,
     "cannot allocate memory\n",
     {{"a.tex", small_document}},
     {}},
    {"name_string",
     {{"a.htm", small_document}},
     {"a.htm", long_operand},
     "",
     {2, 2'500},  // after the block a.htm is read into
     1,
     "cannot allocate memory\n",
     {{"a.tex", small_document}},
     {}},
};

class command_line_allocation : public testing::TestWithParam<driver_case> {};

TEST_P(command_line_allocation, gives_the_message_and_status) {
  const driver_case& c = GetParam();
  scratch_directory scratch;
  std::vector<std::string> expected;
  for (const auto& [name, content] : c.documents) {
    write_file(scratch.path / name, content);
    expected.push_back(name);
  }
  for (const auto& [output, content] : c.kept) {
    write_file(scratch.path / output, content);
    expected.push_back(output);
  }
  const run_outcome outcome = run_in_child(scratch.path, c.args, c.fail, c.standard_input);
  EXPECT_TRUE(outcome.failed) << "no allocation failed";
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.err, c.messages);
  EXPECT_EQ(outcome.out, "");
  for (const auto& [output, document] : c.complete) {
    EXPECT_TRUE(read_file(scratch.path / output) == converted(document)) << output;
    expected.push_back(output);
  }
  for (const auto& [output, content] : c.kept) {
    EXPECT_EQ(read_file(scratch.path / output), content) << output;
  }
  EXPECT_EQ(joined(left_behind(scratch.path, expected)), "");
}

INSTANTIATE_TEST_SUITE_P(cases, command_line_allocation, testing::ValuesIn(driver_cases),
                         [](const testing::TestParamInfo<driver_case>& info) {
                           return info.param.name;
                         });

// Each allocation of a whole run of two documents, whose outputs exist from an earlier run,
// fails once, one run each. The run never crashes and ends in one of the ways the design gives,
// with its message: status 1 (a name, or the conversion under way), 2 (a document's first block)
// or 3 (its growth), the documents before it replaced by their complete conversion and the
// others' outputs untouched; or the run did without the block and both documents are whole.
// Nothing else is ever left in the directory.
TEST(command_line_allocation, every_allocation_of_a_run) {
  scratch_directory scratch;
  const std::string b_html = small_document + "<p>x &lt; y<listing>z</listing>";
  write_file(scratch.path / "a.htm", small_document);
  write_file(scratch.path / "b.htm", b_html);
  const std::string a_tex = converted(small_document);
  const std::string b_tex = converted(b_html);
  const std::string a_old = "the old a.tex\n";
  const std::string b_old = "the old b.tex\n";
  int ended = 0;
  for (long nth = 1;; ++nth) {
    ASSERT_LT(nth, 10'000) << "the run never gets through";
    SCOPED_TRACE("failing allocation " + std::to_string(nth));
    write_file(scratch.path / "a.tex", a_old);
    write_file(scratch.path / "b.tex", b_old);
    const run_outcome outcome = run_in_child(scratch.path, {"a.htm", "b.htm"}, {nth});
    ASSERT_NE(outcome.status, -1) << "crashed";
    ASSERT_NE(outcome.status, escaped_exception) << outcome.err;
    const std::string a = read_file(scratch.path / "a.tex");
    const std::string b = read_file(scratch.path / "b.tex");
    if (outcome.status >= 1 && outcome.status <= 3) {
      ++ended;
      static const char* const messages[] = {"", "cannot allocate memory\n", "malloc() failed.\n",
                                             "realloc() failed.\n"};
      EXPECT_TRUE(outcome.err.ends_with(messages[outcome.status])) << outcome.err;
      EXPECT_TRUE(a == a_old || a == a_tex) << a;
      EXPECT_TRUE(b == b_old) << b;
    } else {
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(outcome.err, "");
      EXPECT_TRUE(a == a_tex);
      EXPECT_TRUE(b == b_tex);
    }
    EXPECT_EQ(joined(left_behind(scratch.path, {"a.htm", "b.htm", "a.tex", "b.tex"})), "");
    if (!outcome.failed) break;  // past the run's last allocation
  }
  EXPECT_GT(ended, 0);
}

// The same with operands that fail between two good ones: one missing, one whose output cannot
// be opened, one whose output cannot be written. Their long names are copied for the messages;
// a failure there too must end the run with status 1 and its message, not stop it in
// std::terminate.
TEST(command_line_allocation, every_allocation_of_a_run_with_failing_operands) {
  scratch_directory scratch;
  const std::string missing = std::string(40, 'm') + ".htm";
  const std::string unopenable = std::string(40, 'o') + ".htm";
  const std::string unwritable = std::string(40, 'w') + ".htm";
  write_file(scratch.path / "a.htm", small_document);
  write_file(scratch.path / "b.htm", small_document);
  write_file(scratch.path / unopenable, small_document);
  write_file(scratch.path / unwritable, small_document);
  fs::create_symlink("missing/x.tex", scratch.path / (std::string(40, 'o') + ".tex"));
  fs::create_symlink("/dev/full", scratch.path / (std::string(40, 'w') + ".tex"));
  const std::string messages = "can't open file " + missing + " for reading.\n" +
                               "can't open file " + std::string(40, 'o') + ".tex for writing.\n" +
                               "can't write file " + std::string(40, 'w') + ".tex.\n";
  const std::string tex = converted(small_document);
  const std::string old = "the old output\n";
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path)) {
    files.push_back(entry.path().filename().string());
  }
  files.insert(files.end(), {"a.tex", "b.tex"});
  static const char* const endings[] = {"", "cannot allocate memory\n", "malloc() failed.\n",
                                        "realloc() failed.\n"};
  for (long nth = 1;; ++nth) {
    ASSERT_LT(nth, 10'000) << "the run never gets through";
    SCOPED_TRACE("failing allocation " + std::to_string(nth));
    write_file(scratch.path / "a.tex", old);
    write_file(scratch.path / "b.tex", old);
    const run_outcome outcome =
        run_in_child(scratch.path, {"a.htm", missing, unopenable, unwritable, "b.htm"}, {nth});
    ASSERT_NE(outcome.status, -1) << "crashed";
    const std::string a = read_file(scratch.path / "a.tex");
    const std::string b = read_file(scratch.path / "b.tex");
    if (outcome.status == escaped_exception) {
      ADD_FAILURE() << outcome.err;  // and on with the next allocation: each one is a fault
    } else if (outcome.status >= 1 && outcome.status <= 3) {
      EXPECT_TRUE(outcome.err.ends_with(endings[outcome.status])) << outcome.err;
      EXPECT_TRUE(a == old || a == tex) << a;
      EXPECT_TRUE(b == old) << b;
    } else {
      ASSERT_EQ(outcome.status, 4) << outcome.err;
      EXPECT_EQ(outcome.err, messages);
      EXPECT_TRUE(a == tex);
      EXPECT_TRUE(b == tex);
    }
    EXPECT_EQ(joined(left_behind(scratch.path, files)), "");
    if (!outcome.failed) break;  // past the run's last allocation
  }
}

// A wrong option: the usage text is made for the message. Whatever allocation fails, the run ends
// with status 1 before any document, and never in std::terminate.
TEST(command_line_allocation, every_allocation_of_a_run_with_a_wrong_option) {
  scratch_directory scratch;
  write_file(scratch.path / "a.htm", small_document);
  for (long nth = 1;; ++nth) {
    ASSERT_LT(nth, 10'000) << "the run never gets through";
    SCOPED_TRACE("failing allocation " + std::to_string(nth));
    const run_outcome outcome = run_in_child(scratch.path, {"-x", "a.htm"}, {nth});
    ASSERT_NE(outcome.status, -1) << "crashed";
    EXPECT_NE(outcome.status, escaped_exception) << outcome.err;
    if (outcome.status != escaped_exception) {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_TRUE(outcome.err.starts_with("tagloom: illegal option -- x\n")) << outcome.err;
    }
    EXPECT_FALSE(fs::exists(scratch.path / "a.tex"));
    if (!outcome.failed) break;  // past the run's last allocation
  }
}

// The library in this process: each allocation of one conversion fails once. The result is
// marked incomplete and holds a prefix of the whole document (with the scanner's message when
// it was the scanner's block), or the conversion did without the block; no block outlives the
// call.
TEST(library_allocation, every_allocation_of_a_conversion) {
  const std::string html = small_document + "<listing>\\end{verbatim}</listing><dl><dt>t<dd>d";
  const std::string whole = converted(html);
  int incomplete = 0;
  for (long nth = 1;; ++nth) {
    ASSERT_LT(nth, 10'000) << "the conversion never gets through";
    SCOPED_TRACE("failing allocation " + std::to_string(nth));
    const long before = live_blocks;
    bool failed = false;
    {
      arm(nth);
      const tagloom::conversion result = tagloom::convert(html, {});
      failed = disarm();
      if (!result.complete) {
        ++incomplete;
        EXPECT_TRUE(whole.starts_with(result.latex));
        EXPECT_TRUE(result.warnings.empty());
      } else {
        EXPECT_TRUE(result.warnings.empty());
        EXPECT_TRUE(result.latex == whole);
      }
    }
    EXPECT_EQ(live_blocks, before) << "blocks leaked";
    if (!failed) break;  // past the conversion's last allocation
  }
  EXPECT_GT(incomplete, 0);
}

}  // namespace
