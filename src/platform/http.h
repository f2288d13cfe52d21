#pragma once
// A small HTTPS client: GET only, certificate verification on, redirects
// followed by the client itself so every hop can be checked, and one overall
// time limit per request that runs from the start of the request to the last
// byte of its body.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/setup_error.h"

namespace vesko::platform {

// The text of every failure caused by the overall time limit.
inline constexpr std::string_view HTTP_TIMED_OUT = "timed out reading response";
inline constexpr int HTTP_MAX_REDIRECTS = 10;

// A response body, pulled in pieces.
class HttpBody {
 public:
  virtual ~HttpBody() = default;
  // Fills the front of `buffer` and returns how many bytes it holds; 0 at the
  // end of the body. A failure (broken connection, the time limit) is final.
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

// A body that is text already in memory (an update.json file, a test's).
class TextBody final : public HttpBody {
 public:
  explicit TextBody(std::string_view text) : text_(text) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    const std::size_t n = std::min(buffer.size(), text_.size());
    text_.copy(buffer.data(), n);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
};

struct HttpResponse {
  int status = 0;         // always below 400: higher ones are failures
  std::string final_url;  // the URL that answered, after any redirects
  std::unique_ptr<HttpBody> body;
};

struct HttpClientSettings {
  std::string user_agent;
  std::chrono::milliseconds time_limit{60'000};
  // Asked about every redirect target (an absolute URL) before it is
  // followed; a refused target fails the request.
  std::function<bool(std::string_view url)> allow_redirect;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends GET for the URL with no headers of the caller's own. Fails with
  // "{url}: status code {n}" (plus " (redirected from {first url})" after
  // redirects) for a status of 400 or above, and with "{url}: {reason}" for
  // transport and TLS failures.
  virtual Result<HttpResponse> get(std::string_view url) = 0;
};

// Defined once per platform: libcurl on POSIX, WinHTTP on Windows.
Result<std::unique_ptr<HttpClient>> new_http_client(HttpClientSettings settings);

// One request to one URL, its head received, no redirect followed: what each
// platform's client makes for every hop.
class HttpExchange : public HttpBody {
 public:
  virtual long status() const = 0;
  // The absolute target of a redirect response, when it names one.
  virtual std::optional<std::string> redirect_target() const = 0;
};

using HttpExchangeStarter = std::function<Result<std::unique_ptr<HttpExchange>>(
    const std::string& url, std::chrono::steady_clock::time_point deadline)>;

// GET by the one redirect policy of both clients: at most HTTP_MAX_REDIRECTS,
// every target asked about first, and a status of 400 or above as
// "{url}: status code {n}" (plus " (redirected from {first url})").
Result<HttpResponse> http_get(std::string_view first_url, const HttpClientSettings& settings,
                              const HttpExchangeStarter& start);

// The absolute URL that a redirect's Location names, taken relative to the
// URL that answered (for the clients that must work it out themselves).
std::string resolve_redirect(std::string_view base, std::string_view location);

// Reads a whole body into memory.
Result<std::string> read_http_body(HttpBody& body);

}  // namespace vesko::platform
