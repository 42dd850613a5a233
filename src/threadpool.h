// A small pool of worker threads for batch work: a fixed number of named
// workers, running a job on a chosen pool and waiting for it, and an
// index-ordered parallel map. Kernels themselves stay single-threaded.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "error.h"

namespace vorns_core::threadpool {

class ThreadPool {
public:
    // Starts exactly n workers named "<prefix>0", "<prefix>1", ... On failure
    // (n == 0, or a thread that cannot start) every worker already started is
    // joined and the error text is returned.
    static Result<std::shared_ptr<ThreadPool>> create(std::size_t n, const std::string& prefix);

    // The process-wide pool, created on first use with one worker per
    // processor. Forgotten in a child process after fork(), which then builds
    // a fresh one.
    static ThreadPool& default_pool();

    // The pool whose worker is the calling thread, or null.
    static ThreadPool* current();

    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    std::size_t size() const;

    // Runs job on one of this pool's workers and waits for it; runs it
    // directly when the calling thread is already a worker of this pool.
    void install(const std::function<void()>& job);

    // Calls f(i) for every i in [0, n) on this pool's workers and returns when
    // all calls have finished. f must not throw.
    void for_each_index(std::size_t n, const std::function<void(std::size_t)>& f);

    struct Impl;

private:
    explicit ThreadPool(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorns_core::threadpool
