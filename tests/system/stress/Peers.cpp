// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "Peers.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stress
{
namespace
{
// Pids the signal handler must kill; 0 marks a free entry. Lock-free atomics
// are safe to read from a handler.
constexpr int registrySize = 1024;
// Static storage starts every entry at 0. A pid enrolled when all registrySize entries are taken
// finds no free entry and stays out of the registry.
std::atomic<pid_t> registry[registrySize];

// Claims the first entry that holds 0 by compare-and-swap, so two concurrent calls never take the
// same entry.
void enrol (pid_t pid)
{
    for (auto& entry : registry)
    {
        pid_t expected = 0;
        if (entry.compare_exchange_strong (expected, pid))
            return;
    }
}

// Swaps 0 in only where this exact pid is stored, which returns that one entry to the free pool.
void withdraw (pid_t pid)
{
    for (auto& entry : registry)
    {
        pid_t expected = pid;
        if (entry.compare_exchange_strong (expected, 0))
            return;
    }
}

// Every peer is sent SIGKILL before any is waited for, so they die together rather than one after
// another. Only kill, waitpid, write and _exit are used here, all async-signal-safe. The exit
// status follows the shell convention: SIGINT (2) gives 130.
extern "C" void emergencyCleanup (int signalNumber)
{
    for (auto& entry : registry)
        if (const pid_t pid = entry.load(); pid > 0)
            kill (pid, SIGKILL);
    for (auto& entry : registry)
        if (const pid_t pid = entry.load(); pid > 0)
            waitpid (pid, nullptr, 0);
    static const char message[] = "stress: interrupted, every peer killed\n";
    [[maybe_unused]] auto written = write (2, message, sizeof message - 1);
    _exit (128 + signalNumber);
}

// The nice value peers get: the one this process had before it raised its own.
std::atomic<int> childNice { 0 };
// spawn renices a child only once this is set, so without a successful raiseOwnPriority children
// keep whatever value they inherit.
std::atomic<bool> childNiceSet { false };

// pread from offset 0 reads the whole file even though the child's writes moved the shared file
// position to its end. It stops at end of file (0) or on error (-1).
std::string readAll (int fd)
{
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;)
    {
        const auto n = pread (fd, buffer, sizeof buffer, offset);
        if (n <= 0)
            break;
        text.append (buffer, static_cast<std::size_t> (n));
        offset += n;
    }
    return text;
}

// Leaves fd at -1, so a second call on the same variable closes nothing.
void closeFd (int& fd)
{
    if (fd >= 0)
        close (fd);
    fd = -1;
}

// A zeroed page shared with the child through the descriptor, which the
// caller closes once the child has it.
PeerReport* makeReport (int& fd)
{
    fd = memfd_create ("peer-report", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* page = MAP_FAILED;
    // A fresh memfd is empty, so it is sized before mapping. The new bytes read as zero.
    if (ftruncate (fd, sizeof (PeerReport)) == 0)
        page = mmap (nullptr, sizeof (PeerReport), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED)
    {
        closeFd (fd);
        return nullptr;
    }
    // Placement new constructs the atomics in the shared page, with every counter at 0.
    return new (page) PeerReport();
}

// What report() gives for an index that names no child.
const PeerReport noReport {};

// The descriptor number the child finds its report page at.
constexpr int childReportFd = 3;
} // namespace

// getpriority may legitimately return -1, so errno is cleared first to tell that value apart from
// a failure. A lower nice value usually needs privilege, hence false. Example: at nice 0 with
// steps 5, this process runs at -5 and later peers at 0.
bool raiseOwnPriority (int steps)
{
    errno = 0;
    const int before = getpriority (PRIO_PROCESS, 0);
    if (before == -1 && errno != 0)
        return false;
    if (setpriority (PRIO_PROCESS, 0, before - steps) != 0)
        return false;
    childNice = before;
    childNiceSet = true;
    return true;
}

void installEmergencyCleanup()
{
    struct sigaction action
    {
    };
    action.sa_handler = emergencyCleanup;
    sigemptyset (&action.sa_mask);
    // SIGABRT is included so that an abort() in the test also takes the peers down.
    for (int s : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT })
        sigaction (s, &action, nullptr);
}

PeerPool::PeerPool (std::string peerProgram) : program (std::move (peerProgram)) {}

PeerPool::~PeerPool()
{
    killAll();
    for (auto& child : children)
    {
        closeFd (child.out);
        closeFd (child.err);
        if (child.report != nullptr)
            munmap (child.report, sizeof (PeerReport));
    }
}

