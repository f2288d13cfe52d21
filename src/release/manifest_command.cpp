// vesko-release manifest: the update channel's manifest for one installer,
// its facts read from the file itself, optionally signed.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "base/shown_text.h"
#include "base/utf8.h"
#include "platform/code_signature.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/path_text.h"
#include "release/continuity.h"
#include "release/installer_scan.h"
#include "release/release_commands.h"
#include "release/release_crypto.h"
#include "update/block_map.h"
#include "update/channel.h"
#include "update/download_file.h"
#include "update/installer_keys.h"
#include "update/manifest.h"
#include "update/manifest_signature.h"

namespace vesko {
namespace {

// A JSON string literal of UTF-8 text: quotes, backslashes and control
// characters escaped, everything else as it is.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00" + lower_hex({&byte, 1});
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  return platform::path_from_text(platform::path_text(path) + std::string(suffix));
}

// Writes every file beside its name first, then renames them all into
// place: a failure before the renames leaves every target as it was.
Status write_files_whole(const std::vector<std::pair<std::filesystem::path, std::string>>& files) {
  std::vector<platform::FileReplacement> written;
  for (const auto& [path, text] : files) {
    written.push_back(VESKO_TRY(with_context(platform::FileReplacement::write(path, text),
                                             "writing " + platform::path_text(path))));
  }
  // The signature first: a manifest is never in place without its own.
  for (std::size_t i = files.size(); i-- > 0;) {
    VESKO_TRY(with_context(written[i].place(), "writing " + platform::path_text(files[i].first)));
  }
  return {};
}

// A path's final form as far as it exists, to compare places whatever the
// spelling.
Result<std::filesystem::path> place_of(const std::filesystem::path& path) {
  return platform::final_path_of_existing_part(VESKO_TRY(platform::absolute_path(path)));
}

// The block map goes beside the manifest, named after the installer's file:
// every file to upload ends up in one folder.
std::filesystem::path block_map_path(const ManifestOptions& options) {
  return options.output.parent_path() /
         platform::path_from_text(platform::path_text(options.installer.filename()) + ".blocks");
}

// The outputs may be none of the inputs: -o naming the key would replace it
// with the manifest.
Status refuse_outputs_among_inputs(const ManifestOptions& options) {
  std::vector<std::filesystem::path> inputs{options.installer};
  for (const auto& input : {options.key, options.pass_file, options.ca}) {
    if (input) inputs.push_back(*input);
  }
  inputs.insert(inputs.end(), options.previous.begin(), options.previous.end());
  for (const auto& output : {options.output, with_suffix(options.output, ".sig"), block_map_path(options)}) {
    const std::filesystem::path place = VESKO_TRY(place_of(output));
    for (const auto& input : inputs) {
      if (VESKO_TRY(place_of(input)) == place) {
        return fail("the output " + platform::path_text(output) + " would replace the input " +
                    platform::path_text(input) + " (give -o another file)");
      }
    }
  }
  return {};
}

// The manifest's members. A change of publisher or channel that is meant is
// written into it, so that the copies in the field, which take the new
// installer only from their own publisher and channel, take this one: they
// believe it only from a signed manifest.
Result<UpdateManifest> manifest_for(const ManifestOptions& options, const BuildRecord& build,
                                    const platform::CodeSignature& signature, const std::string& sha256) {
  UpdateManifest manifest{build.version, ManifestUrl::of("the installer URL", options.url), sha256};
  if (options.meant.new_publisher) {
    if (!signature.verified()) {
      return fail("--new-publisher names the publisher of a signed installer, and " +
                  platform::path_text(options.installer) +
                  " is unsigned: a copy signed by its publisher takes only a signed installer");
    }
    manifest.publisher = signature.subject;
  }
  if (options.meant.new_channel) manifest.channel = build.channel;
  if ((manifest.publisher || manifest.channel) && !options.key) {
    return fail("copies take a new publisher or update channel only from a signed manifest: give --key");
  }
  return manifest;
}

// Every copy of an earlier release checks the manifest with the keys it was
// built with: a signature by another key, or none where it asks for one,
// would make all of them refuse the channel.
Status refuse_a_signer_the_field_lacks(const ReleaseFile& earlier, const std::optional<SigningKey>& key) {
  if (earlier.build.keys.empty()) return {};
  const std::string release = "vesko " + shown_text(earlier.build.version) + " in the field (" + earlier.name + ")";
  if (!key) {
    return fail(release + " carries the release keys " + fingerprints_of(earlier.build.keys) +
                ": its copies would refuse an unsigned manifest (sign it with --key)");
  }
  if (!shares_a_key(earlier.build.keys, std::span(&key->public_key(), 1))) {
    return fail(release + " does not carry key " + key_fingerprint(key->public_key()) +
                ": its copies would refuse this manifest (it carries " + fingerprints_of(earlier.build.keys) + ")");
  }
  return {};
}

// The map's URL: the installer's with ".blocks" added to its path.
std::string block_map_url(std::string_view installer_url) {
  const std::size_t end = std::min(installer_url.find_first_of("?#"), installer_url.size());
  return std::string(installer_url.substr(0, end)) + ".blocks" + std::string(installer_url.substr(end));
}

// The installer's block map, and the manifest's member that links it.
struct BlockMapFile {
  std::string bytes;
  std::string member;  // the "blocks" member's JSON text
};

Result<BlockMapFile> block_map_file(const std::filesystem::path& installer, std::string_view installer_url) {
  const ByteBuffer contents = VESKO_TRY(with_context(platform::read_file(installer), platform::path_text(installer)));
  TextSource source({contents.data(), contents.size()});
  BlockMapFile file{block_map_bytes(VESKO_TRY(block_map_of(source))), {}};
  const auto digest = VESKO_TRY(platform::sha256_of({reinterpret_cast<const unsigned char*>(file.bytes.data()),
                                                     file.bytes.size()}));
  file.member = "{\"url\": " + json_string(block_map_url(installer_url)) +
                ", \"size\": " + std::to_string(file.bytes.size()) + ", \"sha256\": \"" + lower_hex(digest) + "\"}";
  return file;
}

}  // namespace

