#include "folder/interrupted_install.h"

#include <optional>
#include <string>
#include <vector>

#include "folder/set_aside_journal.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// The first file at or below `path` that another program holds so that it
// cannot be moved or deleted now; links are never entered.
std::optional<fs::path> held_file_at(const fs::path& path) {
  if (platform::is_link_or_mount_point(path)) return std::nullopt;
  if (platform::is_plain_directory(path)) {
    auto entries = platform::list_directory(path);
    if (!entries) return std::nullopt;
    for (const fs::path& entry : *entries) {
      if (auto held = held_file_at(entry)) return held;
    }
    return std::nullopt;
  }
  if (platform::file_kind(path) != platform::FileKind::File) return std::nullopt;
  Status movable = platform::probe_movable(path);
  if (!movable && platform::is_busy(movable.error())) return path;
  return std::nullopt;
}

// Where the interrupted run's files lie: each name its journal gives, in the
// folder and in the set-aside folder (all of the latter when the journal
// cannot be read).
std::vector<fs::path> places_of_the_interrupted_run(const InstallLayout& layout) {
  std::vector<fs::path> places;
  std::optional<Journal> journal;
  if (auto bytes = platform::read_file(layout.set_aside_journal())) {
    if (auto parsed = parse_journal(std::string_view(bytes->data(), bytes->size()))) journal = std::move(*parsed);
  }
  if (!journal) return {layout.set_aside_dir()};
  for (const JournalEntry& entry : journal->entries) {
    places.push_back(layout.at(entry.name));
    if (entry.kind == JournalEntry::Kind::Aside) places.push_back(layout.set_aside_dir() / relative_path(entry.name));
  }
  return places;
}

}  // namespace

bool interrupted_install_waiting(const InstallLayout& layout) {
  return platform::name_in_use(layout.set_aside_journal());
}

SetupError explain_held_file(const InstallLayout& layout, SetupError error) {
  const bool busy = platform::is_busy(error);
  if (!busy && !platform::is_denied(error)) return error;
  for (const fs::path& place : places_of_the_interrupted_run(layout)) {
    if (auto held = held_file_at(place))
      return std::move(error).note(platform::path_text(*held) + " is still in use").note(std::string(HELD_FILE_HINT));
  }
  return busy ? std::move(error).note(std::string(HELD_FILE_HINT)) : std::move(error);
}

}  // namespace vesko
