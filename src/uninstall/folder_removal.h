#pragma once
// The delayed removal of an install folder. A shell (cmd.exe on Windows, sh
// elsewhere) stands in the folder's parent and removes the folder by its name
// about two seconds after the uninstaller has ended, so the rules keep every
// text the shell would read differently, and every parent it cannot stand
// in, away from it. They are judged before the uninstall changes anything.

#include <filesystem>
#include <string>

#include "base/setup_error.h"
#include "folder/layout.h"

namespace vesko {

struct FolderRemoval {
  std::filesystem::path parent;  // where the shell starts
  std::string name;              // the folder's plain name inside it
};

// Splits an absolute folder into the parent to start in and the plain name to
// remove, or refuses it: a double quote anywhere in the folder's text, a name
// other than ASCII letters, digits, '-' and '_', or a parent that is neither
// a drive-letter path ("C:\...") nor rooted at a single '/'. Pure: the text
// alone decides, on every system alike.
Result<FolderRemoval> judge_folder_removal(const std::filesystem::path& absolute_folder);

// The removal an uninstall of `root` will schedule: the judged removal of its
// absolute, plain form, whether or not the folder is there.
Result<FolderRemoval> plan_folder_removal(const std::filesystem::path& root);

// Marks the folder as waiting for its removal and leaves the shell behind,
// which removes it only while the mark is there (an install deletes it). A
// missing folder has nothing to remove.
Status schedule_folder_removal(const InstallLayout& layout, const FolderRemoval& removal);

}  // namespace vesko
