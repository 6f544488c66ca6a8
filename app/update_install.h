#pragma once
// Installing a downloaded update over the installed executable, and the
// command-line helper mode that replaces one directory by a copy of another.

#include <functional>
#include <optional>
#include <string>

#include "clientlib/auth/error.h"

// The running program's file, as the kernel reports it (symbolic links such
// as /usr/bin/omvex-invoice-print resolved).
ov::Result<std::string> runningExecutablePath();

// Installs the package over the running executable (the path the kernel
// reports for this process, made absolute), or into the user's own copy when
// the user cannot write the program's folder (per_user_copy.h), and starts
// the new version.
// The new program is written beside the installed one under a hidden
// temporary name, made runnable and flushed; the installed one stays as
// "<name>.old" (a second name for the same file); then one rename puts the
// new program in place. At no moment is the installed path missing or
// partial. If the new version cannot be started, the backup is renamed back.
// Platform-specific: update_install_posix.cpp and update_install_win.cpp.
// On Linux the package is the new executable itself, or a zip whose first
// file (in the walk order) with an execute permission is the new
// executable. On Windows it is an ".exe", or the first ".exe" of a zip; the
// running program is moved aside to "<name>.old" and the new one copied to
// its name (Windows renames a running program's file but will not write it).
ov::Status applyUpdateWindows(const std::string& packagePath, const std::string& workDir);

// Called after each step of an installation that changes files, with the
// step's name; fault tests end the process there.
using InstallStepHook = std::function<void(const std::string& step)>;

// The same over a given installed executable. Tests pass a stand-in here so
// the running test binary is never replaced.
ov::Status applyUpdateWindows(const std::string& packagePath, const std::string& workDir,
                              const std::string& installedExecutable, const InstallStepHook& afterStep = {});

// The new program of an update package: the package itself, or, for a
// ".zip", the first program found in it once unpacked into
// "<workDir>/extracted". Errors: "创建解压目录失败: …", "解压失败: …", "ZIP 包中未找到可执行文件".
ov::Result<std::string> packagedExecutable(const std::string& packagePath, const std::string& workDir);

// The first program under `root`, folders walked in byte order of their
// names. Platform-specific: on Windows a name ending in ".exe" (any case); on
// Linux, its stand-in, a file with an execute permission bit.
std::optional<std::string> firstExecutable(const std::string& root);

// Unpacks every entry whose cleaned name stays inside destDir; other entries
// are skipped silently.
ov::Status extractZip(const std::string& archive, const std::string& destDir);

// Copies the content only: the destination gets neither mode nor times.
ov::Status copyFile(const std::string& src, const std::string& dst);

// Copies a tree, directories before their contents, names in byte order.
ov::Status copyDir(const std::string& src, const std::string& dst);

// Helper mode: replaces target by a copy of source, opens it, removes work.
// Ends the process (status 0, or 1 when the old tree cannot be removed or the
// new one cannot be copied).
[[noreturn]] void runUpdateHelper(const std::string& source, const std::string& target, const std::string& work);

// Opens a file or folder as the desktop would (helper mode's last step).
// Platform-specific: xdg-open on Linux, the shell's "open" on Windows.
ov::Status openForUser(const std::string& path);

// Removes a file or a whole tree. A path that does not exist is no error, but
// any other failure (a parent that is not a directory, for one) is.
ov::Status removeAll(const std::string& path);

// Lexical path cleaning: repeated "/" merged, "." dropped, ".." resolved
// against the elements before it (and dropped at the root); "" gives ".".
std::string cleanPath(const std::string& path);

// Cleaning of a zip entry name: "\" counts as a separator as well, since
// archives made on Windows may use it.
std::string cleanZipEntryName(const std::string& name);
