// SPDX-FileCopyrightText: 2026 Ostrevan
// SPDX-License-Identifier: AGPL-3.0-or-later

#include "RealtimeGuard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>

// glibc's own allocator under its reserved names, which the counting
// replacements below forward to.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace
{
// Both are thread_local, so only the thread that called begin() counts; calls from other threads
// pass straight through.
thread_local bool counting = false;
thread_local realtime::Counts counts;

void noteAllocation()
{
    if (counting)
        ++counts.allocations;
}

using MutexFn = int (*) (pthread_mutex_t*);
using RwLockFn = int (*) (pthread_rwlock_t*);

// Resolved before main, so the replacements never need a guarded static.
MutexFn realMutexLock = nullptr;
MutexFn realMutexTryLock = nullptr;
RwLockFn realRdLock = nullptr;
RwLockFn realWrLock = nullptr;

// The slot is filled on first use with the next definition of the name after this one in lookup
// order, which is the real pthread function, and is reused after that.
template<typename Fn>
Fn next (Fn& slot, const char* name)
{
    if (slot == nullptr)
        slot = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
    return slot;
}

// Runs before main, so the lock replacements normally find their slots already filled.
__attribute__ ((constructor)) void resolveLockFunctions()
{
    next (realMutexLock, "pthread_mutex_lock");
    next (realMutexTryLock, "pthread_mutex_trylock");
    next (realRdLock, "pthread_rwlock_rdlock");
    next (realWrLock, "pthread_rwlock_wrlock");
}
} // namespace

namespace realtime
{
// The counts are cleared before counting is enabled, so nothing from an earlier run carries over.
void begin()
{
    counts = {};
    counting = true;
}

Counts end()
{
    counting = false;
    return counts;
}
} // namespace realtime

extern "C"
{
    // Each allocation entry point counts once, then forwards to the matching glibc function.
    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t n, size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    // posix_memalign returns 0 when memalign gives a block and a nonzero code when it returns
    // null.
    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        noteAllocation();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : 12;
    }

    void free (void* p)
    {
        // Freeing a null pointer is not counted.
        if (counting && p != nullptr)
            ++counts.frees;
        __libc_free (p);
    }

    // A lock is counted on each attempt, before the real call, so a trylock that fails still
    // counts.
    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        if (counting)
            ++counts.locks;
        // next() resolves the slot here too if a lock call arrives before the constructor has run.
        return next (realMutexLock, "pthread_mutex_lock") (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        if (counting)
            ++counts.locks;
        return next (realMutexTryLock, "pthread_mutex_trylock") (m);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        if (counting)
            ++counts.locks;
        return next (realRdLock, "pthread_rwlock_rdlock") (l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        if (counting)
            ++counts.locks;
        return next (realWrLock, "pthread_rwlock_wrlock") (l);
    }
}
