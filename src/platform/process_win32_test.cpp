#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/windows_support.h"
#include "test_support/file_text.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"

#include <shellapi.h>

namespace vesko::platform {
namespace {

using test_support::NativeValue;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

// The test binary doubles as the child: started with VESKO_TEST_CHILD set, it
// does one small job before GoogleTest runs and exits.
void put(HANDLE handle, std::string_view text) {
  DWORD written = 0;
  ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string drain(HANDLE handle) {
  std::string all;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) all.append(buffer, got);
  return all;
}

[[maybe_unused]] const bool child_ran = [] {
  wchar_t mode[32];
  const DWORD n = ::GetEnvironmentVariableW(L"VESKO_TEST_CHILD", mode, 32);
  if (n == 0 || n >= 32) return false;
  const std::wstring_view job(mode, n);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE), err = ::GetStdHandle(STD_ERROR_HANDLE);
  UINT code = 0;
  if (job == L"echo") {
    // Standard input back on standard output, its length on standard error.
    const std::string input = drain(::GetStdHandle(STD_INPUT_HANDLE));
    put(out, input);
    put(err, "read " + std::to_string(input.size()));
    code = 7;
  } else if (job == L"flood") {
    // More than both pipes hold, on both streams, before reading anything.
    const std::string block(1 << 20, 'o');
    put(out, block);
    put(err, std::string(1 << 20, 'e'));
    put(out, "end");
  } else if (job == L"args") {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    for (int i = 1; i < argc; ++i) put(out, utf16_to_utf8(argv[i]) + "\n");
  } else if (job == L"env") {
    // Every entry whose name reads VESKO_TEST_VAR in any case.
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
      const std::wstring_view entry(p);
      if (entry.size() > 15 && ::CompareStringOrdinal(p, 14, L"VESKO_TEST_VAR", 14, TRUE) == CSTR_EQUAL &&
          entry[14] == L'=')
        put(out, utf16_to_utf8(entry) + "\n");
    }
  } else if (job == L"wait") {
    drain(::GetStdHandle(STD_INPUT_HANDLE));
    code = 3;
  } else if (job == L"exit") {
    code = 0xC0000005u;  // exit codes are 32 bits wide
  }
  ::ExitProcess(code);
}();

ChildSpec child(const char* job) {
  ChildSpec spec;
  spec.program = own_executable().value();
  spec.env = {{"VESKO_TEST_CHILD", job}};
  return spec;
}

std::string text_of(const std::vector<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(StartChild, PipesCarryBytesBothWaysUnchanged) {
  ChildSpec spec = child("echo");
  spec.in = spec.out = spec.err = Stream::Pipe;
  auto started = start_child(spec);
  ASSERT_TRUE(started.has_value()) << started.error().render();
  const std::string input("line one\r\nline two\n\0\xFF\xC3\xA4 end", 27);
  ASSERT_TRUE(started->write_input(std::span<const char>(input.data(), input.size())).has_value());
  started->close_input();
  auto captured = started->read_outputs();
  ASSERT_TRUE(captured.has_value()) << captured.error().render();
  EXPECT_EQ(text_of(captured->out), input);
  EXPECT_EQ(text_of(captured->err), "read 27");
  EXPECT_EQ(started->wait(), 7);
}

TEST(StartChild, BothOutputsAreReadTogether) {
  ChildSpec spec = child("flood");
  spec.in = Stream::Null;
  spec.out = spec.err = Stream::Pipe;
  auto started = start_child(spec);
  ASSERT_TRUE(started.has_value());
  auto captured = started->read_outputs();
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(captured->out.size(), (1u << 20) + 3);
  EXPECT_EQ(captured->err.size(), 1u << 20);
  EXPECT_EQ(started->wait(), 0);
}

TEST(StartChild, ArgumentsArriveAsGiven) {
  ChildSpec spec = child("args");
  spec.args = {"plain",         "",
               "two words",     "tab\there",
               "quote\"inside", "C:\\dir with blank\\",
               "back\\\\slash", "n\xC3\xA4me \xE6\x96\x87",
               "50% & <x> | ^"};
  spec.out = Stream::Pipe;
  auto started = start_child(spec);
  ASSERT_TRUE(started.has_value());
  auto captured = started->read_outputs();
  ASSERT_TRUE(captured.has_value());
  std::string expected;
  for (const auto& a : spec.args) expected += a + "\n";
  EXPECT_EQ(text_of(captured->out), expected);
}

TEST(StartChild, EnvironmentOverridesIgnoreTheCaseOfNames) {
  ScopedEnv inherited("VESKO_TEST_VAR", "inherited");
  ChildSpec spec = child("env");
  spec.env.push_back({"vesko_test_var", "first"});
  spec.env.push_back({"Vesko_Test_Var", "set \"on\" top \xC3\xA4"});
  spec.out = Stream::Pipe;
  auto started = start_child(spec);
  ASSERT_TRUE(started.has_value());
  auto captured = started->read_outputs();
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(text_of(captured->out), "Vesko_Test_Var=set \"on\" top \xC3\xA4\n");

  // Without a list the child gets our environment as it is.
  ChildSpec plain = child("env");
  plain.env.clear();
  plain.out = Stream::Pipe;
  ScopedEnv mode("VESKO_TEST_CHILD", "env");
  auto unchanged = start_child(plain);
  ASSERT_TRUE(unchanged.has_value());
  auto seen = unchanged->read_outputs();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(text_of(seen->out), "VESKO_TEST_VAR=inherited\n");
}

TEST(StartChild, WaitsWithAndWithoutALimit) {
  ChildSpec spec = child("wait");
  spec.in = Stream::Pipe;
  auto started = start_child(spec);
  ASSERT_TRUE(started.has_value());
  auto running = started->wait_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(*running, std::nullopt);
  started->close_input();
  auto ended = started->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, 3);
  EXPECT_EQ(run_child(child("exit")).value(), static_cast<int>(0xC0000005u));
}

