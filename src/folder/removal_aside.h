#pragma once
// What an uninstall stopped part-way leaves in the install folder, and how
// the next run on the folder deals with it. The uninstall moves vesko's
// files into the removal-aside folder (renames only) before it unregisters
// anything, and deletes them only after that folder has gone into the
// pending removal folder; so the aside folder always holds whole files and
// trees, and putting them back gives the release it took them from.

#include <filesystem>

#include "base/setup_error.h"
#include "folder/layout.h"

namespace vesko {

// Moves `relative` (a name under the folder) to the same name in the removal
// aside folder, the folders on its way made first; a file another program
// holds is waited out as a write is, and fails with the system's error.
Status move_into_removal_aside(const InstallLayout& layout, const std::filesystem::path& relative);

// Moves the file into the pending removal folder under its own name,
// replacing one of that name there.
Status move_into_pending(const InstallLayout& layout, const std::filesystem::path& file);

// Puts back what an interrupted or failed uninstall moved aside, wherever its
// place is free; what cannot go back (a newer install's file is there) is
// stale and moves into the pending removal folder. No aside folder: nothing.
Status restore_removal_aside(const InstallLayout& layout);

// Moves `folder` into the pending removal folder under a free name of its
// own there ("{name}-{n}"), for the delayed step or the next install to
// delete, and gives that path.
Result<std::filesystem::path> park_in_pending(const InstallLayout& layout, const std::filesystem::path& folder);

// What an install does about an uninstall that was stopped part-way: its
// files go back in place (the install then replaces them as it replaces any
// release), and the pending removal folder, which holds nothing but what
// that uninstall had done with (the old installer's copy and mark, files it
// was deleting), is deleted as far as it can be now.
Status settle_interrupted_removal(const InstallLayout& layout);

}  // namespace vesko
