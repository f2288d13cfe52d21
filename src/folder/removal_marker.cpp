#include "folder/removal_marker.h"

#include <string_view>

#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

constexpr std::string_view MARKER_TEXT = "vesko-setup uninstall removes this folder shortly.\n";

SetupError marker_error(const InstallLayout& layout, SetupError error) {
  return std::move(error).context("removing " + platform::path_text(layout.removal_marker()));
}

}  // namespace

Status write_removal_marker(const InstallLayout& layout) {
  if (Status cleared = clear_removal_marker(layout); !cleared) return cleared;
  if (Status written = platform::write_file_shared(layout.removal_marker(), MARKER_TEXT); !written)
    return std::unexpected(
        std::move(written.error()).context("writing " + platform::path_text(layout.removal_marker())));
  return {};
}

Status clear_removal_marker(const InstallLayout& layout) {
  // Links are not followed in either check: a link at the name is itself removed.
  Status removed = platform::remove_file(layout.removal_marker());
  if (removed || platform::file_kind(layout.removal_marker()) == platform::FileKind::Missing) return {};
  return std::unexpected(marker_error(layout, std::move(removed.error())));
}

}  // namespace vesko
