#pragma once
// The update channel's document: the newest release's version, the URL of
// its installer and the installer's SHA-256 digest.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/build_info.h"
#include "base/byte_source.h"
#include "base/json_value.h"
#include "base/setup_error.h"
#include "base/url.h"
#include "net/http_client.h"

namespace vesko {

// Where the installer's block map is (update/block_map.h), its size and
// SHA-256: the "blocks" member, {"url": ..., "size": ..., "sha256": ...}.
// A URL the manifest names: as written, and held to the update URL rule as
// the manifest is read, parsed or refused. A refusal waits until the URL is
// asked for (a release that is not newer asks for none).
struct ManifestUrl {
  std::string text;
  Result<Url> parsed;

  // "the installer URL": what a refusal names it.
  static ManifestUrl of(std::string_view what, std::string_view text);
  // The URL to ask for, or the refusal.
  Result<const Url*> to_ask() const;
  bool operator==(const ManifestUrl& other) const { return text == other.text; }
};

struct BlockMapLink {
  ManifestUrl url;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const BlockMapLink&) const = default;
};

// The most of a block map that is read: an installer of 512 MiB in blocks of
// 4 KiB.
inline constexpr std::uint64_t BLOCK_MAP_SIZE_LIMIT = 3 * 1024 * 1024;

struct UpdateManifest {
  std::string version;
  ManifestUrl url;
  std::string sha256;
  // A planned change that the release key vouches for: the certificate
  // subject of the installer's new publisher, and the installer's new
  // update channel. Read only from a manifest whose signature verified.
  std::optional<std::string> publisher = std::nullopt;
  std::optional<std::string> channel = std::nullopt;
  // Absent, or present but not of that form: the installer is downloaded
  // whole.
  std::optional<BlockMapLink> blocks = std::nullopt;
  bool operator==(const UpdateManifest&) const = default;
};

// The most of a manifest that is read: a channel cannot make the program
// hold more. A signed manifest is read whole before it is checked, so it is
// held to much less.
inline constexpr std::size_t MANIFEST_LIMIT = 1024 * 1024;
inline constexpr std::size_t SIGNED_MANIFEST_LIMIT = 64 * 1024;

// The "blocks" member of a manifest's document, when it is an object with a
// string url (held to the rule as "the block map URL"), a whole-number size
// from 1 to BLOCK_MAP_SIZE_LIMIT and a string sha256.
std::optional<BlockMapLink> block_map_link(const JsonValue& document);

// Reads the manifest straight from a response body: "the manifest is larger
// than 1 MiB" past MANIFEST_LIMIT, the JSON reader's failure alone, or "the
// manifest has no {member}" for the first of version, url and sha256 that is
// missing or not a string. The url is held to the rule as "the installer
// URL".
Result<UpdateManifest> read_manifest(ByteSource& body);
// The same of a manifest's text already in memory (a signed one).
Result<UpdateManifest> read_manifest_text(std::string_view text);

// GET of the channel, then the manifest. A request failure is reported as
// "reading the update channel" over the client's error. With release keys,
// the body is read whole (at most SIGNED_MANIFEST_LIMIT), its signature is
// fetched with the same client from signature_url and must verify against
// one of the keys before the manifest is parsed; without keys no signature is
// asked for.
Result<UpdateManifest> fetch_manifest(HttpClient& client, const Url& channel_url, std::span<const UpdateKey> keys);
// The manifest's bytes and its signature's text as fetch_manifest reads them
// with keys, neither checked yet.
struct SignedManifestText {
  std::string manifest;
  std::string signature;
};
Result<SignedManifestText> fetch_signed_manifest_text(HttpClient& client, const Url& channel_url);
// How long a copy waits before it reads the manifest and its signature again
// when the signature fails: a publisher uploads the two one after the other,
// and a copy that reads between the uploads holds one new file and one old.
inline constexpr std::chrono::milliseconds SIGNATURE_RETRY_PAUSE{3000};
// The manifest's text and its signature's, and whether the signature verifies
// against one of the keys. A refused signature (NotSigned) is read again
// once, with the manifest, after SIGNATURE_RETRY_PAUSE; only the second
// reading counts then.
struct SignedManifestRead {
  SignedManifestText text;
  Status verified;
};
Result<SignedManifestRead> read_signed_manifest(HttpClient& client, const Url& channel_url,
                                                std::span<const UpdateKey> keys);
// The same, held to the release keys this build carries.
Result<UpdateManifest> fetch_manifest(HttpClient& client, const Url& channel_url);

}  // namespace vesko
