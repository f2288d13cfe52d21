#pragma once
// How commands talk to the user: progress lines on standard output, and the
// closing prompt.

#include <chrono>
#include <functional>
#include <string_view>

namespace vesko {

// Whether a command prints its progress lines (--quiet leaves them out).
enum class Verbosity { Normal, Quiet };

// Writes the line and a line feed to standard output unless Quiet; the run's
// log gets it either way.
void say(Verbosity verbosity, std::string_view line);
// Writes the line and a line feed to standard output, always, and to the
// run's log.
void print_line(std::string_view line);

// How long the closing prompt waits for Enter before the run ends by itself:
// a window nobody watches must not stay open for good.
inline constexpr std::chrono::seconds PROMPT_LIMIT{60};
inline constexpr std::string_view PROMPT_TEXT = "\nPress Enter to close (closes by itself in 60 s)";
// Writes PROMPT_TEXT, flushes, and reads one line for at most PROMPT_LIMIT;
// every failure and the end of input are ignored.
void wait_for_enter();
// Runs `read_line` on a thread of its own and waits for it at most `limit`;
// true when it returned in time. A reader still blocked is left behind: the
// process ends around it.
bool wait_for_line(std::function<void()> read_line, std::chrono::milliseconds limit);

}  // namespace vesko
