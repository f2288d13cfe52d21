#pragma once
// A small HTTPS client over the platform's transport: GET only, every URL
// held to the client's rule before it is asked for (the first one and each
// redirect target, resolved against the URL that answered), redirects
// followed here, a proxy chosen by the usual environment
// variables (else the system's), and time limits that fit a small document
// (the whole exchange) or a long download (steady progress).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"
#include "base/setup_error.h"
#include "base/url.h"
#include "platform/http.h"

namespace vesko {

using platform::HttpClock;
inline constexpr int HTTP_MAX_REDIRECTS = 10;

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
  Url final_url;                                // the URL that answered, after any redirects
  std::optional<std::uint64_t> content_length;  // when the response declares one
  std::optional<std::string> content_range;     // as the server wrote it, for a range asked for
  std::unique_ptr<ByteSource> body;
};

struct HttpClientSettings {
  std::string user_agent;
  HttpTimeLimits limits;
  // The rule every URL is held to before it is asked for, the first one and
  // each redirect target (an absolute URL, which need not parse as a Url):
  // nothing to allow it, or the reason it is refused, which the failure gives
  // in parentheses. Without a rule every first URL is asked for and no
  // redirect is followed.
  std::function<std::optional<std::string>(std::string_view url)> url_refusal;
};

class HttpClient {
 public:
  HttpClient(HttpClientSettings settings, std::unique_ptr<platform::HttpTransport> transport);

  // Sends GET for the URL with no headers of the caller's own, through the
  // proxy the environment names, following at most HTTP_MAX_REDIRECTS.
  // Fails with "{url}: refusing to ask for it ({reason})" for a URL the rule
  // refuses, with "{url}: status code {n}" (plus " (redirected from {first
  // url})" after redirects) for a status of 400 or above and for a 3xx
  // without Location, with "{url}: refusing the redirect to {target}
  // ({reason})", with "{first url}: more than 10 redirects", and as the
  // transport does (platform/http.h).
  Result<HttpResponse> get(const Url& url, BodyLimit body_limit);
  // The same, asking for bytes `first` to `last` (inclusive) of the body. The
  // server may still answer 200 with the whole body: the caller looks at the
  // status and the Content-Range.
  Result<HttpResponse> get_range(const Url& url, BodyLimit body_limit, std::uint64_t first, std::uint64_t last);

  // The limits its requests run under, for messages that name them.
  const HttpTimeLimits& limits() const { return settings_.limits; }

 private:
  Result<HttpResponse> get_with(const Url& first_url, BodyLimit body_limit, std::optional<std::string> range);
  HttpClientSettings settings_;
  std::unique_ptr<platform::HttpTransport> transport_;
};

// A client over this platform's transport.
Result<std::unique_ptr<HttpClient>> new_http_client(HttpClientSettings settings);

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

}  // namespace vesko