Status run_manifest(const ManifestOptions& options) {
  VESKO_TRY(refuse_outputs_among_inputs(options));
  if (utf8_error(options.url) || !is_allowed_update_url(options.url)) {
    return fail(
        "the installer URL must be https (or plain http to 127.0.0.1 or localhost with a port), as every "
        "update checks: " +
        shown_text(options.url));
  }
  const InstallerFacts facts = VESKO_TRY(scan_installer(options.installer));
  const BuildRecord build = VESKO_TRY(build_of(facts, options.installer));
  VESKO_TRY(check_version_for_file_name(build.version));
  const platform::CodeSignatureTrust trust{options.ca};
  const platform::CodeSignature signature = VESKO_TRY(platform::read_code_signature(options.installer, trust));
  if (signature.state == platform::CodeSignatureState::Unsigned) {
    if (options.unsigned_installer == UnsignedInstaller::Refused) {
      return fail(platform::path_text(options.installer) +
                  " has no Authenticode signature: sign it first, since the manifest's digest must be of the signed "
                  "file (--unsigned-installer for a test channel)");
    }
  } else if (signature.state != platform::CodeSignatureState::Verified) {
    return fail(platform::path_text(options.installer) + " is " + signature.describe());
  }
  const ReleaseFile release{platform::path_text(options.installer), build, signature};
  std::optional<SigningKey> key;
  if (options.key) key.emplace(VESKO_TRY(SigningKey::read(*options.key, options.pass_file)));
  std::vector<std::string> notes;
  for (const auto& path : options.previous) {
    const InstallerFacts earlier_facts = VESKO_TRY(scan_installer(path));
    // Each value taken before the record is built: a failure leaves nothing half-made.
    BuildRecord earlier_build = VESKO_TRY(build_of(earlier_facts, path));
    platform::CodeSignature earlier_signature = VESKO_TRY(platform::read_code_signature(path, trust));
    const ReleaseFile earlier{platform::path_text(path), std::move(earlier_build), std::move(earlier_signature)};
    for (std::string& line : VESKO_TRY(check_continuity(earlier, release, options.meant))) {
      notes.push_back(std::move(line));
    }
    VESKO_TRY(refuse_a_signer_the_field_lacks(earlier, key));
    notes.push_back(held_to_line(earlier, release));
  }

  const BlockMapFile blocks = VESKO_TRY(block_map_file(options.installer, options.url));
  const UpdateManifest manifest = VESKO_TRY(manifest_for(options, build, signature, facts.sha256));
  std::string text = "{\n  \"version\": " + json_string(manifest.version) +
                     ",\n  \"url\": " + json_string(options.url) + ",\n  \"sha256\": " + json_string(manifest.sha256);
  if (manifest.publisher) text += ",\n  \"publisher\": " + json_string(*manifest.publisher);
  if (manifest.channel) text += ",\n  \"channel\": " + json_string(*manifest.channel);
  text += ",\n  \"blocks\": " + blocks.member + "\n}\n";
  // Read back as the update reads it.
  if (auto read = read_manifest_text(text); !read || read->version != manifest.version || read->url != manifest.url ||
                                            read->sha256 != manifest.sha256 || read->publisher != manifest.publisher ||
                                            read->channel != manifest.channel || !read->blocks) {
    return fail("the manifest does not read back as written");
  }

  // Placed last to first: the manifest goes up only once its map is there.
  const std::filesystem::path map_path = block_map_path(options);
  std::vector<std::pair<std::filesystem::path, std::string>> files{{options.output, text}, {map_path, blocks.bytes}};
  std::string signer;
  if (key) {
    std::string signature = VESKO_TRY(key->sign(text));
    // Verified as the update verifies it, before anything is written.
    VESKO_TRY(with_context(verify_manifest_signature(text, signature, std::span(&key->public_key(), 1)),
                           "the new signature does not verify"));
    signer = key_fingerprint(key->public_key());
    files.emplace_back(with_suffix(options.output, ".sig"), std::move(signature));
  }
  // A signature of an earlier manifest beside a new unsigned one would make
  // every copy built with a release key refuse the channel.
  if (!options.key) {
    const auto stale = with_suffix(options.output, ".sig");
    if (platform::name_in_use(stale)) {
      return fail(platform::path_text(stale) +
                  " is there, and would not match the new manifest: sign with --key, or remove it for a channel "
                  "without signatures");
    }
  }
  VESKO_TRY(write_files_whole(files));

  for (const std::string& line : notes) print_line(line);
  print_line("wrote " + platform::path_text(options.output) + ": vesko " + shown_text(manifest.version) + ", " +
             std::to_string(facts.size) + " bytes, sha256 " + manifest.sha256);
  if (manifest.publisher) print_line("it names the new publisher " + shown_text(*manifest.publisher));
  if (manifest.channel) print_line("it names the new update channel " + shown_text(*manifest.channel));
  print_line("wrote " + platform::path_text(map_path) + ": the block map, " + std::to_string(blocks.bytes.size()) +
             " bytes, to upload beside the installer");
  if (options.key) {
    print_line("wrote " + platform::path_text(files.back().first) + ": signed by key " + signer);
  }
  return {};
}

}  // namespace vesko
