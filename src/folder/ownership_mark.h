#pragma once
// The mark that makes a folder vesko's install folder (see
// InstallLayout::ownership_mark). A careful installer writes only into a
// folder that is its own or empty, and removes only from its own.
//
// The mark records which folder it was written for (its final path, and its
// file identity where the system has one) and whether that folder holds a
// full install or a portable copy. A mark copied or moved into another
// folder does not make that folder vesko's; the next install into the folder
// it was written for writes it again. The final path alone decides: a folder
// restored from a backup to its own path (a new file identity) is its own.

#include <optional>

#include "base/setup_error.h"
#include "folder/install_mode.h"
#include "folder/layout.h"

namespace vesko {

struct OwnershipMark {
  InstallMode mode = InstallMode::Full;  // a mark from before the mode was recorded: full
  bool honoured = false;                 // written for this very folder (see read_ownership_mark)
};

// The mark beside the files, or inside the pending removal folder (where an
// uninstall puts it until the folder goes); nothing when neither is a file.
// A mark that names its folder is honoured where that folder is this one. A
// mark from before marks named their folder is honoured in the default
// folder (`default_root`) and in a folder holding an earlier release's
// files (see check_may_install_into).
std::optional<OwnershipMark> read_ownership_mark(const InstallLayout& layout,
                                                 const std::optional<std::filesystem::path>& default_root);

// Whether the folder carries an honoured mark.
bool has_ownership_mark(const InstallLayout& layout,
                        const std::optional<std::filesystem::path>& default_root = std::nullopt);

// Refuses a folder chosen with --dest that exists, holds anything and
// carries no honoured mark, with "{root} holds files that are not vesko's;
// choose an empty or new folder". A missing folder, an empty one and a marked
// one pass; so does a path that is not a folder (writing into it fails
// later), and a folder that a release from before the mark installed into
// (its installer copy, VERSION, vesko.exe, uv.exe and wheels all there).
Status check_may_install_into(const InstallLayout& layout);

// Makes the folder (and missing parents) and writes the mark into it, for
// this folder and `mode`, as one new file (platform::write_file_whole).
Status write_ownership_mark(const InstallLayout& layout, InstallMode mode = InstallMode::Full);

}  // namespace vesko
