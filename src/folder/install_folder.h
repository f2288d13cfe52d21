#pragma once
// The folder a command acts on, found once at the command's start: where
// install writes, and what update and uninstall act on. It holds the folder
// as shown and registered, the path its lock is named by, its layout and
// its mode, and has passed the rules that hold for every install folder.

#include <filesystem>
#include <optional>

#include "base/setup_error.h"
#include "folder/install_mode.h"
#include "folder/layout.h"

namespace vesko {

// What the folder is chosen from besides the command's options, read once
// from the process: the running program's own path (nothing when it cannot
// find itself) and the default folder (or why there is none).
struct FolderInputs {
  std::optional<std::filesystem::path> running_program;
  Result<std::filesystem::path> default_root;

  static FolderInputs of_this_process();
};

class InstallFolder {
 public:
  // The folder an install writes: `dest` made absolute (an empty one is the
  // current folder), else the default folder. Refused before anything is
  // written when its deepest files would pass the path limit, when its
  // uninstall could not remove it (judge_removable_folder), or when a --dest
  // folder holds files that are not vesko's. Portable when `requested` says
  // so, or when the running program is the folder's own copy and the folder
  // holds a portable copy: a portable copy stays one, whatever starts it.
  static Result<InstallFolder> for_install(const std::optional<std::filesystem::path>& dest, InstallMode requested,
                                           const FolderInputs& inputs);

  // The folder that update and uninstall act on: the running program's
  // folder when the program is that folder's own vesko-setup.exe with its
  // mark beside it (as the "Update vesko" shortcut and the Apps entry start
  // it, whatever --dest the install had), else the default folder. A copy
  // beside a mark written for another folder, and the copy an uninstall
  // parked in its pending removal folder, refuse to act.
  static Result<InstallFolder> of_running_copy(const FolderInputs& inputs);

  // As shown and registered (a relative default folder stays relative).
  const std::filesystem::path& root() const { return layout_.root(); }
  // Its final form, links resolved as far as the folder exists: every
  // spelling of one folder takes one lock.
  const std::filesystem::path& lock_path() const { return lock_path_; }
  // The folder as the shell registers it (Path, shortcuts, Apps entry): its
  // final path, so that the uninstall, by whatever spelling it was started,
  // names the same text the install registered.
  std::filesystem::path registered_path() const;
  const InstallLayout& layout() const { return layout_; }
  InstallMode mode() const { return mode_; }
  bool is_portable() const { return mode_ == InstallMode::Portable; }
  // The running program is this folder's own vesko-setup.exe.
  bool is_own_copy() const { return own_copy_; }

 private:
  InstallFolder(std::filesystem::path root, std::filesystem::path lock_path, InstallMode mode, bool own_copy)
      : layout_(std::move(root)), lock_path_(std::move(lock_path)), mode_(mode), own_copy_(own_copy) {}

  InstallLayout layout_;
  std::filesystem::path lock_path_;
  InstallMode mode_;
  bool own_copy_;
};

}  // namespace vesko
