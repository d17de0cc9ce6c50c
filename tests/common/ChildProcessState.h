// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace testcommon
{
// The system call a child process is blocked in, as /proc/<pid>/syscall
// gives it: its number, -1 while it runs, -2 when the file cannot be read.
inline long blockingSystemCall (pid_t child)
{
    std::ifstream file ("/proc/" + std::to_string (static_cast<long> (child)) + "/syscall");
    if (! file)
        return -2;
    long number = -1;
    if (! (file >> number))
        return -1;
    return number;
}

// The kernel function a child process waits in, as /proc/<pid>/wchan gives
// it; empty while it runs or when the file cannot be read.
inline std::string waitingIn (pid_t child)
{
    std::ifstream file ("/proc/" + std::to_string (static_cast<long> (child)) + "/wchan");
    std::string function;
    file >> function;
    return function;
}

// True while the child sleeps in nanosleep (usleep and the C++ sleeps use it).
// A child run by a user-mode emulator blocks in the build machine's system
// call, whose number is not ours; the kernel function it waits in is the same.
inline bool isAsleep (pid_t child)
{
    const long number = blockingSystemCall (child);
#ifdef SYS_nanosleep
    if (number == SYS_nanosleep)
        return true;
#endif
    if (number == SYS_clock_nanosleep)
        return true;
    return number >= 0 && waitingIn (child).find ("nanosleep") != std::string::npos;
}

// Waits until the child is asleep, which a program that sleeps only once it
// has done a known piece of work reports by sleeping: a test can then act
// knowing that work is done, however slowly the machine ran it. False when
// the child ended first, or was not asleep within two minutes (a hang).
// The child is not reaped.
inline bool waitUntilAsleep (pid_t child)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes (2);
    while (std::chrono::steady_clock::now() < giveUp)
    {
        if (isAsleep (child))
            return true;
        siginfo_t info {};
        if (waitid (P_PID, static_cast<id_t> (child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
            return false;
        if (blockingSystemCall (child) == -2)
        {
            std::fprintf (stderr, "cannot read /proc/%ld/syscall to see the child sleep\n", static_cast<long> (child));
            return false;
        }
        usleep (100);
    }
    return false;
}
} // namespace testcommon
