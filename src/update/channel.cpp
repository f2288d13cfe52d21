#include "update/channel.h"

#include "base/json_reader.h"
#include "base/utf8.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {

std::string read_installed_version(const InstallLayout& layout) {
  auto bytes = platform::read_file(layout.version_file());
  if (!bytes) return "0";
  const std::string_view text(bytes->data(), bytes->size());
  if (utf8_error(text)) return "0";
  return std::string(trim_unicode_whitespace(text));
}

namespace {

// The "url" string of update.json; nothing when the file is missing,
// unreadable or not of that shape.
std::optional<std::string> configured_channel(const InstallLayout& layout) {
  auto bytes = platform::read_file(layout.update_config());
  if (!bytes) return std::nullopt;
  const std::string_view text(bytes->data(), bytes->size());
  if (utf8_error(text)) return std::nullopt;
  auto document = read_json_text(text);
  if (!document) return std::nullopt;
  const JsonValue* url = document->find("url");
  if (url == nullptr || !url->is_string()) return std::nullopt;
  return url->string();
}

}  // namespace

Result<std::string> resolve_update_channel(const UpdateOptions& options, const InstallLayout& layout,
                                           std::string_view built_in_channel) {
  if (options.url) return *options.url;
  if (auto from_env = platform::env_text("VESKO_UPDATE_URL"); from_env && !from_env->empty()) return *from_env;
  if (auto configured = configured_channel(layout)) return *configured;
  if (!built_in_channel.empty()) return std::string(built_in_channel);
  return fail("no update channel is set: put {\"url\": \"https://\u2026/vesko/latest.json\"} in " +
              platform::path_text(layout.update_config()) + " or set VESKO_UPDATE_URL");
}

Result<std::unique_ptr<HttpClient>> new_update_client(std::chrono::milliseconds exchange_limit,
                                                      std::chrono::milliseconds progress_limit) {
  return new_http_client(HttpClientSettings{
      .user_agent = std::string(UPDATE_USER_AGENT),
      .limits = {.exchange = exchange_limit, .stretch = progress_limit, .stretch_bytes = DOWNLOAD_MIN_PROGRESS},
      // Every request of an update, its redirects too, is held to the rule.
      .url_refusal = update_url_reason,
  });
}

}  // namespace vesko