TEST(StartChild, WritingToAChildThatEndedFails) {
  ChildSpec spec = child("exit");
  spec.in = Stream::Pipe;
  auto started = start_child(spec);
  ASSERT_TRUE(started.has_value());
  ASSERT_TRUE(started->wait().has_value());
  const std::string big(1 << 20, 'x');
  const Status written = started->write_input(std::span<const char>(big.data(), big.size()));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().os_code().has_value()) << written.error().render();
}

TEST(StartChild, MissingProgramIsTheSystemsError) {
  TempDir dir;
  ChildSpec spec;
  spec.program = dir / L"uv.exe";
  auto started = start_child(spec);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().os_code(), ERROR_FILE_NOT_FOUND) << started.error().render();
}

TEST(FindProgramOnPath, OnlyAbsoluteEntriesAndOnlyFiles) {
  TempDir dir;
  const std::filesystem::path own = own_executable().value();
  // A program in the current folder, in a relative entry, and a folder of the
  // program's name in an absolute entry: none of them counts.
  ASSERT_TRUE(platform::create_directories(dir / L"rel").has_value());
  ASSERT_TRUE(platform::create_directories(dir / L"abs\\tool.exe").has_value());
  ASSERT_TRUE(platform::create_directories(dir / L"real").has_value());
  write_text(dir / L"tool.exe", "x");
  write_text(dir / L"rel\\tool.exe", "x");
  wchar_t old_folder[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, old_folder);
  ASSERT_TRUE(::SetCurrentDirectoryW(dir.path().c_str()));
  {
    ScopedEnv path("PATH", NativeValue{L";rel;.;" + (dir / L"abs").native() + L";C:\\vesko-nowhere"});
    auto found = find_program_on_path("tool.exe");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().render(), "program not found");
    EXPECT_FALSE(found.error().os_code());
  }
  write_text(dir / L"real\\tool.exe", "x");
  {
    ScopedEnv path("PATH",
                   NativeValue{L"rel;\"" + (dir / L"abs").native() + L"\";" + (dir / L"real").native() + L"\\"});
    auto found = find_program_on_path("tool.exe");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(file_kind(*found), FileKind::File);
    EXPECT_EQ(found->parent_path().filename(), L"real");
  }
  ::SetCurrentDirectoryW(old_folder);
  // The system's own command interpreter is found on the usual PATH.
  auto cmd = find_program_on_path("cmd.exe");
  ASSERT_TRUE(cmd.has_value()) << cmd.error().render();
  EXPECT_TRUE(cmd->is_absolute());
}

TEST(DelayedFolderRemoval, RemovesTheFolderAfterAPause) {
  TempDir dir;
  ASSERT_TRUE(platform::create_directories(dir / L"vesko\\bin").has_value());
  write_text(dir / L"vesko\\bin\\file.txt", "x");
  write_text(dir / L"keep.txt", "stays");
  write_text(dir / L"vesko\\pending", "");
  ASSERT_TRUE(start_delayed_folder_removal(dir.path(), "vesko", "pending").has_value());
  EXPECT_EQ(file_kind(dir / L"vesko"), FileKind::Directory);  // not yet
  for (int i = 0; i < 300 && file_kind(dir / L"vesko") != FileKind::Missing; ++i)
    sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(file_kind(dir / L"vesko"), FileKind::Missing);
  EXPECT_EQ(read_text(dir / L"keep.txt"), "stays");
}

}  // namespace
}  // namespace vesko::platform
