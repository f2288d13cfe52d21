#include "platform/http.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/utf8.h"
#include "platform/environment.h"

namespace vesko::platform {
namespace {

SetupError http_status_error(std::string_view url, long status, std::optional<std::string_view> redirected_from) {
  std::string text = std::string(url) + ": status code " + std::to_string(status);
  if (redirected_from) text += " (redirected from " + std::string(*redirected_from) + ")";
  return SetupError::from_cause(std::move(text));
}

SetupError http_redirect_refused(std::string_view url, std::string_view target, std::string_view reason) {
  return SetupError::from_cause(std::string(url) + ": refusing the redirect to " + std::string(target) + " (" +
                                std::string(reason) + ")");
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

struct UrlAuthority {
  std::string scheme;  // lower case
  std::string host;    // lower case, without the brackets of an IPv6 address
  std::string port;    // as written, or the scheme's default
};

// The scheme, host and port of an absolute URL, read as a proxy rule needs
// them; nothing for a text that is no such URL.
std::optional<UrlAuthority> url_authority(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  UrlAuthority parts{ascii_lower(url.substr(0, scheme_end)), {}, {}};
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (authority.substr(close + 1).starts_with(':')) port = authority.substr(close + 2);
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.ends_with('.')) host.remove_suffix(1);  // the root's dot: the same host
  if (host.empty()) return std::nullopt;
  parts.host = ascii_lower(host);
  parts.port = !port.empty() ? std::string(port) : parts.scheme == "https" ? "443" : "80";
  return parts;
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An IP address as 16 bytes, an IPv4 address in its IPv4-mapped IPv6 form
// (::ffff:a.b.c.d), so that one comparison serves both; nothing for a text
// that is not an address.
using IpAddress = std::array<unsigned char, 16>;

std::optional<IpAddress> ipv4_address(std::string_view text) {
  IpAddress address{};
  address[10] = address[11] = 0xFF;
  for (int part = 0; part < 4; ++part) {
    size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
      value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    address[12 + part] = static_cast<unsigned char>(value);
    text.remove_prefix(digits);
    if (part < 3) {
      if (!text.starts_with('.')) return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

std::optional<IpAddress> ipv6_address(std::string_view text) {
  std::vector<unsigned> head, tail;  // the groups before and after "::"
  bool gap = false;
  std::vector<unsigned>* groups = &head;
  if (text.starts_with("::")) {
    gap = true;
    groups = &tail;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    if (text.find(':') == std::string_view::npos && text.find('.') != std::string_view::npos) {
      const auto v4 = ipv4_address(text);  // the last 32 bits written as IPv4
      if (!v4) return std::nullopt;
      groups->push_back(unsigned((*v4)[12]) << 8 | (*v4)[13]);
      groups->push_back(unsigned((*v4)[14]) << 8 | (*v4)[15]);
      break;
    }
    size_t digits = 0;
    unsigned value = 0;
    for (; digits < text.size() && hex_digit_value(text[digits]) >= 0; ++digits) {
      if (digits == 4) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(hex_digit_value(text[digits]));
    }
    if (digits == 0) return std::nullopt;
    groups->push_back(value);
    text.remove_prefix(digits);
    if (text.empty()) break;
    if (!text.starts_with(':') || text.size() == 1) return std::nullopt;
    text.remove_prefix(1);
    if (text.starts_with(':')) {
      if (gap) return std::nullopt;
      gap = true;
      groups = &tail;
      text.remove_prefix(1);
    }
  }
  const size_t count = head.size() + tail.size();
  if (gap ? count > 7 : count != 8) return std::nullopt;
  IpAddress address{};
  for (size_t i = 0; i < head.size(); ++i) {
    address[2 * i] = static_cast<unsigned char>(head[i] >> 8);
    address[2 * i + 1] = static_cast<unsigned char>(head[i] & 0xFF);
  }
  for (size_t i = 0; i < tail.size(); ++i) {
    const size_t at = 16 - 2 * (tail.size() - i);
    address[at] = static_cast<unsigned char>(tail[i] >> 8);
    address[at + 1] = static_cast<unsigned char>(tail[i] & 0xFF);
  }
  return address;
}

std::optional<IpAddress> ip_address(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return ipv6_address(text);
  return ipv4_address(text);
}

// Whether the first `bits` bits of two addresses are the same.
bool same_prefix(const IpAddress& a, const IpAddress& b, unsigned bits) {
  for (size_t i = 0; i < a.size() && bits > 0; ++i, bits -= std::min(bits, 8u)) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// Whether one NO_PROXY entry names the host (see proxy_from_environment).
bool no_proxy_entry_matches(std::string_view entry, const UrlAuthority& url) {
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

bool no_proxy_matches(std::string_view list, const UrlAuthority& url) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (no_proxy_entry_matches(trim_blanks(list.substr(0, comma)), url)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// "%XX" made the byte it stands for; anything else stays as written.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A proxy value as a message may show it: credentials before the host are
// left out.
std::string without_credentials(std::string_view value) {
  const auto scheme_end = value.find("://");
  const size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto at = value.substr(0, value.find_first_of("/?#", start)).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(value);
  return std::string(value.substr(0, start)) + "***" + std::string(value.substr(at));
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

Result<ProxyChoice> proxy_from_environment(std::string_view url, const EnvLookup& env) {
  const auto parts = url_authority(url);
  if (!parts || (parts->scheme != "https" && parts->scheme != "http")) return ProxyChoice{};
  std::optional<std::pair<const char*, std::string>> named;
  if (parts->scheme == "https") {
    named = first_set(env, {"HTTPS_PROXY", "https_proxy"});
  } else if (env("REQUEST_METHOD")) {
    // Under CGI, HTTP_PROXY is the request's "Proxy:" header, not a setting.
    named = first_set(env, {"http_proxy"});
  } else {
    named = first_set(env, {"HTTP_PROXY", "http_proxy"});
  }
  if (auto no_proxy = first_set(env, {"NO_PROXY", "no_proxy"});
      no_proxy && no_proxy_matches(no_proxy->second, *parts)) {
    return ProxyChoice{ProxyChoice::Kind::Direct, {}};
  }
  if (!named) return ProxyChoice{};
  HttpProxy proxy = VESKO_TRY(parse_proxy(named->second, named->first));
  return ProxyChoice{ProxyChoice::Kind::Proxy, std::move(proxy)};
}

Result<ProxyChoice> proxy_from_environment(std::string_view url) {
  return proxy_from_environment(url, [](const char* name) { return env_text(name); });
}

SetupError proxy_refused(std::string_view url, const HttpProxy& proxy, std::optional<long> status) {
  std::string text = std::string(url) + ": the proxy " + proxy.shown() + " refused the connection";
  if (status) text += " (status code " + std::to_string(*status) + ")";
  return SetupError::from_cause(std::move(text));
}

Result<HttpResponse> http_get(std::string_view first_url, BodyLimit body_limit, const HttpClientSettings& settings,
                              const HttpExchangeStarter& start) {
  const auto deadline = HttpClock::now() + settings.limits.exchange;
  std::string url(first_url);
  for (int redirects = 0;; ++redirects) {
    const ProxyChoice route = VESKO_TRY(proxy_from_environment(url));
    std::unique_ptr<HttpExchange> exchange = VESKO_TRY(start(HttpRequest{url, deadline, route}));
    auto target = exchange->redirect_target();
    if (!target) {
      const long status = exchange->status();
      // A named proxy that wants credentials this program does not have.
      if (status == 407 && route.kind == ProxyChoice::Kind::Proxy) {
        return std::unexpected(proxy_refused(url, route.proxy, status));
      }
      // A redirect that names no target (a 304, a 302 with only a body) is
      // no answer to a GET: its body is not what was asked for.
      if (status >= 300) {
        std::optional<std::string_view> from;
        if (redirects > 0) from = first_url;
        return std::unexpected(http_status_error(url, status, from));
      }
      HttpResponse response{static_cast<int>(status), url, exchange->content_length(), nullptr};
      if (body_limit == BodyLimit::Progress) {
        response.body = std::make_unique<ProgressBody>(std::move(exchange), settings.limits);
      } else {
        response.body = std::move(exchange);
      }
      return response;
    }
    if (redirects == HTTP_MAX_REDIRECTS) return std::unexpected(http_too_many_redirects(first_url));
    if (!settings.redirect_refusal) return std::unexpected(http_redirect_refused(url, *target, "not followed"));
    if (auto reason = settings.redirect_refusal(*target)) {
      return std::unexpected(http_redirect_refused(url, *target, *reason));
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

}  // namespace vesko::platform
