#include "platform/process.h"

#include "platform/process_start_win32.h"

#include <algorithm>
#include <thread>

#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/windows_command_line.h"
#include "platform/windows_support.h"

namespace vesko::platform {

struct Child::Impl {
  Handle process;
  Handle input;   // our end of the child's standard input
  Handle output;  // our end of its standard output
  Handle error;   // our end of its standard error
};

namespace {

constexpr DWORD PIPE_BUFFER = 64 * 1024;

// The handles a child gets as its standard streams, made inheritable for the
// start and closed on our side right after it.
struct ChildStreams {
  Handle in, out, err;
};

// Makes an inheritable copy of one of our own standard handles; a stream we
// do not have stays absent for the child too.
Handle inheritable_copy(DWORD which) {
  const HANDLE ours = ::GetStdHandle(which);
  if (ours == nullptr || ours == INVALID_HANDLE_VALUE) return Handle();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return Handle();  // not a handle that can be passed on (a closed stream): the child has none
  return Handle(copy);
}

enum class Direction { ToChild, FromChild };

Result<Handle> open_null(Direction direction) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const DWORD access = direction == Direction::ToChild ? GENERIC_READ : GENERIC_WRITE;
  Handle null(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!null.valid()) return fail_last_error();
  return null;
}

// A pipe whose child end is inheritable and whose end of ours is not.
Status make_pipe(Direction direction, Handle& child_end, Handle& our_end) {
  const bool child_reads = direction == Direction::ToChild;
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, PIPE_BUFFER)) return fail_last_error();
  Handle read_end(read), write_end(write);
  Handle& theirs = child_reads ? read_end : write_end;
  if (!::SetHandleInformation(theirs.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return fail_last_error();
  child_end = std::move(theirs);
  our_end = std::move(child_reads ? write_end : read_end);
  return {};
}

Result<Handle> child_stream(Stream mode, DWORD which, Handle* our_end) {
  const Direction direction = which == STD_INPUT_HANDLE ? Direction::ToChild : Direction::FromChild;
  switch (mode) {
    case Stream::Inherit: return inheritable_copy(which);
    case Stream::Null: return open_null(direction);
    case Stream::Pipe: {
      Handle child_end;
      VESKO_TRY(make_pipe(direction, child_end, *our_end));
      return child_end;
    }
  }
  return Handle();
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool name_less(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_LESS_THAN;
}

// The name of an environment entry: up to the first '=' after the first
// character (the hidden per-drive entries such as "=C:=C:\x" start with one).
std::wstring_view entry_name(std::wstring_view entry) {
  const size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

// The inherited environment with the list set on top, as the block
// CreateProcessW takes: entries sorted by name without regard to case, each
// ended by a null, the whole ended by one more.
std::wstring environment_block(const EnvironmentList& overrides) {
  std::vector<std::wstring> entries;
  if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = inherited; *p != L'\0';) {
      std::wstring entry(p);
      p += entry.size() + 1;
      entries.push_back(std::move(entry));
    }
    ::FreeEnvironmentStringsW(inherited);
  }
  for (const auto& [name, value] : overrides) {
    const std::wstring wide_name = utf8_to_utf16(name);
    std::erase_if(entries, [&](const std::wstring& e) { return same_name(entry_name(e), wide_name); });
    entries.push_back(wide_name + L'=' + utf8_to_utf16(value));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return name_less(entry_name(a), entry_name(b));
  });
  std::wstring block;
  for (const std::wstring& e : entries) {
    block += e;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// Lets exactly the given handles pass to the child, whatever else in the
// process happens to be inheritable.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  HandleList(const HandleList&) = delete;
  ~HandleList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

  Status attach(STARTUPINFOEXW& info) {
    if (handles_.empty()) return {};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return fail_last_error();
    list_ = list;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      return fail_last_error();
    info.lpAttributeList = list;
    return {};
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct Started {
  Handle process;
};

// CreateProcessW with the three standard handles given and nothing else
// inherited. No creation flags of our own: the child shares our console.
Result<Started> create_process(const std::filesystem::path& program, std::wstring command_line,
                               const std::wstring* environment, const wchar_t* folder, ChildStreams& streams) {
  std::vector<HANDLE> inherited;
  for (const Handle* h : {&streams.in, &streams.out, &streams.err})
    if (h->valid() && std::find(inherited.begin(), inherited.end(), h->get()) == inherited.end())
      inherited.push_back(h->get());
  HandleList list(inherited);

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = streams.in.get();
  info.StartupInfo.hStdOutput = streams.out.get();
  info.StartupInfo.hStdError = streams.err.get();
  VESKO_TRY(list.attach(info));

  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (info.lpAttributeList != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                                        inherited.empty() ? FALSE : TRUE, flags,
                                        environment != nullptr ? const_cast<wchar_t*>(environment->data()) : nullptr,
                                        folder, &info.StartupInfo, &process);
  if (!started) return fail_last_error();
  ::CloseHandle(process.hThread);
  return Started{Handle(process.hProcess)};
}

Status read_to_end(HANDLE pipe, std::vector<char>& sink) {
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return {};  // the child closed its end
      return fail_last_error();
    }
    if (got == 0) return {};
    sink.insert(sink.end(), buffer, buffer + got);
  }
}

bool is_absolute_folder(const std::filesystem::path& folder) {
  // "C:\x" and "\\server\share\x"; not "x", ".", "\x" or "C:x", which all
  // depend on the current folder or drive.
  return folder.is_absolute();
}

}  // namespace

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

