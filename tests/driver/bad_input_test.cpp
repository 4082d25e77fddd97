// Bad input through the whole command line, one row per kind: the program runs as a child
// process in a fresh directory, and each row states the exit status, the exact messages on
// standard error, and that every good operand was still converted completely: its .tex ends with
// the trailer and equals what the library gives for the same document. Whatever fails, the files
// a row names as unchanged keep their bytes, and nothing is left in the directory but the
// outputs of the good operands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "conversion_support.hpp"
#include "driver/program_runner.hpp"
#include "tagloom/tagloom.hpp"

namespace {

namespace fs = std::filesystem;
using tagloom::testing::read_file;
using tagloom::testing::write_file;

// The frame of a document converted without options.
const std::string preamble = tagloom::testing::expected_preamble({});
const std::string trailer = tagloom::testing::expected_trailer({});

// What a row sets up in its directory and what it expects of the run.
struct plan {
  std::vector<std::string> args;
  std::string stdin_file;       // in the row's directory; empty: the null device
  bool stdout_to_full = false;  // standard output on /dev/full
  int status = 0;
  std::string messages;  // standard error, exactly
  // Input files that must come out complete, each with the output file it must land in.
  std::vector<std::pair<std::string, std::string>> good;
  // Output files whose body (between preamble and trailer) is known exactly.
  std::vector<std::pair<std::string, std::string>> bodies;
  std::vector<std::string> absent;         // files the run must not create
  std::vector<std::string> unchanged;      // files whose bytes the run must not change
  std::string expect_stdout;               // standard output, exactly
  bool closed[3] = {false, false, false};  // standard descriptors closed at the start
  rlim_t file_size_limit = RLIM_INFINITY;  // the largest file the program may write
};

struct row {
  const char* name;
  std::function<plan(const fs::path& dir)> prepare;
};

// A row is printed by its name in GoogleTest's reports.
void PrintTo(const row& r, std::ostream* out) {
  *out << r.name;
}

std::string pseudo_random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// A document whose messages depend on its bytes: the expected messages are the library's.
plan one_document(const fs::path& dir, const std::string& name, const std::string& html) {
  write_file(dir / name, html);
  const std::string tex = name.substr(0, name.size() - 4) + ".tex";
  plan p;
  p.args = {name};
  p.messages = tagloom::testing::joined_warnings(tagloom::convert(html, {}));
  p.good = {{name, tex}};
  return p;
}

plan known_body(const fs::path& dir, const std::string& html, std::string messages,
                std::string body) {
  plan p = one_document(dir, "doc.htm", html);
  EXPECT_EQ(p.messages, messages) << "the library itself disagrees with the row";
  p.messages = std::move(messages);
  p.bodies = {{"doc.tex", std::move(body)}};
  return p;
}

const row rows[] = {
    {"random_binary_bytes",
     [](const fs::path& dir) {
       return one_document(dir, "random.htm", pseudo_random_bytes(1 << 20, 7));
     }},
    {"invalid_utf8",
     [](const fs::path& dir) {
       // Overlong, truncated, surrogate and stray bytes all pass through unchanged.
       return known_body(dir, "caf\xe9 \xc3\x28 \xf0\x28\x8c\xbc \xff\xfe \xed\xa0\x80 \xc0\xaf",
                         "", "caf\xe9 \xc3\x28 \xf0\x28\x8c\xbc \xff\xfe \xed\xa0\x80 \xc0\xaf");
     }},
    {"zero_bytes",
     [](const fs::path& dir) {
       using namespace std::string_literals;
       return known_body(dir, "a\0b<b>c\0d</b>\0<h1>\0</h1>e\0"s, "",
                         "a\0b{\\bf c\0d}\0\\section*{\0}e\0"s);
     }},
    {"a_million_nested_lists",
     [](const fs::path& dir) {
       std::string html;
       for (int i = 0; i < 1'000'000; ++i) html += "<ul><li>x";
       return one_document(dir, "doc.htm", html);
     }},
    {"mark_without_its_end_at_the_end",
     [](const fs::path& dir) {
       return known_body(dir, "text <b>bold</b> <b", "error parsing mark, bailing out\n",
                         "text {\\bf bold} ");
     }},
    {"xmp_region_without_its_end",
     [](const fs::path& dir) {
       return known_body(dir, "<xmp>\na<b>c &lt; d</xmp", "",
                         "\\begin{verbatim}a<b>c < d</xmp\\end{verbatim}");
     }},
    {"ten_megabyte_attribute",
     [](const fs::path& dir) {
       return known_body(dir, "<img alt=\"" + std::string(10 << 20, 'x') + "\">after", "", "after");
     }},
    {"carriage_returns_only",
     [](const fs::path& dir) {
       // A run of carriage returns folds to one line end, on a line with nothing yet: "%" keeps
       // it from reading as a paragraph break.
       return known_body(dir, std::string(1000, '\r'), "", "%\r");
     }},
    {"empty_file", [](const fs::path& dir) { return known_body(dir, "", "", ""); }},
    {"list_end_marks_that_close_nothing_name_their_document",
     [](const fs::path& dir) {
       write_file(dir / "a.htm", "x</ul>y");
       write_file(dir / "stdin.htm", "</ol>z");
       plan p;
       p.args = {"a.htm", "-"};
       p.stdin_file = "stdin.htm";
       p.messages =
           "a.htm: end mark of ul closes no list; ignored\n"
           "standard input: end mark of ol closes no list; ignored\n";
       p.bodies = {{"a.tex", "xy"}};
       p.expect_stdout = preamble + "z" + trailer;
       return p;
     }},
    {"directory_as_operand",
     [](const fs::path& dir) {
       fs::create_directory(dir / "chapter.htm");
       fs::create_directory(dir / "folder");
       write_file(dir / "ok.htm", "<p>fine");
       plan p;
       p.args = {"chapter.htm", "folder", "ok.htm"};
       p.status = 4;
       // The probe does not take the directory "folder" for its input either.
       p.messages =
           "can't open file chapter.htm for reading.\ncan't open file folder.htm for reading.\n";
       p.good = {{"ok.htm", "ok.tex"}};
       p.absent = {"chapter.tex", "folder.tex"};
       return p;
     }},
    {"output_in_a_directory_that_does_not_exist",
     [](const fs::path& dir) {
       write_file(dir / "doc.htm", "<p>lost");
       fs::create_symlink("missing/doc.tex", dir / "doc.tex");
       write_file(dir / "ok.htm", "<p>fine");
       plan p;
       p.args = {"doc.htm", "ok.htm"};
       p.status = 4;
       p.messages = "can't open file doc.tex for writing.\n";
       p.good = {{"ok.htm", "ok.tex"}};
       p.absent = {"missing"};
       return p;
     }},
    {"standard_output_on_dev_full",
     [](const fs::path& dir) {
       write_file(dir / "a.htm", "<h1>A</h1>");
       write_file(dir / "stdin.htm", "<p>to standard output");
       write_file(dir / "b.htm", "<h2>B</h2>");
       plan p;
       p.args = {"a.htm", "-", "b.htm"};
       p.stdin_file = "stdin.htm";
       p.stdout_to_full = true;
       p.status = 4;
       p.messages = "can't write file standard output.\n";
       p.good = {{"a.htm", "a.tex"}, {"b.htm", "b.tex"}};
       return p;
     }},
    {"output_that_is_the_input_through_a_link",
     [](const fs::path& dir) {
       write_file(dir / "sym.htm", "<h1>symbolic</h1>");
       fs::create_symlink("hop", dir / "sym.tex");
       fs::create_symlink("sym.htm", dir / "hop");
       write_file(dir / "hard.htm", "<h1>hard</h1>");
       fs::create_hard_link(dir / "hard.htm", dir / "hard.tex");
       write_file(dir / "notes", "<p>notes");  // found by the probe, without ".htm"
       fs::create_symlink("../" + dir.filename().string() + "/notes", dir / "notes.tex");
       write_file(dir / "ok.htm", "<p>fine");
       plan p;
       p.args = {"sym.htm", "hard.htm", "notes", "ok.htm"};
       p.status = 4;
       p.messages =
           "can't write file sym.tex: it is the input.\n"
           "can't write file hard.tex: it is the input.\n"
           "can't write file notes.tex: it is the input.\n";
       p.good = {{"ok.htm", "ok.tex"}};
       p.unchanged = {"sym.htm", "hard.htm", "notes"};
       return p;
     }},
    {"input_that_fails_while_read_keeps_the_old_output",
     [](const fs::path& dir) {
       // Reading the process's own memory from address 0 fails with EIO.
       fs::create_symlink("/proc/self/mem", dir / "memory.htm");
       write_file(dir / "memory.tex", "the old output\n");
       fs::create_symlink("/proc/self/mem", dir / "fresh.htm");
       write_file(dir / "ok.htm", "<p>fine");
       plan p;
       p.args = {"memory.htm", "fresh.htm", "ok.htm"};
       p.status = 4;
       p.messages = "can't read file memory.htm.\ncan't read file fresh.htm.\n";
       p.good = {{"ok.htm", "ok.tex"}};
       p.unchanged = {"memory.tex"};
       p.absent = {"fresh.tex"};
       return p;
     }},
    {"output_that_fails_while_written_keeps_the_old_output",
     [](const fs::path& dir) {
       std::string big;
       for (int i = 0; i < 20'000; ++i) big += "<b>word</b> ";
       write_file(dir / "big.htm", big);
       write_file(dir / "big.tex", pseudo_random_bytes(20'000, 3));
       write_file(dir / "new.htm", big);
       write_file(dir / "ok.htm", "<p>fine");
       plan p;
       p.args = {"big.htm", "new.htm", "ok.htm"};
       p.file_size_limit = 16 << 10;  // as on a disk that fills up after 16 KB
       p.status = 4;
       p.messages = "can't write file big.tex.\ncan't write file new.tex.\n";
       p.good = {{"ok.htm", "ok.tex"}};
       p.unchanged = {"big.tex"};
       p.absent = {"new.tex"};
       return p;
     }},
    {"large_output_that_fails_while_written_keeps_the_old_output",
     [](const fs::path& dir) {
       // Large enough that its blocks are written by a thread of their own when the disk fills.
       std::string big;
       for (int i = 0; i < 400'000; ++i) big += "<b>word</b> ";
       write_file(dir / "big.htm", big);
       write_file(dir / "big.tex", pseudo_random_bytes(20'000, 3));
       write_file(dir / "ok.htm", "<p>fine");
       plan p;
       p.args = {"big.htm", "-", "ok.htm"};
       p.stdin_file = "big.htm";
       p.file_size_limit = 1 << 20;
       p.status = 4;
       p.messages = "can't write file big.tex.\ncan't write file standard output.\n";
       p.good = {{"ok.htm", "ok.tex"}};
       p.unchanged = {"big.tex"};
       // Standard output, a file too, holds what fitted before the write failed.
       p.expect_stdout = tagloom::convert(big, {}).latex.substr(0, 1 << 20);
       return p;
     }},
    {"closed_standard_input_and_output_keep_documents_apart",
     [](const fs::path& dir) {
       write_file(dir / "a.htm", "<h1>A</h1>");
       plan p;
       p.args = {"a.htm", "-"};
       p.closed[0] = p.closed[1] = true;
       p.status = 4;
       p.messages = "can't read file standard input.\n";
       p.good = {{"a.htm", "a.tex"}};
       return p;
     }},
    {"closed_standard_input_and_error_keep_messages_out_of_documents",
     [](const fs::path& dir) {
       write_file(dir / "a.htm", "x</ul>y");
       plan p;
       p.args = {"a.htm"};
       p.closed[0] = p.closed[2] = true;
       p.bodies = {{"a.tex", "xy"}};
       return p;
     }},
    {"closed_standard_output_still_fails_to_write",
     [](const fs::path& dir) {
       write_file(dir / "a.htm", "<h1>A</h1>");
       write_file(dir / "stdin.htm", "<p>to standard output");
       write_file(dir / "b.htm", "<h2>B</h2>");
       plan p;
       p.args = {"a.htm", "-", "b.htm"};
       p.stdin_file = "stdin.htm";
       p.closed[1] = true;
       p.status = 4;
       p.messages = "can't write file standard output.\n";
       p.good = {{"a.htm", "a.tex"}, {"b.htm", "b.tex"}};
       return p;
     }},
    {"ten_thousand_operands",
     [](const fs::path& dir) {
       plan p;
       p.status = 4;
       for (int i = 0; i < 10'000; ++i) {
         const std::string stem = std::string("d").append(std::to_string(i));
         p.args.push_back(stem + ".htm");
         // Every thousandth operand is missing; the others are converted all the same.
         if (i % 1000 == 999) {
           p.messages += "can't open file " + stem + ".htm for reading.\n";
           p.absent.push_back(stem + ".tex");
           continue;
         }
         write_file(dir / (stem + ".htm"), "<h1>Part " + std::to_string(i) + "</h1><p>x_" +
                                               std::to_string(i) + " &amp; <b>y</b>\n");
         p.good.push_back({stem + ".htm", stem + ".tex"});
       }
       return p;
     }},
    {"empty_operand",
     [](const fs::path& dir) {
       write_file(dir / "ok.htm", "<p>fine");
       plan p;
       // "" has no ".htm" ending: the output would be ".tex" and the probe makes the input ".htm".
       p.args = {"", "ok.htm"};
       p.status = 4;
       p.messages = "can't open file .htm for reading.\n";
       p.good = {{"ok.htm", "ok.tex"}};
       p.absent = {".tex"};
       return p;
     }},
};

class bad_input : public testing::TestWithParam<row> {};

TEST_P(bad_input, states_status_messages_and_complete_good_operands) {
  tagloom::testing::scratch_directory scratch;
  const fs::path& dir = scratch.path;
  const plan p = GetParam().prepare(dir);
  std::set<std::string> allowed;  // in the directory after the run
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    allowed.insert(entry.path().filename().string());
  }
  for (const auto& [input, output] : p.good) allowed.insert(output);
  for (const auto& [output, body] : p.bodies) allowed.insert(output);
  std::vector<std::string> before;
  for (const std::string& name : p.unchanged) before.push_back(read_file(dir / name));

  tagloom::testing::child_setup setup;
  setup.stdin_path = p.stdin_file.empty() ? "" : (dir / p.stdin_file).string();
  setup.stdout_path = p.stdout_to_full ? "/dev/full" : "";
  std::copy(std::begin(p.closed), std::end(p.closed), setup.closed);
  setup.file_size_limit = p.file_size_limit;
  const tagloom::testing::program_result run =
      tagloom::testing::run_program(TAGLOOM_BINARY, p.args, dir, setup);

  EXPECT_EQ(run.status, p.status);
  EXPECT_EQ(run.err, p.messages);
  if (!p.stdout_to_full) {
    EXPECT_EQ(run.out, p.expect_stdout);
  }
  for (const auto& [input, output] : p.good) {
    const std::string tex = read_file(dir / output);
    EXPECT_TRUE(tex.ends_with(trailer)) << output;
    EXPECT_TRUE(tex == tagloom::convert(read_file(dir / input), {}).latex) << output;
  }
  for (const auto& [output, body] : p.bodies) {
    const std::string tex = read_file(dir / output);
    EXPECT_TRUE(tex == preamble + body + trailer) << output;
  }
  for (const std::string& name : p.absent) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
  }
  for (std::size_t i = 0; i < p.unchanged.size(); ++i) {
    EXPECT_TRUE(read_file(dir / p.unchanged[i]) == before[i]) << p.unchanged[i] << " changed";
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    EXPECT_TRUE(allowed.contains(entry.path().filename().string()))
        << entry.path().filename() << " left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(rows, bad_input, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<row>& info) { return info.param.name; });

}  // namespace
