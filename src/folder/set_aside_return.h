#pragma once
// Puts back what the set-aside folder holds by what it holds, where no
// journal line accounts for it: a journal cut short, zeroed, unreadable or
// gone leaves the release that was installed in that folder, and nothing of
// it (nor the user's files that went with `bin` and `wheels`) may be lost.

#include <span>
#include <string>

#include "base/setup_error.h"
#include "folder/layout.h"

namespace vesko {

// Returns each entry of the set-aside folder to its name in the install
// folder where that name holds nothing, or what the interrupted run put
// there (that goes in turn into the pending removal folder); a folder that
// stands in both places is gone through entry by entry, but the folders a
// release replaces as wholes. Only names a release consists of (besides
// `payload_names`) move, never below a link. The set-aside folder goes once
// it is empty; what cannot go back stays, and the run stops: "{set-aside}
// holds files of the release that was installed that cannot go back in
// place ({first}); nothing was deleted: put them back by hand and run
// vesko-setup again".
Status return_set_aside_entries(const InstallLayout& layout, std::span<const std::string> payload_names);

}  // namespace vesko
