/*
 * Tests the pipeline from its JSON spec to its outputs: construction errors, the seed stream,
 * input checks, size limits, recording and batches. The helpers turn a spec into a pipeline and a
 * success or failure into a string, with the empty string meaning success. Images hold counting
 * values, so a moved pixel can be told by its number. The batch tests rely on each sample's result
 * depending on its input and its derived seed, not on the thread that ran it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "threadpool.h"

using namespace vorns_core;
using pipeline::Input;
using pipeline::Pipeline;

namespace {

// EXPECT is used because ASSERT needs a function returning void. The value is moved out of the
// result, so the spec must be valid.
Pipeline make(const std::string& doc, std::optional<std::uint64_t> seed = 1) {
    auto p = Pipeline::from_json(doc, seed);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().display());
    return std::move(p).value();
}

std::string build_error(const std::string& doc) {
    auto p = Pipeline::from_json(doc, 1);
    return p.ok() ? "" : p.error().display();
}

template <class T = std::uint8_t>
Buf image(std::size_t h, std::size_t w, std::size_t c, T start = 0) {
    // Elements count up from start in memory order. The cast wraps for narrow types, so uint8
    // values repeat after 256 elements.
    Array3<T> a(h, w, c);
    for (std::size_t i = 0; i < a.size(); ++i) a.data()[i] = static_cast<T>(start + i);
    return Buf(std::move(a));
}

Input input_of(Buf img) {
    Input in;
    in.image = std::move(img);
    return in;
}

// The seed is fixed at 0 and recording is off, since the callers look at the error text alone.
std::string apply_error(const Pipeline& p, Input in) {
    auto out = p.apply_with_seed(std::move(in), 0, false);
    return out.ok() ? "" : out.error().display();
}

}  // namespace

TEST(Pipeline, ConstructionErrors) {
    EXPECT_EQ(build_error(""),
              "invalid parameter: bad pipeline spec: EOF while parsing a value at line 1 column 0");
    // The object takes 17 characters and the space is the 18th, so the x stands in column 19,
    // counted from 1. The next check shows that trailing whitespace is accepted.
    EXPECT_EQ(build_error("{\"transforms\":[]} x"),
              "invalid parameter: bad pipeline spec: trailing characters at line 1 column 19");
    EXPECT_EQ(build_error("{\"transforms\":[]} \n"), "");
    EXPECT_EQ(build_error("{\"transforms\":[],\"p\":1.5}"),
              "invalid parameter: Compose.p must be in [0, 1], got 1.5");
    EXPECT_EQ(build_error("{\"transforms\":[],\"bbox_params\":{\"format\":\"coco\","
                          "\"min_visibility\":2}}"),
              "invalid parameter: BboxParams.min_visibility must be in [0, 1]");
}

TEST(Pipeline, SeedStream) {
    const std::string doc = "{\"transforms\":[]}";
    Pipeline a = make(doc, 7), b = make(doc, 7), c = make(doc, 8);
    std::vector<std::uint64_t> sa, sb;
    // Both pipelines draw once per round, so equal lists mean equal streams and not just equal
    // first values.
    for (int i = 0; i < 4; ++i) sa.push_back(a.next_seed()), sb.push_back(b.next_seed());
    EXPECT_EQ(sa, sb);
    // Setting the seed restarts the stream: c was built with 8 but now yields the first seed of a
    // pipeline built with 7.
    c.set_seed(7);
    EXPECT_EQ(c.next_seed(), sa[0]);
    EXPECT_EQ(sa[0], Rng::seed_from_u64(7).next_u64());
    // Applications never touch the pipeline's own stream.
    Pipeline d = make(doc, 7);
    ASSERT_TRUE(d.apply_with_seed(input_of(image(2, 2, 1)), 3, false).ok());
    EXPECT_EQ(d.next_seed(), sa[0]);
    EXPECT_EQ(a.to_json(), "{\"transforms\":[],\"p\":1.0,\"bbox_params\":null,\"keypoint_params\":null}");
}

TEST(Pipeline, InputChecksInOrder) {
    Pipeline p = make("{\"transforms\":[]}");
    EXPECT_EQ(apply_error(p, input_of(image(0, 4, 3))),
              "invalid input: image must be non-empty, got shape (0, 4, 3)");
    EXPECT_EQ(apply_error(p, input_of(Buf(Array3<std::uint8_t>(2, 4, 0)))),
              "invalid input: image must be non-empty, got shape (2, 4, 0)");
    // 1048577 is one more than the side limit, while the element count is far below its own limit,
    // so the side alone causes the error.
    EXPECT_EQ(apply_error(p, input_of(Buf(Array3<float>(1048577, 1, 0 + 1)))),
              "invalid input: the input image would be 1048577x1x1, over vorns' size limit "
              "(1048576 px per side, 2147483647 elements)");

    // The image's element type is reported before a bad extra image or mask.
    Input in = input_of(image<std::uint16_t>(2, 3, 1));
    in.extra_images.push_back(image(5, 3, 1));
    in.masks.push_back(image(2, 3, 0 + 1));
    EXPECT_EQ(apply_error(p, std::move(in)),
              "invalid input: image dtype must be uint8 or float32, got uint16");

    Input e = input_of(image(2, 3, 1));
    e.extra_images.push_back(image(2, 3, 2));
    // Extra image 0 has another channel count and passes. Image 1 has both a wrong width and an
    // unsupported type, and the shape is reported first; the mask's wrong height is not reached.
    e.extra_images.push_back(image<std::int32_t>(2, 4, 1));
    e.masks.push_back(image(1, 3, 1));
    EXPECT_EQ(apply_error(p, std::move(e)),
              "invalid input: additional image 1 has shape (2, 4) but the image is (2, 3)");

    Input t = input_of(image(2, 3, 1));
    t.extra_images.push_back(image<std::uint16_t>(2, 3, 1));
    EXPECT_EQ(apply_error(p, std::move(t)),
              "invalid input: additional image 0 dtype must be uint8 or float32, got uint16");

    Input c = input_of(image(2, 3, 1));
    c.extra_images.push_back(Buf(Array3<std::uint8_t>(2, 3, 0)));
    EXPECT_EQ(apply_error(p, std::move(c)), "invalid input: additional image 0 has no channels");

    Input m = input_of(image(2, 3, 1));
    // An int32 mask with five channels is accepted, so the error names mask 1, counted from 0.
    m.masks.push_back(image<std::int32_t>(2, 3, 5));
    m.masks.push_back(Buf(Array3<float>(2, 3, 0)));
    EXPECT_EQ(apply_error(p, std::move(m)), "invalid input: mask 1 has no channels");

    Input b = input_of(image(2, 3, 1));
    b.bboxes.push_back({0, 0, 1, 1});
    EXPECT_EQ(apply_error(p, std::move(b)),
              "invalid input: bboxes were passed but the pipeline has no bbox_params");

    Pipeline with_boxes =
        make("{\"transforms\":[],\"bbox_params\":{\"format\":\"pascal_voc\"}}");
    Input k = input_of(image(2, 3, 1));
    k.bboxes.push_back({0, 0, 1, 1});
    // The boxes now have their parameters and pass, which lets the check reach the keypoints.
    k.keypoints.push_back({0, 0, 0, 0});
    EXPECT_EQ(apply_error(with_boxes, std::move(k)),
              "invalid input: keypoints were passed but the pipeline has no keypoint_params");
}

TEST(Pipeline, SizeLimit) {
    // 1048576 * 2047 = 2146435072 fits under 2147483647, while 1048576 * 2048 = 2147483648 is one
    // too many.
    EXPECT_TRUE(buffer::within_size_limit(1048576, 2047, 1));
    EXPECT_FALSE(buffer::within_size_limit(1048576, 2048, 1));
    EXPECT_FALSE(buffer::within_size_limit(1048577, 1, 1));
    // The full product is 2^80, which would wrap to 0 in 64 bits, so the check cannot simply
    // multiply and compare.
    EXPECT_FALSE(buffer::within_size_limit(1u << 20, 1u << 20, 1ull << 40));
}

TEST(Pipeline, RecordingAndOutputs) {
    Pipeline never = make("{\"transforms\":[{\"type\":\"HorizontalFlip\",\"p\":1}],\"p\":0}");
    auto out = never.apply_with_seed(input_of(image(2, 3, 1)), 5, true);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(out->applied.has_value());
    // With recording on, a skipped pipeline gives an empty list; with recording off there is no
    // list at all.
    EXPECT_TRUE(out->applied->empty());
    EXPECT_EQ(out->seed, 5u);

    auto quiet = never.apply_with_seed(input_of(image(2, 3, 1)), 5, false);
    ASSERT_TRUE(quiet.ok());
    EXPECT_FALSE(quiet->applied.has_value());

    Pipeline flip = make(
        "{\"transforms\":[{\"type\":\"HorizontalFlip\",\"p\":1}],"
        "\"bbox_params\":{\"format\":\"coco\"},\"keypoint_params\":{\"format\":\"xy\"}}");
    // The rows are 0 1 2 3 and 4 5 6 7. After the flip the top left pixel is 3 and the bottom
    // right is 4. The box moves to x = 4 - 0 - 1 = 3 and the keypoint to 4 - 0.5 = 3.5.
    Input in = input_of(image(2, 4, 1));
    in.bboxes.push_back({0, 0, 1, 1});
    in.bboxes.push_back({1, 0, 0, 1});  // zero width: dropped by the move
    in.keypoints.push_back({0.5, 0.5, 0, 0});
    auto flipped = flip.apply_with_seed(std::move(in), 0, true);
    ASSERT_TRUE(flipped.ok());
    ASSERT_EQ(flipped->bboxes.size(), 1u);
    EXPECT_EQ(flipped->bboxes[0], (targets::Row{3, 0, 1, 1}));
    // The ids are positions in the input list, which tell the caller which boxes survived.
    EXPECT_EQ(flipped->bbox_ids, std::vector<std::size_t>{0});
    EXPECT_EQ(flipped->keypoints[0], (targets::Row{3.5, 0.5, 0, 0}));
    std::string applied;
    pipeline::write_applied_json(*flipped->applied, applied);
    EXPECT_EQ(applied, "[{\"name\":\"HorizontalFlip\",\"params\":{}}]");
    const auto& px = *flipped->image.get_if<std::uint8_t>();
    EXPECT_EQ(px.at(0, 0, 0), 3);
    EXPECT_EQ(px.at(1, 3, 0), 4);
}

TEST(Pipeline, BatchMatchesSingleApplications) {
    Pipeline p = make(
        "{\"transforms\":[{\"type\":\"RandomCrop\",\"height\":3,\"width\":3},"
        "{\"type\":\"HorizontalFlip\"},{\"type\":\"RandomRotate90\"}]}");
    // The input is a function of the index alone, so a sample can be built again, on another
    // thread or for a single call.
    auto make_input = [](std::size_t i) { return input_of(image(6, 7, 2, std::uint8_t(i))); };
    auto run_on = [&](std::size_t threads) {
        std::vector<Result<pipeline::Output>> results;
        // Zero stands for a direct call from the test's thread; other counts run the batch inside
        // a pool of that size. The lambda fills results by reference, so it must have finished
        // when install returns.
        if (threads == 0) {
            results = p.apply_batch_with(9, 42, true, make_input);
        } else {
            auto pool = threadpool::ThreadPool::create(threads, "test-");
            EXPECT_TRUE(pool.ok());
            (*pool)->install([&] { results = p.apply_batch_with(9, 42, true, make_input); });
        }
        return results;
    };
    auto base = run_on(0);
    for (std::size_t threads : {1u, 2u, 5u}) {
        auto other = run_on(threads);
        ASSERT_EQ(other.size(), base.size());
        for (std::size_t i = 0; i < base.size(); ++i) {
            ASSERT_TRUE(other[i].ok());
            EXPECT_EQ(other[i]->seed, base[i]->seed);
            const auto& a = *other[i]->image.get_if<std::uint8_t>();
            const auto& b = *base[i]->image.get_if<std::uint8_t>();
            EXPECT_TRUE(std::equal(a.data(), a.data() + a.size(), b.data()));
        }
    }
    for (std::size_t i = 0; i < base.size(); ++i) {
        // A sample of a batch can be reproduced alone by passing its derived seed to
        // apply_with_seed.
        EXPECT_EQ(base[i]->seed, pipeline::sample_seed(42, i));
        auto single = p.apply_with_seed(make_input(i), pipeline::sample_seed(42, i), true);
        ASSERT_TRUE(single.ok());
        const auto& a = *single->image.get_if<std::uint8_t>();
        const auto& b = *base[i]->image.get_if<std::uint8_t>();
        EXPECT_TRUE(std::equal(a.data(), a.data() + a.size(), b.data()));
    }
}

TEST(Pipeline, BatchSeedAndFailures) {
    Pipeline p = make("{\"transforms\":[{\"type\":\"CenterCrop\",\"height\":4,\"width\":4}]}", 3);
    // No base seed is given, so the batch takes one from the pipeline's stream even for zero
    // samples.
    auto r = p.apply_batch_with(0, std::nullopt, false, [](std::size_t) { return Input{}; });
    EXPECT_TRUE(r.empty());
    Pipeline q = make("{\"transforms\":[]}", 3);
    q.next_seed();
    EXPECT_EQ(p.next_seed(), q.next_seed());  // the empty batch drew one seed

    // Samples 2 and 5 fail; every sample still runs.
    auto results = p.apply_batch_with(7, 1, false, [](std::size_t i) {
        // Samples 2 and 5 are 3 rows high, too low for a crop of 4; the others are 5x5. Results
        // keep the order of the samples, so a failure stays at its own index.
        return input_of(image(i == 2 || i == 5 ? 3 : 5, 5, 1));
    });
    ASSERT_EQ(results.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(results[i].ok(), i != 2 && i != 5);
    EXPECT_EQ(results[2].error().display(),
              "invalid input: CenterCrop: crop size 4x4 is larger than the 3x5 image");
}

TEST(Pipeline, SampleSeedDerivation) {
    // mix((b ^ 0xa0761d6478bd642f) + G), then mix((a ^ i * 0xe7037ed1a0b428db) + G).
    const std::uint64_t a = rng::mix((0ULL ^ 0xa0761d6478bd642fULL) + rng::kGolden);
    EXPECT_EQ(pipeline::sample_seed(0, 0), rng::mix(a + rng::kGolden));
    // A nonzero index makes the multiplier count, as with index 0 the XOR changes nothing. The
    // unsigned product wraps modulo 2^64, which is part of the expected value.
    EXPECT_EQ(pipeline::sample_seed(0, 3), rng::mix((a ^ (3 * 0xe7037ed1a0b428dbULL)) + rng::kGolden));
}
