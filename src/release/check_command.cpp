// vesko-release check: a dry run of an installed copy's update against a
// live channel, with the update's own client code, then a look at the
// installer it would start.

#include <algorithm>
#include <vector>

#include "base/hex.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/path_text.h"
#include "release/installer_scan.h"
#include "release/release_commands.h"
#include "release/scan_alongside.h"
#include "update/channel.h"
#include "update/download_progress.h"
#include "update/manifest.h"
#include "update/manifest_signature.h"
#include "update/new_installer.h"

namespace vesko {
namespace {

Result<std::vector<UpdateKey>> release_keys(const CheckOptions& options) {
  if (options.public_keys) return read_public_keys(*options.public_keys);
  if (options.keys_of) {
    const InstallerFacts facts = VESKO_TRY(scan_installer(*options.keys_of));
    const BuildRecord build = VESKO_TRY(build_of(facts, *options.keys_of));
    return build.keys;
  }
  return std::vector<UpdateKey>{};
}

std::string fingerprints(std::span<const UpdateKey> keys) {
  std::string text;
  for (const UpdateKey& key : keys) text += (text.empty() ? "" : ", ") + key_fingerprint(key);
  return text;
}

// Why the update refused the signature: its text is no signature at all, or
// a signature by none of the keys. Read again, as the update read it.
SetupError explain_refused_signature(HttpClient& client, std::string_view channel_url,
                                     std::span<const UpdateKey> keys) {
  const std::string url = signature_url(channel_url);
  const std::string by_none = "the manifest's signature at " + url + " verifies with none of the keys " +
                              fingerprints(keys);
  auto response = client.get(url, BodyLimit::WholeExchange);
  if (!response) return SetupError::msg(std::string(NOT_SIGNED_TEXT));
  std::string text;
  std::vector<char> buffer(16 * 1024);
  while (text.size() <= SIGNED_MANIFEST_LIMIT) {
    auto n = response->body->read(buffer);
    if (!n) return SetupError::msg(std::string(NOT_SIGNED_TEXT));
    if (*n == 0) break;
    text.append(buffer.data(), *n);
  }
  if (!decode_signature_text(text)) {
    return SetupError::msg("the manifest's signature at " + url +
                           " is not the base64 text of a DER ECDSA signature (write it with vesko-release manifest "
                           "--key)");
  }
  return SetupError::msg(by_none);
}

// The digest as the update compares it: 64 hexadecimal digits, either case,
// nothing else.
bool is_digest_text(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                          [](char c) { return hex_digit_value(static_cast<unsigned char>(c)) >= 0; });
}

// Deletes the downloaded installer however the check ends.
struct RemovedAtEnd {
  std::filesystem::path path;
  ~RemovedAtEnd() { (void)platform::remove_file(path); }
};

}  // namespace

Status run_check(const CheckOptions& options) {
  if (options.ca) VESKO_TRY(with_context(platform::trust_extra_ca_file(*options.ca), platform::path_text(*options.ca)));
  const std::vector<UpdateKey> keys = VESKO_TRY(release_keys(options));
  if (!is_allowed_update_url(options.channel_url)) {
    return fail(update_url_refusal("the update channel", options.channel_url));
  }

  auto client = VESKO_TRY(new_update_client());
  auto manifest = fetch_manifest(*client, options.channel_url, keys);
  if (!manifest) {
    if (manifest.error().render() == NOT_SIGNED_TEXT) {
      return std::unexpected(explain_refused_signature(*client, options.channel_url, keys));
    }
    return std::unexpected(std::move(manifest.error()));
  }
  print_line("manifest: vesko " + manifest->version + " at " + manifest->url +
             (keys.empty() ? std::string(" (no signature asked for)") : ", signed by a release key"));
  if (!is_digest_text(manifest->sha256)) {
    return fail("the manifest's sha256 is not 64 hexadecimal digits alone (no prefix, no blanks, no file name): \"" +
                manifest->sha256 + "\"");
  }

  // The update's download, its file read along as it grows: the name it
  // takes unless other downloads of that version hold it.
  const auto temp = VESKO_TRY(platform::temp_directory());
  const auto usual_path = temp / platform::path_from_text("vesko-setup-" + manifest->version + ".exe");
  ScanAlongside alongside(usual_path);
  DownloadProgress progress(manifest->version, platform::stdout_is_console());
  auto download = download_installer(
      *client, *manifest, [&progress, &alongside](std::uint64_t received, std::optional<std::uint64_t> total) {
        progress.update(received, total);
        alongside.written(received);
      });
  progress.finish();
  if (!download) return std::unexpected(std::move(download.error()));
  const RemovedAtEnd removed{download->path};

  std::optional<InstallerFacts> read_along = alongside.finish();
  if (download->path != usual_path || !read_along) read_along = VESKO_TRY(scan_installer(download->path));
  const InstallerFacts& facts = *read_along;
  if (!installer_digest_matches(facts.sha256, manifest->sha256)) {
    return fail("the installer's SHA-256 does not match the manifest: the file at " + manifest->url + " has " +
                facts.sha256 + ", the manifest says " + manifest->sha256);
  }
  const BuildRecord build = VESKO_TRY(build_of(facts, platform::path_from_text(manifest->url)));
  if (build.version != manifest->version) {
    return fail("the installer at " + manifest->url + " is vesko " + build.version + " but the manifest says " +
                manifest->version + ": every update would install it again");
  }
  if (!facts.authenticode_signed && options.unsigned_installer == UnsignedInstaller::Refused) {
    return fail("the installer at " + manifest->url +
                " has no Authenticode signature (--unsigned-installer for a test channel)");
  }
  print_line("the channel offers vesko " + manifest->version + ", " + std::to_string(facts.size) + " bytes");
  return {};
}

}  // namespace vesko