int PeerPool::spawn (double seconds, int channel, int note)
{
    const int index = static_cast<int> (children.size());
    Child child;
    child.out = memfd_create ("peer-out", MFD_CLOEXEC);
    child.err = memfd_create ("peer-err", MFD_CLOEXEC);
    if (child.out < 0 || child.err < 0)
    {
        closeFd (child.out);
        closeFd (child.err);
        return -1;
    }
    int reportFd = -1;
    child.report = makeReport (reportFd);
    if (child.report == nullptr)
    {
        closeFd (child.out);
        closeFd (child.err);
        return -1;
    }
    const int out = child.out;
    const int err = child.err;

    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls.
    char secondsText[32], channelText[16], noteText[16], reportText[16];
    std::snprintf (secondsText, sizeof secondsText, "%.3f", seconds);
    std::snprintf (channelText, sizeof channelText, "%d", channel);
    std::snprintf (noteText, sizeof noteText, "%d", note);
    std::snprintf (reportText, sizeof reportText, "%d", childReportFd);
    char* const argv[] = {
        const_cast<char*> (program.c_str()), secondsText, channelText, noteText, reportText, nullptr
    };
    // Taken before fork so the child can tell whether the parent died before PR_SET_PDEATHSIG took
    // hold.
    const pid_t parent = getpid();
    const bool renice = childNiceSet.load();
    const int peerNice = childNice.load();

    // Signals stay blocked across fork so the child never runs the parent's
    // handler; exec resets the handlers and the mask is restored before it.
    sigset_t all, previous;
    sigfillset (&all);
    sigprocmask (SIG_BLOCK, &all, &previous);
    const pid_t pid = fork();
    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, no death signal will ever arrive, so the
        // child leaves at once with 126.
        if (getppid() != parent)
            _exit (126);
        if (renice)
            setpriority (PRIO_PROCESS, 0, peerNice);
        // Restored before exec so the peer receives the SIGTERM and SIGKILL the test sends it.
        sigprocmask (SIG_SETMASK, &previous, nullptr);
        // The copies on 1 and 2 lack close-on-exec and survive execv, while the original memfd
        // descriptors close.
        dup2 (out, 1);
        dup2 (err, 2);
        // dup2 clears close-on-exec on the copy, but does nothing when the numbers are equal.
        if (reportFd == childReportFd)
            fcntl (reportFd, F_SETFD, 0);
        else
            dup2 (reportFd, childReportFd);
        execv (program.c_str(), argv);
        _exit (127);
    }
    // Enrolled while every signal is still blocked, so the emergency handler cannot run in between
    // and miss this pid.
    if (pid > 0)
        enrol (pid);
    sigprocmask (SIG_SETMASK, &previous, nullptr);
    // The parent's mapping keeps the page alive. The child has its own descriptor, so this one is
    // no longer needed.
    closeFd (reportFd);
    if (pid < 0)
    {
        closeFd (child.out);
        closeFd (child.err);
        munmap (child.report, sizeof (PeerReport));
        return -1;
    }

    child.pid = pid;
    child.running = true;
    // The child is stored only on success, so index equals the count of children before this call.
    children.push_back (child);
    return index;
}

void PeerPool::terminate (int index)
{
    if (isRunning (index))
        kill (children[static_cast<std::size_t> (index)].pid, SIGTERM);
}

void PeerPool::killHard (int index)
{
    if (isRunning (index))
        kill (children[static_cast<std::size_t> (index)].pid, SIGKILL);
}

void PeerPool::killAll()
{
    for (auto& child : children)
        if (child.running)
            kill (child.pid, SIGKILL);
    for (auto& child : children)
    {
        if (! child.running)
            continue;
        // Retried on EINTR, because an interrupted wait has not yet reaped the child.
        while (waitpid (child.pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
        withdraw (child.pid);
        child.running = false;
    }
}

std::vector<PeerPool::Exit> PeerPool::reap()
{
    std::vector<Exit> ended;
    for (std::size_t i = 0; i < children.size(); ++i)
    {
        auto& child = children[i];
        if (! child.running)
            continue;
        int status = 0;
        // With WNOHANG this returns 0 while the child still runs, and that child is skipped until
        // a later call.
        if (waitpid (child.pid, &status, WNOHANG) != child.pid)
            continue;
        withdraw (child.pid);
        child.running = false;

        Exit e;
        e.index = static_cast<int> (i);
        e.exited = WIFEXITED (status);
        // For a peer ended by SIGKILL, exited is false and code is 9.
        e.code = e.exited ? WEXITSTATUS (status) : WTERMSIG (status);
        // Read only after reaping, so everything the child printed is already in the files.
        e.out = readAll (child.out);
        e.err = readAll (child.err);
        closeFd (child.out);
        closeFd (child.err);
        ended.push_back (std::move (e));
    }
    return ended;
}

bool PeerPool::isRunning (int index) const
{
    return index >= 0 && static_cast<std::size_t> (index) < children.size()
           && children[static_cast<std::size_t> (index)].running;
}

int PeerPool::runningCount() const
{
    int n = 0;
    for (const auto& child : children)
        n += child.running ? 1 : 0;
    return n;
}

const PeerReport& PeerPool::report (int index) const
{
    if (index < 0 || static_cast<std::size_t> (index) >= children.size())
        return noReport;
    // The page stays mapped until the destructor, so reports of ended children remain readable.
    return *children[static_cast<std::size_t> (index)].report;
}
} // namespace stress
