#pragma once
// The console: standard output, standard error and one line of input.
// Failures to write are ignored: a closed or broken stream never changes
// what the program does or its exit status.

#include <string>
#include <string_view>
#include <vector>

namespace vesko::platform {

void write_stdout(std::string_view text);
void write_stderr(std::string_view text);
void flush_stdout();
// Whether standard output is a console (Windows) or a terminal (POSIX), where
// a line can be rewritten in place, rather than a file or a pipe.
bool stdout_is_console();
// Who else uses this process's console: none there is (a run started
// without one, or POSIX without a terminal), only this run (Windows made the
// console for it: started from a shortcut, the Apps list or Explorer), or
// shared with others (a terminal's shell, a script). POSIX never tells a
// terminal of its own apart, and reads every terminal as shared.
enum class ConsoleUse { None, OnlyThisRun, Shared };
ConsoleUse console_use();
// Whether standard input is a console (Windows) or a terminal (POSIX) that a
// person types into, rather than a file, a pipe or nothing.
bool stdin_is_console();
// Whether this run has no desktop a person could see: a service's session
// (session 0) or a window station that is not shown (Windows). POSIX has
// neither and says no.
bool in_service_session();
// Reads and discards one line; every failure and the end of input are ignored.
void read_line_stdin();

}  // namespace vesko::platform
