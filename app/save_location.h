#pragma once
// Where generated files are saved.
//
// Platform-specific: the Windows tool saves into "pdf" and "xlsx" below its
// working directory, which its shortcut makes the program's own folder. A
// Linux desktop starts programs in the home folder (or "/" from a file
// manager), so there a relative target directory goes below the user's
// documents folder instead, in a folder named after the tool:
//
//   target               saved into
//   blank                the default output directory ("output" in the configuration directory)
//   absolute             the target itself
//   relative ("pdf")     <documents>/Omvex发票打印/pdf, else <home>/Omvex发票打印/pdf,
//                        else (neither known) below the working directory as on Windows

#include <string>

#include "clientlib/auth/error.h"

namespace app {

inline constexpr const char* kSaveFolderName = "Omvex发票打印";

struct SaveBases {
    std::string documentsDir;      // the desktop's documents folder; "" when it names none
    std::string homeDir;           // the user's home folder; "" when unknown
    std::string defaultOutputDir;  // for a blank target
};

// `targetDir` is already trimmed. Only absolute bases count.
std::string resolveSaveDir(const std::string& targetDir, const SaveBases& bases);

// "name.ext" as the n-th file of that name: "name (n).ext" (n >= 2), as file
// managers number copies; a name without an extension gets " (n)" at its end.
std::string numberedName(const std::string& fileName, int n);

// The path a save in `dir` takes: `fileName` while no entry has that name,
// else the first free numbered name, so no save replaces an earlier file.
// The name is claimed by creating the file empty (never opening one that
// exists), so two saves at the same moment take two names; the caller writes
// over it or removes it. Errors: the system's cause (auth::systemError).
ov::Result<std::string> claimFreePath(const std::string& dir, const std::string& fileName);

}  // namespace app
