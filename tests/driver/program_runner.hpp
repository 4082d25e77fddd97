// Runs the tagloom program as a child process, for tests of the whole command line.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tagloom::testing {

struct program_result {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A fresh directory under the system's temporary directory, removed again at the end of scope.
struct scratch_directory {
  std::filesystem::path path;
  scratch_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tagloom-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~scratch_directory() { std::filesystem::remove_all(path); }
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;
};

// How the child process starts.
struct child_setup {
  std::string stdin_path;                  // empty: the null device
  std::string stdout_path;                 // empty: a file that is read back
  bool closed[3] = {false, false, false};  // standard descriptors left closed
  // A write beyond this many bytes of a file fails with EFBIG (SIGXFSZ is ignored).
  rlim_t file_size_limit = RLIM_INFINITY;
  int umask = -1;  // -1: the test's own
  // Longer than this and the child is killed: a program that hangs fails its test.
  std::chrono::seconds time_limit{300};
};

// Runs `program` with `args` in `directory`, started as `setup` says.
inline program_result run_program(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& directory,
                                  const child_setup& setup) {
  const std::filesystem::path out_file = directory / ".stdout";
  const std::filesystem::path err_file = directory / ".stderr";
  const std::string paths[3] = {setup.stdin_path.empty() ? "/dev/null" : setup.stdin_path,
                                setup.stdout_path.empty() ? out_file.string() : setup.stdout_path,
                                err_file.string()};
  std::vector<std::string> copies = args;
  copies.insert(copies.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    for (int fd = 0; fd < 3; ++fd) {
      if (setup.closed[fd]) continue;
      const int opened = fd == 0 ? ::open(paths[0].c_str(), O_RDONLY)
                                 : ::open(paths[fd].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (opened < 0 || ::dup2(opened, fd) < 0) ::_exit(126);
      if (opened != fd) ::close(opened);
    }
    for (int fd = 0; fd < 3; ++fd) {
      if (setup.closed[fd]) ::close(fd);
    }
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    if (setup.umask >= 0) ::umask(static_cast<mode_t>(setup.umask));
    if (setup.file_size_limit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{setup.file_size_limit, setup.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  program_result result;
  if (child > 0) {
    const auto deadline = std::chrono::steady_clock::now() + setup.time_limit;
    int wait_status = 0;
    pid_t waited;
    while ((waited = ::waitpid(child, &wait_status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (waited == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &wait_status, 0);
    } else if (waited == child && WIFEXITED(wait_status)) {
      result.status = WEXITSTATUS(wait_status);
    }
  }
  if (setup.stdout_path.empty()) result.out = read_file(out_file);
  result.err = read_file(err_file);
  std::filesystem::remove(out_file);
  std::filesystem::remove(err_file);
  return result;
}

// Standard input comes from `stdin_path` (empty: the null device) and standard output goes to
// `stdout_path` (empty: a file that is read back).
inline program_result run_program(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& directory,
                                  const std::string& stdin_path = "",
                                  const std::string& stdout_path = "") {
  child_setup setup;
  setup.stdin_path = stdin_path;
  setup.stdout_path = stdout_path;
  return run_program(program, args, directory, setup);
}

}  // namespace tagloom::testing
