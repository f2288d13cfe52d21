#include "folder/set_aside_journal.h"

#include <algorithm>
#include <ranges>

#include "folder/link_check.h"
#include "folder/set_aside_return.h"
#include "folder/user_files.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

constexpr std::string_view FORMAT_LINE = "vesko-set-aside 1";

// A name under the folder, '/' between its pieces, that neither leaves the
// folder nor points into the installer's own bookkeeping.
bool is_entry_name(std::string_view name) {
  if (!is_plain_relative_name(name)) return false;
  const std::string_view top = name.substr(0, name.find('/'));
  return !same_ascii_name(top, InstallLayout::SET_ASIDE_NAME) &&
         !same_ascii_name(top, InstallLayout::SET_ASIDE_JOURNAL_NAME);
}

std::filesystem::path under(const std::filesystem::path& folder, std::string_view name) {
  return folder / relative_path(name);
}

// Removes what is at the path: a file or link by itself, a folder with
// everything in it (only ever one this run filled: a name it made new or a
// folder of the release it put there).
Status remove_entry(const std::filesystem::path& path) {
  if (!platform::name_in_use(path)) return {};
  if (platform::is_link_or_mount_point(path)) return platform::remove_link(path);
  if (platform::is_plain_directory(path)) return platform::remove_tree(path);
  return platform::remove_file(path);
}

// A line that names what no release consists of, or a name below a link
// (in the folder or the set-aside folder), is passed over: a journal the run
// did not write never costs the user a file.
Status roll_back(const InstallLayout& layout, const Journal& journal, std::span<const std::string> payload_names) {
  for (const JournalEntry& entry : std::views::reverse(journal.entries)) {
    if (!is_release_name(entry.name, payload_names) || !reachable_without_links(layout.root(), entry.name) ||
        !reachable_without_links(layout.set_aside_dir(), entry.name))
      continue;
    const std::filesystem::path target = under(layout.root(), entry.name);
    switch (entry.kind) {
      case JournalEntry::Kind::Aside: {
        const std::filesystem::path aside = under(layout.set_aside_dir(), entry.name);
        // Not there: never moved, or already moved back by an earlier replay.
        if (!platform::name_in_use(aside)) break;
        VESKO_TRY(remove_entry(target));
        VESKO_TRY(platform::rename_file(aside, target));
        break;
      }
      case JournalEntry::Kind::New: VESKO_TRY(remove_entry(target)); break;
      case JournalEntry::Kind::Made:
        // Only when empty: whatever someone else put there stays.
        if (platform::name_in_use(target)) (void)platform::remove_empty_directory(target);
        break;
    }
  }
  return {};
}

}  // namespace

Result<Journal> parse_journal(std::string_view text) {
  Journal journal;
  size_t line_number = 0;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    const std::string_view line = text.substr(start, end - start);
    ++line_number;
    const size_t blank = line.find(' ');
    const std::string_view verb = line.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    const bool has_rest = blank != std::string_view::npos;
    bool understood = false;
    if (line_number == 1) {
      understood = line == FORMAT_LINE;
      journal.started = understood;
    } else if (journal.committed) {
      understood = false;  // nothing follows the commit line
    } else if (verb == "from" && !journal.from && journal.entries.empty()) {
      understood = true;
      journal.from = std::string(rest);
    } else if (verb == "to" && journal.from && !journal.to && has_rest && !rest.empty()) {
      understood = true;
      journal.to = std::string(rest);
    } else if ((verb == "aside" || verb == "new" || verb == "made") && journal.to && is_entry_name(rest)) {
      understood = true;
      const auto kind = verb == "aside" ? JournalEntry::Kind::Aside
                        : verb == "new" ? JournalEntry::Kind::New
                                        : JournalEntry::Kind::Made;
      journal.entries.push_back({kind, std::string(rest)});
    } else if (line == "commit" && journal.to) {
      understood = true;
      journal.committed = true;
    }
    if (!understood) return fail("unreadable line " + std::to_string(line_number));
  }
  return journal;
}

