#include "app/spawn_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include "clientlib/auth/local_files.h"

extern char** environ;

namespace app {

ov::Result<pid_t> spawnProgram(const std::vector<std::string>& argv, const SpawnSetup& setup) {
    if (argv.empty()) return auth::systemError("start", "", EINVAL);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int streams[3] = {setup.in, setup.out, setup.err};
    for (int fd = 0; fd < 3; ++fd) {
        if (streams[fd] == SpawnSetup::kNullDevice)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        else if (streams[fd] >= 0)
            posix_spawn_file_actions_adddup2(&actions, streams[fd], fd);
    }
    if (!setup.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.workingDir.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (setup.environment) {
        for (const auto& entry : *setup.environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }
    char** env = setup.environment ? envp.data() : environ;
    pid_t pid = 0;
    const int rc = setup.searchPath ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env)
                                    : posix_spawn(&pid, args[0], &actions, &attr, args.data(), env);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return auth::systemError("start", argv[0], rc);
    return pid;
}

}  // namespace app
