#pragma once
// The release tool's commands: read an installer, write and sign the
// manifest for it, and check a live channel as an installed copy would.

#include <filesystem>
#include <optional>
#include <string>

#include "base/setup_error.h"

namespace vesko {

// Whether an installer without an Authenticode signature is let through
// (test channels only).
enum class UnsignedInstaller { Refused, Allowed };

// Prints the installer's version, channel, release keys, signature and payload.
Status run_inspect(const std::filesystem::path& installer);

struct ManifestOptions {
  std::filesystem::path installer;
  std::string url;
  std::optional<std::filesystem::path> key;  // a private key: also write MANIFEST.sig
  std::filesystem::path output = "latest.json";
  UnsignedInstaller unsigned_installer = UnsignedInstaller::Refused;
};

// Writes the manifest (and its signature) for the installer, both whole or
// neither.
Status run_manifest(const ManifestOptions& options);

struct CheckOptions {
  std::string channel_url;
  std::optional<std::filesystem::path> public_keys;  // a PEM file of release keys
  std::optional<std::filesystem::path> keys_of;      // an installer whose keys count
  std::optional<std::filesystem::path> ca;           // a CA trusted for this check
  UnsignedInstaller unsigned_installer = UnsignedInstaller::Refused;
};

// Does what an installed copy's update does up to starting the new
// installer, then reads that installer; succeeds only for a channel that
// every update would take.
Status run_check(const CheckOptions& options);

}  // namespace vesko
