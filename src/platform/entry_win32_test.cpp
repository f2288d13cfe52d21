#include "platform/entry.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/windows_support.h"

namespace vesko::platform {
namespace {

// The installer of this build tree; under Wine its Unix path is on drive Z:.
std::wstring installer() {
  std::wstring path = utf8_to_utf16(VESKO_TEST_INSTALLER);
  if (path.starts_with(L"/")) path = L"Z:" + path;
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

struct Outcome {
  DWORD code = 0;
  std::string out, err;
};

// Starts the installer with a command line of raw UTF-16, as Windows hands
// it over, and collects what it prints.
Outcome run_installer(const std::wstring& args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  EXPECT_TRUE(::CreatePipe(&out_read, &out_write, &inherit, 0));
  EXPECT_TRUE(::CreatePipe(&err_read, &err_write, &inherit, 0));
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  Handle null(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr));
  Handle reader_out(out_read), reader_err(err_read), writer_out(out_write), writer_err(err_write);
  STARTUPINFOW info{};
  info.cb = sizeof info;
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = null.get();
  info.hStdOutput = out_write;
  info.hStdError = err_write;
  const std::wstring program = installer();
  std::wstring line = L"\"" + program + L"\" " + args;
  PROCESS_INFORMATION process{};
  Outcome run;
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info, &process)) {
    ADD_FAILURE() << "cannot start " << utf16_to_utf8(program) << ": " << win32_error(::GetLastError()).render();
    return run;
  }
  Handle child(process.hProcess), thread(process.hThread);
  writer_out.reset();
  writer_err.reset();
  auto drain = [](HANDLE pipe, std::string& sink) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink.append(buffer, got);
  };
  std::thread err_reader(drain, reader_err.get(), std::ref(run.err));
  drain(reader_out.get(), run.out);
  err_reader.join();
  ::WaitForSingleObject(child.get(), INFINITE);
  ::GetExitCodeProcess(child.get(), &run.code);
  return run;
}

TEST(Entry, AnArgumentThatIsNotValidUnicodeIsRefused) {
  const Outcome run = run_installer(std::wstring(L"version x") + L'\xD800');
  EXPECT_EQ(run.code, 1u);
  EXPECT_EQ(run.out, "");
  // One error line, the bad code unit shown as U+FFFD, ended by "\n" alone.
  EXPECT_TRUE(run.err.starts_with("vesko-setup: ")) << run.err;
  EXPECT_NE(run.err.find("not valid Unicode"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("x\xEF\xBF\xBD"), std::string::npos) << run.err;
  EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
}

TEST(Entry, ArgumentsArriveAsUtf8AndLinesEndWithALineFeed) {
  const Outcome version = run_installer(L"version");
  EXPECT_EQ(version.code, 0u);
  EXPECT_TRUE(version.out.starts_with("vesko-setup ")) << version.out;
  EXPECT_TRUE(version.out.ends_with("\n")) << version.out;
  EXPECT_EQ(version.out.find('\r'), std::string::npos) << version.out;

  const Outcome unknown = run_installer(L"b\u00e4d");
  EXPECT_EQ(unknown.code, 1u);
  EXPECT_NE(unknown.err.find("b\xC3\xA4"
                             "d"),
            std::string::npos)
      << unknown.err;
  EXPECT_EQ(unknown.err.find('\r'), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace vesko::platform
