#include "folder/folder_transitions.h"

#include "folder/busy_retry.h"
#include "folder/removal_aside.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace vesko {

Result<ReleaseReplacement> ReleaseReplacement::begin(const InstallLayout& layout,
                                                     const std::optional<std::string>& from, std::string_view to) {
  return ReleaseReplacement(VESKO_TRY(SetAsideJournal::start(layout, from, to)));
}

Status ReleaseReplacement::replace(std::span<const ReplacedName> names) {
  for (const ReplacedName& name : names) VESKO_TRY(replace_one(name));
  return {};
}

Status ReleaseReplacement::make_folder(std::string_view name) {
  if (platform::name_in_use(journal_.layout().at(name)) || !made_.emplace(name).second) return {};
  return record(JournalEntry::Kind::Made, name);
}

Status ReleaseReplacement::replace_one(const ReplacedName& replaced) {
  using Kind = ReplacedName::Kind;
  const std::string_view name = replaced.name;
  if (replaced.kind == Kind::MadeFolder) return make_folder(name);
  const InstallLayout& layout = journal_.layout();
  const std::filesystem::path target = layout.at(name);
  if (replaced.kind == Kind::KeptFolder) {
    if (platform::name_in_use(target)) return {};
    return record(JournalEntry::Kind::New, name);
  }
  const bool is_file = replaced.kind != Kind::Folder;
  if (is_file) {
    for (size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1))
      VESKO_TRY(make_folder(name.substr(0, slash)));
  }
  if (!platform::name_in_use(target)) return record(JournalEntry::Kind::New, name);
  // A file in place must be one that a write could replace: one that another
  // program holds is waited out as a write is, and a folder where a file
  // goes fails.
  if (is_file && platform::is_plain_directory(target)) {
    Status probe = platform::probe_writable(target);
    return std::unexpected(writing_error(target,
                                         probe ? SetupError::msg("a folder is in the way") : std::move(probe.error())));
  }
  VESKO_TRY(record(JournalEntry::Kind::Aside, name));
  const std::filesystem::path aside = journal_.aside_path(name);
  VESKO_TRY(platform::create_directories(aside.parent_path()));
  const bool may_be_running = replaced.kind == Kind::RunningFile;
  VESKO_TRY(retry_while_busy(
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
      platform::sleep_for));
  step_taken();
  return {};
}

Status ReleaseReplacement::record(JournalEntry::Kind kind, std::string_view name) {
  VESKO_TRY(journal_.record(kind, name));
  step_taken();
  return {};
}

Status ReleaseReplacement::commit() { return journal_.commit(); }

Result<Replayed> ReleaseReplacement::finish() { return replay_journal(journal_.layout(), journal_.text()); }

Status settle_interrupted_runs(const InstallLayout& layout) {
  VESKO_TRY(settle_interrupted_install(layout));
  return settle_interrupted_removal(layout);
}

}  // namespace vesko
