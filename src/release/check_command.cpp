// vesko-release check: a dry run of an installed copy's update against a
// live channel, with the update's own client code, then a look at the
// installer it would start.

#include <vector>

#include "base/shown_text.h"
#include "platform/code_signature.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/path_text.h"
#include "release/continuity.h"
#include "release/installer_scan.h"
#include "release/release_commands.h"
#include "release/scan_alongside.h"
#include "update/block_map.h"
#include "update/channel.h"
#include "update/delta_download.h"
#include "update/download_progress.h"
#include "update/installer_keys.h"
#include "update/installer_trust.h"
#include "update/manifest.h"
#include "update/manifest_signature.h"
#include "update/new_installer.h"

namespace vesko {
namespace {

// The earlier releases given, read once.
Result<std::vector<ReleaseFile>> earlier_releases(const CheckOptions& options,
                                                  const platform::CodeSignatureTrust& trust) {
  std::vector<ReleaseFile> releases;
  for (const auto& path : options.keys_of) {
    const InstallerFacts facts = VESKO_TRY(scan_installer(path));
    // Each value taken before the record is built: a failure leaves nothing half-made.
    BuildRecord build = VESKO_TRY(build_of(facts, path));
    platform::CodeSignature signature = VESKO_TRY(platform::read_code_signature(path, trust));
    releases.push_back({platform::path_text(path), std::move(build), std::move(signature)});
  }
  return releases;
}

// Every key that counts: a PEM file's, or those of every earlier release.
Result<std::vector<UpdateKey>> release_keys(const CheckOptions& options, const std::vector<ReleaseFile>& earlier) {
  if (options.public_keys) return read_public_keys(*options.public_keys);
  std::vector<UpdateKey> keys;
  for (const ReleaseFile& release : earlier) {
    for (const UpdateKey& key : release.build.keys) {
      if (!shares_a_key(keys, std::span(&key, 1))) keys.push_back(key);
    }
  }
  return keys;
}

// The manifest as the update reads it; where the update refuses its
// signature, why: its text is no signature at all, or a signature by none of
// the keys.
Result<UpdateManifest> read_channel(HttpClient& client, const Url& channel_url, const std::vector<UpdateKey>& keys) {
  if (keys.empty()) return fetch_manifest(client, channel_url, keys);
  // Read as a copy reads it: a failing signature once more after a pause.
  SignedManifestRead read = VESKO_TRY(read_signed_manifest(client, channel_url, keys));
  const SignedManifestText& text = read.text;
  Status& verified = read.verified;
  if (!verified && verified.error().kind() == ErrorKind::NotSigned) {
    const std::string url = signature_url(channel_url).text();
    if (!decode_signature_text(text.signature)) {
      return fail("the manifest's signature at " + shown_text(url) +
                  " is not the base64 text of a DER ECDSA signature (write it with vesko-release manifest --key)");
    }
    return fail("the manifest's signature at " + shown_text(url) + " verifies with none of the keys " +
                fingerprints_of(keys));
  }
  if (!verified) return std::unexpected(std::move(verified.error()));
  return read_manifest_text(text.manifest);
}

// Deletes the downloaded installer however the check ends.
struct RemovedAtEnd {
  std::filesystem::path path;
  ~RemovedAtEnd() { (void)platform::remove_file(path); }
};

// Whether the map the manifest links is the installer's own, and whether the
// installer's server answers a byte range as updates by blocks need.
Status check_block_map(HttpClient& client, const UpdateManifest& manifest, const std::filesystem::path& installer) {
  if (!manifest.blocks) {
    print_line("the manifest links no block map: updates will download whole");
    return {};
  }
  const BlockMap map = VESKO_TRY(with_context(fetch_block_map(client, *manifest.blocks),
                                              "the block map at " + shown_text(manifest.blocks->url.text)));
  const ByteBuffer contents = VESKO_TRY(platform::read_file(installer));
  TextSource source({contents.data(), contents.size()});
  if (VESKO_TRY(block_map_of(source, map.block_size)) != map) {
    return fail("the block map at " + shown_text(manifest.blocks->url.text) +
                " is not the installer's (write it again with vesko-release manifest)");
  }
  print_line("block map: " + std::to_string(map.blocks.size()) + " blocks of " + std::to_string(map.block_size) +
             " bytes, matching the installer");
  // A small stretch away from the start, as an update asks for.
  const std::uint64_t first = map.file_size / 2;
  const std::uint64_t last = std::min(first + 15, map.file_size - 1);
  const Url& installer_url = *VESKO_TRY(manifest.url.to_ask());
  auto response = client.get_range(installer_url, BodyLimit::WholeExchange, first, last);
  if (response && response->status == 206 && response->content_range &&
      content_range_matches(*response->content_range, first, last, map.file_size)) {
    print_line("the installer's server answers byte ranges (206 with the asked Content-Range)");
  } else {
    const std::string answer = !response ? response.error().render()
                                         : "status " + std::to_string(response->status) + ", Content-Range " +
                                               (response->content_range ? *response->content_range : "none");
    print_line("the installer's server does not answer byte ranges (" + answer + "): updates will download whole");
  }
  return {};
}

}  // namespace

Status run_check(const CheckOptions& options) {
  if (options.ca) VESKO_TRY(with_context(platform::trust_extra_ca_file(*options.ca), platform::path_text(*options.ca)));
  const platform::CodeSignatureTrust trust{options.ca};
  const std::vector<ReleaseFile> earlier = VESKO_TRY(earlier_releases(options, trust));
  const std::vector<UpdateKey> keys = VESKO_TRY(release_keys(options, earlier));
  auto channel = update_url("the update channel", options.channel_url);
  if (!channel) return fail(shown_text(channel.error().render()));

  auto client = VESKO_TRY(new_update_client());
  auto manifest = VESKO_TRY(read_channel(*client, *channel, keys));
  print_line("manifest: vesko " + shown_text(manifest.version) + " at " + shown_text(manifest.url.text) +
             (keys.empty() ? std::string(" (no signature asked for)") : ", signed by a release key"));
  if (!is_sha256_text(manifest.sha256)) {
    return fail("the manifest's sha256 is not 64 hexadecimal digits alone (no prefix, no blanks, no file name): \"" +
                shown_text(manifest.sha256) + "\"");
  }
  if (options.expect_version && manifest.version != *options.expect_version) {
    return fail("the channel offers vesko " + shown_text(manifest.version) + ", not " +
                shown_text(*options.expect_version));
  }

  // The update's download, its file read along as it grows: the name it
  // takes unless other downloads of that version hold it.
  const auto temp = VESKO_TRY(platform::temp_directory());
  const auto usual_path = temp / platform::path_from_text("vesko-setup-" + manifest.version + ".exe");
  ScanAlongside alongside(usual_path);
  DownloadProgress progress(manifest.version, platform::stdout_is_console());
  auto download = download_installer(
      *client, manifest, [&progress, &alongside](std::uint64_t received, std::optional<std::uint64_t> total) {
        progress.update(received, total);
        alongside.written(received);
      });
  progress.finish();
  if (!download) return std::unexpected(std::move(download.error()));
  const RemovedAtEnd removed{download->path};

  std::optional<InstallerFacts> read_along = alongside.finish();
  if (download->path != usual_path || !read_along) read_along = VESKO_TRY(scan_installer(download->path));
  const InstallerFacts& facts = *read_along;
  if (!installer_digest_matches(facts.sha256, manifest.sha256)) {
    return fail("the installer's SHA-256 does not match the manifest: the file at " + shown_text(manifest.url.text) +
                " has " + facts.sha256 + ", the manifest says " + shown_text(manifest.sha256));
  }
  const std::string shown_url = shown_text(manifest.url.text);
  const BuildRecord build = VESKO_TRY(build_of(facts, platform::path_from_text(shown_url)));
  if (build.version != manifest.version) {
    return fail("the installer at " + shown_url + " is vesko " + shown_text(build.version) + " but the manifest says " +
                shown_text(manifest.version) + ": every update would install it again");
  }
  // What every copy holding these keys refuses to start.
  if (!keys.empty() && !shares_a_key(keys, build.keys)) {
    return fail("the installer at " + shown_url + " carries none of the release keys " + fingerprints_of(keys) +
                " (it carries " + fingerprints_of(build.keys) + "): every signed copy would refuse to start it");
  }
  const platform::CodeSignature signature = VESKO_TRY(platform::read_code_signature(download->path, trust));
  if (signature.state == platform::CodeSignatureState::Unsigned) {
    if (options.unsigned_installer == UnsignedInstaller::Refused) {
      return fail("the installer at " + shown_url +
                  " has no Authenticode signature (--unsigned-installer for a test channel)");
    }
  } else if (signature.state != platform::CodeSignatureState::Verified) {
    return fail("the installer at " + shown_url + " is " + signature.describe());
  }
  if (manifest.publisher) print_line("the manifest names the new publisher " + shown_text(*manifest.publisher));
  if (manifest.channel) print_line("the manifest names the new update channel " + shown_text(*manifest.channel));
  // A change the signed manifest names is meant.
  MeantChanges meant = options.meant;
  meant.new_channel |= manifest.channel && same_update_channel(*manifest.channel, build.channel);
  meant.new_publisher |= manifest.publisher && *manifest.publisher == signature.subject;
  const ReleaseFile offered{shown_url, build, signature};
  for (const ReleaseFile& release : earlier) {
    for (const std::string& line : VESKO_TRY(check_continuity(release, offered, meant))) print_line(line);
    // What a copy of that release does itself before it starts the installer.
    const RunningCopy copy{release.build.channel, release.build.keys, release.signature};
    VESKO_TRY(with_context(judge_new_installer(copy, NewInstaller{build, signature}, manifest),
                           "a copy of " + release.name + " would refuse it"));
  }
  VESKO_TRY(check_block_map(*client, manifest, download->path));
  print_line("the channel offers vesko " + shown_text(manifest.version) + ", " + std::to_string(facts.size) + " bytes");
  return {};
}

}  // namespace vesko
