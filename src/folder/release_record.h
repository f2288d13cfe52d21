#pragma once
// The record an install writes of what it placed (InstallLayout::
// release_record): the payload's files, its wheels by exact name and the
// commands uv's receipt listed in `bin` once uv had run. The next release,
// an update and the uninstall remove exactly those names of it, so a file of
// the user's that merely looks like vesko's (a `tarnwick-9.9-...whl` in
// `wheels`, a folder in `bin` that a receipt names) stays. A folder without
// a record (an earlier release's) goes by the wheel prefixes and the receipt.
//
// The text, one line each:
//   vesko-release 1     the format
//   file name           a payload file outside `wheels` ('/' between pieces)
//   wheel name          a file directly in `wheels`
//   command name        a file directly in `bin`
//   end                 the record is whole

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/setup_error.h"
#include "folder/layout.h"

namespace vesko {

struct ReleaseRecord {
  std::vector<std::string> files;
  std::vector<std::string> wheels;
  std::vector<std::string> commands;
  bool operator==(const ReleaseRecord&) const = default;
};

// The record of a release: its payload names sorted into files and wheels
// (a name deeper in `wheels` is a file), and the commands.
ReleaseRecord record_of_release(const std::vector<std::string>& payload_names, std::vector<std::string> commands);

std::string release_record_text(const ReleaseRecord& record);

// The record the text holds, or nothing where any line is not one of the
// forms above, the end line is missing, or a name leaves the place its kind
// lies in (an empty, "." or ".." piece, '\\', ':', a control character; a
// file in `bin`, `python` or `wheels`, or at one of the installer's own
// names; a wheel or command with a '/').
std::optional<ReleaseRecord> parse_release_record(std::string_view text);

// The record at `file`, or nothing where there is none that can be trusted:
// missing, not a file of its own (a link, a folder), unreadable or damaged.
std::optional<ReleaseRecord> read_release_record(const std::filesystem::path& file);

// Writes the record beside the ownership mark, whole or not at all
// (platform::write_file_whole; a link at its name is replaced).
Status write_release_record(const InstallLayout& layout, const ReleaseRecord& record);

}  // namespace vesko
