// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Runs a program to its end and keeps what it printed. Its output goes to
// anonymous files rather than pipes, so a chatty program never blocks on a
// full pipe that nobody reads yet.

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace testcommon
{
struct Run
{
    int status = -1; // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

inline std::string readAll (int fd)
{
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (ssize_t n; (n = pread (fd, buffer, sizeof buffer, offset)) > 0; offset += n)
        text.append (buffer, static_cast<std::size_t> (n));
    return text;
}

inline Run runProgram (const std::vector<std::string>& args)
{
    Run run;
    const int out = memfd_create ("program-out", MFD_CLOEXEC);
    const int err = memfd_create ("program-err", MFD_CLOEXEC);
    std::vector<char*> argv;
    argv.reserve (args.size() + 1);
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    const pid_t pid = out >= 0 && err >= 0 ? fork() : -1;
    if (pid == 0)
    {
        dup2 (out, 1);
        dup2 (err, 2);
        execv (argv[0], argv.data());
        _exit (127);
    }
    if (pid > 0)
    {
        int status = 0;
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        if (WIFEXITED (status))
            run.status = WEXITSTATUS (status);
        run.out = readAll (out);
        run.err = readAll (err);
    }
    if (out >= 0)
        close (out);
    if (err >= 0)
        close (err);
    return run;
}
} // namespace testcommon
