#pragma once
// The journal of an install that replaces a release: what it set aside (by
// renaming it into the set-aside folder), which names it made new, and
// whether it finished. Written ahead, as a database writes its journal
// before it touches a page: the lines of a whole phase of steps go to disk
// in one write, made durable once, before the first step of the phase is
// taken, so whatever instant a run ends at, the journal on disk says how to
// undo it (every step before the "commit" line; a step named but never
// taken undoes to nothing) or finish it (once that line is there). Install,
// update and uninstall read it first, under the folder's lock, and leave the
// folder holding one release, whole.
//
// The text, one line each:
//   vesko-set-aside 1        the format
//   from [version]           VERSION's text before the run (nothing: none)
//   to version               the version being installed
//   aside name               `name` (a path with '/' under the folder) is
//                            about to move into the set-aside folder
//   new name                 nothing was at `name`; what appears there is the
//                            run's (a folder with everything in it)
//   made name                the folder `name` did not exist; the run makes it
//   commit                   the new release is whole; the set-aside goes,
//                            once what the user added to `bin` and `wheels`
//                            is back in the new folders
// A last line without its line break is one whose step never started.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/setup_error.h"
#include "folder/layout.h"

namespace vesko {

struct JournalEntry {
  enum class Kind { Aside, New, Made };
  Kind kind;
  std::string name;
  bool operator==(const JournalEntry&) const = default;
};

struct Journal {
  bool started = false;               // the format line is complete
  std::optional<std::string> from;    // the from line is complete (its text may be empty)
  std::optional<std::string> to;      // the to line is complete
  std::vector<JournalEntry> entries;  // in the order written
  bool committed = false;
};

// Reads the complete lines of a journal's text; a last line without its
// line break is left out. A line that is complete but not one of the forms
// above (a name leaving the folder among them) makes the journal damaged:
// "unreadable line {n}".
Result<Journal> parse_journal(std::string_view text);

// One run's journal, kept in memory and written whole at each step.
class SetAsideJournal {
 public:
  // Starts the journal (format, from and to lines). A set-aside folder still
  // there (what could not go back when the folder was settled) stops it.
  static Result<SetAsideJournal> start(const InstallLayout& layout, const std::optional<std::string>& from,
                                       std::string_view to);

  // Writes the lines of a phase's steps, in one write made durable once,
  // before the caller takes the first of them.
  Status record(std::span<const JournalEntry> entries);
  // The new release is whole: from now on the next run finishes, not undoes.
  Status commit();

  // Where `name` goes when it is set aside.
  std::filesystem::path aside_path(std::string_view name) const;
  const std::string& text() const { return text_; }
  const InstallLayout& layout() const { return layout_; }

 private:
  SetAsideJournal(InstallLayout layout, std::string text) : layout_(std::move(layout)), text_(std::move(text)) {}
  Status append(std::string_view line);

  InstallLayout layout_;
  std::string text_;
};

// What replaying a journal did.
enum class Replayed { Nothing, RolledBack, RolledForward };

// The names of the payload the running installer carries: a replay acts on
// these besides the names every release has (layout.h), and on nothing else.
// Read only when there is something to replay.
using PayloadNames = std::function<std::vector<std::string>()>;

// Finishes or undoes the run that `text` is the journal of: after its
// commit line, the set-aside folder goes. Before it, everything set aside
// goes back to its name (what the run put there instead is removed, and
// the folders it made if they are empty); a journal that is cut short,
// zeroed or unreadable names less than the set-aside folder holds, and the
// rest goes back by what the folder holds (return_set_aside_entries), never
// deleted. A line naming what no release consists of, or a name below a
// link, is passed over. Then the staging folder and the journal file go. A
// failure leaves the journal for the next run and reads "finishing the
// interrupted install in {root}: ...".
Result<Replayed> replay_journal(const InstallLayout& layout, std::string_view text, const PayloadNames& payload_names);

// Replays the folder's journal when there is one (and drops a journal that
// was being written when its run ended); a set-aside folder without a
// journal goes back by what it holds. Every command that changes the folder
// calls it first (through settle_interrupted_runs), holding the folder's lock.
Result<Replayed> settle_interrupted_install(const InstallLayout& layout, const PayloadNames& payload_names);

}  // namespace vesko
