#pragma once
// Which request of an update failed, where a failure does not say so by
// itself: a time-out names neither the request nor its host.

#include <chrono>
#include <string_view>

#include "base/setup_error.h"

namespace vesko {

// The limits the update's requests run under: UPDATE_TIMEOUT, unless a test
// build shortens them.
std::chrono::milliseconds update_exchange_limit();
std::chrono::milliseconds update_progress_limit();

// A time-out gets "no data from {host} for {limit} while {doing}" ("60 s",
// "reading the manifest"); every other failure passes unchanged.
SetupError name_the_request(SetupError error, std::string_view doing, std::string_view url,
                            std::chrono::milliseconds limit);

template <class T>
Result<T> name_the_request(Result<T> result, std::string_view doing, std::string_view url,
                           std::chrono::milliseconds limit) {
  if (!result) return std::unexpected(name_the_request(std::move(result.error()), doing, url, limit));
  return result;
}

}  // namespace vesko
