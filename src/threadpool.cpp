// The worker pool: one FIFO queue per pool served by a fixed set of named
// threads, a job handed over and waited for, and a parallel map in which
// participants claim indices from a shared counter.
//
// Fork safety: a pool's threads do not exist in a child process, and its
// mutex may have been held by one of them at the moment of the fork. A
// pthread_atfork child handler therefore bumps a process generation, forgets
// the default pool (leaking it: joining or destroying it would wait for
// threads that are gone) and clears the forking thread's worker identity.
// Every pool remembers the generation it was built in; a pool from an older
// generation is never touched again: its work goes to the child's fresh
// default pool and its destructor leaks it.
#include "threadpool.h"

#include <pthread.h>
#ifdef __linux__
#include <sched.h>

#include <cerrno>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "text.h"

namespace vorns_core::threadpool {

namespace {

// Bumped in every child process after fork().
std::atomic<std::uint64_t> g_generation{0};

// Guards g_default. The fork handlers hold it across fork(), so the child
// never inherits it locked by a thread that no longer exists.
std::mutex g_default_mu;
std::shared_ptr<ThreadPool>* g_default = nullptr;

// The pool the calling thread is a worker of.
thread_local ThreadPool::Impl* tl_pool = nullptr;

// The default pool's workers keep the process's thread name: "vorns-{}" names
// belong to the pools made for an explicit thread count.
constexpr const char* kDefaultPrefix = "";

void set_thread_name(const std::string& name) {
#if defined(__APPLE__)
    pthread_setname_np(name.substr(0, 63).c_str());
#else
    // Linux refuses names longer than 15 bytes instead of cutting them.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

void before_fork() { g_default_mu.lock(); }
void after_fork_in_parent() { g_default_mu.unlock(); }
void after_fork_in_child() {
    g_generation.fetch_add(1);
    g_default = nullptr;  // leaked on purpose
    tl_pool = nullptr;
    g_default_mu.unlock();
}

void register_fork_handlers() {
    static const int registered =
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    (void)registered;
}

// One parallel map: indices are claimed one at a time, so a slow index never
// holds up the others, and whoever claims an index runs it.
struct Batch {
    std::atomic<std::size_t> next{0};
    std::size_t n;
    // Only dereferenced for a claimed index, and the caller waits for all of
    // those, so a helper that starts late never sees a dangling function.
    const std::function<void(std::size_t)>* f;
    std::mutex mu;
    std::condition_variable cv;
    std::size_t finished = 0;

    Batch(std::size_t count, const std::function<void(std::size_t)>* fn) : n(count), f(fn) {}

    void work() {
        std::size_t mine = 0;
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= n) break;
            (*f)(i);
            ++mine;
        }
        if (mine == 0) return;
        std::lock_guard lk(mu);
        finished += mine;
        if (finished == n) cv.notify_all();
    }

    void wait() {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return finished == n; });
    }
};

}  // namespace

std::size_t usable_cpus() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    // The kernel refuses a mask smaller than its own (EINVAL) on machines with
    // more processors than cpu_set_t holds: retry with larger ones.
    int failure = errno;
    for (std::size_t cpus = 2 * CPU_SETSIZE; failure == EINVAL && cpus <= (std::size_t{1} << 20);
         cpus *= 2) {
        cpu_set_t* big = CPU_ALLOC(cpus);
        if (!big) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, big);
        const bool got = sched_getaffinity(0, bytes, big) == 0;
        failure = errno;
        const int count = got ? CPU_COUNT_S(bytes, big) : 0;
        CPU_FREE(big);
        if (got) return static_cast<std::size_t>(std::max(1, count));
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

struct ThreadPool::Impl {
    std::uint64_t generation = g_generation.load();
    std::size_t size = 0;
    std::atomic<ThreadPool*> owner{nullptr};

    std::mutex mu;
    std::condition_variable cv;  // new work, a worker started, or a waiter's job done
    std::deque<std::function<void()>> queue;
    std::size_t started = 0;
    bool stop = false;

    std::vector<std::thread> threads;  // touched only by create and the destructor

    bool stale() const { return generation != g_generation.load(); }

    void push(std::size_t copies, const std::function<void()>& task) {
        {
            std::lock_guard lk(mu);
            for (std::size_t i = 0; i < copies; ++i) queue.push_back(task);
        }
        if (copies == 1)
            cv.notify_one();
        else
            cv.notify_all();
    }

    // Runs queued tasks until `until` (checked with mu held) turns true.
    template <class Pred>
    void serve(Pred until) {
        std::unique_lock lk(mu);
        for (;;) {
            if (until()) return;
            if (queue.empty()) {
                cv.wait(lk);
                continue;
            }
            {
                std::function<void()> task = std::move(queue.front());
                queue.pop_front();
                lk.unlock();
                task();
            }
            // A worker that called fork() inside a task and came back here in
            // the child must not touch this pool again.
            if (stale()) return;
            lk.lock();
        }
    }

