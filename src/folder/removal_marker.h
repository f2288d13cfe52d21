#pragma once
// The marker that lets a scheduled folder removal go ahead (see
// InstallLayout::removal_marker).

#include "base/setup_error.h"
#include "folder/layout.h"

namespace vesko {

// Writes the marker into an existing install folder; whatever stood at its
// name (a link, say) is removed first, never written through.
Status write_removal_marker(const InstallLayout& layout);

// Deletes the marker when it is there, so that a removal still pending from
// an uninstall leaves the folder alone.
Status clear_removal_marker(const InstallLayout& layout);

}  // namespace vesko
