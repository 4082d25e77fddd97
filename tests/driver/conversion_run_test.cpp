/*
 * Checks how an operand becomes an input and an output name by calling form_names directly, and
 * checks the rest by running the built program as a child process in a scratch directory. A test
 * first lays out its files there, then runs the program, then compares exit status, messages and
 * output files. Expected documents mostly come from the library called in this process with
 * default settings, so these tests pin down reading, writing and error handling rather than the
 * LaTeX itself. Where a FIFO is involved, a forked peer has to be started before the run and
 * reaped before its results are read.
 */
#include "driver/conversion_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>

#include "driver/program_runner.hpp"

namespace tagloom::driver {
namespace {

using tagloom::testing::program_result;
using tagloom::testing::read_file;
using tagloom::testing::run_program;
using tagloom::testing::scratch_directory;
using tagloom::testing::write_file;

// The names depend on what exists on disk, so the files and directories come first. "report"
// exists and stays the input, while "missing" does not and becomes "missing.htm". Only a
// lower-case ".htm" is replaced by ".tex": "page.html" gives "page.html.tex" and "REPORT.HTM"
// gives "REPORT.HTM.tex". The dot in "old.dir/readme" belongs to the directory and is no ending.
TEST(FormNames, EndingsAndTheProbe) {
  scratch_directory dir;
  write_file(dir.path / "report", "x");
  write_file(dir.path / "page.html", "x");
  std::filesystem::create_directory(dir.path / "old.dir");
  std::filesystem::create_directory(dir.path / "folder");
  const std::string base = dir.path.string() + "/";
  const struct {
    std::string operand;
    std::string input;
    std::string output;
  } rows[] = {
      {"report.htm", "report.htm", "report.tex"},
      {"report", "report", "report.tex"},
      {"missing", "missing.htm", "missing.tex"},
      {"page.html", "page.html", "page.html.tex"},
      {"other.html", "other.html.htm", "other.html.tex"},
      {"REPORT.HTM", "REPORT.HTM.htm", "REPORT.HTM.tex"},
      {"old.dir/readme", "old.dir/readme.htm", "old.dir/readme.tex"},
      {"folder", "folder.htm", "folder.tex"},  // a directory cannot be opened for reading
  };
  // The prefix points the probe at the scratch directory; a bare operand would be looked up in the
  // working directory of the test process.
  for (const auto& row : rows) {
    const operand_names names = form_names(base + row.operand);
    EXPECT_EQ(names.input, base + row.input) << row.operand;
    EXPECT_EQ(names.output, base + row.output) << row.operand;
  }
}

// The probe only looks at the operand: opening a FIFO and closing it again would lose what its
// writer sent. inotify reports every open of the watched files.
TEST(FormNames, TheProbeOpensNothing) {
  scratch_directory dir;
  write_file(dir.path / "report", "x");
  ASSERT_EQ(mkfifo((dir.path / "feed").c_str(), 0600), 0);
  // Held open for reading and writing, so that an open of the FIFO would not wait for a writer.
  const int fifo = open((dir.path / "feed").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  // Non-blocking, because the expected outcome is an empty event queue, on which a blocking read
  // would hang.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watches start after the test's own opens of both files, which would otherwise be reported
  // as the probe's.
  for (const char* name : {"report", "feed"}) {
    ASSERT_GE(inotify_add_watch(watch, (dir.path / name).c_str(), IN_OPEN), 0);
  }
  for (const char* name : {"report", "feed"}) {
    const operand_names names = form_names((dir.path / name).string());
    EXPECT_EQ(names.input, (dir.path / name).string());
  }
  // The kernel fills the buffer with inotify_event records, hence the alignment.
  alignas(inotify_event) char events[4096];
  EXPECT_EQ(read(watch, events, sizeof events), -1) << "the probe opened an operand";
  // EAGAIN tells an empty queue from a read that failed for another reason; it is checked before
  // the close calls, which may change errno.
  EXPECT_EQ(errno, EAGAIN);
  close(watch);
  close(fifo);
}

// GoogleTest builds a new fixture object for each test, so no test sees files left by another.
class CommandLine : public ::testing::Test {
 protected:
  scratch_directory dir;
  // The child works in the scratch directory, so operands and the file names in its messages are
  // relative to it, while the callers pass redirected streams as full paths.
  program_result run(const std::vector<std::string>& args, const std::string& stdin_path = "",
                     const std::string& stdout_path = "") {
    return run_program(TAGLOOM_BINARY, args, dir.path, stdin_path, stdout_path);
  }
  // Default settings match runs without options and runs with -s, which changes where a document
  // goes but not its text. A test of an option that alters the document needs other settings.
  std::string expected_for(std::string_view html) {
    return tagloom::convert(html, tagloom::settings{}).latex;
  }
};

TEST_F(CommandLine, AStreamInManyBlocksConvertsAsAWhole) {
  // Longer than the blocks the run reads and the window the scan keeps, with runs of line ends,
  // marks and references cut at every place a block can end.
  std::string html;
  // One round adds 53 bytes plus the digits of i, 54 to 58 in all, which comes to about 2.3 MB.
  // The changing length shifts where block ends fall within a round.
  for (int i = 0; i < 40'000; ++i) {
    html += "<p>line " + std::to_string(i) + " &amp; <b>bold</b>\r\n\r\n<listing>x\n</listing>\n\n";
  }
  write_file(dir.path / "big.htm", html);
  const program_result r = run({"-"}, (dir.path / "big.htm").string());
  EXPECT_EQ(r.status, 0);
  // A plain truth check, since EXPECT_EQ would print both multi-megabyte strings on failure.
  EXPECT_TRUE(r.out == expected_for(html));
  EXPECT_TRUE(r.out.ends_with("\\end{document}\n\n"));
}

TEST_F(CommandLine, WritesOneFilePerOperand) {
  write_file(dir.path / "a.htm", "<b>a</b>");
  write_file(dir.path / "b", "<i>b</i>");
  const program_result r = run({"a.htm", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.path / "a.tex"), expected_for("<b>a</b>"));
  EXPECT_EQ(read_file(dir.path / "b.tex"), expected_for("<i>b</i>"));
}

TEST_F(CommandLine, ToStandardOutputOneAfterTheOther) {
  write_file(dir.path / "a.htm", "a");
  write_file(dir.path / "b.htm", "b");
  const program_result r = run({"-s", "a.htm", "b.htm"});
  EXPECT_EQ(r.status, 0);
  // Two whole documents follow each other, each with its own preamble and trailer; they are not
  // merged into one.
  EXPECT_EQ(r.out, expected_for("a") + expected_for("b"));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "a.tex"));
}

TEST_F(CommandLine, StandardInputToStandardOutput) {
  write_file(dir.path / "in", "x\n\n\ny");
  const program_result r = run({"-"}, (dir.path / "in").string());
  EXPECT_EQ(r.status, 0);
  // The three line ends fold into one, so the result equals that of "x\ny".
  EXPECT_EQ(r.out, expected_for("x\ny"));
  // Without a file for standard input the program reads an empty document, which still gets its
  // preamble and trailer.
  const program_result empty = run({"-"});
  EXPECT_EQ(empty.out, expected_for(""));
}

TEST_F(CommandLine, AFailedOperandDoesNotStopTheOthers) {
  write_file(dir.path / "ok.htm", "fine");
  // The failing operand comes first, so ok.tex shows that the run went on, and status 4 shows that
  // a later success does not clear the failure.
  const program_result r = run({"missing.htm", "ok.htm"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "can't open file missing.htm for reading.\n");
  EXPECT_EQ(read_file(dir.path / "ok.tex"), expected_for("fine"));
}

// On Linux a directory can be opened read-only and fails at the first read. The message about
// opening therefore shows that a named operand is refused before reading, unlike a directory given
// as standard input.
TEST_F(CommandLine, ADirectoryIsNotAnInput) {
  std::filesystem::create_directory(dir.path / "d.htm");
  const program_result r = run({"d.htm"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "can't open file d.htm for reading.\n");
}

TEST_F(CommandLine, AnOutputThatCannotBeOpened) {
  write_file(dir.path / "a.htm", "a");
  std::filesystem::create_directory(dir.path / "a.tex");
  const program_result r = run({"a.htm"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "can't open file a.tex for writing.\n");
}

TEST_F(CommandLine, AWriteErrorIsReported) {
  write_file(dir.path / "a.htm", "a");
  // Writes to /dev/full fail with ENOSPC. Naming the operand twice shows that the error is
  // reported per document and that the second is still attempted.
  const program_result r = run({"-s", "a.htm", "a.htm"}, "", "/dev/full");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "can't write file standard output.\ncan't write file standard output.\n");
}

TEST_F(CommandLine, AnInputThatFailsWhileReadIsReported) {
  // Reading a directory's descriptor fails with EISDIR: standard input opened on one.
  const program_result r = run({"-"}, dir.path.string());
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "can't read file standard input.\n");
  // Not even the preamble comes out when the first read fails.
  EXPECT_EQ(r.out, "");
}

// A child process that runs `body` and ends.
template <typename body_type>
pid_t start_child(body_type body) {
  // The child must leave through _exit: returning would let it carry on with the remaining tests
  // and destroy the scratch directory that the parent still uses. A failed expectation in the
  // child would not reach the parent, so `body` signals failure with _exit(1).
  const pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  return child;
}

// Waits up to `seconds` for `child` to end, then kills it; true when it ended by itself with
// status 0.
bool finish_child(pid_t child, int seconds) {
  int status = 0;
  // Polls every 10 ms, a hundred times a second: 5 seconds make 500 tries. WNOHANG makes waitpid
  // return 0 while the child still runs.
  for (int tries = 0; tries < seconds * 100; ++tries) {
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) && !WEXITSTATUS(status);
    usleep(10'000);
  }
  // A child stuck on a FIFO would outlive the test; the blocking waitpid then reaps it, so no
  // zombie stays.
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return false;
}

TEST_F(CommandLine, AFifoOperandWithoutHtmConverts) {
  const std::string html = "<h1>fed</h1><p>through a FIFO";
  ASSERT_EQ(mkfifo((dir.path / "feed").c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs a process of
  // its own. A probe that opened and closed the FIFO would use up this single writer.
  const pid_t writer = start_child([&] {
    const int fd = open((dir.path / "feed").c_str(), O_WRONLY);
    if (fd < 0 || write(fd, html.data(), html.size()) != static_cast<ssize_t>(html.size())) {
      _exit(1);
    }
    close(fd);
  });
  tagloom::testing::child_setup setup;
  setup.time_limit = std::chrono::seconds(20);
  const program_result r = run_program(TAGLOOM_BINARY, {"feed"}, dir.path, setup);
  EXPECT_TRUE(finish_child(writer, 5)) << "the writer did not get its document out";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.path / "feed.tex"), expected_for(html));
}

// The names in `directory` and below it, relative to it, symbolic links not followed.
std::set<std::string> names_in(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    names.insert(entry.path().lexically_relative(directory).string());
  }
  return names;
}

// Follows symbolic links, so a link would yield the bits of its target.
std::filesystem::perms permissions(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions();
}

// An output is replaced by a new file: other hard links to the old one keep the old bytes, a
// symbolic link keeps pointing where it did (its target is replaced), a replaced file keeps its
// permission bits, and a new one gets 0666 less the umask.
TEST_F(CommandLine, AReplacedOutputKeepsItsLinksAndModes) {
  namespace fs = std::filesystem;
  using fs::perms;
  for (const int umask_bits : {027, 0, 077}) {
    SCOPED_TRACE("umask " + std::to_string(umask_bits));
    // Removes the scratch directory itself too; creating "store" brings both back.
    fs::remove_all(dir.path);
    fs::create_directories(dir.path / "store");
    for (const char* name : {"kept", "linked", "dangling", "new"}) {
      write_file(dir.path / (std::string(name) + ".htm"), std::string("<h1>") + name + "</h1>");
    }
    write_file(dir.path / "kept.tex", "old kept\n");
    // Mode 0404 denies the owner writing, so an ordinary user could not overwrite the file in
    // place, but replacing it needs write permission on the directory alone. None of the three
    // umasks yields 0404 for a new file, so finding it afterwards proves that the bits were
    // carried over.
    fs::permissions(dir.path / "kept.tex", perms::owner_read | perms::others_read);
    fs::create_hard_link(dir.path / "kept.tex", dir.path / "backup.tex");
    write_file(dir.path / "store/final.tex", "old final\n");
    fs::permissions(dir.path / "store/final.tex",
                    perms::owner_read | perms::owner_write | perms::group_read);
    fs::create_symlink("store/final.tex", dir.path / "linked.tex");
    fs::create_symlink("store/new.tex", dir.path / "dangling.tex");
    // Taken once the inputs, old outputs and links are all in place, so that a later difference
    // comes from the run.
    const std::set<std::string> before = names_in(dir.path);

    tagloom::testing::child_setup setup;
    setup.umask = umask_bits;
    const program_result r = run_program(
        TAGLOOM_BINARY, {"kept.htm", "linked.htm", "dangling.htm", "new.htm"}, dir.path, setup);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    EXPECT_EQ(read_file(dir.path / "kept.tex"), expected_for("<h1>kept</h1>"));
    EXPECT_EQ(read_file(dir.path / "backup.tex"), "old kept\n");
    EXPECT_EQ(permissions(dir.path / "kept.tex"), perms::owner_read | perms::others_read);

    // ASSERT, because read_symlink throws on a path that is not a link.
    ASSERT_TRUE(fs::is_symlink(dir.path / "linked.tex"));
    EXPECT_EQ(fs::read_symlink(dir.path / "linked.tex"), "store/final.tex");
    EXPECT_EQ(read_file(dir.path / "store/final.tex"), expected_for("<h1>linked</h1>"));
    EXPECT_EQ(permissions(dir.path / "store/final.tex"),
              perms::owner_read | perms::owner_write | perms::group_read);

    // 0666 less 027 is 0640, less 0 is 0666, and less 077 is 0600.
    const perms new_file = static_cast<perms>(0666 & ~umask_bits);
    ASSERT_TRUE(fs::is_symlink(dir.path / "dangling.tex"));
    EXPECT_EQ(fs::read_symlink(dir.path / "dangling.tex"), "store/new.tex");
    EXPECT_EQ(read_file(dir.path / "store/new.tex"), expected_for("<h1>dangling</h1>"));
    EXPECT_EQ(permissions(dir.path / "store/new.tex"), new_file);

    EXPECT_EQ(read_file(dir.path / "new.tex"), expected_for("<h1>new</h1>"));
    EXPECT_EQ(permissions(dir.path / "new.tex"), new_file);

    std::set<std::string> expected = before;
    expected.insert({"store/new.tex", "new.tex"});
    EXPECT_EQ(names_in(dir.path), expected);  // and no temporary file anywhere
  }
}

TEST_F(CommandLine, AnOutputThatIsAFifoIsWrittenDirectly) {
  write_file(dir.path / "out.htm", "<b>piped</b>");
  ASSERT_EQ(mkfifo((dir.path / "out.tex").c_str(), 0600), 0);
  // The reader collects the document until read returns 0, which happens once the program closes
  // its end. Replacing out.tex by a new file would leave the reader waiting in open.
  const pid_t reader = start_child([&] {
    const int fd = open((dir.path / "out.tex").c_str(), O_RDONLY);
    if (fd < 0) _exit(1);
    std::string received;
    char block[4096];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0) received.append(block, got);
    write_file(dir.path / "received", received);
  });
  tagloom::testing::child_setup setup;
  setup.time_limit = std::chrono::seconds(20);
  const program_result r = run_program(TAGLOOM_BINARY, {"out.htm"}, dir.path, setup);
  // Must come before "received" is read, since the reader writes that file just before it ends.
  EXPECT_TRUE(finish_child(reader, 5)) << "the reader got no end of file";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::is_fifo(dir.path / "out.tex"));
  EXPECT_EQ(read_file(dir.path / "received"), expected_for("<b>piped</b>"));
}

