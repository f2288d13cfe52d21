#include "base/url.h"

#include <algorithm>

#include "base/utf8.h"

namespace vesko {
namespace {

bool is_scheme(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text[0])) return false;
  for (const char c : text) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// A reference's parts, owned: what resolution builds.
struct UriParts {
  std::optional<std::string> scheme, authority;
  std::string path;
  std::optional<std::string> query, fragment;
};

std::optional<std::string> owned(std::optional<std::string_view> part) {
  if (!part) return std::nullopt;
  return std::string(*part);
}

// RFC 3986, 5.3.
std::string recompose(const UriParts& parts) {
  std::string text;
  if (parts.scheme) text += *parts.scheme + ":";
  if (parts.authority) text += "//" + *parts.authority;
  text += parts.path;
  if (parts.query) text += "?" + *parts.query;
  if (parts.fragment) text += "#" + *parts.fragment;
  return text;
}

// RFC 3986, 5.2.3.
std::string merge(const UriReference& base, std::string_view reference_path) {
  if (base.authority && base.path.empty()) return "/" + std::string(reference_path);
  const auto slash = base.path.rfind('/');
  if (slash == std::string_view::npos) return std::string(reference_path);
  return std::string(base.path.substr(0, slash + 1)) + std::string(reference_path);
}

}  // namespace

UriReference split_uri_reference(std::string_view text) {
  UriReference parts;
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  if (const auto colon = text.find(':'); colon != std::string_view::npos && is_scheme(text.substr(0, colon))) {
    parts.scheme = text.substr(0, colon);
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const auto slash = text.find('/');
    parts.authority = text.substr(0, slash);
    text.remove_prefix(parts.authority->size());
  }
  parts.path = text;
  return parts;
}

std::string remove_dot_segments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const auto slash = output.rfind('/');
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The first segment, with its leading '/', up to the next '/'.
      const auto end = input.find('/', input.starts_with('/') ? 1 : 0);
      output += input.substr(0, end);
      input = end == std::string_view::npos ? std::string_view() : input.substr(end);
    }
  }
  return output;
}

std::string resolve_uri_reference(std::string_view base_text, std::string_view reference_text) {
  const UriReference base = split_uri_reference(base_text);
  const UriReference reference = split_uri_reference(reference_text);
  UriParts target;
  if (reference.scheme) {
    target.scheme = owned(reference.scheme);
    target.authority = owned(reference.authority);
    target.path = remove_dot_segments(reference.path);
    target.query = owned(reference.query);
  } else {
    if (reference.authority) {
      target.authority = owned(reference.authority);
      target.path = remove_dot_segments(reference.path);
      target.query = owned(reference.query);
    } else {
      if (reference.path.empty()) {
        target.path = std::string(base.path);
        target.query = reference.query ? owned(reference.query) : owned(base.query);
      } else {
        target.path = reference.path.starts_with('/') ? remove_dot_segments(reference.path)
                                                      : remove_dot_segments(merge(base, reference.path));
        target.query = owned(reference.query);
      }
      target.authority = owned(base.authority);
    }
    target.scheme = owned(base.scheme);
  }
  target.fragment = owned(reference.fragment);
  return recompose(target);
}

std::optional<Url> Url::parse(std::string_view text) {
  const UriReference parts = split_uri_reference(text);
  if (!parts.scheme || !parts.authority) return std::nullopt;
  Url url;
  url.text_ = std::string(text);
  url.scheme_ = std::string(*parts.scheme);
  std::string_view host_port = *parts.authority;
  if (const auto at = host_port.rfind('@'); at != std::string_view::npos) {
    url.user_info_ = std::string(host_port.substr(0, at));
    host_port.remove_prefix(at + 1);
  }
  url.host_port_ = std::string(host_port);
  std::string_view host = host_port;
  std::optional<std::string_view> port;
  if (host_port.starts_with('[')) {
    const auto close = host_port.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host_port.substr(1, close - 1);
    const std::string_view after = host_port.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto colon = host_port.rfind(':'); colon != std::string_view::npos) {
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
  }
  if (port && port->find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  url.host_ = std::string(host);
  url.port_ = owned(port);
  url.path_ = std::string(parts.path);
  url.query_ = owned(parts.query);
  url.fragment_ = owned(parts.fragment);
  return url;
}

bool Url::scheme_is(std::string_view lower_case_name) const { return ascii_lower(scheme_) == lower_case_name; }

std::string Url::host_for_rules() const {
  std::string_view host = host_;
  if (host.ends_with('.')) host.remove_suffix(1);  // the root's dot: the same host
  return ascii_lower(host);
}

std::string Url::port_or_default() const {
  if (port_ && !port_->empty()) return *port_;
  return scheme_is("https") ? "443" : "80";
}

std::string Url::request_address() const {
  std::string address = scheme_ + "://" + host_port_ + path_;
  if (query_) address += "?" + *query_;
  return address;
}

std::string without_credentials(std::string_view text) {
  std::size_t start = 0;
  if (const auto colon = text.find(':');
      colon != std::string_view::npos && is_scheme(text.substr(0, colon)) && text.substr(colon).starts_with("://")) {
    start = colon + 3;
  }
  const auto at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  return std::string(text.substr(0, start)) + "***" + std::string(text.substr(at));
}

std::string without_credentials_in_words(std::string_view text) {
  constexpr std::string_view BREAKS = " \t\r\n";
  std::string hidden;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t word_end = std::min(text.find_first_of(BREAKS, at), text.size());
    hidden += without_credentials(text.substr(at, word_end - at));
    const std::size_t next_word = std::min(text.find_first_not_of(BREAKS, word_end), text.size());
    hidden += text.substr(word_end, next_word - word_end);
    at = next_word;
  }
  return hidden;
}

}  // namespace vesko
