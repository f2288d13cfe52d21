#pragma once
// What is left of a replaced release once the new one is whole. An update's
// old installer copy still runs from the set-aside folder while the new
// install ends (it waits for that install); the rest of the folder goes at
// once, and the running file is parked in the pending removal folder, which
// a shell left behind deletes once that program has ended.

#include "base/setup_error.h"
#include "folder/layout.h"

namespace vesko {

// Removes the set-aside folder, parking in the pending removal folder what
// cannot go yet (a program running from it) and leaving the delayed removal
// to delete it. Only ever called once the new release is whole; the user's
// files are brought back into it first, and where that fails nothing is
// removed.
Status remove_replaced_release(const InstallLayout& layout);

}  // namespace vesko
