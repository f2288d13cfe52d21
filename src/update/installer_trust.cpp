/*
 * Decides whether a downloaded installer may replace the running copy. The running copy's channel,
 * keys and signature are gathered first; the installer's build record and, if needed, its
 * signature are then read from the file and both sides are judged together. The judging works only
 * on facts already read and touches no file, while the step that reads the installer also deletes
 * it on any failure. Rules are checked in a fixed order and the first one broken gives the
 * message.
 */
#include "update/installer_trust.h"

#include <string>

#include "base/shown_text.h"
#include "base/url.h"
#include "base/utf8.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "update/installer_keys.h"
#include "update/new_installer.h"

namespace vesko {
namespace {

// Each refusal ends with what it means for the user.
std::unexpected<SetupError> refusal(std::string text) {
  return std::unexpected(SetupError::msg(std::move(text)).note(std::string(NOTHING_INSTALLED)));
}

// User info is dropped before the URL reaches a message, so a password in it is not shown.
std::string channel_text(std::string_view channel) {
  return channel.empty() ? std::string("none") : shown_text(without_credentials(channel));
}

// The subject must match exactly, either this copy's or the one the manifest names. An empty
// subject is ruled out first, since two empty ones would compare equal.
bool same_publisher(const platform::CodeSignature& copy, const platform::CodeSignature& installer,
                    const UpdateManifest& manifest) {
  if (!installer.verified() || installer.subject.empty()) return false;
  return installer.subject == copy.subject || (manifest.publisher && installer.subject == *manifest.publisher);
}

}  // namespace

bool same_update_channel(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto url_a = Url::parse(a);
  const auto url_b = Url::parse(b);
  if (!url_a || !url_b) return false;
  return ascii_lower(url_a->scheme()) == ascii_lower(url_b->scheme()) &&
         url_a->host_for_rules() == url_b->host_for_rules() && url_a->port_or_default() == url_b->port_or_default() &&
         url_a->path() == url_b->path() && url_a->query() == url_b->query();
}

// With keys in this copy, a missing build record already fails here as a missing key; the next
// check is reached without a record only when this copy has no keys.
Status judge_new_installer(const RunningCopy& copy, const NewInstaller& installer, const UpdateManifest& manifest) {
  if (!copy.keys.empty() && (!installer.build || !shares_a_key(copy.keys, installer.build->keys))) {
    return refusal("the new installer would turn off signed updates (it carries none of this copy's release keys)");
  }
  if (!installer.build) {
    return refusal("the new installer carries no build record (its version and update channel cannot be read)");
  }
  const BuildRecord& build = *installer.build;
  if (build.version != manifest.version) {
    return refusal("the manifest names vesko " + shown_text(manifest.version) + ", the installer is vesko " +
                   shown_text(build.version));
  }
  // Staying on this copy's channel needs nothing from the manifest; a move passes only to the very
  // channel the manifest names.
  if (!same_update_channel(build.channel, copy.channel) &&
      !(manifest.channel && same_update_channel(build.channel, *manifest.channel))) {
    return refusal("the new installer would move this copy to another update channel (" + channel_text(build.channel) +
                   ")");
  }
  if (copy.signature.verified()) {
    // Stands in for a signature that was not read, so that the comparison fails and describe()
    // still has something to tell. It is a named local because `found` may refer to it.
    const platform::CodeSignature unread;
    const platform::CodeSignature& found = installer.signature ? *installer.signature : unread;
    if (!same_publisher(copy.signature, found, manifest)) {
      return refusal("the new installer is not signed by " + shown_text(copy.signature.subject) +
                     ", the publisher of this copy (" + shown_text(found.describe()) + ")");
    }
  }
  return {};
}

Result<RunningCopy> this_running_copy() {
  const std::filesystem::path own = VESKO_TRY(platform::own_executable());
  platform::CodeSignature signature = VESKO_TRY(with_context(platform::read_code_signature(own),
                                                             "reading this copy's own signature"));
  // Channel and keys are views, not copies: whoever fills a RunningCopy from other data must keep
  // that data alive as long as the copy is used.
  return RunningCopy{DEFAULT_UPDATE_URL, UPDATE_KEYS, std::move(signature)};
}

Status hold_to_running_copy(const std::filesystem::path& installer, const UpdateManifest& manifest,
                            const RunningCopy& copy) {
  // The caller gets the reason for the refusal; the outcome of the removal is not reported.
  const auto refuse = [&installer](SetupError error) -> Status {
    (void)platform::remove_file(installer);
    return std::unexpected(std::move(error));
  };
  NewInstaller found;
  // A failed read ends here, while a file that reads well but has no record goes on to the judge
  // as an empty optional.
  auto build = read_build_record(installer);
  if (!build) return refuse(std::move(build.error()));
  found.build = std::move(*build);
  if (copy.signature.verified()) {
    auto signature = platform::read_code_signature(installer);
    if (!signature) return refuse(std::move(signature.error()));
    found.signature = std::move(*signature);
  }
  if (Status judged = judge_new_installer(copy, found, manifest); !judged) return refuse(std::move(judged.error()));
  return {};
}

std::string publisher_rule_line(const RunningCopy& copy) {
  if (copy.signature.verified()) {
    return "updates must be signed by " + shown_text(copy.signature.subject) + ", the publisher of this copy";
  }
  return "updates are not held to a publisher: this copy is " + shown_text(copy.signature.describe());
}

}  // namespace vesko
