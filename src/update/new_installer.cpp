#include "update/new_installer.h"

#include <algorithm>

#include <vector>

#include "base/hex.h"
#include "base/shown_text.h"
#include "base/utf8.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "powershell/powershell.h"
#include "scripts.h"
#include "update/channel.h"
#include "update/request_failure.h"

namespace vesko {

namespace {

std::unexpected<SetupError> too_large() { return fail("the installer download is larger than 512 MiB"); }
static_assert(INSTALLER_SIZE_CAP == 512ull * 1024 * 1024, "the text above names the cap");

// A failure of the download's file says which file.
std::unexpected<SetupError> writing(const std::filesystem::path& path, SetupError error) {
  return std::unexpected(std::move(error).context("writing " + platform::path_text(path)));
}

// Copies the body into the file at `path` piece by piece, up to the cap. The
// body's failures are its own; the file's say so as writing it.
Status write_body(ByteSource& body, PendingDownload& pending, std::optional<std::uint64_t> total,
                  const DownloadObserver& observer) {
  std::vector<char> buffer(256 * 1024);
  std::uint64_t received = 0;
  if (observer) observer(received, total);
  for (;;) {
    const std::size_t n = VESKO_TRY(body.read(buffer));
    if (n == 0) return {};
    if (n > INSTALLER_SIZE_CAP - received) return too_large();
    VESKO_TRY(pending.write({reinterpret_cast<const unsigned char*>(buffer.data()), n}));
    received += n;
    if (observer) observer(received, total);
  }
}

}  // namespace

Result<std::filesystem::path> download_folder(const UpdateManifest& manifest) {
  VESKO_TRY(manifest.url.to_ask());
  // The version becomes part of a file name: it must not lead anywhere else.
  VESKO_TRY(check_version_for_file_name(manifest.version));
  std::filesystem::path temp = VESKO_TRY(platform::temp_directory());
  // Checked before anything is asked for: the download must not make the
  // folder, nor fail later with a bare "not found".
  if (const auto kind = platform::file_kind(temp); kind != platform::FileKind::Directory) {
    return fail("the temporary folder " + platform::path_text(temp) +
                (kind == platform::FileKind::Missing ? " does not exist" : " is not a folder"));
  }
  return temp;
}

Result<PendingDownload> open_pending_download(const std::filesystem::path& folder, std::string_view version) {
  // Another update at the same time gets a name of its own.
  DownloadFile download = VESKO_TRY(claim_download_file(folder, version));
  const auto& path = download.path;
  // A file left by an earlier run is replaced, not rewritten in place: a new
  // file gets the modes of a fresh download (executable on POSIX), and
  // whatever stood at the name (a link into someone's files, say) is removed,
  // never written through.
  if (Status removed = platform::remove_file(path); !removed && !platform::is_not_found(removed.error()))
    return writing(path, std::move(removed.error()));
  // Until it is whole the download is a file the system deletes by itself,
  // so that no failure, Ctrl-C or kill leaves a part of it behind; closing it
  // before keep() deletes it.
  auto file = platform::OutputFile::create_pending(path);
  if (!file) return writing(path, std::move(file.error()));
  return PendingDownload{std::move(download), std::move(*file)};
}

Status PendingDownload::write(std::span<const unsigned char> bytes) {
  if (auto written = file.write(bytes); !written) return writing(download.path, std::move(written.error()));
  return {};
}

Result<DownloadFile> keep_pending_download(PendingDownload pending) {
  const auto& path = pending.download.path;
  if (auto kept = pending.file.keep(path); !kept) {
    (void)pending.file.close();
    return writing(path, std::move(kept.error()));
  }
  if (auto closed = pending.file.close(); !closed) {
    (void)platform::remove_file(path);
    return writing(path, std::move(closed.error()));
  }
  return std::move(pending.download);
}

std::unexpected<SetupError> installer_too_large() { return too_large(); }

Result<DownloadFile> download_installer(HttpClient& client, const UpdateManifest& manifest,
                                        const DownloadObserver& observer) {
  const std::filesystem::path temp = VESKO_TRY(download_folder(manifest));
  const Url& url = *manifest.url.parsed;
  const HttpResponse response = VESKO_TRY(
      name_the_request(with_context(client.get(url, BodyLimit::Progress), "downloading the installer"),
                       "downloading the installer", url.text(), client.limits().exchange));
  if (response.content_length && *response.content_length > INSTALLER_SIZE_CAP) return too_large();
  PendingDownload pending = VESKO_TRY(open_pending_download(temp, manifest.version));
  if (Status copied = write_body(*response.body, pending, response.content_length, observer); !copied) {
    (void)pending.file.close();
    return std::unexpected(name_the_request(std::move(copied.error()), "downloading the installer", url.text(),
                                            client.limits().stretch));
  }
  return keep_pending_download(std::move(pending));
}

bool is_sha256_text(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                          [](char c) { return hex_digit_value(static_cast<unsigned char>(c)) >= 0; });
}

