#include "net/ip_address.h"

#include <algorithm>
#include <vector>

#include "base/hex.h"

namespace vesko {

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

bool same_prefix(const IpAddress& a, const IpAddress& b, unsigned bits) {
  for (size_t i = 0; i < a.size() && bits > 0; ++i, bits -= std::min(bits, 8u)) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

}  // namespace vesko
