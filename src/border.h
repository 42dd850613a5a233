// Border extension: the one rule by which every kernel that reads outside an
// image (pad, affine warp, remap) maps an out-of-range index to a source index,
// or to "use the fill value" under the constant mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorns_core::border {

enum class BorderMode : std::uint8_t {
    Constant = 0,
    Replicate = 1,
    Reflect = 2,     // the edge pixel repeats
    Wrap = 3,
    Reflect101 = 4,  // the edge pixel does not repeat
};

// Source index standing for position i on an axis of length n, or -1 when the
// fill value is to be used. The form kernels call in their index tables.
inline std::int64_t border_index_raw(std::int64_t i, std::size_t n, BorderMode mode) {
    const auto len = static_cast<std::int64_t>(n);
    if (i >= 0 && i < len) return i;
    if (len == 0) return -1;
    auto emod = [](std::int64_t a, std::int64_t m) {
        std::int64_t r = a % m;
        return r < 0 ? r + m : r;
    };
    switch (mode) {
        case BorderMode::Constant: return -1;
        case BorderMode::Replicate: return i < 0 ? 0 : len - 1;
        case BorderMode::Reflect: {
            std::int64_t r = emod(i, 2 * len);
            return r < len ? r : 2 * len - 1 - r;
        }
        case BorderMode::Wrap: return emod(i, len);
        case BorderMode::Reflect101: {
            if (len == 1) return 0;
            std::int64_t r = emod(i, 2 * len - 2);
            return r < len ? r : 2 * len - 2 - r;
        }
    }
    return -1;
}

// Source index standing for position i on an axis of length n, or none when
// the fill value is to be used.
inline std::optional<std::size_t> border_index(std::int64_t i, std::size_t n, BorderMode mode) {
    std::int64_t r = border_index_raw(i, n, mode);
    if (r < 0) return std::nullopt;
    return static_cast<std::size_t>(r);
}

}  // namespace vorns_core::border

namespace vorns_core {
using border::BorderMode;
}
