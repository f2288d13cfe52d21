#include "update/update_command.h"

#include <string>
#include <variant>
#include <vector>

#include "base/build_info.h"
#include "folder/install_folder.h"
#include "folder/layout.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/output.h"
#include "platform/path_text.h"
#include "update/channel.h"
#include "update/delta_download.h"
#include "update/download_progress.h"
#include "update/installer_keys.h"
#include "update/manifest.h"
#include "update/new_installer.h"
#include "update/release_version.h"

namespace vesko {
namespace {

// The folder's own copy has the new release installed where it lives; a
// portable copy stays portable.
Result<std::vector<std::string>> install_arguments(const InstallFolder& folder) {
  std::vector<std::string> args{"install"};
  if (folder.is_portable()) args.push_back("--portable");
  if (!folder.is_own_copy() && !folder.is_portable()) return args;
  auto root_text = platform::path_text_exact(folder.root());
  if (!root_text) return fail("the install folder's path has no text form: " + platform::path_text(folder.root()));
  args.insert(args.end(), {"--dest", *root_text});
  return args;
}

// The installer downloaded whole, its progress on a console.
Result<DownloadFile> download_whole(HttpClient& client, const UpdateManifest& manifest) {
  DownloadProgress progress(manifest.version, platform::stdout_is_console());
  auto installer = download_installer(client, manifest,
                                      [&progress](std::uint64_t received, std::optional<std::uint64_t> total) {
                                        progress.update(received, total);
                                      });
  progress.finish();
  return installer;
}

// The installer put together from the running copy's own blocks and the
// stretches it lacks, where the manifest names a block map; or why not.
std::variant<DownloadFile, std::string> download_reusing(HttpClient& client, const UpdateManifest& manifest) {
  auto seed = platform::own_executable();
  if (!seed) return "the installed copy cannot be read (" + seed.error().render() + ")";
  DownloadProgress progress(manifest.version, platform::stdout_is_console());
  BlockDownload blocks = download_by_blocks(
      client, manifest, *seed,
      [&progress](std::uint64_t received, std::optional<std::uint64_t> total) { progress.update(received, total); },
      [&progress](std::uint64_t reused, std::uint64_t) { progress.reusing(reused); });
  progress.finish();
  if (blocks.file) return std::move(*blocks.file);
  return std::move(blocks.whole_reason);
}

constexpr std::string_view WHOLE_DOWNLOAD = "downloading the whole installer: ";

// The installer, checked against the manifest's digest: by blocks when the
// manifest names a block map, else (or when that road fails in any way)
// whole, as one line says.
Result<DownloadFile> checked_installer(HttpClient& client, const UpdateManifest& manifest) {
  if (manifest.blocks) {
    auto by_blocks = download_reusing(client, manifest);
    if (auto* file = std::get_if<DownloadFile>(&by_blocks)) {
      Status checked = verify_installer_hash(file->path, manifest.sha256);
      if (checked) return std::move(*file);
      if (checked.error().kind() != ErrorKind::DigestMismatch) return std::unexpected(std::move(checked.error()));
      print_line(std::string(WHOLE_DOWNLOAD) + "what was put together from blocks does not match the manifest");
    } else {
      print_line(std::string(WHOLE_DOWNLOAD) + std::get<std::string>(by_blocks));
    }
  }
  DownloadFile installer = VESKO_TRY(download_whole(client, manifest));
  VESKO_TRY(verify_installer_hash(installer.path, manifest.sha256));
  return installer;
}

}  // namespace

Status run_update(const UpdateOptions& options) {
  VESKO_TRY(refuse_copy_pending_removal());
  const InstallFolder folder = VESKO_TRY(InstallFolder::of_running_copy());
  const InstallLayout& layout = folder.layout();
  std::vector<std::string> install_args = VESKO_TRY(install_arguments(folder));
  const std::string installed = read_installed_version(layout);

  const std::string channel = VESKO_TRY(resolve_update_channel(options, layout, DEFAULT_UPDATE_URL));
  if (!is_allowed_update_url(channel)) return fail(update_url_refusal("the update channel", channel));

  const auto own_or = [](std::chrono::milliseconds override) {
    return override.count() > 0 ? override : UPDATE_TIMEOUT;
  };
  const std::unique_ptr<HttpClient> client = VESKO_TRY(new_update_client(own_or(UPDATE_TIME_LIMIT_OVERRIDE),
                                                                         own_or(UPDATE_PROGRESS_LIMIT_OVERRIDE)));
  const UpdateManifest manifest = VESKO_TRY(fetch_manifest(*client, channel));

  const ReleaseCheck release = check_release(manifest.version, installed);
  print_line(release.line);
  if (!release.newer || options.check) return {};

  // On a console the download shows how far it has come; redirected output
  // stays exactly the command's lines.
  const DownloadFile installer = VESKO_TRY(checked_installer(*client, manifest));
  VESKO_TRY(refuse_installer_without_our_keys(installer.path, UPDATE_KEYS));
  print_line("checked; installing");
  return run_new_installer(installer.path, std::move(install_args));
}

}  // namespace vesko
