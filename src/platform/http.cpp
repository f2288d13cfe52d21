/*
 * Builds the failures that HTTP transports report for proxies, time limits and connections, so
 * that their wording is the same on each platform. The functions keep no state;
 * could_not_connect() relies on url_host() to name the server without its user info.
 */
#include "platform/http.h"

#include <string>

namespace vesko::platform {

SetupError proxy_refused(std::string_view url, const HttpProxy& proxy, std::optional<long> status) {
  if (status == 407) {
    // The variable the proxy was taken from.
    const std::string_view variable = url.starts_with("http://") ? "HTTP_PROXY" : "HTTPS_PROXY";
    std::string text = std::string(url) + ": the proxy " + proxy.shown();
    // A user name or a password alone already counts as credentials given, and so as refused.
    if (proxy.user.empty() && proxy.password.empty()) {
      text += " asks for a user name and password: give them in " + std::string(variable) +
              " as http://user:password@" + proxy.host_port;
    } else {
      text += " refused the user name and password given in " + std::string(variable);
    }
    return SetupError::from_cause(std::move(text));
  }
  std::string text = std::string(url) + ": the proxy " + proxy.shown() + " refused the connection";
  // A 502 ends the text with "(status code 502)"; without a status, as when connecting failed,
  // nothing is added.
  if (status) text += " (status code " + std::to_string(*status) + ")";
  return SetupError::from_cause(std::move(text));
}

SetupError http_timed_out() { return SetupError::from_cause(std::string(HTTP_TIMED_OUT), ErrorKind::TimedOut); }

std::string url_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // User info holds '@' only percent-encoded: the last one ends it.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return std::string(authority);
}

SetupError could_not_connect(std::string_view url, OsError cause) {
  return SetupError::from_cause(std::move(cause))
      .context("could not connect to " + url_host(url))
      .context(std::string(url));
}

}  // namespace vesko::platform