bool installer_digest_matches(std::string_view computed, std::string_view expected) {
  return is_sha256_text(computed) && ascii_lower(computed) == ascii_lower(expected);
}

namespace {

// What a hash run that gave no digest did instead, in a few words.
std::string what_powershell_gave(const PowerShellOutcome& outcome) {
  // Enough of the text to tell a policy's message from a stray line.
  constexpr std::size_t SHOWN = 200;
  const auto cut = [](const std::string& text) {
    if (text.size() <= SHOWN) return shown_text(text);
    std::size_t end = SHOWN;
    // Cut between characters, never inside one's UTF-8 bytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return shown_text(text.substr(0, end)) + "...";
  };
  if (outcome.exit_code != 0) {
    return "exit code " + std::to_string(outcome.exit_code) + (outcome.err.empty() ? "" : ": " + cut(outcome.err));
  }
  if (outcome.out.empty()) return "it printed nothing";
  return "it printed \"" + cut(outcome.out) + "\"";
}

}  // namespace

Status verify_installer_hash(const std::filesystem::path& installer, std::string_view expected_sha256) {
  auto digest = run_powershell_outcome(INSTALLER_HASH_SCRIPT, {{"VESKO_FILE", platform::path_text(installer)}});
  if (!digest) {
    // An unchecked download is never run: it goes with the failure.
    (void)platform::remove_file(installer);
    return std::unexpected(std::move(digest.error()));
  }
  // A run that gave no digest says nothing about the release: it is named as
  // PowerShell's failure, not as a mismatch.
  if (digest->exit_code != 0 || !is_sha256_text(digest->out)) {
    (void)platform::remove_file(installer);
    return fail("PowerShell gave no SHA-256 for " + platform::path_text(installer) + " (" +
                what_powershell_gave(*digest) + ")");
  }
  if (!installer_digest_matches(digest->out, expected_sha256)) {
    // The mismatch is what to report; a copy that stays behind is never run.
    (void)platform::remove_file(installer);
    return std::unexpected(SetupError::msg("the downloaded installer's SHA-256 does not match the manifest",
                                           ErrorKind::DigestMismatch)
                               .note(std::string(NOTHING_INSTALLED)));
  }
  return {};
}

Status run_new_installer(const std::filesystem::path& installer, std::vector<std::string> install_args) {
  // It shares this console and environment; nothing else is set.
  platform::ChildSpec spec;
  spec.program = installer;
  spec.args = std::move(install_args);
  auto child = with_context(platform::start_child(spec), "running the new installer");
  if (!child) {
    // A checked download that cannot run is of no further use.
    (void)platform::remove_file(installer);
    return std::unexpected(std::move(child.error()));
  }
  auto exit_code = child->wait();
  // Only a leftover in the temporary folder when it fails: the new
  // installer's own outcome is what counts.
  (void)platform::remove_file(installer);
  if (!exit_code) return std::unexpected(std::move(exit_code.error()));
  if (*exit_code != 0) return fail("the new installer failed");
  return {};
}

}  // namespace vesko
