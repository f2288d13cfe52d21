#include "platform/http.h"

#include <array>
#include <string>

namespace vesko::platform {
namespace {

SetupError http_status_error(std::string_view url, long status, std::optional<std::string_view> redirected_from) {
  std::string text = std::string(url) + ": status code " + std::to_string(status);
  if (redirected_from) text += " (redirected from " + std::string(*redirected_from) + ")";
  return SetupError::from_cause(std::move(text));
}

SetupError http_redirect_refused(std::string_view url, std::string_view target) {
  return SetupError::from_cause(std::string(url) + ": refusing the redirect to " + std::string(target) +
                                " (only https is allowed)");
}

SetupError http_too_many_redirects(std::string_view first_url) {
  return SetupError::from_cause(std::string(first_url) + ": more than " + std::to_string(HTTP_MAX_REDIRECTS) +
                                " redirects");
}

}  // namespace

Result<HttpResponse> http_get(std::string_view first_url, const HttpClientSettings& settings,
                              const HttpExchangeStarter& start) {
  const auto deadline = std::chrono::steady_clock::now() + settings.time_limit;
  std::string url(first_url);
  for (int redirects = 0;; ++redirects) {
    auto exchange = start(url, deadline);
    if (!exchange) return std::unexpected(std::move(exchange.error()));
    auto target = (*exchange)->redirect_target();
    if (!target) {
      const long status = (*exchange)->status();
      if (status >= 400) {
        std::optional<std::string_view> from;
        if (redirects > 0) from = first_url;
        return std::unexpected(http_status_error(url, status, from));
      }
      return HttpResponse{static_cast<int>(status), url, std::move(*exchange)};
    }
    if (redirects == HTTP_MAX_REDIRECTS) return std::unexpected(http_too_many_redirects(first_url));
    if (!settings.allow_redirect || !settings.allow_redirect(*target)) {
      return std::unexpected(http_redirect_refused(url, *target));
    }
    url = std::move(*target);
  }
}

std::string resolve_redirect(std::string_view base, std::string_view location) {
  // An absolute URL: a scheme before the first '/', '?' or '#'.
  const auto scheme_end = location.find("://");
  if (scheme_end != std::string_view::npos && scheme_end < location.find_first_of("/?#")) {
    return std::string(location);
  }
  const auto base_scheme_end = base.find("://");
  if (base_scheme_end == std::string_view::npos) return std::string(location);
  if (location.starts_with("//")) return std::string(base.substr(0, base_scheme_end + 1)) + std::string(location);
  const auto path_start = base.find_first_of("/?#", base_scheme_end + 3);
  const std::string_view origin = base.substr(0, path_start);
  std::string_view path = path_start == std::string_view::npos ? std::string_view("/") : base.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) path = "/";
  if (location.empty()) return std::string(origin) + std::string(path);
  if (location.front() == '/') return std::string(origin) + std::string(location);
  if (location.front() == '?') return std::string(origin) + std::string(path) + std::string(location);
  // Relative to the folder of the path.
  return std::string(origin) + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

Result<std::string> read_http_body(HttpBody& body) {
  std::string bytes;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto n = body.read(buffer);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return bytes;
    bytes.append(buffer.data(), *n);
  }
}

}  // namespace vesko::platform
