#include "install/self_copy.h"

#include <string>

#include "folder/busy_retry.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace vesko {
namespace {

constexpr std::string_view OLD_COPY_NAME = "vesko-setup.exe.old";

std::filesystem::path staged_copy(const InstallLayout& layout) {
  return layout.staging_dir() / relative_path(SETUP_COPY_NAME);
}

// Renames the busy setup_exe to the first old-copy name that takes it.
bool move_aside(const InstallLayout& layout) {
  for (int n = 1; n <= 100; ++n) {
    std::string name(OLD_COPY_NAME);
    if (n > 1) name += "-" + std::to_string(n);
    if (platform::rename_file(layout.setup_exe(), layout.at(name))) return true;
  }
  return false;
}

}  // namespace

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto final_a = platform::final_path(a);
  auto final_b = platform::final_path(b);
  if (!final_a || !final_b) return false;
  return std::equal(final_a->begin(), final_a->end(), final_b->begin(), final_b->end(),
                    [](const std::filesystem::path& x, const std::filesystem::path& y) {
                      return x.native() == y.native();
                    });
}

Result<bool> stage_installer_copy(const InstallLayout& layout) {
  const std::filesystem::path self = VESKO_TRY(platform::own_executable());
  if (same_file(self, layout.setup_exe())) return false;
  if (Status copied = platform::copy_file(self, staged_copy(layout)); !copied)
    return std::unexpected(writing_error(layout.setup_exe(), std::move(copied.error())));
  return true;
}

Status place_installer_copy(const InstallLayout& layout) {
  const std::filesystem::path staged = staged_copy(layout);
  Status first = platform::replace_file(staged, layout.setup_exe());
  if (first) return {};
  if (!platform::is_busy(first.error()))
    return std::unexpected(writing_error(layout.setup_exe(), std::move(first.error())));
  // In use: most often the installed copy itself, waiting in `update` for
  // this install to end. Its image can be renamed but not replaced.
  move_aside(layout);
  return retry_while_busy(
      layout.setup_exe(), [&] { return platform::replace_file(staged, layout.setup_exe()); }, platform::sleep_for);
}

void remove_old_installer_copies(const InstallLayout& layout) {
  auto entries = platform::list_directory(layout.root());
  if (!entries) return;
  for (const std::filesystem::path& entry : *entries) {
    auto name = platform::path_text_exact(entry.filename());
    // A copy still running (the updater that started this install) stays
    // until a later install.
    if (name && is_old_installer_copy_name(*name)) (void)platform::remove_file(entry);
  }
}

}  // namespace vesko
