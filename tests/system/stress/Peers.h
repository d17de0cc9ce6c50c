// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#pragma once

// Host processes each running one instance of the plug-in
// (`stress_peer SECONDS CHANNEL NOTE REPORT_FD`, StressPeer.cpp), each with a
// page of shared memory in which it reports its progress. No peer may
// outlive the test: every child is registered for an emergency kill from a
// signal handler, and asks the kernel to kill it should this program die first.

#include "PeerReport.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace stress
{
class PeerPool
{
public:
    explicit PeerPool (std::string peerProgram);
    ~PeerPool(); // kills and reaps whatever still runs

    PeerPool (const PeerPool&) = delete;
    PeerPool& operator= (const PeerPool&) = delete;

    // Starts one peer; returns its index, or -1 when fork fails.
    int spawn (double seconds, int channel, int note);

    void terminate (int index); // SIGTERM: the peer destroys its instance and exits
    void killHard (int index); // SIGKILL: no clean-up at all

    // SIGKILL to every child still running, then reaps them all.
    void killAll();

    struct Exit
    {
        int index = -1;
        bool exited = false; // else killed by a signal
        int code = 0; // exit code, or the signal number
        std::string out;
        std::string err;
    };

    // Children that ended since the last call; never blocks.
    std::vector<Exit> reap();

    bool isRunning (int index) const;
    int runningCount() const;

    // What the child has reported so far; it stays readable after the child ends.
    const PeerReport& report (int index) const;

private:
    struct Child
    {
        pid_t pid = -1;
        bool running = false;
        int out = -1; // anonymous files holding what the peer printed: nothing is left on disk
        int err = -1;
        PeerReport* report = nullptr; // shared with the child
    };

    std::string program;
    std::vector<Child> children;
};

// Lowers this process's nice value so that sampling keeps its pace while
// dozens of peers load; peers started afterwards run at the old value.
// False when the system does not allow it.
bool raiseOwnPriority (int steps);

// Handlers for SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGABRT that SIGKILL
// every registered peer, reap them and exit.
void installEmergencyCleanup();
} // namespace stress
