// Seeding, ranged draws and shuffles of the random stream; entropy seeding
// hashes the clock and a stack address with SipHash-1-3.
#include "rng.h"

#include "forks.h"

#include <sys/random.h>

#include <cmath>
#include <ctime>
#include <utility>

namespace vorns_core::rng {

Rng Rng::seed_from_u64(std::uint64_t x) {
    Rng r;
    r.s0 = mix(x + kGolden);
    r.s1 = mix(x + 2 * kGolden);
    r.s2 = mix(x + 3 * kGolden);
    r.s3 = mix(x + 4 * kGolden);
    return r;
}

namespace {

// Drawn once per thread and again in a forked child, whose copy of the
// parent's keys would otherwise make its entropy seeds follow the parent's.
struct ThreadKeys {
    std::uint64_t k0 = 0, k1 = 0;
    std::uint64_t generation = 0;
    bool ready = false;
};

thread_local ThreadKeys t_keys;

void fill_random(void* buf, std::size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    std::size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(p + got, n - got, 0);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
            continue;
        }
        // No kernel source: fall back to the clock so seeding still works.
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::uint64_t v = mix(static_cast<std::uint64_t>(ts.tv_nsec) ^
                              (static_cast<std::uint64_t>(ts.tv_sec) << 32) ^
                              reinterpret_cast<std::uintptr_t>(p));
        for (; got < n; ++got) {
            p[got] = static_cast<unsigned char>(v);
            v = mix(v + kGolden);
        }
    }
}

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipHash13 {
    std::uint64_t v0, v1, v2, v3;
    std::uint64_t length = 0;

    SipHash13(std::uint64_t k0, std::uint64_t k1)
        : v0(k0 ^ 0x736f6d6570736575ULL),
          v1(k1 ^ 0x646f72616e646f6dULL),
          v2(k0 ^ 0x6c7967656e657261ULL),
          v3(k1 ^ 0x7465646279746573ULL) {}

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    // One whole 8-byte little-endian block.
    void write_u64(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
        length += 8;
    }

    std::uint64_t finish() {
        const std::uint64_t b = (length & 0xff) << 56;
        v3 ^= b;
        round();
        v0 ^= b;
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

}  // namespace

Rng Rng::from_entropy() {
    ThreadKeys& keys = t_keys;
    const std::uint64_t generation = forks::generation();
    if (!keys.ready || keys.generation != generation) {
        std::uint64_t k[2];
        fill_random(k, sizeof k);
        keys.k0 = k[0];
        keys.k1 = k[1];
        keys.generation = generation;
        keys.ready = true;
    }
    const std::uint64_t k0 = keys.k0, k1 = keys.k1;
    keys.k0 = k0 + 1;

    SipHash13 hasher(k0, k1);
    timespec ts{};
    std::uint64_t nanos = 0;
    if (clock_gettime(CLOCK_REALTIME, &ts) == 0 && ts.tv_sec >= 0) {
        nanos = static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL +
                static_cast<std::uint64_t>(ts.tv_nsec);
    }
    hasher.write_u64(nanos);
    hasher.write_u64(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&hasher)));
    return seed_from_u64(hasher.finish());
}

double Rng::uniform(double a, double b) {
    const std::uint64_t r = next_u64();
    if (a == b) return a;
    const double u = static_cast<double>(r >> 11) * 0x1.0p-53;
    const double d = b - a;
    if (std::isfinite(d)) return a + d * u;
    return (a * (1.0 - u)) + (b * u);
}

std::int64_t Rng::int_inclusive(std::int64_t lo, std::int64_t hi) {
    if (hi <= lo) {
        (void)next_u64();
        return lo;
    }
    const std::uint64_t n = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
    const std::uint64_t r = next_u64();
    // The whole range is the multiply-high mapping's limit (n = 2^64 gives
    // lo + r), so the result still grows with r: lo + r, not r as signed.
    if (n == 0) return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + r);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + mul_high(n, r));
}

void Rng::shuffle(std::span<std::size_t> v) {
    const std::size_t n = v.size();
    if (n < 2) return;
    for (std::size_t c = n; c >= 2; --c) {
        const std::uint64_t r = next_u64();
        const std::size_t j = static_cast<std::size_t>(mul_high(r, c));
        std::swap(v[c - 1], v[j]);
    }
}

}  // namespace vorns_core::rng
