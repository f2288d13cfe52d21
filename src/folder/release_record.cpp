/*
 * Turns the list of what a release put into the install folder into text and back, and keeps that
 * text in a file there. Names are sorted into files, wheels and commands, written one per line
 * between a format line and an end line, and saved as a whole file. Reading takes the same path
 * backwards and is strict: one line it does not know, or one name it does not accept, voids the
 * whole record, so a caller gets a complete list or nothing.
 */
#include "folder/release_record.h"

#include <algorithm>
#include <array>

#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

constexpr std::string_view FORMAT_LINE = "vesko-release 1";
constexpr std::string_view END_LINE = "end";

// The names the installer keeps for itself at the top of the folder.
constexpr std::array<std::string_view, 9> OWN_NAMES = {InstallLayout::OWNERSHIP_MARK_NAME,
                                                       InstallLayout::PENDING_REMOVAL_NAME,
                                                       InstallLayout::STAGING_NAME,
                                                       InstallLayout::SET_ASIDE_NAME,
                                                       InstallLayout::SET_ASIDE_JOURNAL_NAME,
                                                       InstallLayout::REMOVAL_ASIDE_NAME,
                                                       VERSION_NAME,
                                                       SETUP_COPY_NAME,
                                                       RELEASE_RECORD_NAME};

// A name without '/' comes back whole, since substr takes npos as "to the end".
std::string_view first_piece(std::string_view name) { return name.substr(0, name.find('/')); }

// The top piece alone decides, compared without regard to ASCII case: a `file` line can name
// neither the installer's own entries nor anything below them, nor anything under the wheels or
// bin folders.
bool is_file_name(std::string_view name) {
  if (!is_plain_relative_name(name)) return false;
  const std::string_view top = first_piece(name);
  if (same_ascii_name(top, WHEELS_NAME) || same_ascii_name(top, BIN_NAME)) return false;
  return std::ranges::none_of(OWN_NAMES, [&](std::string_view own) { return same_ascii_name(top, own); });
}

bool is_single_name(std::string_view name) { return is_plain_relative_name(name) && name.find('/') == name.npos; }

void add_once(std::vector<std::string>& names, std::string_view name) {
  if (std::ranges::find(names, name) == names.end()) names.emplace_back(name);
}

}  // namespace

// Names are not checked here or in release_record_text: one that is_file_name refuses makes a
// record that parse_release_record later rejects as a whole.
ReleaseRecord record_of_release(const std::vector<std::string>& payload_names, std::vector<std::string> commands) {
  ReleaseRecord record;
  const std::string wheels_folder = std::string(WHEELS_NAME) + "/";
  for (const std::string& name : payload_names) {
    // Whatever lies in `wheels` goes with its entry there.
    if (name.starts_with(wheels_folder))
      add_once(record.wheels, first_piece(std::string_view(name).substr(wheels_folder.size())));
    else add_once(record.files, name);
  }
  for (const std::string& command : commands) add_once(record.commands, command);
  return record;
}

std::string release_record_text(const ReleaseRecord& record) {
  std::string text = std::string(FORMAT_LINE) + "\n";
  for (const std::string& name : record.files) text += "file " + name + "\n";
  for (const std::string& name : record.wheels) text += "wheel " + name + "\n";
  for (const std::string& name : record.commands) text += "command " + name + "\n";
  return text + std::string(END_LINE) + "\n";
}

std::optional<ReleaseRecord> parse_release_record(std::string_view text) {
  ReleaseRecord record;
  bool started = false, ended = false;
  size_t start = 0;
  // Only lines closed by a break are seen, and `start` ends just past the last one. For
  // "vesko-release 1\nend\n" that is 20, the text's size; without the final break the end line is
  // never read and the record is refused.
  for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    const std::string_view line = text.substr(start, end - start);
    if (ended) return std::nullopt;
    if (!started) {
      if (line != FORMAT_LINE) return std::nullopt;
      started = true;
      continue;
    }
    if (line == END_LINE) {
      ended = true;
      continue;
    }
    // The first blank splits the line, so later ones stay in the name: "file lib/a b/c.dll" names
    // "lib/a b/c.dll".
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view kind = line.substr(0, blank), name = line.substr(blank + 1);
    if (kind == "file" && is_file_name(name)) record.files.emplace_back(name);
    else if (kind == "wheel" && is_single_name(name)) record.wheels.emplace_back(name);
    else if (kind == "command" && is_single_name(name)) record.commands.emplace_back(name);
    else return std::nullopt;
  }
  // Text after the end line's break is a line cut short: damaged too.
  if (!ended || start != text.size()) return std::nullopt;
  return record;
}

std::optional<ReleaseRecord> read_release_record(const std::filesystem::path& file) {
  // A link is refused even where it leads to a good record: the list must come from a file in its
  // own place.
  if (platform::is_link_or_mount_point(file) || platform::file_kind(file) != platform::FileKind::File)
    return std::nullopt;
  auto bytes = platform::read_file(file);
  if (!bytes) return std::nullopt;
  return parse_release_record(std::string_view(bytes->data(), bytes->size()));
}

Status write_release_record(const InstallLayout& layout, const ReleaseRecord& record) {
  const std::filesystem::path file = layout.release_record();
  VESKO_TRY(with_context(platform::write_file_whole(file, release_record_text(record)),
                         "writing " + platform::path_text(file)));
  // A run killed between a write and its rename left its new file.
  (void)platform::remove_write_whole_leftovers(file);
  return {};
}

}  // namespace vesko