TEST_F(CommandLine, BadOptionsEndWithStatusOneBeforeAnyDocument) {
  write_file(dir.path / "a.htm", "a");
  const program_result r = run({"-x", "a.htm"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "a.tex"));
  // The error starts with the bare file name of the program, the usage line with its full path as
  // invoked. Just the beginning is compared, so the option list may change freely.
  EXPECT_TRUE(r.err.starts_with(std::string(std::filesystem::path(TAGLOOM_BINARY).filename()) +
                                ": illegal option -- x\nusage:\n\t" TAGLOOM_BINARY " [opt"));
}

}  // namespace
}  // namespace tagloom::driver

namespace tagloom::driver {
namespace {

// The expected text is a stored file and not the library's answer, so a change in the conversion
// itself shows up here, and tour.tex has to be updated along with an intended one.
TEST_F(CommandLine, TheBundledExampleConvertsToItsCheckedInOutput) {
  const std::filesystem::path examples =
      std::filesystem::path(TAGLOOM_CASES_DIR) / "../../examples";
  // The program writes its output next to the input, so converting a copy leaves the stored
  // tour.tex untouched.
  std::filesystem::copy_file(examples / "tour.htm", dir.path / "tour.htm");
  const program_result r = run({"tour.htm"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.path / "tour.tex"), read_file(examples / "tour.tex"));
}

}  // namespace
}  // namespace tagloom::driver
