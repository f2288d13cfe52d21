#include "folder/install_folder.h"

#include <algorithm>
#include <string>

#include "folder/ownership_mark.h"
#include "folder/removable_folder.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

Result<std::filesystem::path> lock_path_of(const std::filesystem::path& root) {
  const std::filesystem::path absolute = VESKO_TRY(platform::absolute_path(root));
  return platform::final_path_of_existing_part(absolute);
}

// The folder holding the running program when the program is that folder's
// own copy (Windows matches names without regard to case; a renamed or
// downloaded copy is not the folder's own); nothing otherwise, and nothing
// when the program cannot find itself.
std::optional<std::filesystem::path> own_copy_folder(const std::optional<std::filesystem::path>& self) {
  if (!self) return std::nullopt;
  const InstallLayout own(self->parent_path());
  if (!same_ascii_name(platform::path_text(self->filename()), platform::path_text(own.setup_exe().filename())))
    return std::nullopt;
  return own.root();
}

// The mark's mode where the running program is the folder's own copy.
InstallMode own_copy_mode(const InstallLayout& layout, const std::optional<std::filesystem::path>& self,
                          const std::optional<std::filesystem::path>& default_root) {
  const std::optional<std::filesystem::path> own = own_copy_folder(self);
  if (!own) return InstallMode::Full;
  const auto own_final = platform::final_path(*own), root_final = platform::final_path(layout.root());
  if (!own_final || !root_final || *own_final != *root_final) return InstallMode::Full;
  const std::optional<OwnershipMark> mark = read_ownership_mark(layout, default_root);
  return mark && mark->honoured ? mark->mode : InstallMode::Full;
}

std::optional<std::filesystem::path> known(const Result<std::filesystem::path>& default_root) {
  return default_root ? std::optional(*default_root) : std::nullopt;
}

}  // namespace

FolderInputs FolderInputs::of_this_process() {
  auto self = platform::own_executable();
  return {self ? std::optional(std::move(*self)) : std::nullopt, default_install_dir()};
}

Result<InstallFolder> InstallFolder::for_install(const std::optional<std::filesystem::path>& dest,
                                                 InstallMode requested, const FolderInputs& inputs) {
  // Registered as typed, a relative folder would put "<current folder>\vesko"
  // on every shell's Path; the \\?\ form is one no Path entry or URL holds.
  const std::filesystem::path root = dest ? VESKO_TRY(absolute_install_dir(*dest)) : VESKO_TRY(inputs.default_root);
  const std::filesystem::path absolute = VESKO_TRY(platform::shown_absolute_path(root));
  if (Status length = check_path_length(absolute); !length) {
    if (dest) return std::unexpected(std::move(length.error()));
    return fail("the default install folder's path is too long: " + platform::path_text(absolute) + " has " +
                std::to_string(path_length(absolute)) + " characters, and at most " +
                std::to_string(LONGEST_USABLE_PATH - 1 - DEEPEST_NAME_LENGTH) +
                " leave room for vesko's files; choose a shorter folder with --dest");
  }
  VESKO_TRY(with_context(judge_removable_folder(absolute),
                         "vesko cannot be installed where its uninstall could not remove it"));
  const InstallLayout layout(root);
  // The default folder is vesko's by its name; a chosen one must be empty,
  // new, or marked by an earlier install.
  if (dest) VESKO_TRY(check_may_install_into(layout));
  const InstallMode mode = requested == InstallMode::Portable
                               ? requested
                               : own_copy_mode(layout, inputs.running_program, known(inputs.default_root));
  std::filesystem::path lock_path = VESKO_TRY(lock_path_of(root));
  return InstallFolder(root, std::move(lock_path), mode, false);
}

std::filesystem::path InstallFolder::registered_path() const {
  auto resolved = platform::final_path(layout_.root());
  return resolved ? *resolved : lock_path_;
}

Result<InstallFolder> InstallFolder::of_running_copy(const FolderInputs& inputs) {
  const Result<std::filesystem::path>& default_root = inputs.default_root;
  const std::optional<std::filesystem::path> known_default = known(default_root);
  // A copy that cannot find itself acts on the default folder, as any other.
  if (const std::optional<std::filesystem::path> own = own_copy_folder(inputs.running_program)) {
    const InstallLayout layout(*own);
    const std::optional<OwnershipMark> mark = read_ownership_mark(layout, known_default);
    if (mark && platform::path_text(own->filename()) == InstallLayout::PENDING_REMOVAL_NAME)
      return fail("this copy is being removed");
    if (mark && !mark->honoured)
      return fail("the " + std::string(InstallLayout::OWNERSHIP_MARK_NAME) + " in " + platform::path_text(*own) +
                  " was written for another folder; this vesko-setup does not act on that folder");
    if (mark) {
      std::filesystem::path lock_path = VESKO_TRY(lock_path_of(*own));
      return InstallFolder(*own, std::move(lock_path), mark->mode, true);
    }
  }
  if (!default_root) return std::unexpected(default_root.error());
  const InstallLayout layout(*default_root);
  const std::optional<OwnershipMark> mark = read_ownership_mark(layout, known_default);
  const InstallMode mode = mark && mark->honoured ? mark->mode : InstallMode::Full;
  std::filesystem::path lock_path = VESKO_TRY(lock_path_of(*default_root));
  return InstallFolder(*default_root, std::move(lock_path), mode, false);
}

}  // namespace vesko
