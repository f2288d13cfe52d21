#pragma once
// The rule every URL of an update passes: the channel, its signature, the
// installer and every redirect on the way to them.

#include <optional>
#include <string>
#include <string_view>

#include "base/setup_error.h"
#include "base/url.h"

namespace vesko {

// What the rule finds wrong with a URL.
enum class UpdateUrlFault {
  None,
  // Neither https nor plain http to exactly the loopback address or name
  // with a port of digits (1 to 65535). The scheme ("https", "http") and
  // the loopback host are compared as written, so upper-case forms fail.
  NotHttps,
  // Otherwise fine, with user info before the host: a text such as
  // "http://127.0.0.1:1@elsewhere/" reads as loopback and is not, and a
  // password in a URL would be shown wherever the URL is. User info with
  // an unencoded '/', '?' or '#' counts when what stands before it is no
  // host and port.
  UserInfo,
};

UpdateUrlFault update_url_fault(std::string_view url);

inline bool is_allowed_update_url(std::string_view url) { return update_url_fault(url) == UpdateUrlFault::None; }

// The refusal of a URL the rule does not allow, naming it as `what` ("the
// update channel"): "{what} must be https: {url}" or "{what} must not carry
// user info: {url}", the URL shown without its credentials.
std::string update_url_refusal(std::string_view what, std::string_view url);

// The URL an update asks for, named `what` ("the update channel"): the
// text the rule allows, parsed; else the rule's refusal as
// update_url_refusal words it, or "{what} is not a URL: {url}" for a text
// the rule lets by that does not parse (a port that is no number).
Result<Url> update_url(std::string_view what, std::string_view text);

// The rule as a client asks it of every URL before the URL is asked for:
// nothing, or the reason the URL is refused.
std::optional<std::string> update_url_reason(std::string_view url);

// The reason a redirect to the URL is refused, for "refusing the redirect
// to {url} ({reason})".
std::string update_redirect_refusal(std::string_view url);

}  // namespace vesko
