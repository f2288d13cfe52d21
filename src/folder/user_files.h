#pragma once
// The files a user added inside the folders an install replaces as wholes
// (`bin`, `wheels`): when the new release is whole, they move from the
// set-aside folder into the new release's folders, so that an update keeps
// them as the uninstall does.

#include <filesystem>

#include "base/setup_error.h"
#include "folder/layout.h"

namespace vesko {

// Whether a file name in `wheels` is one of vesko's own wheels (by the two
// prefixes), which each release brings anew.
bool is_vesko_wheel(const std::filesystem::path& name);

// Moves back from the set-aside folder every entry of its `wheels` and `bin`
// but those the replaced release's record names (in `bin` only files), or,
// where it left no record that can be trusted, every entry of `wheels` but
// vesko's own two wheels and of `bin` every entry but the commands the
// replaced search tool's receipt lists there. A name the new release uses
// stays the new release's. Renames only: a run stopped part-way leaves each
// file in one place or the other, and calling it again goes on. On failure
// the rest stays in the set-aside folder, which must then be kept.
Status return_user_files(const InstallLayout& layout);

}  // namespace vesko
