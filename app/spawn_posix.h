#pragma once
// POSIX only (included by *_posix.cpp files): how the host starts another
// program. The child gets default signal handling and an empty signal mask
// whatever this (multi-threaded, GTK) process has set up, and none of its
// descriptors but the three standard ones.

#include <sys/types.h>

#include <string>
#include <vector>

#include "clientlib/auth/error.h"

namespace app {

struct SpawnSetup {
    // Each standard stream: kInherit (this process's own), kNullDevice, or a
    // descriptor of this process that the child gets as that stream.
    static constexpr int kInherit = -1, kNullDevice = -2;
    int in = kInherit, out = kInherit, err = kInherit;
    std::string workingDir;   // "": this process's
    bool searchPath = false;  // look argv[0] up in PATH
    // "NAME=value" entries; nullptr: this process's environment.
    const std::vector<std::string>* environment = nullptr;
};

// Starts argv[0] with `argv`. Errors: "start <argv[0]>: <system text>".
ov::Result<pid_t> spawnProgram(const std::vector<std::string>& argv, const SpawnSetup& setup);

}  // namespace app
