// The random stream: xoshiro256++ seeded through SplitMix64. The same seed
// gives the same draws on every machine; every operation is a handful of
// integer steps with no allocation.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vorns_core::rng {

inline constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

// The SplitMix64 finaliser.
constexpr std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

struct Rng {
    std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;

    static Rng seed_from_u64(std::uint64_t x);
    // Seeded from the wall clock and a stack address, hashed under
    // per-thread random keys.
    static Rng from_entropy();

    std::uint64_t next_u64() {
        const std::uint64_t result = rotl(s0 + s3, 23) + s0;
        const std::uint64_t t = s1 << 17;
        s2 ^= s0;
        s3 ^= s1;
        s1 ^= s2;
        s0 ^= s3;
        s2 ^= t;
        s3 = rotl(s3, 45);
        return result;
    }

    // (next_u64 >> 11) * 2^-53, in [0, 1).
    double unit() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

    // A value between a and b; always draws once.
    double uniform(double a, double b);
    // A value in [lo, hi] by multiply-high; always draws once.
    std::int64_t int_inclusive(std::int64_t lo, std::int64_t hi);
    // Fisher-Yates from the end; draws n - 1 times.
    void shuffle(std::span<std::size_t> v);

    bool operator==(const Rng&) const = default;

private:
    static constexpr std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
};

// High 64 bits of the 128-bit product.
inline std::uint64_t mul_high(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
}

}  // namespace vorns_core::rng

namespace vorns_core {
using rng::Rng;
}
