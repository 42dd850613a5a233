// The pipeline object: built once from a pipeline document and an optional
// seed, it keeps the document, a root Compose made from it and its own seed
// stream, and applies the root to one sample at a time or to a batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../error.h"
#include "../rng.h"
#include "../transforms/records.h"
#include "sample.h"
#include "spec.h"

namespace vorns_core::pipeline {

// The shape and element type of one input array.
struct BufShape {
    std::size_t h = 0, w = 0, c = 0;
    Dtype dtype = Dtype::U8;
};
inline BufShape shape_of(const Buf& b) { return {b.h(), b.w(), b.c(), b.dtype()}; }

// The input checks of one application that look only at the arrays' shapes
// and element types, in their fixed order: the image, then each extra image,
// then each mask. The extension module runs them on the caller's arrays
// before it reads any element.
Status check_input_shapes(const BufShape& image, std::span<const BufShape> extra_images,
                          std::span<const BufShape> masks);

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
    Pipeline(PipelineSpec spec, transforms::Transform root, Rng rng);

    PipelineSpec spec_;
    transforms::Transform root_;
    mutable std::mutex mutex_;
    mutable Rng rng_;
};

}  // namespace vorns_core::pipeline
