#pragma once
// The newer release's installer: downloaded into the temporary folder,
// checked against the manifest's digest, then run with "install".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/setup_error.h"
#include "net/http_client.h"
#include "platform/files.h"
#include "update/download_file.h"
#include "update/manifest.h"

namespace vesko {

// What every failure of an update before the new installer runs ends with.
inline constexpr std::string_view NOTHING_INSTALLED = "nothing was installed";

// No installer is larger: a response that says it is, or whose body goes on
// past it, is refused before more is written.
inline constexpr std::uint64_t INSTALLER_SIZE_CAP = 512ull * 1024 * 1024;

// Told of the bytes written so far and the size the response declared.
using DownloadObserver = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// "vesko-setup-{version}.exe" in the temporary folder, replaced when present
// (another update at the same time gets a name of its own, see
// claim_download_file), written as the body arrives into a file that the
// system deletes by itself until the download is whole, so that no failure
// (a broken connection, too little progress, the size cap, a full disk) and
// no end of the process (Ctrl-C, a kill) leaves a part of it. A missing
// temporary folder fails before the request, and a file that cannot be
// written fails with "writing {path}" over the system's error.
Result<DownloadFile> download_installer(HttpClient& client, const UpdateManifest& manifest,
                                        const DownloadObserver& observer = {});

// The temporary folder a download of this release goes to, once the
// installer URL passes the update's URL rule and the version may be part of a
// file name; a missing folder fails here, before anything is asked for.
Result<std::filesystem::path> download_folder(const UpdateManifest& manifest);

// The download's file while it is written: its name claimed, the file one
// that the system deletes by itself until it is kept.
struct PendingDownload {
  DownloadFile download;
  platform::OutputFile file;
  // Writes at the current offset; a failure says "writing {path}".
  Status write(std::span<const unsigned char> bytes);
};
Result<PendingDownload> open_pending_download(const std::filesystem::path& folder, std::string_view version);
// Gives the whole file its name and closes it.
Result<DownloadFile> keep_pending_download(PendingDownload pending);
// "the installer download is larger than 512 MiB"
std::unexpected<SetupError> installer_too_large();

// Compares PowerShell's SHA-256 of the file with the manifest's digest, ASCII
// letter case aside. A run that ends with an exit code or prints anything but
// 64 hexadecimal digits fails as "PowerShell gave no SHA-256 for {file} (...)",
// never as a mismatch; a manifest digest that is not exactly 64 hexadecimal
// digits is one (of ErrorKind::DigestMismatch). On any failure the file is
// deleted.
Status verify_installer_hash(const std::filesystem::path& installer, std::string_view expected_sha256);

// Whether the text is a SHA-256 in hexadecimal: 64 digits, either case,
// nothing else.
bool is_sha256_text(std::string_view text);

// Whether two digest texts name the same SHA-256.
bool installer_digest_matches(std::string_view computed, std::string_view expected);

// Runs the installer with the given arguments ("install", and "--dest" with a
// folder for an install in place) in this console, waits, deletes it (also
// when it cannot be started). The caller has said "checked; installing".
Status run_new_installer(const std::filesystem::path& installer, std::vector<std::string> install_args);

}  // namespace vesko
