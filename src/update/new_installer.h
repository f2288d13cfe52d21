#pragma once
// The newer release's installer: downloaded into the temporary folder,
// checked against the manifest's digest, then run with "install".

#include <filesystem>

#include "base/setup_error.h"
#include "platform/http.h"
#include "update/download_file.h"
#include "update/manifest.h"

namespace vesko {

// "vesko-setup-{version}.exe" in the temporary folder, replaced when present
// (another update at the same time gets a name of its own, see
// claim_download_file). The whole body is in memory before anything is written.
Result<DownloadFile> download_installer(platform::HttpClient& client, const UpdateManifest& manifest);

// Compares PowerShell's SHA-256 of the file with the manifest's digest, ASCII
// letter case aside. Anything but two equal 64-digit hexadecimal texts is a
// mismatch, and the file is deleted.
Status verify_installer_hash(const std::filesystem::path& installer, std::string_view expected_sha256);

// Whether two digest texts name the same SHA-256.
bool installer_digest_matches(std::string_view computed, std::string_view expected);

// Runs the installer with "install" in this console, waits, deletes it.
Status run_new_installer(const std::filesystem::path& installer);

}  // namespace vesko
