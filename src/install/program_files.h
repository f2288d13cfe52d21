#pragma once
// Every write into the install folder: the payload's files, staged first and
// then moved into place, and the VERSION file; each waits out a file that
// another process still holds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/setup_error.h"
#include "folder/layout.h"

namespace vesko {

inline constexpr char
    NO_PROGRAM_TEXT[] = "this vesko-setup carries no program: it was built without a payload (see build-installer)";

// A release written into the staging folder and checked whole, not yet in
// place.
struct StagedRelease {
  std::vector<std::string> names;   // the payload's names, in record order
  bool has_installer_copy = false;  // the running installer's copy is staged too
};

// Decodes `payload` into the staging folder (replacing one an earlier run
// left), the installer's own copy beside it. Nothing else in the install
// folder changes: on failure the staging folder goes, and so do the folders
// made to hold it. Errors: the payload's own, "this vesko-setup carries no
// program: ..." for a payload without entries, or "writing {final path} (is
// vesko still running?)" over the system error of a file that could not be
// written.
Result<StagedRelease> stage_release(const InstallLayout& layout, std::span<const unsigned char> payload);
// The same, where the caller has already made folders for the install (the
// run's lock among them): `made` is the outermost folder that did not exist
// before this run, removed on failure.
Result<StagedRelease> stage_release(const InstallLayout& layout, std::span<const unsigned char> payload,
                                    const std::optional<std::filesystem::path>& made);

// The outermost folder of `path` that does not exist yet (the one whose
// removal undoes making `path`), or nothing when `path` exists.
std::optional<std::filesystem::path> outermost_missing(const std::filesystem::path& path);

// Removes the folders from `innermost` up to `outermost`, each only when it
// is empty: a folder that holds anything this run did not put there stays.
void remove_made_folders(const std::filesystem::path& innermost, const std::filesystem::path& outermost);

// Moves the staged files into place: clears the `wheels` folder, renames each
// file onto its target (a busy target is waited out as a write is), then the
// installer's copy, and removes the staging folder. A failure part-way leaves
// what was moved; the next install moves everything again.
Status move_release_into_place(const InstallLayout& layout, const StagedRelease& release);

// Writes VERSION with the installer's version; "writing {VERSION path}" over
// the system's error on failure, which leaves no VERSION.new behind. A link
// at its name is replaced, not written through.
Status write_version_file(const InstallLayout& layout);

}  // namespace vesko
