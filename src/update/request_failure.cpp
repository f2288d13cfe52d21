#include "update/request_failure.h"

#include <string>

#include "base/build_info.h"
#include "platform/http.h"
#include "update/channel.h"

namespace vesko {
namespace {

std::chrono::milliseconds own_or_default(std::chrono::milliseconds override) {
  return override.count() > 0 ? override : std::chrono::milliseconds(UPDATE_TIMEOUT);
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace

std::chrono::milliseconds update_exchange_limit() { return own_or_default(UPDATE_TIME_LIMIT_OVERRIDE); }
std::chrono::milliseconds update_progress_limit() { return own_or_default(UPDATE_PROGRESS_LIMIT_OVERRIDE); }

SetupError name_the_request(SetupError error, std::string_view doing, std::string_view url,
                            std::chrono::milliseconds limit) {
  if (error.kind() != ErrorKind::TimedOut) return error;
  return std::move(error).note("no data from " + platform::url_host(url) + " for " + duration_text(limit) + " while " +
                               std::string(doing));
}

}  // namespace vesko
