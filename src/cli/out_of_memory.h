#pragma once
// Running out of memory ends the program with its error line, never with an
// abort or a crash report: an allocation fails on any thread in the middle
// of anything, where no error value can carry it.

namespace vesko {

// From now on, a failed allocation anywhere (`new` and everything in the
// standard library that uses it) writes "vesko-setup: out of memory" to
// standard error, shows the closing prompt when `prompt` is set, and ends the
// process with status 1.
void end_on_out_of_memory(bool prompt);

}  // namespace vesko
