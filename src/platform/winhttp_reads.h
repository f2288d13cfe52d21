#pragma once
// A look at the pieces the WinHTTP body reader asks for (Windows only): for
// tests of how large they are, which no timing shows reliably.

#include <cstddef>
#include <functional>

namespace vesko::platform {

// Told, after every read from WinHTTP, how many bytes the reader asked for
// and how many came.
using WinHttpReadObserver = std::function<void(std::size_t asked, std::size_t got)>;

// One observer for the process, none at first; an empty one ends the watch.
// Set it while no body is being read.
void observe_winhttp_reads(WinHttpReadObserver observer);

}  // namespace vesko::platform
