#include "install/self_copy.h"

#include <string>

#include "install/program_files.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

constexpr std::string_view OLD_COPY_NAME = "vesko-setup.exe.old";

// Renames the busy setup_exe to the first old-copy name that takes it.
bool move_aside(const InstallLayout& layout) {
  for (int n = 1; n <= 100; ++n) {
    std::string name(OLD_COPY_NAME);
    if (n > 1) name += "-" + std::to_string(n);
    if (platform::rename_file(layout.setup_exe(), layout.root() / name)) return true;
  }
  return false;
}

}  // namespace

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto final_a = platform::final_path(a);
  auto final_b = platform::final_path(b);
  if (!final_a || !final_b) return false;
  return std::equal(final_a->begin(), final_a->end(), final_b->begin(), final_b->end(),
                    [](const std::filesystem::path& x, const std::filesystem::path& y) { return x.native() == y.native(); });
}

Status copy_installer(const InstallLayout& layout) {
  auto self = platform::own_executable();
  if (!self) return std::unexpected(std::move(self.error()));
  if (!same_file(*self, layout.setup_exe())) {
    auto bytes = platform::read_file(*self);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (Status first = platform::write_file_shared(layout.setup_exe(), *bytes); !first) {
      if (!platform::is_busy(first.error())) return std::unexpected(writing_error(layout.setup_exe(), std::move(first.error())));
      // In use: most often the installed copy itself, waiting in `update` for
      // this install to end. Its image can be renamed but not written.
      move_aside(layout);
      if (auto written = write_with_retry(layout.setup_exe(), *bytes); !written) return written;
    }
  }
  remove_old_installer_copies(layout);
  return {};
}

void remove_old_installer_copies(const InstallLayout& layout) {
  auto entries = platform::list_directory(layout.root());
  if (!entries) return;
  for (const std::filesystem::path& entry : *entries) {
    auto name = platform::path_text_exact(entry.filename());
    // A copy still running (the updater that started this install) stays
    // until a later install.
    if (name && name->starts_with(OLD_COPY_NAME)) (void)platform::remove_file(entry);
  }
}

}  // namespace vesko