namespace {

Status write_journal(const std::filesystem::path& path, std::string_view text) {
  return with_context(platform::write_file_whole(path, text), "writing " + platform::path_text(path));
}

}  // namespace

Result<SetAsideJournal> SetAsideJournal::start(const InstallLayout& layout, const std::optional<std::string>& from,
                                               std::string_view to) {
  // Settled before: one still there holds what could not go back.
  if (platform::name_in_use(layout.set_aside_dir())) VESKO_TRY(return_set_aside_entries(layout, {}));
  SetAsideJournal journal(layout, std::string(FORMAT_LINE) + "\nfrom" + (from ? " " + *from : "") + "\nto " +
                                      std::string(to) + "\n");
  VESKO_TRY(write_journal(layout.set_aside_journal(), journal.text_));
  return journal;
}

Status SetAsideJournal::record(std::span<const JournalEntry> entries) {
  std::string lines;
  for (const JournalEntry& entry : entries) {
    const char* verb = entry.kind == JournalEntry::Kind::Aside ? "aside "
                       : entry.kind == JournalEntry::Kind::New ? "new "
                                                               : "made ";
    lines += verb + entry.name + "\n";
  }
  return append(lines);
}

Status SetAsideJournal::commit() { return append("commit\n"); }

// The text grows only once it is on disk: a line that could not be written
// names a step that was never taken. The whole text is written again each
// time, once per phase (a handful per run), never once per file.
Status SetAsideJournal::append(std::string_view line) {
  std::string longer = text_ + std::string(line);
  VESKO_TRY(write_journal(layout_.set_aside_journal(), longer));
  text_ = std::move(longer);
  return {};
}

std::filesystem::path SetAsideJournal::aside_path(std::string_view name) const {
  return under(layout_.set_aside_dir(), name);
}

Result<Replayed> replay_journal(const InstallLayout& layout, std::string_view text, const PayloadNames& payload_names) {
  auto replayed = [&]() -> Result<Replayed> {
    const std::vector<std::string> names = payload_names ? payload_names() : std::vector<std::string>{};
    // Damaged, the journal still names what it can; the rest goes back by
    // what the set-aside folder holds.
    const Result<Journal> journal = parse_journal(text);
    Replayed done = Replayed::Nothing;
    if (journal && journal->committed) {
      VESKO_TRY(return_user_files(layout));
      VESKO_TRY(with_context(platform::remove_tree(layout.set_aside_dir()),
                             "removing " + platform::path_text(layout.set_aside_dir())));
      done = Replayed::RolledForward;
    } else {
      if (journal) VESKO_TRY(roll_back(layout, *journal, names));
      if ((journal && journal->started) || platform::name_in_use(layout.set_aside_dir())) done = Replayed::RolledBack;
      // What is left there is the folders that held set-aside files, or,
      // where the journal does not account for all it holds, the release
      // that was installed: back in place, or kept.
      VESKO_TRY(return_set_aside_entries(layout, names));
    }
    (void)platform::remove_tree(layout.staging_dir());
    if (platform::name_in_use(layout.set_aside_journal())) VESKO_TRY(platform::remove_file(layout.set_aside_journal()));
    return done;
  }();
  return with_context(std::move(replayed),
                      "finishing the interrupted install in " + platform::path_text(layout.root()));
}

Result<Replayed> settle_interrupted_install(const InstallLayout& layout, const PayloadNames& payload_names) {
  // A journal still being written when its run ended: its step never started.
  (void)platform::remove_write_whole_leftovers(layout.set_aside_journal());
  if (!platform::name_in_use(layout.set_aside_journal())) {
    // Without its journal, the set-aside folder still holds a release.
    if (!platform::name_in_use(layout.set_aside_dir())) return Replayed::Nothing;
    return replay_journal(layout, "", payload_names);
  }
  auto bytes = platform::read_file(layout.set_aside_journal());
  if (!bytes)
    return std::unexpected(std::move(bytes.error())
                               .context("reading " + platform::path_text(layout.set_aside_journal()))
                               .context("finishing the interrupted install in " + platform::path_text(layout.root())));
  return replay_journal(layout, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                        payload_names);
}

}  // namespace vesko
