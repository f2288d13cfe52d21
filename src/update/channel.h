#pragma once
// Where an update comes from: the installed version, the channel URL, and
// the client that asks for it (every URL it follows passes the update's URL
// rule, net/update_url.h).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/setup_error.h"
#include "folder/layout.h"
#include "net/http_client.h"
#include "net/update_url.h"
#include "update/update_options.h"

namespace vesko {

inline constexpr std::string_view UPDATE_USER_AGENT = "vesko-setup";
// The limit on reaching the server and its response head; for the manifest
// also on the rest of the exchange. An installer download instead fails once
// fewer than DOWNLOAD_MIN_PROGRESS bytes arrive in any UPDATE_TIMEOUT.
inline constexpr std::chrono::seconds UPDATE_TIMEOUT{60};
inline constexpr std::uint64_t DOWNLOAD_MIN_PROGRESS = 60 * 1024;

// The trimmed text of the install folder's VERSION file, or "0" when it
// cannot be read as UTF-8 for any reason.
std::string read_installed_version(const InstallLayout& layout);

// The first of: the --url option, VESKO_UPDATE_URL (set and not empty), the
// "url" string of update.json, the built-in channel. Fails only when the
// build carries no built-in channel and nothing else names one.
Result<std::string> resolve_update_channel(const UpdateOptions& options, const InstallLayout& layout,
                                           std::string_view built_in_channel);

// The client for one run of the command: the update user agent, the given
// time limit (see UPDATE_TIMEOUT) with DOWNLOAD_MIN_PROGRESS, and redirects
// only to allowed URLs.
Result<std::unique_ptr<HttpClient>> new_update_client(std::chrono::milliseconds exchange_limit = UPDATE_TIMEOUT,
                                                      std::chrono::milliseconds progress_limit = UPDATE_TIMEOUT);

}  // namespace vesko
