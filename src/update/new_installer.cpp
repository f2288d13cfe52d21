#include "update/new_installer.h"

#include <algorithm>

#include "platform/output.h"
#include "base/utf8.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/path_text.h"
#include "powershell/powershell.h"
#include "scripts.h"
#include "update/channel.h"

namespace vesko {

Result<DownloadFile> download_installer(platform::HttpClient& client, const UpdateManifest& manifest) {
  if (!is_allowed_update_url(manifest.url)) return fail("the installer URL must be https: " + manifest.url);
  // The version becomes part of a file name: it must not lead anywhere else.
  if (manifest.version.find_first_of("\\/:") != std::string::npos) {
    return fail("the release version " + manifest.version + " cannot be part of a file name");
  }
  auto temp = platform::temp_directory();
  if (!temp) return std::unexpected(std::move(temp.error()));

  auto response = with_context(client.get(manifest.url), "downloading the installer");
  if (!response) return std::unexpected(std::move(response.error()));
  auto bytes = platform::read_http_body(*response->body);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Another update at the same time gets a name of its own.
  auto download = claim_download_file(*temp, manifest.version);
  if (!download) return std::unexpected(std::move(download.error()));
  const auto& path = download->path;
  // A file left by an earlier run is replaced, not rewritten in place: a new
  // file gets the modes of a fresh download (executable on POSIX).
  (void)platform::remove_file(path);
  if (auto written = platform::write_file_shared(path, *bytes); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return download;
}

bool installer_digest_matches(std::string_view computed, std::string_view expected) {
  const std::string a = ascii_lower(computed);
  const std::string b = ascii_lower(expected);
  const auto hex = [](const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
  };
  return hex(a) && a == b;
}

Status verify_installer_hash(const std::filesystem::path& installer, std::string_view expected_sha256) {
  auto digest = run_powershell(INSTALLER_HASH_SCRIPT, {{"VESKO_FILE", platform::path_text(installer)}});
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (!installer_digest_matches(*digest, expected_sha256)) {
    (void)platform::remove_file(installer);
    return fail("the downloaded installer's SHA-256 does not match the manifest; nothing was installed");
  }
  return {};
}

Status run_new_installer(const std::filesystem::path& installer) {
  print_line("checked; installing");
  // It shares this console and environment; nothing else is set.
  platform::ChildSpec spec;
  spec.program = installer;
  spec.args = {"install"};
  auto child = with_context(platform::start_child(spec), "running the new installer");
  if (!child) return std::unexpected(std::move(child.error()));
  auto exit_code = child->wait();
  (void)platform::remove_file(installer);
  if (!exit_code) return std::unexpected(std::move(exit_code.error()));
  if (*exit_code != 0) return fail("the new installer failed");
  return {};
}

}  // namespace vesko
