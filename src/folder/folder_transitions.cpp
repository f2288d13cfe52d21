#include "folder/folder_transitions.h"

#include <vector>

#include "folder/busy_retry.h"
#include "folder/interrupted_install.h"
#include "folder/removal_aside.h"
#include "payload/embedded.h"
#include "payload/reader.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace vesko {
namespace {

// The outermost folder on the way to `name` that is not there yet: the run
// makes it, and everything in it is the run's.
std::optional<std::string_view> outermost_missing_folder(const InstallLayout& layout, std::string_view name) {
  for (size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
    if (!platform::name_in_use(layout.at(name.substr(0, slash)))) return name.substr(0, slash);
  }
  return std::nullopt;
}

}  // namespace

Result<ReleaseReplacement> ReleaseReplacement::begin(const InstallLayout& layout,
                                                     const std::optional<std::string>& from, std::string_view to) {
  return ReleaseReplacement(VESKO_TRY(SetAsideJournal::start(layout, from, to)));
}

// Every line first, in one write made durable once, then the moves: a run
// ended anywhere in between has named each step it may have taken.
Status ReleaseReplacement::replace(std::span<const ReplacedName> names) {
  using Kind = ReplacedName::Kind;
  const InstallLayout& layout = journal_.layout();
  std::vector<JournalEntry> steps;
  std::vector<const ReplacedName*> moved;
  auto record = [&](JournalEntry::Kind kind, std::string_view name) {
    if (!journaled_.emplace(name).second) return false;
    steps.push_back({kind, std::string(name)});
    return true;
  };
  for (const ReplacedName& replaced : names) {
    names_.push_back(replaced.name);
    const std::string_view name = replaced.name;
    const std::filesystem::path target = layout.at(name);
    const bool is_file = replaced.kind == Kind::File || replaced.kind == Kind::RunningFile;
    if (replaced.kind == Kind::MadeFolder || replaced.kind == Kind::KeptFolder) {
      if (!platform::name_in_use(target))
        record(replaced.kind == Kind::MadeFolder ? JournalEntry::Kind::Made : JournalEntry::Kind::New, name);
      continue;
    }
    if (const auto folder = is_file ? outermost_missing_folder(layout, name) : std::nullopt) {
      record(JournalEntry::Kind::New, *folder);
      continue;
    }
    if (!platform::name_in_use(target)) {
      record(JournalEntry::Kind::New, name);
      continue;
    }
    // A file in place must be one that a write could replace: one that
    // another program holds is waited out as a write is, and a folder where
    // a file goes fails.
    if (is_file && platform::is_plain_directory(target)) {
      Status probe = platform::probe_writable(target);
      return std::unexpected(writing_error(target, probe ? SetupError::msg("a folder is in the way")
                                                         : std::move(probe.error())));
    }
    if (record(JournalEntry::Kind::Aside, name)) moved.push_back(&replaced);
  }
  if (!steps.empty()) {
    VESKO_TRY(journal_.record(steps));
    step_taken();
  }
  for (const ReplacedName* replaced : moved) {
    VESKO_TRY(set_aside(*replaced));
    step_taken();
  }
  return {};
}

Status ReleaseReplacement::set_aside(const ReplacedName& replaced) {
  const std::filesystem::path target = journal_.layout().at(replaced.name);
  const std::filesystem::path aside = journal_.aside_path(replaced.name);
  VESKO_TRY(platform::create_directories(aside.parent_path()));
  const bool must_be_writable = replaced.kind == ReplacedName::Kind::File;
  return retry_while_busy(
      target,
      [&]() -> Status {
        // A running program can be renamed on Windows but must not be
        // swapped from under the user: it is busy as a write finds it.
        // The installer's own copy is the exception: an update waits in it.
        if (must_be_writable) {
          Status probe = platform::probe_writable(target);
          if (!probe && platform::is_busy(probe.error())) return probe;
        }
        return platform::rename_file(target, aside);
      },
      platform::sleep_for);
}

Status ReleaseReplacement::commit() { return journal_.commit(); }

Result<Replayed> ReleaseReplacement::finish() {
  return replay_journal(journal_.layout(), journal_.text(), [&] { return names_; });
}

std::vector<std::string> carried_payload_names() {
  auto names = read_payload_names(PAYLOAD_BYTES);
  return names ? std::move(*names) : std::vector<std::string>{};
}

Status settle_interrupted_runs(const InstallLayout& layout, const PayloadNames& payload_names) {
  // A file the interrupted run's programs still hold is named, with a hint.
  if (auto settled = settle_interrupted_install(layout, payload_names); !settled)
    return std::unexpected(explain_held_file(layout, std::move(settled.error())));
  return settle_interrupted_removal(layout);
}

}  // namespace vesko