Result<Child> start_child(const ChildSpec& spec) {
  auto impl = std::make_unique<Child::Impl>();
  ChildStreams streams;
  streams.in = VESKO_TRY(child_stream(spec.in, STD_INPUT_HANDLE, &impl->input));
  streams.out = VESKO_TRY(child_stream(spec.out, STD_OUTPUT_HANDLE, &impl->output));
  streams.err = VESKO_TRY(child_stream(spec.err, STD_ERROR_HANDLE, &impl->error));

  // The program's own path goes in as it is (it may have no exact text form).
  std::vector<std::wstring> args;
  args.reserve(spec.args.size());
  for (const std::string& arg : spec.args) args.push_back(utf8_to_utf16(arg));
  std::wstring command_line = quote_windows_command_line(spec.program.native(), args);
  std::wstring environment;
  if (!spec.env.empty()) environment = environment_block(spec.env);

  Started started = VESKO_TRY(create_process(spec.program, std::move(command_line),
                                             spec.env.empty() ? nullptr : &environment, nullptr, streams));
  impl->process = std::move(started.process);
  return Child(std::move(impl));
}

Status Child::write_input(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 0xFFFFFFFFu));
    DWORD written = 0;
    if (!::WriteFile(impl_->input.get(), bytes.data(), chunk, &written, nullptr)) return fail_last_error();
    if (written == 0) return std::unexpected(SetupError::from_cause("failed to write whole buffer"));
    bytes = bytes.subspan(written);
  }
  return {};
}

void Child::close_input() { impl_->input.reset(); }

Result<CapturedOutput> Child::read_outputs() {
  CapturedOutput captured;
  // Standard error is drained on a thread of its own while this one drains
  // standard output, so a child that fills either pipe never waits on us.
  Status err_read;
  std::thread err_reader;
  if (impl_->error.valid()) err_reader = std::thread([&] { err_read = read_to_end(impl_->error.get(), captured.err); });
  Status out_read;
  if (impl_->output.valid()) out_read = read_to_end(impl_->output.get(), captured.out);
  if (err_reader.joinable()) err_reader.join();
  impl_->output.reset();
  impl_->error.reset();
  if (!out_read) return std::unexpected(std::move(out_read.error()));
  if (!err_read) return std::unexpected(std::move(err_read.error()));
  return captured;
}

Result<int> Child::wait() {
  if (::WaitForSingleObject(impl_->process.get(), INFINITE) == WAIT_FAILED) return fail_last_error();
  DWORD code = 0;
  if (!::GetExitCodeProcess(impl_->process.get(), &code)) return fail_last_error();
  return static_cast<int>(code);
}

Result<std::optional<int>> Child::wait_for(std::chrono::milliseconds limit) {
  const auto ms = std::clamp<long long>(limit.count(), 0, INFINITE - 1);
  const DWORD waited = ::WaitForSingleObject(impl_->process.get(), static_cast<DWORD>(ms));
  if (waited == WAIT_FAILED) return fail_last_error();
  if (waited == WAIT_TIMEOUT) return std::optional<int>{};
  DWORD code = 0;
  if (!::GetExitCodeProcess(impl_->process.get(), &code)) return fail_last_error();
  return std::optional<int>(static_cast<int>(code));
}

Result<int> run_child(const ChildSpec& spec) {
  Child child = VESKO_TRY(start_child(spec));
  return child.wait();
}

Result<std::filesystem::path> find_program_on_path(std::string_view file_name) {
  // Only PATH itself: SearchPathW and CreateProcessW's own search look in the
  // program's folder and the current folder first, where a planted program
  // of the same name would win.
  const auto path = env_path("PATH");
  std::wstring_view rest = path ? std::wstring_view(path->native()) : std::wstring_view();
  const std::wstring name = utf8_to_utf16(file_name);
  for (;;) {
    const size_t semicolon = rest.find(L';');
    std::wstring_view entry = rest.substr(0, semicolon);
    if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') entry = entry.substr(1, entry.size() - 2);
    const std::filesystem::path folder(entry);
    if (!entry.empty() && is_absolute_folder(folder)) {
      std::filesystem::path candidate = folder / name;
      const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return candidate;
    }
    if (semicolon == std::wstring_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return std::unexpected(SetupError::from_cause("program not found"));
}

Status start_detached(const std::filesystem::path& program, std::wstring command_line,
                      const std::filesystem::path& folder) {
  ChildStreams streams;
  streams.in = inheritable_copy(STD_INPUT_HANDLE);
  streams.out = VESKO_TRY(open_null(Direction::FromChild));
  streams.err = VESKO_TRY(open_null(Direction::FromChild));
  VESKO_TRY(create_process(program, std::move(command_line), nullptr, folder.c_str(), streams));
  return {};  // the handles close here: nothing about the child is waited for
}

void sleep_for(std::chrono::milliseconds duration) {
  ::Sleep(static_cast<DWORD>(std::clamp<long long>(duration.count(), 0, INFINITE - 1)));
}

}  // namespace vesko::platform
