#pragma once
// The mark that makes a folder vesko's install folder (see
// InstallLayout::ownership_mark). A careful installer writes only into a
// folder that is its own or empty, and removes only from its own.

#include "base/setup_error.h"
#include "folder/layout.h"

namespace vesko {

// Whether the folder carries the mark: beside the files, or inside the
// pending removal folder, where an uninstall puts it until the folder goes.
bool has_ownership_mark(const InstallLayout& layout);

// Refuses a folder chosen with --dest that exists, holds anything and
// carries no mark, with "{root} holds files that are not vesko's; choose an
// empty or new folder". A missing folder, an empty one and a marked one
// pass; so does a path that is not a folder (writing into it fails later),
// and a folder that a release from before the mark installed into (its
// installer copy, VERSION, vesko.exe, uv.exe and wheels all there).
Status check_may_install_into(const InstallLayout& layout);

// Makes the folder (and missing parents) and writes the mark into it; a
// link at the mark's name is replaced, never written through.
Status write_ownership_mark(const InstallLayout& layout);

}  // namespace vesko
