// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// The programs the jalv test starts (a JACK server, jalv): each writes into a
// log file of its own, dies with the test (SIGKILL when the test process
// ends, however it ends), and is stopped by its process id only.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace jalvtest
{
class Child
{
public:
    Child() = default;
    Child (const Child&) = delete;
    Child& operator= (const Child&) = delete;
    ~Child() { kill(); }

    // Runs argv[0] (looked up in PATH) with stdout and stderr in logPath.
    // With pipeStdin the child reads a pipe whose other end only this object
    // holds: closing it is an end of input the child sees (jalv's console
    // then quits), and the end dies with the test process too.
    bool start (const std::vector<std::string>& argv, const std::string& logPath, bool pipeStdin)
    {
        log = logPath;
        const int logFd = open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int input[2] = { -1, -1 };
        if (logFd < 0 || (pipeStdin && pipe2 (input, O_CLOEXEC) != 0))
        {
            if (logFd >= 0)
                close (logFd);
            return false;
        }

        std::vector<char*> args;
        args.reserve (argv.size() + 1);
        for (const auto& a : argv)
            args.push_back (const_cast<char*> (a.c_str()));
        args.push_back (nullptr);

        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0)
        {
            // Dies with the test even when the test is killed; the check
            // after it covers a parent that died before the request.
            prctl (PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit (126);
            const int in = pipeStdin ? input[0] : open ("/dev/null", O_RDONLY);
            dup2 (in, 0);
            dup2 (logFd, 1);
            dup2 (logFd, 2);
            // Not the test's JACK sockets nor other children's pipe ends.
            close_range (3, ~0u, 0);
            execvp (args[0], args.data());
            const auto message = std::string ("cannot run ") + args[0] + ": " + std::strerror (errno) + "\n";
            [[maybe_unused]] const auto written = write (2, message.data(), message.size());
            _exit (127);
        }
        close (logFd);
        if (pipeStdin)
        {
            close (input[0]);
            if (pid > 0)
                stdinFd = input[1];
            else
                close (input[1]);
        }
        return pid > 0;
    }

    pid_t id() const noexcept { return pid; }
    bool running() const noexcept { return pid > 0; }

    // True once the child has ended (it is then reaped; status() says how).
    bool hasExited()
    {
        if (pid <= 0)
            return true;
        int status = 0;
        const pid_t r = waitpid (pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
        {
            lastStatus = status;
            pid = -1;
            return true;
        }
        return false;
    }

    // The wait status of the ended child.
    int status() const noexcept { return lastStatus; }

    // Ends the child's input; a jalv console reads it as the end of commands.
    void closeInput()
    {
        if (stdinFd >= 0)
            close (stdinFd);
        stdinFd = -1;
    }

    // Waits for the child to end by itself, at most `bound`.
    bool waitForExit (std::chrono::milliseconds bound)
    {
        const auto giveUp = std::chrono::steady_clock::now() + bound;
        while (! hasExited())
        {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return true;
    }

    void signal (int number)
    {
        if (pid > 0)
            ::kill (pid, number);
    }

    // SIGTERM, then SIGKILL if it is still there after `grace`; reaps it.
    void stop (std::chrono::milliseconds grace = std::chrono::seconds (5))
    {
        closeInput();
        if (pid <= 0)
            return;
        signal (SIGTERM);
        if (! waitForExit (grace))
            kill();
    }

    // SIGKILL and reap.
    void kill()
    {
        closeInput();
        if (pid <= 0)
            return;
        signal (SIGKILL);
        int status = 0;
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        lastStatus = status;
        pid = -1;
    }

    std::string logText() const
    {
        std::ifstream file (log);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    const std::string& logPath() const noexcept { return log; }

private:
    pid_t pid = -1;
    int stdinFd = -1;
    int lastStatus = 0;
    std::string log;
};
} // namespace jalvtest
