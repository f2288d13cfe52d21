#include "net/proxy_choice.h"

#include <string>

#include "base/url.h"
#include "base/utf8.h"
#include "net/ip_address.h"
#include "net/percent_encoding.h"
#include "platform/environment.h"

namespace vesko {
namespace {

using platform::HttpProxy;
using platform::ProxyChoice;

// The URL's parts that a NO_PROXY entry is compared with.
struct ProxyTarget {
  std::string host;  // lower case, without the brackets of an IPv6 address
  std::string port;  // as written, or the scheme's default
};

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether one NO_PROXY entry names the host (see proxy_from_environment).
bool no_proxy_entry_matches(std::string_view entry, const ProxyTarget& url) {
  if (entry == "*") return true;
  std::string_view port;
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return false;
    if (entry.substr(close + 1).starts_with(':')) port = entry.substr(close + 2);
    entry = entry.substr(1, close - 1);
  } else if (const auto colon = entry.find(':'); colon != std::string_view::npos && entry.rfind(':') == colon) {
    port = entry.substr(colon + 1);
    entry = entry.substr(0, colon);
  }
  if (!port.empty() && port != url.port) return false;

  const auto host_address = ip_address(url.host);
  std::optional<std::string_view> range;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    range = entry.substr(slash + 1);
    entry = entry.substr(0, slash);
  }
  if (const auto address = ip_address(entry)) {
    const bool v4 = entry.find(':') == std::string_view::npos;
    unsigned bits = 128;
    if (range) {
      if (range->empty() || range->size() > 3 || range->find_first_not_of("0123456789") != std::string_view::npos)
        return false;
      const unsigned written = static_cast<unsigned>(std::stoul(std::string(*range)));
      if (written > (v4 ? 32u : 128u)) return false;
      bits = v4 ? 96 + written : written;
    }
    return host_address && same_prefix(*address, *host_address, bits);
  }
  // A name: never a range, and never an address (which names only itself).
  if (range || host_address) return false;
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.ends_with('.')) entry.remove_suffix(1);
  const std::string domain = ascii_lower(entry);
  if (domain.empty()) return false;
  if (url.host == domain) return true;
  return url.host.size() > domain.size() && url.host.ends_with(domain) &&
         url.host[url.host.size() - domain.size() - 1] == '.';
}

bool no_proxy_matches(std::string_view list, const ProxyTarget& url) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (no_proxy_entry_matches(trim_blanks(list.substr(0, comma)), url)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

Result<HttpProxy> parse_proxy(std::string_view value, const char* variable) {
  const auto refuse = [&] {
    return fail(std::string(variable) + " names the proxy " + without_credentials(value) +
                ", which is not an http proxy (host:port or http://host:port)");
  };
  std::string_view rest = trim_blanks(value);
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    if (ascii_lower(rest.substr(0, scheme_end)) != "http") return refuse();
    rest.remove_prefix(scheme_end + 3);
  }
  if (const auto path = rest.find('/'); path != std::string_view::npos) {
    if (rest.substr(path) != "/") return refuse();
    rest = rest.substr(0, path);
  }
  HttpProxy proxy;
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = rest.substr(0, at);
    const auto colon = userinfo.find(':');
    proxy.user = percent_decoded(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = percent_decoded(userinfo.substr(colon + 1));
    rest.remove_prefix(at + 1);
  }
  std::string_view host = rest;
  std::string_view port;
  const auto close = rest.find(']');
  const auto colon = rest.rfind(':');
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
      return refuse();
    }
  }
  if (host.empty() || host.find_first_of(" \t?#") != std::string_view::npos) return refuse();
  // HTTP's own port when none is written (libcurl would take 1080, WinHTTP 80).
  proxy.host_port = std::string(host) + ":" + std::string(port.empty() ? "80" : port);
  return proxy;
}

// The first of the variables that is set and not empty.
std::optional<std::pair<const char*, std::string>> first_set(const EnvLookup& env,
                                                             std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = env(name); value && !trim_blanks(*value).empty()) return std::pair{name, std::move(*value)};
  }
  return std::nullopt;
}

}  // namespace

Result<ProxyChoice> proxy_from_environment(const Url& url, const EnvLookup& env) {
  if (!url.scheme_is("https") && !url.scheme_is("http")) return ProxyChoice{};
  const ProxyTarget target{url.host_for_rules(), url.port_or_default()};
  if (target.host.empty()) return ProxyChoice{};
  std::optional<std::pair<const char*, std::string>> named;
  if (url.scheme_is("https")) {
    named = first_set(env, {"HTTPS_PROXY", "https_proxy"});
  } else if (env("REQUEST_METHOD")) {
    // Under CGI, HTTP_PROXY is the request's "Proxy:" header, not a setting.
    named = first_set(env, {"http_proxy"});
  } else {
    named = first_set(env, {"HTTP_PROXY", "http_proxy"});
  }
  if (auto no_proxy = first_set(env, {"NO_PROXY", "no_proxy"});
      no_proxy && no_proxy_matches(no_proxy->second, target)) {
    return ProxyChoice{ProxyChoice::Kind::Direct, {}};
  }
  if (!named) return ProxyChoice{};
  HttpProxy proxy = VESKO_TRY(parse_proxy(named->second, named->first));
  return ProxyChoice{ProxyChoice::Kind::Proxy, std::move(proxy)};
}

Result<ProxyChoice> proxy_from_environment(const Url& url) {
  return proxy_from_environment(url, [](const char* name) { return platform::env_text(name); });
}

}  // namespace vesko
