/*
 * Checks how border_index maps a position that may lie outside a line of n elements to an index
 * inside it, or to none. A single table pairs mode, position and length with the expected result,
 * and one loop compares them row by row, printing the inputs of a row that fails.
 */
#include <gtest/gtest.h>

#include <optional>

#include "border.h"

using vorns_core::border::border_index;
using vorns_core::border::BorderMode;

namespace {

struct Case {
    BorderMode mode;
    std::int64_t i;
    std::size_t n;
    std::optional<std::size_t> want;
};

constexpr auto C = BorderMode::Constant;
constexpr auto Rep = BorderMode::Replicate;
constexpr auto Ref = BorderMode::Reflect;
constexpr auto W = BorderMode::Wrap;
constexpr auto R101 = BorderMode::Reflect101;
constexpr std::optional<std::size_t> none = std::nullopt;

}  // namespace

TEST(BorderIndex, Table) {
    // Reflect repeats the edge and has period 2n, Reflect101 does not and has period 2n - 2. For n
    // = 4, 1000003 % 8 = 3 gives 3, and 1000000 % 6 = 4 folds to 6 - 4 = 2.
    const Case cases[] = {
        // Inside positions come back whatever the mode.
        {C, 2, 4, 2}, {Rep, 0, 4, 0}, {R101, 3, 4, 3},
        // Constant gives none outside; length 0 gives none everywhere.
        {C, -1, 4, none}, {C, 4, 4, none},
        {C, 5, 0, none}, {Rep, 5, 0, none}, {Ref, 5, 0, none}, {W, 5, 0, none}, {R101, 0, 0, none},
        // n = 4.
        {Rep, -7, 4, 0}, {Rep, 100, 4, 3},
        {Ref, -1, 4, 0}, {Ref, -2, 4, 1}, {Ref, -5, 4, 3}, {Ref, 4, 4, 3}, {Ref, 8, 4, 0},
        {Ref, 9, 4, 1}, {Ref, -9, 4, 0}, {Ref, 17, 4, 1},
        {W, -1, 4, 3}, {W, 4, 4, 0}, {W, 9, 4, 1}, {W, -8, 4, 0}, {W, -9, 4, 3},
        {R101, -1, 4, 1}, {R101, -3, 4, 3}, {R101, -4, 4, 2}, {R101, 4, 4, 2}, {R101, 6, 4, 0},
        {R101, 7, 4, 1}, {R101, 13, 4, 1}, {R101, -7, 4, 1},
        // n = 1.
        {Ref, -3, 1, 0}, {Ref, 5, 1, 0}, {W, 7, 1, 0}, {W, -7, 1, 0}, {R101, -1, 1, 0},
        {R101, 9, 1, 0}, {Rep, -2, 1, 0}, {Rep, 3, 1, 0}, {C, 1, 1, none},
        // Far beyond 2n.
        {Ref, 1000003, 4, 3}, {W, -1000001, 4, 3}, {R101, 1000000, 4, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(border_index(c.i, c.n, c.mode), c.want)
            << "mode " << int(c.mode) << " i " << c.i << " n " << c.n;
    }
}