    static void run_worker(std::shared_ptr<Impl> self, std::string name) {
        tl_pool = self.get();
        if (!name.empty()) set_thread_name(name);
        {
            std::lock_guard lk(self->mu);
            ++self->started;
        }
        self->cv.notify_all();
        // Leaves only once stopped with nothing queued, so no waiter is stranded.
        Impl& pool = *self;
        pool.serve([&pool] { return pool.stop && pool.queue.empty(); });
        if (self->stale()) {
            // See serve(): in a child the pool's other threads are gone, so
            // its last reference must never be dropped.
            new std::shared_ptr<Impl>(std::move(self));
            return;
        }
        tl_pool = nullptr;
    }
};

ThreadPool::ThreadPool(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->owner.store(this);
}

ThreadPool::~ThreadPool() {
    if (impl_->stale()) {
        new std::shared_ptr<Impl>(std::move(impl_));
        return;
    }
    impl_->owner.store(nullptr);
    {
        std::lock_guard lk(impl_->mu);
        impl_->stop = true;
    }
    impl_->cv.notify_all();
    // A worker dropping the last handle of its own pool cannot join itself;
    // it lets go of its thread and keeps the state alive through its own
    // reference until it returns.
    for (auto& t : impl_->threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
}

Result<std::shared_ptr<ThreadPool>> ThreadPool::create(std::size_t n,
                                                        const std::string& prefix) {
    if (n == 0) return error::param("a thread pool needs at least one thread");
    register_fork_handlers();
    auto impl = std::make_shared<Impl>();
    impl->size = n;
    impl->threads.reserve(n);
    std::shared_ptr<ThreadPool> pool(new ThreadPool(impl));
    for (std::size_t k = 0; k < n; ++k) {
        try {
            impl->threads.emplace_back(&Impl::run_worker, impl,
                                       prefix.empty() ? std::string() : prefix + std::to_string(k));
        } catch (const std::system_error& e) {
            pool.reset();  // stops and joins the workers already started
            return error::param(
                text::format("could not start worker thread {} of {}: {}", k, n, e.what()));
        }
    }
    // Names are set once create returns.
    std::unique_lock lk(impl->mu);
    impl->cv.wait(lk, [&] { return impl->started == n; });
    return pool;
}

ThreadPool& ThreadPool::default_pool() {
    std::lock_guard lk(g_default_mu);
    if (!g_default) {
        register_fork_handlers();
        const std::size_t cpus = usable_cpus();
        auto pool = create(cpus, kDefaultPrefix);
        if (!pool.ok() && cpus > 1) pool = create(1, kDefaultPrefix);
        // With no thread at all, a pool of no workers runs work on the caller.
        std::shared_ptr<ThreadPool> chosen =
            pool.ok() ? std::move(pool).value()
                      : std::shared_ptr<ThreadPool>(new ThreadPool(std::make_shared<Impl>()));
        g_default = new std::shared_ptr<ThreadPool>(std::move(chosen));  // never destroyed
    }
    return **g_default;
}

ThreadPool* ThreadPool::current() { return tl_pool ? tl_pool->owner.load() : nullptr; }

ThreadPool& ThreadPool::current_or_default() {
    if (ThreadPool* p = current()) return *p;
    return default_pool();
}

std::size_t ThreadPool::size() const { return impl_->size; }

void ThreadPool::install(const std::function<void()>& job) {
    if (impl_->stale()) return default_pool().install(job);
    Impl* const mine = tl_pool;
    if (mine == impl_.get() || impl_->size == 0) {
        job();
        return;
    }
    if (mine) {
        // A worker of another pool: keep its own queue moving while waiting,
        // in case the job needs that pool (directly or through others).
        auto done = std::make_shared<bool>(false);  // guarded by mine->mu
        impl_->push(1, [&job, mine, done] {
            job();
            std::lock_guard lk(mine->mu);
            *done = true;
            mine->cv.notify_all();
        });
        mine->serve([&] { return *done; });
        return;
    }
    struct Signal {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    auto signal = std::make_shared<Signal>();
    impl_->push(1, [&job, signal] {
        job();
        {
            std::lock_guard lk(signal->mu);
            signal->done = true;
        }
        signal->cv.notify_all();
    });
    std::unique_lock lk(signal->mu);
    signal->cv.wait(lk, [&] { return signal->done; });
}

void ThreadPool::for_each_index(std::size_t n, const std::function<void(std::size_t)>& f) {
    if (n == 0) return;
    if (impl_->stale()) return default_pool().for_each_index(n, f);
    if (impl_->size == 0) {
        for (std::size_t i = 0; i < n; ++i) f(i);
        return;
    }
    if (tl_pool != impl_.get()) {
        install([&] { for_each_index(n, f); });
        return;
    }
    // The calling worker is one participant; the others are asked through
    // the queue and simply find nothing left if they come late.
    auto batch = std::make_shared<Batch>(n, &f);
    const std::size_t helpers = std::min(n - 1, impl_->size - 1);
    if (helpers > 0) impl_->push(helpers, [batch] { batch->work(); });
    batch->work();
    batch->wait();
}

}  // namespace vorns_core::threadpool
