#pragma once
// Which way a request goes: the proxy the usual environment variables name,
// none for the hosts NO_PROXY names, else the system's settings.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/setup_error.h"
#include "base/url.h"
#include "platform/http.h"

namespace vesko {

// Reads an environment variable: its value, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The environment's say for a URL: HTTPS_PROXY / https_proxy for https,
// HTTP_PROXY / http_proxy for http (empty values count as unset), unless
// NO_PROXY / no_proxy names the URL's host. Nothing set: the system's
// settings. A proxy value must be "host[:port]" or "http://host[:port][/]",
// optionally with credentials before the host.
//
// NO_PROXY is a comma-separated list, matched here alone on every platform
// (no client library applies rules of its own): "*" names every host; a
// name names that host and the hosts of its domain (a leading dot and one
// trailing dot, on the entry or the host, change nothing); an IP address
// names that address, and an address with "/bits" (10.0.0.0/8, fd00::/8)
// the addresses of that range, for hosts written as addresses (names are
// never looked up); ":port" after an entry limits it to that port.
Result<platform::ProxyChoice> proxy_from_environment(const Url& url, const EnvLookup& env);
// The same, from this process's environment.
Result<platform::ProxyChoice> proxy_from_environment(const Url& url);

}  // namespace vesko
