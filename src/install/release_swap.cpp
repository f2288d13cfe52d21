#include "install/release_swap.h"

#include <algorithm>
#include <set>

#include "base/build_info.h"
#include "folder/folder_transitions.h"
#include "folder/link_check.h"
#include "folder/release_record.h"
#include "folder/replaced_release.h"
#include "folder/tool_receipt.h"
#include "install/search_tool.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

std::string_view first_piece(std::string_view name) { return name.substr(0, name.find('/')); }

// What the new release replaces, in the order it is set aside: the
// payload's files (the folders on their way made first) but those in the
// folders replaced as wholes, then those folders, the installer's copy, and
// uv's Python, which stays from one release to the next.
std::vector<ReplacedName> names_replaced(const StagedRelease& release) {
  using Kind = ReplacedName::Kind;
  std::vector<ReplacedName> names;
  std::set<std::string_view> seen;
  for (const std::string& name : release.names) {
    const std::string_view top = first_piece(name);
    // Replaced as wholes below.
    if (top == WHEELS_NAME || top == BIN_NAME || top == PYTHON_NAME) continue;
    if (seen.insert(name).second) names.push_back({Kind::File, name});
  }
  names.push_back({Kind::Folder, std::string(WHEELS_NAME)});
  if (release.has_installer_copy) names.push_back({Kind::RunningFile, std::string(SETUP_COPY_NAME)});
  names.push_back({Kind::Folder, std::string(BIN_NAME)});
  names.push_back({Kind::MadeFolder, std::string(PYTHON_NAME)});
  names.push_back({Kind::Folder, std::string(TOOLS_NAME)});
  names.push_back({Kind::KeptFolder, std::string(RUNTIME_NAME)});
  return names;
}

// What the set-aside and the return of the user's files move, and what the
// removal of the set-aside folder deletes.
MovedNames names_the_swap_moves(const InstallLayout& layout, const StagedRelease& release) {
  MovedNames moved;
  for (const std::string& name : release.names) {
    // Each folder on the way too: nothing is moved below a link.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      moved.names.push_back(layout.at(std::string_view(name).substr(0, slash)));
    moved.names.push_back(layout.at(name));
  }
  for (const std::string_view name :
       {BIN_NAME, PYTHON_NAME, TOOLS_NAME, SETUP_COPY_NAME, VERSION_NAME, RELEASE_RECORD_NAME})
    moved.names.push_back(layout.at(name));
  moved.folders = {layout.wheels_dir(), layout.bin_dir()};
  moved.trees = {layout.python_tools_dir(), layout.set_aside_dir()};
  return moved;
}

// The record of what this release placed, uv's commands as its receipt
// lists them now that uv has run; then VERSION. Both are set aside in one
// phase, so an undo brings back the old release's pair.
Status replace_record_and_version(ReleaseReplacement& replacement, const InstallLayout& layout,
                                  const StagedRelease& release) {
  std::vector<std::string> commands;
  for (const std::filesystem::path& name :
       receipt_commands_in(layout.root() / InstallLayout::search_tool_receipt_name(), layout.bin_dir())) {
    if (auto text = platform::path_text_exact(name)) commands.push_back(std::move(*text));
  }
  const ReplacedName names[] = {{ReplacedName::Kind::File, std::string(RELEASE_RECORD_NAME)},
                                {ReplacedName::Kind::File, std::string(VERSION_NAME)}};
  VESKO_TRY(replacement.replace(names));
  VESKO_TRY(write_release_record(layout, record_of_release(release.names, std::move(commands))));
  return write_version_file(layout);
}

}  // namespace

std::optional<std::string> installed_version(const InstallLayout& layout) {
  auto bytes = platform::read_file(layout.version_file());
  if (!bytes || bytes->empty() || bytes->size() > 64) return std::nullopt;
  if (!std::ranges::all_of(*bytes, [](char c) { return c > 0x20 && c < 0x7f; })) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

Status swap_in_release(const InstallLayout& layout, const StagedRelease& release, Verbosity verbosity) {
  const std::optional<std::string> old_version = installed_version(layout);
  const std::string kept = old_version ? "vesko " + *old_version + " is still installed" : "nothing was installed";
  if (Status movable = check_links_movable(names_the_swap_moves(layout, release), layout.root(), "the install");
      !movable) {
    (void)platform::remove_tree(layout.staging_dir());
    return std::unexpected(std::move(movable.error()).note(kept));
  }
  auto replacement = ReleaseReplacement::begin(layout, old_version, SETUP_VERSION);
  if (!replacement) {
    (void)platform::remove_tree(layout.staging_dir());
    return std::unexpected(std::move(replacement.error()).note(kept));
  }

  Status swapped = [&]() -> Status {
    VESKO_TRY(replacement->replace(names_replaced(release)));
    VESKO_TRY(move_release_into_place(layout, release));
    say(verbosity, "setting up vesko-search (Python; uv downloads Python 3.13 the first time)");
    VESKO_TRY(setup_search_tool(layout.root(), verbosity));
    VESKO_TRY(replace_record_and_version(*replacement, layout, release));
    return replacement->commit();
  }();

  // Either way the journal is played out: back to the old release, or on
  // to the new one with the set-aside folder gone. A new release whose old
  // files cannot all go yet (one still running) is whole all the same: the
  // next run removes the rest.
  auto replayed = replacement->finish();
  if (swapped) {
    // The old release's set-aside folder stays only where a program still
    // runs from it (an update's old copy waits for this install): that file
    // is left to the delayed removal, and the journal is played out again.
    if (!replayed && remove_replaced_release(layout)) (void)replacement->finish();
    return {};
  }
  SetupError error = std::move(swapped.error());
  if (!replayed)
    return std::unexpected(std::move(error).note("putting the release that was there back failed: " +
                                                 replayed.error().render() + "; run the install again"));
  return std::unexpected(std::move(error).note(kept));
}

}  // namespace vesko
