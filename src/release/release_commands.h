#pragma once
// The release tool's commands: read an installer, write and sign the
// manifest for it, and check a live channel as an installed copy would.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/setup_error.h"

namespace vesko {

// Whether an installer without an Authenticode signature is let through
// (test channels only).
enum class UnsignedInstaller { Refused, Allowed };

// What a new release may change against the earlier ones it is compared
// with, when the publisher says the change is meant.
struct MeantChanges {
  bool new_channel = false;
  bool new_publisher = false;
};

struct InspectOptions {
  std::filesystem::path installer;
  std::optional<std::filesystem::path> ca;  // a CA trusted for the Authenticode chain
};

// Prints the installer's version, channel, release keys, signature and payload.
Status run_inspect(const InspectOptions& options);

struct ManifestOptions {
  std::filesystem::path installer;
  std::string url;
  std::optional<std::filesystem::path> key;        // a private key: also write MANIFEST.sig
  std::optional<std::filesystem::path> pass_file;  // the key's passphrase
  std::filesystem::path output = "latest.json";
  std::vector<std::filesystem::path> previous;  // earlier releases the new one must follow
  bool first_release = false;                   // said instead of --previous: nothing in the field yet
  std::optional<std::filesystem::path> ca;
  MeantChanges meant;
  UnsignedInstaller unsigned_installer = UnsignedInstaller::Refused;
};

// Writes the manifest (and its signature) for the installer, both whole or
// neither.
Status run_manifest(const ManifestOptions& options);

struct KeygenOptions {
  std::filesystem::path output;                    // the private key; its public half beside it
  std::optional<std::filesystem::path> pass_file;  // the passphrase; none: asked at the terminal
};

// Makes a new release key pair and prints its fingerprint.
Status run_keygen(const KeygenOptions& options);

struct CheckOptions {
  std::string channel_url;
  std::optional<std::filesystem::path> public_keys;  // a PEM file of release keys
  std::vector<std::filesystem::path> keys_of;        // installers in the field, whose keys count
  std::optional<std::filesystem::path> ca;           // a CA trusted for this check
  std::optional<std::string> expect_version;
  MeantChanges meant;
  UnsignedInstaller unsigned_installer = UnsignedInstaller::Refused;
};

// Does what an installed copy's update does up to starting the new
// installer, then reads that installer; succeeds only for a channel that
// every update would take.
Status run_check(const CheckOptions& options);

}  // namespace vesko
