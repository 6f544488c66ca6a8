#pragma once
// Where the Windows build's log lines go: a program of the GUI subsystem has
// no standard error to write to, so the lines the Linux build writes there
// go to "invoice-print.log" in the tool's state folder (%AppData%\ov_auth).
// A log that has grown past 1 MiB is moved to "invoice-print.old.log" at
// start, so the two never hold more than about 2 MiB.

#include <ostream>
#include <string>

namespace shell::win {

// The log file in `dir` opened for appending (the folder made when missing),
// or standard error when it cannot be opened. Lives for the process.
std::ostream& openLogFile(const std::string& dir);

}  // namespace shell::win
