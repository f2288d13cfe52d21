#pragma once
// The update channel's document: the newest release's version, the URL of
// its installer and the installer's SHA-256 digest.

#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "base/setup_error.h"
#include "platform/http.h"

namespace vesko {

struct UpdateManifest {
  std::string version;
  std::string url;
  std::string sha256;
  bool operator==(const UpdateManifest&) const = default;
};

// Reads the manifest straight from a response body: the JSON reader's
// failure alone, or "the manifest has no {member}" for the first of version,
// url and sha256 that is missing or not a string.
Result<UpdateManifest> read_manifest(ByteSource& body);

// GET of the channel, then read_manifest. A request failure is reported as
// "reading the update channel" over the client's error.
Result<UpdateManifest> fetch_manifest(platform::HttpClient& client, std::string_view channel_url);

}  // namespace vesko
