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
  const platform::CodeSignature& a = later.signature;
  const platform::CodeSignature& b = earlier.signature;
  if (a.state != platform::CodeSignatureState::Unsigned && b.state != platform::CodeSignatureState::Unsigned &&
      !meant.new_publisher && (a.subject != b.subject || a.signer_key != b.signer_key)) {
    return fail("another publisher: " + later.name + " is signed by " + a.subject +
                (a.subject == b.subject ? " with another public key" : "") + ", " + earlier.name + " by " + b.subject +
                " (--new-publisher if the change is meant)");
  }
  // Windows would show the update as coming from no publisher at all.
  if (a.state == platform::CodeSignatureState::Unsigned && b.state != platform::CodeSignatureState::Unsigned &&
      !meant.new_publisher) {
    return fail(later.name + " has no Authenticode signature, " + earlier.name + " is signed by " + b.subject +
                " (--new-publisher if the change is meant)");
  }
  return lines;
}

namespace {

std::string publisher_change(const platform::CodeSignature& earlier, const platform::CodeSignature& later) {
  const bool was_signed = earlier.state != platform::CodeSignatureState::Unsigned;
  const bool is_signed = later.state != platform::CodeSignatureState::Unsigned;
  if (!was_signed) return is_signed ? "signed now" : "both unsigned";
  if (!is_signed) return "unsigned now (meant)";
  const bool same = earlier.subject == later.subject && earlier.signer_key == later.signer_key;
  return same ? "same publisher" : "a new publisher (meant)";
}

}  // namespace

std::string held_to_line(const ReleaseFile& earlier, const ReleaseFile& later) {
  return "held to vesko " + shown_text(earlier.build.version) + ": " +
         (earlier.build.channel == later.build.channel ? "same channel" : "a new channel (meant)") + ", " +
         (earlier.build.keys.empty() ? "no release keys before" : "keys in common") + ", " +
         publisher_change(earlier.signature, later.signature) + ", newer";
}

}  // namespace vesko
