#include "release/continuity.h"

#include "base/release_version.h"
#include "base/shown_text.h"
#include "release/release_crypto.h"
#include "update/installer_keys.h"

namespace vesko {

std::string fingerprints_of(const std::vector<UpdateKey>& keys) {
  if (keys.empty()) return "none";
  std::string text;
  for (const UpdateKey& key : keys) text += (text.empty() ? "" : ", ") + key_fingerprint(key);
  return text;
}

Result<std::vector<std::string>> check_continuity(const ReleaseFile& earlier, const ReleaseFile& later,
                                                  const MeantChanges& meant) {
  std::vector<std::string> lines;
  const std::string both = later.name + " and " + earlier.name;
  const auto channel_of = [](const BuildRecord& build) {
    return build.channel.empty() ? std::string("none") : shown_text(build.channel);
  };
  if (later.build.channel != earlier.build.channel) {
    const std::string change = "the update channel differs: " + later.name + " asks " + channel_of(later.build) + ", " +
                               earlier.name + " asks " + channel_of(earlier.build);
    if (!meant.new_channel) return fail(change + " (--new-channel if the move is meant)");
    lines.push_back("meant: " + change);
  }
  if (!earlier.build.keys.empty()) {
    if (later.build.keys.empty()) {
      return fail(later.name + " carries no release key, " + earlier.name + " carries " +
                  fingerprints_of(earlier.build.keys) + ": its users' signed updates would be off for good");
    }
    if (!shares_a_key(earlier.build.keys, later.build.keys)) {
      return fail("no release key in common: " + later.name + " carries " + fingerprints_of(later.build.keys) + ", " +
                  earlier.name + " carries " + fingerprints_of(earlier.build.keys) +
                  " (keep one key of the earlier release while rotating)");
    }
  }
  if (!is_newer_release(parse_release_version(later.build.version), parse_release_version(earlier.build.version))) {
    return fail(both + " are vesko " + shown_text(later.build.version) + " and " + shown_text(earlier.build.version) +
                ": the new release is not newer, so no copy would update to it");
  }
  const Authenticode& a = later.signature;
  const Authenticode& b = earlier.signature;
  if (a.state != AuthenticodeState::Unsigned && b.state != AuthenticodeState::Unsigned && !meant.new_publisher &&
      (a.subject != b.subject || a.signer_key != b.signer_key)) {
    return fail("another publisher: " + later.name + " is signed by " + a.subject +
                (a.subject == b.subject ? " with another public key" : "") + ", " + earlier.name + " by " + b.subject +
                " (--new-publisher if the change is meant)");
  }
  return lines;
}

}  // namespace vesko
