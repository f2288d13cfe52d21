#include "install/release_swap.h"

#include <algorithm>
#include <set>

#include "base/build_info.h"
#include "folder/busy_retry.h"
#include "folder/link_check.h"
#include "folder/release_record.h"
#include "folder/replaced_release.h"
#include "folder/set_aside_journal.h"
#include "folder/tool_receipt.h"
#include "install/search_tool.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace vesko {
namespace {

std::string_view first_piece(std::string_view name) { return name.substr(0, name.find('/')); }

// Sets aside one name of the release, or records that the run makes it new.
class SetAside {
 public:
  explicit SetAside(SetAsideJournal& journal) : journal_(journal), layout_(journal.layout()) {}

  // A folder (the wheels, uv's) or a file the release replaces. A file in
  // place must be one that a write could replace: one that another program
  // holds is waited out as a write is, and a folder where a file goes fails.
  Status replace(std::string_view name, bool is_file, bool may_be_running = false) {
    const std::filesystem::path target = layout_.at(name);
    if (!platform::name_in_use(target)) return journal_.record(JournalEntry::Kind::New, name);
    if (is_file && platform::is_plain_directory(target)) {
      Status probe = platform::probe_writable(target);
      return std::unexpected(writing_error(target, probe ? SetupError::msg("a folder is in the way")
                                                         : std::move(probe.error())));
    }
    VESKO_TRY(journal_.record(JournalEntry::Kind::Aside, name));
    const std::filesystem::path aside = journal_.aside_path(name);
    VESKO_TRY(platform::create_directories(aside.parent_path()));
    return retry_while_busy(
        target,
        [&]() -> Status {
          // A running program can be renamed on Windows but must not be
          // swapped from under the user: it is busy as a write finds it.
          // The installer's own copy is the exception: an update waits in it.
          if (is_file && !may_be_running) {
            Status probe = platform::probe_writable(target);
            if (!probe && platform::is_busy(probe.error())) return probe;
          }
          return platform::rename_file(target, aside);
        },
        platform::sleep_for);
  }

  // A folder that does not exist yet and that the run will make.
  Status make(std::string_view name) {
    if (platform::name_in_use(layout_.at(name)) || made_.contains(std::string(name))) return {};
    made_.insert(std::string(name));
    return journal_.record(JournalEntry::Kind::Made, name);
  }

 private:
  SetAsideJournal& journal_;
  const InstallLayout& layout_;
  std::set<std::string> made_;
};

Status set_aside_release(SetAsideJournal& journal, const StagedRelease& release) {
  SetAside set_aside(journal);
  std::set<std::string> seen;
  for (const std::string& name : release.names) {
    const std::string_view top = first_piece(name);
    // Replaced as wholes below.
    if (top == WHEELS_NAME || top == BIN_NAME || top == PYTHON_NAME) continue;
    if (!seen.insert(name).second) continue;
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      VESKO_TRY(set_aside.make(std::string_view(name).substr(0, slash)));
    VESKO_TRY(set_aside.replace(name, true));
  }
  VESKO_TRY(set_aside.replace(WHEELS_NAME, false));
  if (release.has_installer_copy) VESKO_TRY(set_aside.replace(SETUP_COPY_NAME, true, true));
  VESKO_TRY(set_aside.replace(BIN_NAME, false));
  VESKO_TRY(set_aside.make(PYTHON_NAME));
  VESKO_TRY(set_aside.replace(TOOLS_NAME, false));
  // uv's Python stays for the next release; one this run downloads is its own.
  if (!platform::name_in_use(journal.layout().at(RUNTIME_NAME)))
    VESKO_TRY(journal.record(JournalEntry::Kind::New, RUNTIME_NAME));
  return {};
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
// lists them now that uv has run; then VERSION.
Status replace_record_and_version(SetAsideJournal& journal, const StagedRelease& release) {
  const InstallLayout& layout = journal.layout();
  std::vector<std::string> commands;
  for (const std::filesystem::path& name :
       receipt_commands_in(layout.root() / InstallLayout::search_tool_receipt_name(), layout.bin_dir())) {
    if (auto text = platform::path_text_exact(name)) commands.push_back(std::move(*text));
  }
  SetAside set_aside(journal);
  VESKO_TRY(set_aside.replace(RELEASE_RECORD_NAME, true));
  VESKO_TRY(write_release_record(layout, record_of_release(release.names, std::move(commands))));
  VESKO_TRY(set_aside.replace(VERSION_NAME, true));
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
  auto journal = SetAsideJournal::start(layout, old_version, SETUP_VERSION);
  if (!journal) {
    (void)platform::remove_tree(layout.staging_dir());
    return std::unexpected(std::move(journal.error()).note(kept));
  }

  Status swapped = [&]() -> Status {
    VESKO_TRY(set_aside_release(*journal, release));
    VESKO_TRY(move_release_into_place(layout, release));
    say(verbosity, "setting up vesko-search (Python; uv downloads Python 3.13 the first time)");
    VESKO_TRY(setup_search_tool(layout.root(), verbosity));
    VESKO_TRY(replace_record_and_version(*journal, release));
    return journal->commit();
  }();

  // Either way the journal is played out: back to the old release, or on
  // to the new one with the set-aside folder gone. A new release whose old
  // files cannot all go yet (one still running) is whole all the same: the
  // next run removes the rest.
  auto replayed = replay_journal(layout, journal->text());
  if (swapped) {
    // The old release's set-aside folder stays only where a program still
    // runs from it (an update's old copy waits for this install): that file
    // is left to the delayed removal, and the journal is played out again.
    if (!replayed && remove_replaced_release(layout)) (void)replay_journal(layout, journal->text());
    return {};
  }
  SetupError error = std::move(swapped.error());
  if (!replayed)
    return std::unexpected(std::move(error).note("putting the release that was there back failed: " +
                                                 replayed.error().render() + "; run the install again"));
  return std::unexpected(std::move(error).note(kept));
}

}  // namespace vesko
