#include "net/http_client.h"

#include "net/proxy_choice.h"

namespace vesko {
namespace {

using platform::HttpExchange;
using platform::ProxyChoice;

SetupError http_status_error(std::string_view url, long status, std::optional<std::string_view> redirected_from) {
  std::string text = std::string(url) + ": status code " + std::to_string(status);
  if (redirected_from) text += " (redirected from " + std::string(*redirected_from) + ")";
  return SetupError::from_cause(std::move(text));
}

SetupError http_redirect_refused(std::string_view url, std::string_view target, std::string_view reason) {
  return SetupError::from_cause(std::string(url) + ": refusing the redirect to " + without_credentials(target) + " (" +
                                std::string(reason) + ")");
}

SetupError http_url_refused(std::string_view url, std::string_view reason) {
  return SetupError::from_cause(without_credentials(url) + ": refusing to ask for it (" + std::string(reason) + ")");
}

SetupError http_too_many_redirects(std::string_view first_url) {
  return SetupError::from_cause(std::string(first_url) + ": more than " + std::to_string(HTTP_MAX_REDIRECTS) +
                                " redirects");
}

// A body read by progress: before every read the exchange learns how long
// it may wait for the next bytes.
class ProgressBody final : public ByteSource {
 public:
  ProgressBody(std::unique_ptr<HttpExchange> exchange, const HttpTimeLimits& limits)
      : exchange_(std::move(exchange)), deadline_(HttpClock::now(), limits.stretch, limits.stretch_bytes) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    exchange_->set_deadline(deadline_.deadline());
    auto n = exchange_->read(buffer);
    if (n && *n > 0) deadline_.arrived(HttpClock::now(), *n);
    return n;
  }

 private:
  std::unique_ptr<HttpExchange> exchange_;
  ProgressDeadline deadline_;
};

}  // namespace

HttpClient::HttpClient(HttpClientSettings settings, std::unique_ptr<platform::HttpTransport> transport)
    : settings_(std::move(settings)), transport_(std::move(transport)) {}

Result<HttpResponse> HttpClient::get(const Url& url, BodyLimit body_limit) {
  return get_with(url, body_limit, std::nullopt);
}

Result<HttpResponse> HttpClient::get_range(const Url& url, BodyLimit body_limit, std::uint64_t first,
                                           std::uint64_t last) {
  return get_with(url, body_limit, std::to_string(first) + "-" + std::to_string(last));
}

Result<HttpResponse> HttpClient::get_with(const Url& first_url, BodyLimit body_limit,
                                          std::optional<std::string> range) {
  if (settings_.url_refusal) {
    if (auto reason = settings_.url_refusal(first_url.text())) {
      return std::unexpected(http_url_refused(first_url.text(), *reason));
    }
  }
  const auto deadline = HttpClock::now() + settings_.limits.exchange;
  Url url = first_url;
  for (int redirects = 0;; ++redirects) {
    const ProxyChoice route = VESKO_TRY(proxy_from_environment(url));
    std::unique_ptr<HttpExchange> exchange = VESKO_TRY(transport_->start(platform::HttpRequest{url, deadline, route,
                                                                                               range}));
    const long status = exchange->status();
    const auto location = status >= 300 && status < 400 ? exchange->location() : std::nullopt;
    if (!location) {
      // A named proxy that wants credentials this program does not have.
      if (status == 407 && route.kind == ProxyChoice::Kind::Proxy) {
        return std::unexpected(platform::proxy_refused(url.text(), route.proxy, status));
      }
      // A redirect that names no target (a 304, a 302 with only a body) is
      // no answer to a GET: its body is not what was asked for.
      if (status >= 300) {
        std::optional<std::string_view> from;
        if (redirects > 0) from = first_url.text();
        return std::unexpected(http_status_error(url.text(), status, from));
      }
      HttpResponse response{static_cast<int>(status), url, exchange->content_length(), exchange->content_range(),
                            nullptr};
      if (body_limit == BodyLimit::Progress) {
        response.body = std::make_unique<ProgressBody>(std::move(exchange), settings_.limits);
      } else {
        response.body = std::move(exchange);
      }
      return response;
    }
    const std::string target = resolve_uri_reference(url.text(), *location);
    if (redirects == HTTP_MAX_REDIRECTS) return std::unexpected(http_too_many_redirects(first_url.text()));
    if (!settings_.url_refusal) return std::unexpected(http_redirect_refused(url.text(), target, "not followed"));
    if (auto reason = settings_.url_refusal(target)) {
      return std::unexpected(http_redirect_refused(url.text(), target, *reason));
    }
    // A target the rule allows and that is still no URL the transport could
    // ask for is no place to go.
    auto next = Url::parse(target);
    if (!next) return std::unexpected(http_redirect_refused(url.text(), target, "not a URL"));
    url = std::move(*next);
  }
}

Result<std::unique_ptr<HttpClient>> new_http_client(HttpClientSettings settings) {
  auto transport = VESKO_TRY(platform::new_http_transport(settings.user_agent));
  return std::make_unique<HttpClient>(std::move(settings), std::move(transport));
}

ProgressDeadline::ProgressDeadline(HttpClock::time_point start, std::chrono::milliseconds stretch, std::uint64_t bytes)
    : stretch_(stretch), bytes_(bytes) {
  arrivals_.push_back({start, 0});
}

void ProgressDeadline::arrived(HttpClock::time_point when, std::uint64_t count) {
  if (count == 0) return;
  total_ += count;
  arrivals_.push_back({when, total_});
  // Once the bytes after an arrival make up the minimum by themselves, the
  // window no longer needs it.
  while (first_ + 1 < arrivals_.size() && arrivals_[first_].total + bytes_ <= total_) ++first_;
  if (first_ > 1024 && first_ * 2 > arrivals_.size()) {
    arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<std::ptrdiff_t>(first_));
    first_ = 0;
  }
}

HttpClock::time_point ProgressDeadline::deadline() const {
  if (bytes_ == 0) return HttpClock::time_point::max();
  return arrivals_[first_].when + stretch_;
}

}  // namespace vesko
