// The pipeline object: built once from a pipeline document and an optional
// seed, it keeps the document, a root Compose made from it and its own seed
// stream, and applies the root to one sample at a time or to a batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../error.h"
#include "../rng.h"
#include "../transforms/records.h"
#include "sample.h"
#include "spec.h"

namespace vorns_core::pipeline {

// Size limit shared by inputs and geometric results.
inline constexpr std::uint64_t kMaxSide = 1048576;
inline constexpr std::uint64_t kMaxElements = 2147483647;

// True when h, w <= 1048576 and h * w * c < 2^31 (an overflowing product is over).
bool within_size_limit(std::uint64_t h, std::uint64_t w, std::uint64_t c);
// "{what} would be HxWxC, over vorns' size limit (1048576 px per side, 2147483647 elements)".
AugError size_limit_error(std::string_view what, std::uint64_t h, std::uint64_t w,
                          std::uint64_t c);

// The seed of sample i of a batch with batch seed b.
std::uint64_t sample_seed(std::uint64_t batch_seed, std::uint64_t index);

class Pipeline {
public:
    static Result<Pipeline> from_json(std::string_view text, std::optional<std::uint64_t> seed);
    static Result<Pipeline> make(PipelineSpec spec, std::optional<std::uint64_t> seed);

    Pipeline(Pipeline&& other) noexcept;
    Pipeline& operator=(Pipeline&&) = delete;

    const PipelineSpec& spec() const { return spec_; }
    std::string to_json() const;
    // A stream seeded from entropy (no seed given at construction or in the
    // last set_seed) is reseeded from entropy in a forked child at its next
    // draw, so forked workers do not repeat each other or their parent; a
    // stream seeded from a given seed carries on in the child as it is.
    void set_seed(std::optional<std::uint64_t> seed) const;
    std::uint64_t next_seed() const;

    Result<Output> apply_with_seed(Input input, std::uint64_t seed, bool record) const;

    // Applies the pipeline to n samples on the thread pool the caller runs in
    // (the default pool outside any pool). make_input builds sample i's input
    // and may be called from several threads at once. Every sample runs; the
    // results come back in index order. Throws std::bad_alloc (after every
    // sample has finished) when memory ran out in any sample.
    std::vector<Result<Output>> apply_batch_with(
        std::size_t n, std::optional<std::uint64_t> seed, bool record,
        const std::function<Input(std::size_t)>& make_input) const;

private:
    Pipeline(PipelineSpec spec, transforms::Transform root, std::optional<std::uint64_t> seed);

    PipelineSpec spec_;
    transforms::Transform root_;
    mutable std::mutex mutex_;
    mutable Rng rng_;
    // Guarded by mutex_: whether rng_ came from entropy, and the fork
    // generation it was seeded in.
    mutable bool entropy_seeded_ = false;
    mutable std::uint64_t generation_ = 0;
};

}  // namespace vorns_core::pipeline
