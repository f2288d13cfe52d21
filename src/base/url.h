#pragma once
// URLs as RFC 3986 reads them: a reference split into its five parts, an
// absolute URL with an authority as one value (split once, its parts kept as
// written), a reference resolved against a base, and a URL made fit to show.

#include <optional>
#include <string>
#include <string_view>

namespace vesko {

// The five parts of a URI reference (RFC 3986, appendix B), each a view
// into the text at its place (an empty path too); a part that is not there is nothing, which differs from
// one that is there and empty ("http://h?" has an empty query). A scheme
// is taken only when it is one (a letter, then letters, digits, '+', '-'
// or '.'), so "a/b:c" and " https://h" have none.
struct UriReference {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

UriReference split_uri_reference(std::string_view text);

// The path with its "." and ".." segments taken away (RFC 3986, 5.2.4).
std::string remove_dot_segments(std::string_view path);

// The reference resolved against the base, an absolute URI (RFC 3986,
// 5.2.2 in its strict form, with 5.2.3's merge and 5.3's recomposition):
// "../c/x.exe" against "https://h/a/b/latest.json" is "https://h/a/c/x.exe".
// The reference's fragment is kept; a request never sends it.
std::string resolve_uri_reference(std::string_view base, std::string_view reference);

// An absolute URL with an authority: scheme://[user info@]host[:port]path
// [?query][#fragment]. The parts are kept as written; the scheme and the
// host are compared without regard to case.
class Url {
 public:
  // Nothing for a text without a scheme or an authority, with a port that
  // is not digits, or with an IPv6 host that lacks its closing bracket.
  // The host may be empty (as in "https://").
  static std::optional<Url> parse(std::string_view text);

  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  // Everything before the last '@' of the authority.
  const std::optional<std::string>& user_info() const { return user_info_; }
  // The host as written, without the brackets of an IPv6 address.
  const std::string& host() const { return host_; }
  // The digits after the host's ':', as written (possibly none).
  const std::optional<std::string>& port() const { return port_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  bool scheme_is(std::string_view lower_case_name) const;
  // The host in lower case, without the root's trailing dot: how host
  // rules compare it.
  std::string host_for_rules() const;
  // The port as written, or the scheme's own (443 for https, 80 otherwise).
  std::string port_or_default() const;
  // What a request asks for: the URL without its user info and fragment.
  std::string request_address() const;

  // Two URLs are the same when written the same: every part comes from the
  // text.
  bool operator==(const Url& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::optional<std::string> user_info_;
  std::string host_;
  std::string host_port_;  // the authority after the user info, as written
  std::optional<std::string> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The text with everything before the last '@' after "scheme://" (or from
// the start, without a scheme) shown as "***": user info may hold '/', '?'
// and '#' only percent-encoded, so one written plainly before an '@' is
// taken as part of it. Unchanged when there is no '@'.
std::string without_credentials(std::string_view text);

// The text with each of its words (runs of characters other than blanks and
// line breaks) passed through without_credentials: a line that names URLs
// among other words, as a log keeps it.
std::string without_credentials_in_words(std::string_view text);

}  // namespace vesko
