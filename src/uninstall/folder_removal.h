#pragma once
// The removal of an install folder itself. The uninstall deletes vesko's
// files while it holds the folder's lock (install_removal.h); what it cannot
// delete while it runs (its own file) goes, with the ownership mark, into the
// pending removal folder. A shell (cmd.exe on Windows, sh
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

// Leaves the shell behind that deletes the pending removal folder and then
// the install folder if it is empty. A missing folder has nothing to remove.
Status schedule_folder_removal(const InstallLayout& layout, const FolderRemoval& removal);

}  // namespace vesko
