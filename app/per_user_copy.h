#pragma once
// Updates of a program the user cannot write (a packaged install below /usr):
// the new version goes to a copy of the user's own, and each start of the
// installed program runs that copy while it is newer than itself.
//
// Platform-specific: the copy lives in $XDG_DATA_HOME/omvex-invoice-print/bin/
// (else ~/.local/share/...), on Windows in %LocalAppData%\omvex-invoice-print\bin\
// (per_user_copy_posix.cpp, per_user_copy_win.cpp: asking a program its
// version, and whether the user may replace a program). Where the program sits in a folder the user can
// write (a source build, an unpacked copy), none of this applies: updates
// replace the program in place.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "clientlib/auth/error.h"
#include "shell/logger.h"

// The per-user copy's path: <data dir>/omvex-invoice-print/bin/omvex-invoice-print.
ov::Result<std::string> perUserProgramPath();

// The folder of a program's path: "." for a bare name, "/" for one at the root.
std::string programFolder(const std::string& path);

// Whether the user may replace the program in its folder (write and search
// permission on the folder, as this process's effective ids).
bool userCanReplace(const std::string& executable);

// Where an update of `runningExecutable` is installed: the program itself
// when the user can replace it, else the per-user copy.
ov::Result<std::string> updateTargetFor(const std::string& runningExecutable);

// Whether `text` is a dotted version text ("26.6.12") of at most
// kMaxVersionText characters.
constexpr std::size_t kMaxVersionText = 64;
bool isVersionText(const std::string& text);

// Dotted version texts ("26.6.12") compared number by number, a missing number
// counting as 0. nullopt when either is not such a text.
std::optional<int> compareVersions(const std::string& a, const std::string& b);

// Runs `program --version` without a display, waiting at most `timeout`, and
// gives the version text it prints, or an error saying why it did not answer.
ov::Result<std::string> askVersion(const std::string& program, std::chrono::milliseconds timeout);

// The start-up choice of an installed program: the per-user copy to run
// instead of this one, or nullopt to go on as this one. A copy runs when it
// is newer than `ownVersion` and answers; one that does not answer is set
// aside as "<copy>.failed" with an error line; one that is not newer (the
// system installed a newer package since) is removed.
std::optional<std::string> perUserCopyToRun(const std::string& self, const std::string& ownVersion,
                                            shell::Logger& logger,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The same choice for a given copy, whoever may write `self` (tests: root
// may write any folder).
std::optional<std::string> chooseCopy(const std::string& copy, const std::string& self, const std::string& ownVersion,
                                      shell::Logger& logger, std::chrono::milliseconds timeout);
