#pragma once
// The downloaded installer, once its digest matches the manifest, is held to
// the running copy before it may run: it keeps this copy's signed updates on
// (a release key in common), is the version the manifest names, stays on this
// copy's update channel, and, when this copy carries a verified Authenticode
// signature, is signed by the same publisher (the certificate's whole
// subject, so a renewed certificate passes). A change of channel or
// publisher passes only where a manifest signed by a release key names the
// new one: one leaked key alone cannot move users to another channel or to a
// program of someone else's.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/build_info.h"
#include "base/setup_error.h"
#include "platform/code_signature.h"
#include "update/build_record.h"
#include "update/manifest.h"

namespace vesko {

// What this copy holds a new installer to.
struct RunningCopy {
  std::string_view channel;           // the built-in channel; empty for none
  std::span<const UpdateKey> keys;    // the release keys; empty for none
  platform::CodeSignature signature;  // this program's own signature
};

// What the new installer turned out to be. `signature` is read only when the
// running copy's is verified (nothing else needs it).
struct NewInstaller {
  std::optional<BuildRecord> build;
  std::optional<platform::CodeSignature> signature;
};

// Whether two channel URLs name the same place as the update asks it: scheme
// and host without regard to case, the host's trailing dot and a default
// port aside, user info and fragment (never sent) aside. Texts that are no
// URLs compare as written; two empty ones (no channel) are the same.
bool same_update_channel(std::string_view a, std::string_view b);

// The first rule the new installer breaks, as the line to show; the
// manifest's `publisher` and `channel` count only in a signed manifest
// (fetch_manifest drops them otherwise).
Status judge_new_installer(const RunningCopy& copy, const NewInstaller& installer, const UpdateManifest& manifest);

// This program as a running copy: its built-in channel and keys, and its own
// signature. A file it cannot read fails: whether updates are held to a
// publisher is never guessed.
Result<RunningCopy> this_running_copy();

// Reads the installer's build record and, where needed, its signature, and
// judges it; a refused installer is deleted.
Status hold_to_running_copy(const std::filesystem::path& installer, const UpdateManifest& manifest,
                            const RunningCopy& copy);

// For `version`: whether updates are held to a publisher, and to which.
std::string publisher_rule_line(const RunningCopy& copy);

}  // namespace vesko
