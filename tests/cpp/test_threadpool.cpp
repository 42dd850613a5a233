#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "threadpool.h"

using vorns_core::threadpool::ThreadPool;

namespace {

// A hang is a failure: the whole binary dies on SIGALRM instead of stalling CI.
class Pool : public ::testing::Test {
protected:
    void SetUp() override { alarm(60); }
    void TearDown() override { alarm(0); }
};

std::shared_ptr<ThreadPool> make_pool(std::size_t n, const std::string& prefix) {
    auto r = ThreadPool::create(n, prefix);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? std::move(r).value() : nullptr;
}

std::string thread_name() {
    char buf[64] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

// Names of the process's threads whose name starts with prefix (Linux).
std::multiset<std::string> threads_named(const std::string& prefix) {
    std::multiset<std::string> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) == 0) out.insert(name);
    }
    closedir(dir);
    return out;
}

[[maybe_unused]] std::size_t thread_count() {
    std::size_t n = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

// Waits for a child process, killing it if it does not finish in time.
// Returns its wait status, or -1 when it had to be killed.
int wait_child(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// In a child: squares of 0..n-1 through the pool, 0 when all are right.
int child_map_check(ThreadPool& pool, std::size_t n) {
    std::vector<std::size_t> out(n, 0);
    std::vector<std::atomic<int>> calls(n);
    pool.for_each_index(n, [&](std::size_t i) {
        out[i] = i * i;
        calls[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < n; ++i)
        if (out[i] != i * i || calls[i].load() != 1) return 1;
    return 0;
}

}  // namespace

TEST_F(Pool, CreateRefusesZeroWorkers) {
    auto r = ThreadPool::create(0, "zero-");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "a thread pool needs at least one thread");
}

TEST_F(Pool, MapVisitsEveryIndexOnceInOrderSlots) {
    auto pool = make_pool(4, "tpmap-");
    ASSERT_TRUE(pool);
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 1000u}) {
        std::vector<std::size_t> out(n, 0);
        std::vector<std::atomic<int>> calls(n);
        pool->for_each_index(n, [&](std::size_t i) {
            out[i] = 3 * i + 1;
            calls[i].fetch_add(1);
        });
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(out[i], 3 * i + 1) << "n " << n << " i " << i;
            EXPECT_EQ(calls[i].load(), 1) << "n " << n << " i " << i;
        }
    }
}

TEST_F(Pool, ExactlyNNamedWorkers) {
    const std::size_t n = 3;
    std::set<std::string> names;
    std::set<std::thread::id> ids;
    {
        auto pool = make_pool(n, "tpname-");
        ASSERT_TRUE(pool);
        EXPECT_EQ(pool->size(), n);
#ifdef __linux__
        EXPECT_EQ(threads_named("tpname-"),
                  (std::multiset<std::string>{"tpname-0", "tpname-1", "tpname-2"}));
#endif
        // n tasks that each hold their worker until all n have arrived: every
        // worker must take exactly one, so every worker shows up.
        std::mutex mu;
        std::condition_variable cv;
        std::size_t arrived = 0;
        pool->for_each_index(n, [&](std::size_t) {
            std::unique_lock lk(mu);
            names.insert(thread_name());
            ids.insert(std::this_thread::get_id());
            ++arrived;
            cv.notify_all();
            cv.wait(lk, [&] { return arrived == n; });
        });
    }
    EXPECT_EQ(names, (std::set<std::string>{"tpname-0", "tpname-1", "tpname-2"}));
    EXPECT_EQ(ids.size(), n);
    EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
#ifdef __linux__
    // Destroying the pool joined its workers. The kernel may list a joined
    // thread for a moment after the join returns, so allow it a little time.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = threads_named("tpname-").empty();
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone);
#endif
}

TEST_F(Pool, InstallRunsOnAWorkerAndNestsDirectly) {
    auto pool = make_pool(2, "tpinst-");
    ASSERT_TRUE(pool);
    EXPECT_EQ(ThreadPool::current(), nullptr);
    EXPECT_EQ(&ThreadPool::current_or_default(), &ThreadPool::default_pool());

    std::thread::id outer, inner;
    ThreadPool* seen = nullptr;
    ThreadPool* seen_default = nullptr;
    pool->install([&] {
        outer = std::this_thread::get_id();
        seen = ThreadPool::current();
        seen_default = &ThreadPool::current_or_default();
        pool->install([&] { inner = std::this_thread::get_id(); });
    });
    EXPECT_NE(outer, std::this_thread::get_id());
    EXPECT_EQ(inner, outer);
    EXPECT_EQ(seen, pool.get());
    EXPECT_EQ(seen_default, pool.get());
}

