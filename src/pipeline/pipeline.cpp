// Construction of a pipeline from its document, its seed stream, and the
// application of its root transform to one sample or to a batch. All input
// checks run, in a fixed order, before any pixel is touched.
#include "pipeline.h"

#include <atomic>
#include <new>
#include <utility>

#include "../forks.h"
#include "../targets.h"
#include "../text.h"
#include "../threadpool.h"
#include "../transforms/budget.h"

namespace vorns_core::pipeline {

// Does no checking of its own; make runs every check before it gets here. Seeding goes through
// set_seed, so construction and later reseeding set the same state.
Pipeline::Pipeline(PipelineSpec spec, transforms::Transform root,
                   std::optional<std::uint64_t> seed)
    : spec_(std::move(spec)), root_(std::move(root)) {
    set_seed(seed);
}

// A mutex cannot be moved, so the new object starts with its own, and other's is not locked: no
// other thread may be using other during the move. The generator state carries over, so the seed
// stream continues where it stood.
Pipeline::Pipeline(Pipeline&& other) noexcept
    : spec_(std::move(other.spec_)),
      root_(std::move(other.root_)),
      rng_(other.rng_),
      entropy_seeded_(other.entropy_seeded_),
      generation_(other.generation_) {}

Result<Pipeline> Pipeline::make(PipelineSpec spec, std::optional<std::uint64_t> seed) {
    // The root is built from spec while spec stays intact, because the whole document is moved
    // into the object at the end, where to_json and the box and keypoint parameters are read from
    // it.
    transforms::Transform root{transforms::rec::Compose{spec.transforms, spec.p}};
    VORNS_TRY(root.validate_at(0));
    VORNS_TRY(transforms::check_run_budget(root));
    if (spec.bbox_params) VORNS_TRY(targets::validate_bbox_params(*spec.bbox_params));
    return Pipeline(std::move(spec), std::move(root), seed);
}

Result<Pipeline> Pipeline::from_json(std::string_view text, std::optional<std::uint64_t> seed) {
    auto spec = PipelineSpec::read_json(text);
    // Only reading errors get this prefix; errors from the checks in make come back as they are.
    if (!spec.ok()) return error::param("bad pipeline spec: " + spec.error().display());
    return make(std::move(spec).value(), seed);
}

std::string Pipeline::to_json() const {
    std::string out;
    spec_.write_json(out);
    return out;
}

// Callable on a const pipeline because the stream is mutable state. All three values change under
// one lock, so next_seed cannot pair a new generator with an old flag or generation.
void Pipeline::set_seed(std::optional<std::uint64_t> seed) const {
    std::lock_guard<std::mutex> lock(mutex_);
    rng_ = seed ? Rng::seed_from_u64(*seed) : Rng::from_entropy();
    entropy_seeded_ = !seed;
    generation_ = forks::generation();
}

std::uint64_t Pipeline::next_seed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An entropy stream is drawn afresh once forks::generation() has moved on, since a forked
    // process inherits a copy of the generator and would otherwise repeat its parent's seeds. A
    // stream started from a given seed is left alone and keeps its reproducible sequence.
    if (entropy_seeded_) {
        const std::uint64_t generation = forks::generation();
        if (generation != generation_) {
            rng_ = Rng::from_entropy();
            generation_ = generation;
        }
    }
    return rng_.next_u64();
}

using buffer::size_limit_error;
using buffer::within_size_limit;

// Depends on the batch seed and index alone, so a sample's seed is the same whichever thread runs
// it and in whatever order. The multiplier is odd, so within a batch distinct indices give
// distinct products modulo 2^64 and distinct inputs to the last mix.
std::uint64_t sample_seed(std::uint64_t batch_seed, std::uint64_t index) {
    const std::uint64_t a = rng::mix((batch_seed ^ 0xa0761d6478bd642fULL) + rng::kGolden);
    return rng::mix((a ^ (index * 0xe7037ed1a0b428dbULL)) + rng::kGolden);
}

