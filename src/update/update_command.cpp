#include "update/update_command.h"

#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/build_info.h"
#include "base/release_version.h"
#include "folder/install_folder.h"
#include "folder/interrupted_install.h"
#include "folder/layout.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/path_text.h"
#include "update/channel.h"
#include "update/delta_download.h"
#include "update/download_progress.h"
#include "update/installer_trust.h"
#include "update/manifest.h"
#include "update/new_installer.h"
#include "update/request_failure.h"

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

// Everything of an update up to the hand-over: the manifest read, the
// release compared, the newer installer downloaded and checked. Nothing when
// there is nothing to install.
struct HandOver {
  DownloadFile installer;  // its claim held until the new installer has run
  std::vector<std::string> install_args;
};
Result<std::optional<HandOver>> prepare_update(const UpdateOptions& options) {
  VESKO_TRY(refuse_copy_pending_removal());
  const InstallFolder folder = VESKO_TRY(InstallFolder::of_running_copy(FolderInputs::of_this_process()));
  const InstallLayout& layout = folder.layout();
  std::vector<std::string> install_args = VESKO_TRY(install_arguments(folder));
  const std::string installed = read_installed_version(layout);

  const std::string channel_text = VESKO_TRY(resolve_update_channel(options, layout, DEFAULT_UPDATE_URL));
  const Url channel = VESKO_TRY(update_url("the update channel", channel_text));

  const std::unique_ptr<HttpClient> client = VESKO_TRY(new_update_client(update_exchange_limit(),
                                                                         update_progress_limit()));
  const UpdateManifest manifest = VESKO_TRY(fetch_manifest(*client, channel));

  const ReleaseCheck release = check_release(manifest.version, installed);
  print_line(release.line);
  // A check changes nothing: what an earlier run left waits for an install.
  if (options.check && interrupted_install_waiting(layout)) print_line(INTERRUPTED_INSTALL_LINE);
  if (!release.newer || options.check) return std::nullopt;

  // This copy's own signature is read while the installer downloads: a
  // signature check of a large file takes a good part of a second.
  std::optional<Result<RunningCopy>> copy;
  std::thread reading_own_signature([&copy] { copy = this_running_copy(); });
  // Joined on every way out of here.
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{reading_own_signature};

  DownloadFile installer = VESKO_TRY(checked_installer(*client, manifest));
  reading_own_signature.join();
  if (!*copy) {
    (void)platform::remove_file(installer.path);
    return std::unexpected(std::move(copy->error()));
  }
  VESKO_TRY(hold_to_running_copy(installer.path, manifest, **copy));
  return HandOver{std::move(installer), std::move(install_args)};
}

}  // namespace

Status run_update(const UpdateOptions& options) {
  auto prepared = prepare_update(options);
  if (!prepared) {
    // A check only ever reads; an update says that nothing changed.
    if (options.check || prepared.error().has_note(NOTHING_INSTALLED))
      return std::unexpected(std::move(prepared.error()));
    return std::unexpected(std::move(prepared.error()).note(std::string(NOTHING_INSTALLED)));
  }
  if (!*prepared) return {};
  print_line("checked; installing");
  return run_new_installer((*prepared)->installer.path, std::move((*prepared)->install_args));
}

}  // namespace vesko