TEST_F(Pool, NestedMapsInsideInstall) {
    auto pool = make_pool(3, "tpnest-");
    ASSERT_TRUE(pool);
    const std::size_t rows = 40, cols = 25;
    std::vector<std::atomic<int>> cells(rows * cols);
    std::atomic<int> off_pool{0};
    pool->install([&] {
        pool->for_each_index(rows, [&](std::size_t r) {
            pool->for_each_index(cols, [&](std::size_t c) {
                if (ThreadPool::current() != pool.get()) off_pool.fetch_add(1);
                cells[r * cols + c].fetch_add(1);
            });
        });
    });
    for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(cells[i].load(), 1) << i;
    EXPECT_EQ(off_pool.load(), 0);
}

// One worker per pool is the tightest case: the only worker of A waits for B
// while B's job needs A again.
TEST_F(Pool, CrossPoolWaitsDoNotDeadlock) {
    auto a = make_pool(1, "tpa-");
    auto b = make_pool(1, "tpb-");
    ASSERT_TRUE(a && b);
    ThreadPool* innermost = nullptr;
    std::vector<int> hits(10, 0);
    a->install([&] {
        b->install([&] {
            a->install([&] { innermost = ThreadPool::current(); });
            a->for_each_index(hits.size(), [&](std::size_t i) { hits[i] += 1; });
        });
    });
    EXPECT_EQ(innermost, a.get());
    EXPECT_EQ(hits, std::vector<int>(10, 1));

    // The same through the maps of two wider pools.
    auto c = make_pool(2, "tpc-");
    ASSERT_TRUE(c);
    std::vector<std::atomic<int>> cells(8 * 8);
    c->for_each_index(8, [&](std::size_t i) {
        a->for_each_index(8, [&](std::size_t j) {
            c->install([&] { cells[i * 8 + j].fetch_add(1); });
        });
    });
    for (auto& cell : cells) EXPECT_EQ(cell.load(), 1);
}

TEST_F(Pool, ConcurrentCallersFromPlainThreads) {
    auto pool = make_pool(3, "tpconc-");
    ASSERT_TRUE(pool);
    const std::size_t callers = 6, rounds = 20, n = 64;
    std::vector<std::size_t> bad(callers, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < callers; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t round = 0; round < rounds; ++round) {
                ThreadPool& target = round % 2 ? *pool : ThreadPool::default_pool();
                std::vector<std::size_t> out(n, 0);
                target.for_each_index(n, [&](std::size_t i) { out[i] = i + t; });
                for (std::size_t i = 0; i < n; ++i) bad[t] += out[i] != i + t;
                std::size_t installed = 0;
                target.install([&] { installed = t + 1; });
                bad[t] += installed != t + 1;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad, std::vector<std::size_t>(callers, 0));
}

// The processors in the calling thread's affinity mask, in order.
std::vector<int> allowed_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) out.push_back(c);
    return out;
}

TEST_F(Pool, UsableCpusFollowTheAffinityMask) {
    const std::vector<int> allowed = allowed_cpus();
    ASSERT_FALSE(allowed.empty());
    EXPECT_EQ(vorns_core::threadpool::usable_cpus(), allowed.size());
    // Restricted to its first k processors, a thread counts k.
    for (std::size_t k : {std::size_t{1}, std::size_t{2}}) {
        if (k > allowed.size()) continue;
        std::size_t seen = 0;
        std::thread([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (std::size_t i = 0; i < k; ++i) CPU_SET(allowed[i], &set);
            if (sched_setaffinity(0, sizeof set, &set) == 0)
                seen = vorns_core::threadpool::usable_cpus();
        }).join();
        EXPECT_EQ(seen, k);
    }
}