Status check_input_shapes(const BufShape& image, std::span<const BufShape> extra_images,
                          std::span<const BufShape> masks) {
    const std::size_t H = image.h, W = image.w, C = image.c;
    if (H == 0 || W == 0 || C == 0) {
        return error::input(
            text::format("image must be non-empty, got shape ({}, {}, {})", H, W, C));
    }
    // Emptiness is tested first because a zero size would pass this limit.
    if (!within_size_limit(H, W, C)) return size_limit_error("the input image", H, W, C);
    auto is_image_type = [](Dtype d) { return d == Dtype::U8 || d == Dtype::F32; };
    if (!is_image_type(image.dtype)) {
        return error::input(text::format("image dtype must be uint8 or float32, got {}",
                                         buffer::dtype_word(image.dtype)));
    }
    for (std::size_t i = 0; i < extra_images.size(); ++i) {
        const BufShape& b = extra_images[i];
        if (b.h != H || b.w != W) {
            return error::input(
                text::format("additional image {} has shape ({}, {}) but the image is ({}, {})",
                             i, b.h, b.w, H, W));
        }
        if (b.c == 0) return error::input(text::format("additional image {} has no channels", i));
        // H and W already match the image, but the channel count may differ from it, so the
        // element total is checked again for each array.
        if (!within_size_limit(H, W, b.c)) return size_limit_error("an additional image", H, W, b.c);
        if (!is_image_type(b.dtype)) {
            return error::input(
                text::format("additional image {} dtype must be uint8 or float32, got {}", i,
                             buffer::dtype_word(b.dtype)));
        }
    }
    // Masks follow the same shape rules as extra images, but their element type is not restricted
    // here.
    for (std::size_t i = 0; i < masks.size(); ++i) {
        const BufShape& b = masks[i];
        if (b.h != H || b.w != W) {
            return error::input(text::format(
                "mask {} has shape ({}, {}) but the image is ({}, {})", i, b.h, b.w, H, W));
        }
        if (b.c == 0) return error::input(text::format("mask {} has no channels", i));
        if (!within_size_limit(H, W, b.c)) return size_limit_error("a mask", H, W, b.c);
    }
    return {};
}

namespace {

Status check_input(const Input& in) {
    std::vector<BufShape> shapes;
    shapes.reserve(1 + in.extra_images.size() + in.masks.size());
    shapes.push_back(shape_of(in.image));
    for (const Buf& b : in.extra_images) shapes.push_back(shape_of(b));
    for (const Buf& b : in.masks) shapes.push_back(shape_of(b));
    // One list holds image, extra images and masks in that order. With 2 extra images and 3 masks
    // it has 6 entries: the image at 0, the extras at 1 and 2, the masks from 3 on.
    const std::span<const BufShape> all(shapes);
    return check_input_shapes(all[0], all.subspan(1, in.extra_images.size()),
                              all.subspan(1 + in.extra_images.size()));
}

}  // namespace

