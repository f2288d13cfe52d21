#pragma once
// The removal of an install folder's files. The uninstall deletes the names
// of the folder's layout itself, while it holds the folder's lock; what it
// cannot delete while it runs (its own file) goes, with the ownership mark,
// into the pending removal folder. A shell (cmd.exe on Windows, sh
// elsewhere) then stands in the folder's parent and, about two seconds after
// the uninstaller has ended, deletes that folder and the install folder if it
// is empty. The rules keep every text the shell would read differently, and
// every parent it cannot stand in, away from it; they are judged before the
// uninstall changes anything.

#include <filesystem>
#include <string>
#include <vector>

#include "base/setup_error.h"
#include "folder/layout.h"

namespace vesko {

struct FolderRemoval {
  std::filesystem::path parent;  // where the shell starts
  std::string name;              // the folder's plain name inside it
};

// Splits an absolute folder into the parent to start in and the name to
// remove, or refuses it, by the rule of judge_removable_folder (the same rule
// an install applies before it writes anything).
Result<FolderRemoval> judge_folder_removal(const std::filesystem::path& absolute_folder);

// The removal an uninstall of `root` will schedule: the judged removal of its
// absolute, plain form, whether or not the folder is there.
Result<FolderRemoval> plan_folder_removal(const std::filesystem::path& root);

// Deletes what vesko writes into the folder and nothing else: the payload's
// files (`payload_names`, '/'-separated, with folders they leave empty),
// the layout's fixed names (the program files, wheels, bin, python, VERSION,
// update.json, vesko-setup.exe and its .old copies, the staging folder). A
// file that is the running program, or that stays in use, is moved into the
// pending removal folder instead; the ownership mark goes there last. Stops
// at the first name that can be neither deleted nor moved: "removing {path}"
// over the system error, the mark still in place.
Status remove_install_files(const InstallLayout& layout, const std::vector<std::string>& payload_names);

// Leaves the shell behind that deletes the pending removal folder and then
// the install folder if it is empty. A missing folder has nothing to remove.
Status schedule_folder_removal(const InstallLayout& layout, const FolderRemoval& removal);

}  // namespace vesko
