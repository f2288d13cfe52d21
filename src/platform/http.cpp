#include "platform/http.h"

#include <string>

namespace vesko::platform {

SetupError proxy_refused(std::string_view url, const HttpProxy& proxy, std::optional<long> status) {
  std::string text = std::string(url) + ": the proxy " + proxy.shown() + " refused the connection";
  if (status) text += " (status code " + std::to_string(*status) + ")";
  return SetupError::from_cause(std::move(text));
}

}  // namespace vesko::platform
