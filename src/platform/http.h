#pragma once
// HTTP transports: one GET of one URL, certificate verification on, its
// response head received and its body read as the caller asks. Each
// platform has one (libcurl on POSIX, WinHTTP on Windows); redirects,
// limits and the choice of proxy are the caller's (net/).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "base/setup_error.h"
#include "base/url.h"

namespace vesko::platform {

// The text of every failure caused by a time limit.
inline constexpr std::string_view HTTP_TIMED_OUT = "timed out reading response";

using HttpClock = std::chrono::steady_clock;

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
  HttpProxy proxy = {};  // for Kind::Proxy
};

struct HttpRequest {
  // Failures name it by its text; what is asked for is its request address
  // (no user info, no fragment).
  Url url;
  HttpClock::time_point deadline;  // for the response head
  ProxyChoice route;
  // "first-last" (both counted from 0, inclusive) for a request of one
  // stretch of the body: sent as "Range: bytes=first-last".
  std::optional<std::string> range = std::nullopt;
};

// One request to one URL, its head received, no redirect followed.
class HttpExchange : public ByteSource {
 public:
  virtual long status() const = 0;
  // The Location of a 3xx response as the server wrote it (an absolute URL
  // or one relative to the request's), when it sends one that is not empty.
  virtual std::optional<std::string> location() const = 0;
  virtual std::optional<std::uint64_t> content_length() const = 0;
  // The Content-Range the response carries, as the server wrote it.
  virtual std::optional<std::string> content_range() const = 0;
  // Reads that are still waiting at this moment fail with the time-out.
  virtual void set_deadline(HttpClock::time_point deadline) = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends GET for the request's address with the transport's user agent and
  // no other header of the caller's own but the range asked for, and waits
  // for the response head. Requests to one server share a kept-alive
  // connection where the server allows it.
  // Fails with "{url}: the proxy {proxy} refused the connection" (plus
  // " (status code {n})" for a refused tunnel) when a proxy turns it away,
  // with HTTP_TIMED_OUT past the deadline, and with "{url}: {reason}" for
  // other transport and TLS failures.
  virtual Result<std::unique_ptr<HttpExchange>> start(const HttpRequest& request) = 0;
};

// Defined once per platform: libcurl on POSIX, WinHTTP on Windows.
Result<std::unique_ptr<HttpTransport>> new_http_transport(std::string_view user_agent);

// For a host tool that checks a test channel: every request of this process
// from now on also trusts the CA certificates in the PEM file, beside the
// system's. Fails for a file that holds none. POSIX only: on Windows the
// system's store is the only trust.
Status trust_extra_ca_file(const std::filesystem::path& pem_file);

// The failure for a proxy that turned a request away: at connecting, or by
// answering CONNECT (or an http request) with `status`. A 407 says what the
// proxy wants and where to give it, never the credentials themselves.
SetupError proxy_refused(std::string_view url, const HttpProxy& proxy, std::optional<long> status = std::nullopt);

// HTTP_TIMED_OUT, of the kind ErrorKind::TimedOut.
SetupError http_timed_out();

// "{url}: could not connect to {host}: {the system's words} (os error {n})",
// the host as the URL writes it (with its port, without user info).
SetupError could_not_connect(std::string_view url, OsError cause);

// The host and port of a URL as written, without user info; the text
// itself when it is no URL.
std::string url_host(std::string_view url);

}  // namespace vesko::platform
