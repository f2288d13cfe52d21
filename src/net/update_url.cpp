#include "net/update_url.h"

#include "base/url.h"

namespace vesko {
namespace {

// A port of one to five digits that names a port.
bool is_port_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  unsigned number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number >= 1 && number <= 65535;
}

}  // namespace

UpdateUrlFault update_url_fault(std::string_view text) {
  const UriReference parts = split_uri_reference(text);
  if (!parts.scheme || !parts.authority) return UpdateUrlFault::NotHttps;
  // The user info ends at the authority's last '@' ("http://127.0.0.1:1@
  // elsewhere/" names the host elsewhere).
  std::string_view host_port = *parts.authority;
  const auto at = host_port.rfind('@');
  if (at != std::string_view::npos) host_port.remove_prefix(at + 1);
  bool allowed = false;
  if (*parts.scheme == "https") {
    allowed = true;
  } else if (*parts.scheme == "http") {
    // Plain http only to the loopback address or name, with a port of
    // digits that names a port, and nothing else in the authority.
    for (const std::string_view loopback : {"127.0.0.1:", "localhost:"}) {
      if (host_port.starts_with(loopback)) allowed = is_port_number(host_port.substr(loopback.size()));
    }
  }
  if (!allowed) return UpdateUrlFault::NotHttps;
  if (at != std::string_view::npos) return UpdateUrlFault::UserInfo;
  // An authority that is no host and port, with an '@' further on: user
  // info with a '/', '?' or '#' written plainly ("https://u:p/w@host/").
  if (!Url::parse(text) && without_credentials(text) != text) return UpdateUrlFault::UserInfo;
  return UpdateUrlFault::None;
}

std::string update_url_refusal(std::string_view what, std::string_view url) {
  const char* rule = update_url_fault(url) == UpdateUrlFault::UserInfo ? " must not carry user info: "
                                                                       : " must be https: ";
  return std::string(what) + rule + without_credentials(url);
}

Result<Url> update_url(std::string_view what, std::string_view text) {
  if (!is_allowed_update_url(text)) return fail(update_url_refusal(what, text));
  auto url = Url::parse(text);
  if (!url) return fail(std::string(what) + " is not a URL: " + without_credentials(text));
  return std::move(*url);
}

std::optional<std::string> update_url_reason(std::string_view url) {
  if (is_allowed_update_url(url)) return std::nullopt;
  return update_redirect_refusal(url);
}

std::string update_redirect_refusal(std::string_view url) {
  if (update_url_fault(url) == UpdateUrlFault::UserInfo) return "user info is not allowed";
  return "only https is allowed";
}

}  // namespace vesko
