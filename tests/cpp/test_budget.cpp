// The worst-case number of transform runs per sample and its limit.
#include <gtest/gtest.h>

#include <string>

#include "pipeline/pipeline.h"
#include "transforms/budget.h"
#include "transforms/records.h"

namespace {

using vorns_core::transforms::Transform;
using vorns_core::transforms::worst_case_runs;

const std::string kFlip = R"({"type":"HorizontalFlip"})";

// The comma goes in front of every item but the first, since JSON allows no trailing one; n = 0
// gives an empty string.
std::string list_of(const std::string& item, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + item;
    return out;
}

std::string some_of(int n, bool replace, const std::string& children) {
    return R"({"type":"SomeOf","n":)" + std::to_string(n) + R"(,"replace":)" +
           (replace ? "true" : "false") + R"(,"transforms":[)" + children + "]}";
}

std::string compose(const std::string& children) {
    return R"({"type":"Compose","transforms":[)" + children + "]}";
}

// Parses and validates before anything is counted. The checks are EXPECT because ASSERT needs a
// function that returns void.
Transform read(const std::string& json) {
    auto t = Transform::from_json(json);
    EXPECT_TRUE(t.ok()) << json;
    EXPECT_TRUE(t.value().validate_at(0).ok()) << json;
    return std::move(t).value();
}

TEST(Budget, CountsEveryRunOfTheWorstCase) {
    const std::string flips3 = compose(list_of(kFlip, 3));  // 4 runs
    // A composition counts one run for itself plus its children: all of them for Sequential (1 + 4
    // + 1 = 6), the largest for OneOf (1 + 4 = 5). SomeOf with replacement may draw the largest
    // child every time, so it counts n times that child.
    struct Case {
        std::string json;
        std::uint64_t runs;
    } cases[] = {
        {kFlip, 1},
        {compose(""), 1},
        {flips3, 4},
        {R"({"type":"Sequential","transforms":[)" + flips3 + "," + kFlip + "]}", 6},
        {R"({"type":"OneOf","transforms":[)" + kFlip + "," + flips3 + "]}", 5},
        {some_of(7, true, kFlip + "," + flips3), 1 + 7 * 4},
        {some_of(7, true, ""), 1},
        // without replacement: the two largest children
        {some_of(2, false, kFlip + "," + flips3 + "," + compose(kFlip) + "," + flips3), 9},
        {some_of(2, false, kFlip + "," + flips3), 6},
        // exactly at the limit: 1 + 999 * (1 + 1000)
        {some_of(999, true, compose(list_of(kFlip, 1000))), 1000000},
    };
    for (const auto& c : cases) {
        auto runs = worst_case_runs(read(c.json));
        ASSERT_TRUE(runs.ok()) << c.json << ": " << runs.error().display();
        EXPECT_EQ(runs.value(), c.runs) << c.json;
    }
}

TEST(Budget, RefusesTheInnermostCompositionOverTheLimit) {
    // Only the middle level of the nested case gets reported: inner stays at 1 + 1024 = 1025, the
    // SomeOf around it reaches 1 + 1024 * 1025 = 1049601, and the levels further out are not
    // named.
    const std::string inner = some_of(1024, true, kFlip);  // 1025 runs
    struct Case {
        std::string json;
        std::string message;
    } cases[] = {
        {some_of(999, true, compose(list_of(kFlip, 1001))),
         "SomeOf may run 1000999 transforms per sample, over the limit of 1000000"},
        {compose(kFlip + "," + some_of(1024, true, some_of(1024, true, inner))),
         "SomeOf may run 1049601 transforms per sample, over the limit of 1000000"},
        {R"({"type":"OneOf","transforms":[)" + some_of(1000, true, compose(list_of(kFlip, 1000))) +
             "]}",
         "SomeOf may run 1001001 transforms per sample, over the limit of 1000000"},
    };
    for (const auto& c : cases) {
        auto runs = worst_case_runs(read(c.json));
        // The failure must be certain before error() is read, so this check is fatal.
        ASSERT_FALSE(runs.ok()) << c.json;
        EXPECT_EQ(runs.error().display(), "invalid parameter: " + c.message);
    }
}

TEST(Budget, PipelineRefusesADocumentOverTheLimit) {
    // The innermost SomeOf counts 1025 and is within the limit; the one around it is the first to
    // exceed it, and its count appears in the message.
    const std::string deep =
        some_of(1024, true, some_of(1024, true, some_of(1024, true, kFlip)));
    auto built =
        vorns_core::pipeline::Pipeline::from_json(R"({"transforms":[)" + deep + "]}", 1);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().display(),
              "invalid parameter: SomeOf may run 1049601 transforms per sample, over the limit "
              "of 1000000");
    // the root adds its own run to a document exactly at the limit
    const std::string at_limit = some_of(999, true, compose(list_of(kFlip, 1000)));
    // The document alone is 1000000 runs, which worst_case_runs accepts; with the root it is
    // 1000001 and must be refused.
    EXPECT_FALSE(
        vorns_core::pipeline::Pipeline::from_json(R"({"transforms":[)" + at_limit + "]}", 1).ok());
    // One draw fewer gives 1 + 998 * 1001 = 998999 runs, 999000 with the root, so the pipeline
    // must build.
    const std::string below = some_of(998, true, compose(list_of(kFlip, 1000)));
    EXPECT_TRUE(
        vorns_core::pipeline::Pipeline::from_json(R"({"transforms":[)" + below + "]}", 1).ok());
}

}  // namespace
