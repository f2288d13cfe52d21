#include "platform/path_lock.h"

#include <cstdint>
#include <string>

#include "base/hex.h"
#include "platform/files.h"
#include "platform/path_lock_name_win32.h"
#include "platform/windows_support.h"

namespace vesko::platform {

struct PathLock::Impl {
  explicit Impl(Handle owned) : mutex(std::move(owned)) {}
  ~Impl() { ::ReleaseMutex(mutex.get()); }

  Handle mutex;  // owned by the thread that took it
};

PathLock::PathLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PathLock::PathLock(PathLock&&) noexcept = default;
PathLock& PathLock::operator=(PathLock&&) noexcept = default;
PathLock::~PathLock() = default;

Result<std::wstring> path_lock_name(const std::filesystem::path& path) {
  // absolute_path also turns '/' into '\' and drops "." and "..".
  std::wstring text = VESKO_TRY(platform::absolute_path(path)).native();
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  // Its existing part written in its final form: links and junctions
  // followed, a substituted or mapped drive written as the folder it stands
  // for, short (8.3) names written long (so C:\PROGRA~1\..., S:\... on a
  // subst drive and Z:\...\drive_c\... under Wine all name one place).
  text = platform::final_path_of_existing_part(text).native();

  // Folded as the file system compares names: upper case, the same for every
  // user language.
  std::wstring folded(text.size(), L'\0');
  if (!text.empty()) {
    const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                                  folded.data(), static_cast<int>(folded.size()), nullptr, nullptr, 0);
    if (n == 0) return fail_last_error();
    folded.resize(static_cast<size_t>(n));
  }

  // 64-bit FNV-1a over the UTF-16 code units. A collision would only make two
  // folders wait for each other, and any program of the session can take a
  // name in Local\ anyway: strength would buy nothing here.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const wchar_t unit : folded) {
    for (const unsigned byte : {unsigned(unit) & 0xFFu, unsigned(unit) >> 8}) {
      hash ^= byte;
      hash *= 0x100000001b3ull;
    }
  }
  const std::string digits = fixed_hex(hash, 16, HexLetters::Lower);
  std::wstring name = L"Local\\vesko-setup-";
  name.append(digits.begin(), digits.end());
  return name;
}

Result<std::optional<PathLock>> try_lock_path(const std::filesystem::path& path) {
  const std::wstring name = VESKO_TRY(path_lock_name(path));
  // Not inheritable: a child that outlives us must not keep the mutex alive.
  Handle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mutex.valid()) return fail_last_error();
  switch (::WaitForSingleObject(mutex.get(), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder ended without letting go: ours now
      return PathLock(std::make_unique<PathLock::Impl>(std::move(mutex)));
    case WAIT_TIMEOUT: return std::nullopt;
    default: return fail_last_error();
  }
}

}  // namespace vesko::platform
