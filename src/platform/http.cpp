#include "platform/http.h"

#include <array>
#include <string>

namespace vesko::platform {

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
