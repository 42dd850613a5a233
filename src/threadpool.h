// A small pool of worker threads for batch work: a fixed number of named
// workers, running a job on a chosen pool and waiting for it, and a parallel
// map over an index range. Kernels themselves stay single-threaded.
//
// Waiting never deadlocks across pools: a worker of one pool that waits for
// another pool keeps running its own pool's queued work meanwhile.
//
// Pools do not survive fork(): in the child only the forking thread exists.
// The child forgets the default pool (leaked, never joined) and builds a fresh
// one on next use; a pool object created before the fork is never touched in
// the child again: its install and for_each_index hand the work to the
// child's default pool, and destroying it leaks it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "error.h"

namespace vorns_core::threadpool {

// The number of processors the calling thread may run on: the size of its
// affinity mask where the platform has one (a process pinned with taskset, a
// container limited to some processors), else the machine's count; at least 1.
std::size_t usable_cpus();

class ThreadPool {
public:
    // Starts exactly n workers named "<prefix>0", "<prefix>1", ... (cut to the
    // platform's name length); with an empty prefix they keep the process's name. On failure (n == 0, or a thread that cannot
    // start) every worker already started is joined and the error, whose
    // message is the pool's own text, is returned.
    static Result<std::shared_ptr<ThreadPool>> create(std::size_t n, const std::string& prefix);

    // The process-wide pool, created on first use with one worker per
    // processor the calling thread may run on (usable_cpus()), its workers
    // unnamed. Forgotten in a child process after fork(), which then builds a
    // fresh one.
    static ThreadPool& default_pool();

    // The pool whose worker is the calling thread, or null.
    static ThreadPool* current();

    // The pool the calling thread works in, else the default pool: where a
    // parallel map belongs when no pool was named.
    static ThreadPool& current_or_default();

    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    std::size_t size() const;

    // Runs job on one of this pool's workers and waits for it; runs it
    // directly when the calling thread is already a worker of this pool.
    // job must not throw.
    void install(const std::function<void()>& job);

    // Calls f(i) exactly once for every i in [0, n) on this pool's workers and
    // returns when all calls have finished. Called from a worker of this pool,
    // that worker takes indices too. f must not throw.
    void for_each_index(std::size_t n, const std::function<void(std::size_t)>& f);

    struct Impl;

private:
    explicit ThreadPool(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace vorns_core::threadpool