TEST_F(Pool, DefaultPoolHasOneUnnamedWorkerPerUsableProcessor) {
    ThreadPool& pool = ThreadPool::default_pool();
    EXPECT_EQ(&pool, &ThreadPool::default_pool());
    EXPECT_EQ(pool.size(), vorns_core::threadpool::usable_cpus());
    // Its workers keep the process's name, so "vorns-" names only ever belong
    // to pools made for an explicit thread count.
    std::string name;
    pool.install([&] { name = thread_name(); });
    EXPECT_NE(name.rfind("vorns-", 0), 0u) << name;
}

TEST_F(Pool, DefaultPoolOfAPinnedProcessHasOneWorkerPerAllowedProcessor) {
    const std::vector<int> allowed = allowed_cpus();
    if (allowed.size() < 3) GTEST_SKIP() << "needs at least 3 processors";
    // A fresh process (the child builds its own default pool) pinned to two
    // processors gets two workers, not one per processor of the machine.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(30);
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(allowed[0], &set);
        CPU_SET(allowed[1], &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(2);
        const std::size_t before = thread_count();
        ThreadPool& pool = ThreadPool::default_pool();
        int status = 0;
        if (pool.size() != 2) status |= 4;
        if (thread_count() != before + 2) status |= 8;
        status |= 16 * child_map_check(pool, 100);
        _exit(status);
    }
    const int status = wait_child(pid);
    ASSERT_NE(status, -1) << "the child hung";
    ASSERT_TRUE(WIFEXITED(status)) << "the child died with signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Pool, ForkedChildBuildsAFreshDefaultPool) {
    ThreadPool& parent_default = ThreadPool::default_pool();
    // The parent's pools are busy-capable and have live threads at the fork.
    std::vector<std::size_t> warm(200, 0);
    parent_default.for_each_index(warm.size(), [&](std::size_t i) { warm[i] = i; });
    auto other = make_pool(2, "tpfork-");
    ASSERT_TRUE(other);
    other->for_each_index(10, [](std::size_t) {});

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(30);
        int status = 0;
        ThreadPool& fresh = ThreadPool::default_pool();
        if (&fresh == &parent_default) status |= 2;
        status |= 4 * child_map_check(fresh, 500);
        // A pool from before the fork hands its work to the fresh default
        // pool, and letting go of it does not wait for its lost threads.
        status |= 8 * child_map_check(*other, 50);
        std::size_t ran = 0;
        other->install([&] { ran = 1; });
        if (ran != 1) status |= 16;
        other.reset();
        _exit(status);
    }
    const int status = wait_child(pid);
    ASSERT_NE(status, -1) << "the child hung";
    ASSERT_TRUE(WIFEXITED(status)) << "the child died with signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's pools are unaffected.
    EXPECT_EQ(child_map_check(parent_default, 300), 0);
    EXPECT_EQ(child_map_check(*other, 30), 0);
}

TEST_F(Pool, ForkFromAWorkerForgetsTheWorkerIdentity) {
    auto pool = make_pool(2, "tpfw-");
    ASSERT_TRUE(pool);
    pid_t pid = -1;
    pool->install([&] {
        pid = fork();
        if (pid == 0) {
            alarm(30);
            int status = 0;
            if (ThreadPool::current() != nullptr) status |= 2;
            status |= 4 * child_map_check(ThreadPool::current_or_default(), 100);
            _exit(status);
        }
    });
    ASSERT_GE(pid, 0);
    const int status = wait_child(pid);
    ASSERT_NE(status, -1) << "the child hung";
    ASSERT_TRUE(WIFEXITED(status)) << "the child died with signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Sanitizer runtimes reserve more address space than the cap leaves.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A thread that cannot start fails create cleanly: the workers already
// started are joined and the error names the failure. Run in a child whose
// address space is capped so thread stacks run out.
TEST_F(Pool, ThreadStartFailureIsAnError) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(30);
        std::size_t pages = 0;
        {
            std::ifstream statm("/proc/self/statm");
            statm >> pages;
        }
        const rlim_t cap = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
        const rlimit lim{cap, cap};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
        const std::size_t before = thread_count();
        auto r = ThreadPool::create(512, "tpfail-");
        int status = 0;
        if (r.ok()) status |= 4;
        else if (r.error().message.rfind("could not start worker thread ", 0) != 0) status |= 8;
        if (thread_count() != before) status |= 16;
        _exit(status);
    }
    const int status = wait_child(pid);
    ASSERT_NE(status, -1) << "the child hung";
    ASSERT_TRUE(WIFEXITED(status)) << "the child died with signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif
