#pragma once
// A small HTTPS client: GET only, certificate verification on, redirects
// followed by the client itself so every hop can be checked, a proxy chosen
// by the usual environment variables (else the system's), and time limits
// that fit a small document (the whole exchange) or a long download (steady
// progress).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "base/setup_error.h"

namespace vesko::platform {

// The text of every failure caused by a time limit.
inline constexpr std::string_view HTTP_TIMED_OUT = "timed out reading response";
inline constexpr int HTTP_MAX_REDIRECTS = 10;

using HttpClock = std::chrono::steady_clock;

struct HttpTimeLimits {
  // From the start of a request (connecting included) to its response head;
  // for a body read as part of the exchange, to the body's last byte.
  std::chrono::milliseconds exchange{0};
  // For a body read by progress: it fails once fewer than `stretch_bytes`
  // arrive in any `stretch` (counted from the response head).
  std::chrono::milliseconds stretch{0};
  std::uint64_t stretch_bytes = 0;
};

// Which limit a response body is read under.
enum class BodyLimit { WholeExchange, Progress };

struct HttpResponse {
  int status = 0;                               // always below 300: higher ones are failures
  std::string final_url;                        // the URL that answered, after any redirects
  std::optional<std::uint64_t> content_length;  // when the response declares one
  std::unique_ptr<ByteSource> body;
};

struct HttpClientSettings {
  std::string user_agent;
  HttpTimeLimits limits;
  // Asked about every redirect target (an absolute URL) before it is
  // followed: nothing to follow it, or the reason it is refused, which the
  // failure gives in parentheses.
  std::function<std::optional<std::string>(std::string_view url)> redirect_refusal;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends GET for the URL with no headers of the caller's own. Fails with
  // "{url}: status code {n}" (plus " (redirected from {first url})" after
  // redirects) for a status of 400 or above and for a 3xx without Location, with "{url}: the proxy {proxy}
  // refused the connection" (plus " (status code {n})" for a refused
  // tunnel) when a proxy turns it away, and with "{url}: {reason}" for other
  // transport and TLS failures.
  virtual Result<HttpResponse> get(std::string_view url, BodyLimit body_limit) = 0;
};

// Defined once per platform: libcurl on POSIX, WinHTTP on Windows.
Result<std::unique_ptr<HttpClient>> new_http_client(HttpClientSettings settings);

// For a host tool that checks a test channel: every request of this process
// from now on also trusts the CA certificates in the PEM file, beside the
// system's. Fails for a file that holds none. POSIX only: on Windows the
// system's store is the only trust.
Status trust_extra_ca_file(const std::filesystem::path& pem_file);

// --- proxies ------------------------------------------------------------------

// A proxy named by the environment.
struct HttpProxy {
  std::string host_port;  // "host:port", the port written out
  // The credentials written before the host ("user:password@"), percent-
  // decoded; both empty when none are written. Given to the proxy alone and
  // never shown.
  std::string user;
  std::string password;
  // "http://host:port": how messages name it (never with its credentials).
  std::string shown() const { return "http://" + host_port; }
};

// How a request reaches its server.
struct ProxyChoice {
  enum class Kind { System, Direct, Proxy } kind = Kind::System;
  HttpProxy proxy;  // for Kind::Proxy
};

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
Result<ProxyChoice> proxy_from_environment(std::string_view url, const EnvLookup& env);
// The same, from this process's environment.
Result<ProxyChoice> proxy_from_environment(std::string_view url);

// --- the portable half of both clients ----------------------------------------

// One request to one URL, its head received, no redirect followed: what each
// platform's client makes for every hop.
class HttpExchange : public ByteSource {
 public:
  virtual long status() const = 0;
  // The absolute target of a redirect response, when it names one.
  virtual std::optional<std::string> redirect_target() const = 0;
  virtual std::optional<std::uint64_t> content_length() const = 0;
  // Reads that are still waiting at this moment fail with the time-out.
  virtual void set_deadline(HttpClock::time_point deadline) = 0;
};

struct HttpRequest {
  std::string url;
  HttpClock::time_point deadline;  // for the response head
  ProxyChoice route;
};

using HttpExchangeStarter = std::function<Result<std::unique_ptr<HttpExchange>>(const HttpRequest& request)>;

// GET by the one policy of both clients: the proxy the environment names, at
// most HTTP_MAX_REDIRECTS, every target asked about first, a status of 400
// or above or a 3xx that names no target failing (407 from a proxy in its own
// words), and the body's limit.
Result<HttpResponse> http_get(std::string_view first_url, BodyLimit body_limit, const HttpClientSettings& settings,
                              const HttpExchangeStarter& start);

// The failure for a proxy that turned a request away: at connecting, or by
// answering CONNECT (or an http request) with `status`.
SetupError proxy_refused(std::string_view url, const HttpProxy& proxy, std::optional<long> status = std::nullopt);

// The absolute URL that a redirect's Location names, taken relative to the
// URL that answered (for the clients that must work it out themselves).
std::string resolve_redirect(std::string_view base, std::string_view location);

// When a body read by progress runs out of time: once fewer than `bytes`
// have arrived in the last `stretch`, counting from `start`.
class ProgressDeadline {
 public:
  ProgressDeadline(HttpClock::time_point start, std::chrono::milliseconds stretch, std::uint64_t bytes);
  void arrived(HttpClock::time_point when, std::uint64_t count);
  HttpClock::time_point deadline() const;

 private:
  struct Arrival {
    HttpClock::time_point when;
    std::uint64_t total;  // bytes in all, this arrival's included
  };
  std::chrono::milliseconds stretch_;
  std::uint64_t bytes_;
  std::uint64_t total_ = 0;
  // The arrivals that still count: the oldest is the one that the window
  // must still hold, so the deadline is its time plus the stretch.
  std::vector<Arrival> arrivals_;
  std::size_t first_ = 0;
};

}  // namespace vesko::platform