Result<Output> Pipeline::apply_with_seed(Input input, std::uint64_t seed, bool record) const {
    VORNS_TRY(check_input(input));
    // Taken before the image is moved out below; boxes are read against this input size.
    const std::size_t H = input.image.h(), W = input.image.w();

    Sample sample;
    // Empty boxes are accepted without bbox_params; only actual rows need a format to be read in.
    if (!input.bboxes.empty()) {
        if (!spec_.bbox_params) {
            return error::input("bboxes were passed but the pipeline has no bbox_params");
        }
        auto boxes = targets::boxes_in(input.bboxes, *spec_.bbox_params, H, W);
        if (!boxes.ok()) return std::move(boxes).error();
        sample.boxes = std::move(boxes).value();
    }
    if (!input.keypoints.empty()) {
        if (!spec_.keypoint_params) {
            return error::input("keypoints were passed but the pipeline has no keypoint_params");
        }
        auto kps = targets::keypoints_in(input.keypoints, *spec_.keypoint_params);
        if (!kps.ok()) return std::move(kps).error();
        sample.keypoints = std::move(kps).value();
    }
    sample.image = Buf::into_standard(std::move(input.image));
    sample.extra_images.reserve(input.extra_images.size());
    for (auto& b : input.extra_images) sample.extra_images.push_back(Buf::into_standard(std::move(b)));
    sample.masks.reserve(input.masks.size());
    for (auto& b : input.masks) sample.masks.push_back(Buf::into_standard(std::move(b)));
    if (record) sample.applied.emplace();
    input.bboxes = {};
    input.keypoints = {};

    // The default is of no consequence to keypoints: without keypoint_params, a non-empty list was
    // rejected above.
    const bool remove_invisible =
        spec_.keypoint_params ? spec_.keypoint_params->remove_invisible : true;
    // The generator is local and rng_ is not touched, so no lock is needed here, and batch workers
    // can run this function at the same time.
    Rng rng = Rng::seed_from_u64(seed);
    VORNS_TRY(root_.run(sample, rng, remove_invisible));

    // Read again after the run, since transforms may change the image size and boxes and keypoints
    // must be written against the final one.
    const std::size_t H2 = sample.image.h(), W2 = sample.image.w();
    Output out;
    if (spec_.bbox_params) {
        auto rows = targets::boxes_out(sample.boxes, *spec_.bbox_params, H2, W2);
        out.bboxes = std::move(rows.rows);
        out.bbox_ids = std::move(rows.ids);
    }
    if (spec_.keypoint_params) {
        auto rows = targets::keypoints_out(sample.keypoints, *spec_.keypoint_params, H2, W2);
        out.keypoints = std::move(rows.rows);
        out.keypoint_ids = std::move(rows.ids);
    }
    // A buffer no transform replaced may still borrow the caller's array; the
    // result holds arrays of its own.
    buffer::make_owned(sample.image);
    for (Buf& b : sample.extra_images) buffer::make_owned(b);
    for (Buf& b : sample.masks) buffer::make_owned(b);
    out.image = std::move(sample.image);
    out.extra_images = std::move(sample.extra_images);
    out.masks = std::move(sample.masks);
    out.applied = std::move(sample.applied);
    out.seed = seed;
    return out;
}

std::vector<Result<Output>> Pipeline::apply_batch_with(
    std::size_t n, std::optional<std::uint64_t> seed, bool record,
    const std::function<Input(std::size_t)>& make_input) const {
    // One draw from the pipeline's stream serves the whole batch, whatever n is; a given seed
    // leaves that stream where it was.
    const std::uint64_t batch_seed = seed ? *seed : next_seed();
    // Each task fills only its own slot, so results need no lock and keep index order however the
    // tasks are scheduled.
    std::vector<std::optional<Result<Output>>> slots(n);
    threadpool::ThreadPool* pool = threadpool::ThreadPool::current();
    if (!pool) pool = &threadpool::ThreadPool::default_pool();
    // Running out of memory is the one fault that is not an error value; it
    // must not escape a worker thread, so it is carried back to the caller.
    std::atomic<bool> out_of_memory{false};
    pool->for_each_index(n, [&](std::size_t i) {
        try {
            slots[i].emplace(apply_with_seed(make_input(i), sample_seed(batch_seed, i), record));
        } catch (const std::bad_alloc&) {
            out_of_memory.store(true, std::memory_order_relaxed);
        }
    });
    // Must come before the slots are read: a sample that ran out of memory left its slot empty,
    // and the loop below dereferences every one. Ordinary errors are held in their slots as
    // results and do not stop the batch.
    if (out_of_memory.load()) throw std::bad_alloc();
    std::vector<Result<Output>> results;
    results.reserve(n);
    for (auto& s : slots) results.push_back(std::move(*s));
    return results;
}

}  // namespace vorns_core::pipeline
