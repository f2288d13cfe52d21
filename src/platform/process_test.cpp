// What the process services promise on every system; what only Windows does
// (environment names in any case, 32-bit exit codes, quoted PATH entries,
// cmd.exe) is in process_win32_test.cpp. The child is tests/doubles/child.cpp.
#include "platform/process.h"
#include "platform/delayed_removal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "platform/files.h"
#include "platform/path_text.h"
#include "test_support/file_text.h"
#include "test_support/os_codes.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"
#include "test_support/test_child.h"

namespace vesko::platform {
namespace {

using test_support::expect_os_error;
using test_support::NativeValue;
using test_support::os_codes;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::test_child;
using test_support::write_text;

std::string text_of(const std::vector<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each case writes its input to the child, closes it, reads both outputs to
// their ends and waits.
TEST(StartChild, PipesCarryWhatTheChildIsGivenAndGives) {
  ScopedEnv inherited("VESKO_TEST_VAR", "inherited");
  const std::string binary("line one\r\nline two\n\0\xFF\xC3\xA4 end", 27);
  const std::vector<std::string> args = {"plain",         "",
                                         "two words",     "tab\there",
                                         "quote\"inside", "C:\\dir with blank\\",
                                         "back\\\\slash", "n\xC3\xA4me \xE6\x96\x87",
                                         "50% & <x> | ^"};
  std::string args_out;
  for (const auto& a : args) args_out += a + "\n";
  std::vector<std::string> args_job{"args"};
  args_job.insert(args_job.end(), args.begin(), args.end());

  const struct {
    const char* what;
    std::vector<std::string> args;
    EnvironmentList env;
    std::string input, out, err;
    int code;
  } cases[] = {
      {"bytes go both ways unchanged", {"echo"}, {}, binary, binary, "read 27", 7},
      {"arguments arrive as given", args_job, {}, "", args_out, "", 0},
      {"variables are set on top of ours, the last one wins",
       {"env"},
       {{"VESKO_TEST_VAR", "first"}, {"VESKO_TEST_VAR", "set \"on\" top \xC3\xA4"}},
       "",
       "VESKO_TEST_VAR=set \"on\" top \xC3\xA4\n",
       "",
       0},
      {"without a list the child gets our environment as it is", {"env"}, {}, "", "VESKO_TEST_VAR=inherited\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildSpec spec = test_child(c.args);
    spec.env = c.env;
    spec.in = spec.out = spec.err = Stream::Pipe;
    auto started = start_child(spec);
    ASSERT_TRUE(started.has_value()) << started.error().render();
    const Status written = started->write_input(std::span<const char>(c.input.data(), c.input.size()));
    ASSERT_TRUE(written.has_value()) << written.error().render();
    started->close_input();
    auto captured = started->read_outputs();
    ASSERT_TRUE(captured.has_value()) << captured.error().render();
    EXPECT_EQ(text_of(captured->out), c.out);
    EXPECT_EQ(text_of(captured->err), c.err);
    EXPECT_EQ(started->wait(), c.code);
  }
}

TEST(StartChild, BothOutputsAreReadTogetherOrDiscarded) {
  ChildSpec spec = test_child({"flood"});
  spec.in = Stream::Null;
  spec.out = spec.err = Stream::Pipe;
  auto started = start_child(spec);
  ASSERT_TRUE(started.has_value()) << started.error().render();
  auto captured = started->read_outputs();
  ASSERT_TRUE(captured.has_value()) << captured.error().render();
  EXPECT_EQ(text_of(captured->out), std::string(1 << 20, 'o') + "end");
  EXPECT_EQ(captured->err.size(), 1u << 20);
  EXPECT_EQ(started->wait(), 0);

  spec.out = spec.err = Stream::Null;
  EXPECT_EQ(run_child(spec), 0);
}

TEST(StartChild, WaitsWithAndWithoutALimit) {
  ChildSpec spec = test_child({"wait"});
  spec.in = Stream::Pipe;
  auto started = start_child(spec);
  ASSERT_TRUE(started.has_value()) << started.error().render();
  auto running = started->wait_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(*running, std::nullopt);
  started->close_input();
  auto ended = started->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, 3);
  for (const int code : {0, 1, 42, 255}) EXPECT_EQ(run_child(test_child({"exit", std::to_string(code)})), code);
}

TEST(StartChild, WritingToAChildThatEndedFails) {
  ChildSpec spec = test_child({"exit", "0"});
  spec.in = Stream::Pipe;
  auto started = start_child(spec);
  ASSERT_TRUE(started.has_value()) << started.error().render();
  ASSERT_TRUE(started->wait().has_value());
  const std::string big(1 << 20, 'x');
  const Status written = started->write_input(std::span<const char>(big.data(), big.size()));
  ASSERT_FALSE(written);
  expect_os_error(written.error(), os_codes().reader_gone);
}

TEST(StartChild, AMissingProgramIsTheSystemsError) {
  TempDir dir;
  const struct {
    const char* what;
    std::filesystem::path program;
    int code;
  } cases[] = {
      {"a missing program", dir / "uv.exe", os_codes().file_not_found},
      {"a program in a missing folder", dir / "missing" / "uv.exe", os_codes().path_not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildSpec spec;
    spec.program = c.program;
    auto started = start_child(spec);
    ASSERT_FALSE(started);
    expect_os_error(started.error(), c.code);
  }
}

constexpr std::filesystem::path::value_type PATH_LIST_SEPARATOR = std::filesystem::path::preferred_separator == '\\'
                                                                      ? ';'
                                                                      : ':';

// Puts the current folder back when the scope ends.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  CurrentFolder(const CurrentFolder&) = delete;
  ~CurrentFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(FindProgramOnPath, OnlyAbsoluteEntriesAndOnlyFiles) {
  TempDir dir;
  // The program in the current folder and in a folder reached by a relative
  // entry, and a folder of the program's name in an absolute entry: none of
  // them counts.
  write_text(dir / "tool.exe", "x");
  ASSERT_TRUE(platform::create_directories(dir / "rel").has_value());
  write_text(dir / "rel" / "tool.exe", "x");
  ASSERT_TRUE(platform::create_directories(dir / "abs" / "tool.exe").has_value());
  for (const char* folder : {"real", "later"}) {
    ASSERT_TRUE(platform::create_directories(dir / folder).has_value());
    write_text(dir / folder / "tool.exe", "x");
  }
  const CurrentFolder current(dir.path());
  const std::filesystem::path abs = dir / "abs", real = dir / "real", later = dir / "later", nowhere = dir / "nowhere";

  const struct {
    const char* what;
    std::vector<std::filesystem::path> entries;
    const char* found_in;  // the folder's name; nothing for "program not found"
  } cases[] = {
      {"relative and empty entries, a folder of the name, a missing folder", {{}, "rel", ".", abs, nowhere}, nullptr},
      {"no entries at all", {}, nullptr},
      {"the first absolute folder that holds the file", {"rel", abs, real, later}, "real"},
      {"in the order given", {later, real}, "later"},
      {"a folder written with a separator at its end",
       {std::filesystem::path(real.native() + std::filesystem::path::preferred_separator)},
       "real"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::path::string_type list;
    for (const auto& entry : c.entries) {
      if (&entry != &c.entries.front()) list += PATH_LIST_SEPARATOR;
      list += entry.native();
    }
    const ScopedEnv path("PATH", NativeValue{list});
    auto found = find_program_on_path("tool.exe");
    if (c.found_in == nullptr) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().render(), "program not found");
      EXPECT_FALSE(found.error().os_code());
      continue;
    }
    ASSERT_TRUE(found.has_value()) << found.error().render();
    EXPECT_TRUE(found->is_absolute()) << path_text(*found);
    EXPECT_EQ(file_kind(*found), FileKind::File);
    EXPECT_EQ(found->filename(), "tool.exe");
    EXPECT_EQ(found->parent_path().filename(), c.found_in) << path_text(*found);
  }
}

// After its pause the shell deletes the pending folder with everything in it,
// then the folder itself only where nothing else is left in it.
TEST(DelayedFolderRemoval, RemovesThePendingFolderThenTheFolderOnlyIfEmpty) {
  for (const bool other_file : {false, true}) {
    SCOPED_TRACE(other_file);
    TempDir dir;
    ASSERT_TRUE(platform::create_directories(dir / "vesko" / "pending" / "bin").has_value());
    write_text(dir / "vesko" / "pending" / "bin" / "file.txt", "x");
    write_text(dir / "keep.txt", "stays");
    if (other_file) write_text(dir / "vesko" / "notes.txt", "mine");
    ASSERT_TRUE(start_delayed_folder_removal(dir.path(), "vesko", "pending").has_value());
    EXPECT_EQ(file_kind(dir / "vesko" / "pending"), FileKind::Directory);  // not yet
    // Waits for the end state, however busy the machine: the pending folder
    // gone and, with nothing else in it, the folder too (a minute at most).
    const auto finished = [&] {
      return file_kind(dir / "vesko" / "pending") == FileKind::Missing &&
             (other_file || file_kind(dir / "vesko") == FileKind::Missing);
    };
    for (int i = 0; i < 600 && !finished(); ++i) sleep_for(std::chrono::milliseconds(100));
    // A folder that stays would show here only if the removal took it late.
    if (other_file) sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(file_kind(dir / "vesko"), other_file ? FileKind::Directory : FileKind::Missing);
    if (other_file) {
      EXPECT_EQ(read_text(dir / "vesko" / "notes.txt"), "mine");
    }
    EXPECT_EQ(file_kind(dir / "vesko" / "pending"), FileKind::Missing);
    EXPECT_EQ(read_text(dir / "keep.txt"), "stays");
  }
}

// A file of the pending folder that a program still holds (an update's old
// copy, running until it has ended) keeps the folder only until it is let go.
TEST(DelayedFolderRemoval, TriesThePendingFolderAgainUntilWhatHoldsItEnds) {
  TempDir dir;
  ASSERT_TRUE(platform::create_directories(dir / "vesko" / "pending").has_value());
  write_text(dir / "vesko" / "notes.txt", "mine");
  auto held = std::make_unique<std::ofstream>(dir / "vesko" / "pending" / "running.exe", std::ios::binary);
  ASSERT_TRUE(held->is_open());
  ASSERT_TRUE(start_delayed_folder_removal(dir.path(), "vesko", "pending").has_value());
  // Past the first attempt; on Windows a file open without delete sharing
  // cannot go (elsewhere it can, and the folder may be gone already).
  sleep_for(std::chrono::seconds(4));
#ifdef _WIN32
  EXPECT_EQ(file_kind(dir / "vesko" / "pending" / "running.exe"), FileKind::File);
#endif
  held.reset();
  for (int i = 0; i < 600 && file_kind(dir / "vesko" / "pending") != FileKind::Missing; ++i)
    sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(file_kind(dir / "vesko" / "pending"), FileKind::Missing);
  EXPECT_EQ(read_text(dir / "vesko" / "notes.txt"), "mine");
}

}  // namespace
}  // namespace vesko::platform
