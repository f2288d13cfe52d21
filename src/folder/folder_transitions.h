#pragma once
// Every change of the install folder from one whole state to the next, and
// the one call that settles a run stopped part-way. A command says what to
// replace or remove; the steps themselves (record, then act) are taken here.
//
// States of the folder (at rest it is CLEAN: one release, whole, or none):
//
//   state      on disk besides the release               left by
//   ---------  ----------------------------------------  ---------------------------------------
//   CLEAN      (the mark, update.json, the user's files)  -
//   STAGED     .staging                                   install, while it decodes the payload
//   SWAPPING   vesko-set-aside + its journal, no commit   install, while it swaps releases
//   COMMITTED  the journal ends with `commit`             install, once the new release is whole
//   REMOVING   vesko-removal-aside                        uninstall, before it unregisters
//   PENDING    vesko-removal-pending                      uninstall, what it is done with
//
// Transitions (what a run does, and what the next run does when it finds
// the state left behind):
//
//   from       to         taken by                          settled by settle_interrupted_runs
//   ---------  ---------  --------------------------------  -------------------------------------
//   CLEAN      STAGED     stage_release                     staging removed by the replay (or restaged)
//   STAGED     SWAPPING   ReleaseReplacement::begin         -
//   SWAPPING   SWAPPING   replace(): the phase's journal    rolled back by the journal: the old
//                         lines, then its moves             release returns, the new one goes;
//                                                           what no line names goes back by what
//                                                           the set-aside folder holds
//   SWAPPING   COMMITTED  commit()                          rolled forward: the user's files in
//                                                           bin/ and wheels/ return, set-aside goes
//   COMMITTED  CLEAN      finish()                          -
//   CLEAN      REMOVING   move_into_removal_aside           everything moved back where it was
//   REMOVING   PENDING    park_in_pending                   deleted as far as it can be
//   PENDING    CLEAN      the delayed removal, or the next  -
//                         run's settle
//
// The settle goes in that order: the journal leaves one release whole, and
// what an uninstall moved aside then goes back only where that release left
// its place free.

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/setup_error.h"
#include "folder/layout.h"
#include "folder/set_aside_journal.h"

namespace vesko {

// A name the new release takes ('/' between pieces, under the folder).
struct ReplacedName {
  enum class Kind {
    File,         // set aside when there; a folder in its place fails
    RunningFile,  // the same, but it may be running (the installer's own copy)
    Folder,       // set aside whole when there (wheels, bin, uv's tools)
    KeptFolder,   // never set aside; recorded as new when missing (uv's Python)
    MadeFolder,   // made by the run when missing, removed on undo when empty
  };
  Kind kind;
  std::string name;
};

// One install's replacement of the release in the folder, journaled.
class ReleaseReplacement {
 public:
  // Starts the journal: from `from` (VERSION's text, none: nothing) to `to`.
  static Result<ReleaseReplacement> begin(const InstallLayout& layout, const std::optional<std::string>& from,
                                          std::string_view to);

  // One phase: sets aside each name that is there, in the order given, and
  // records the others as new (a file whose folder is missing: that folder,
  // with all it will hold). The phase's lines go to the journal in one write
  // before the first move. A file another program holds is waited out as a
  // write is.
  Status replace(std::span<const ReplacedName> names);
  // The new release is whole: from now on the next run finishes, not undoes.
  Status commit();
  // Plays the journal out: on to the new release once committed (a file
  // still in use stays for the next run), else back to the old one.
  Result<Replayed> finish();

  const std::string& journal_text() const { return journal_.text(); }
  // Called after each step of replace(): the journal's write and each move.
  // Lets a test see every state the folder passes through.
  void watch_steps(std::function<void()> watch) { watch_ = std::move(watch); }

 private:
  explicit ReleaseReplacement(SetAsideJournal journal) : journal_(std::move(journal)) {}
  Status set_aside(const ReplacedName& name);
  void step_taken() const {
    if (watch_) watch_();
  }

  SetAsideJournal journal_;
  std::set<std::string, std::less<>> journaled_;  // each name once
  std::vector<std::string> names_;                // every name given to replace()
  std::function<void()> watch_;
};

// Settles whatever an earlier run left part-way, in a fixed order: an
// install's journal replayed, an uninstall's removal aside put back, the
// pending removal folder deleted as far as it can be now. Every command
// that writes into the folder calls it first, holding the folder's lock.
// `payload_names` gives the names a journal may name besides every
// release's own: by default those the running installer's payload carries.
std::vector<std::string> carried_payload_names();
Status settle_interrupted_runs(const InstallLayout& layout, const PayloadNames& payload_names = carried_payload_names);

}  // namespace vesko
