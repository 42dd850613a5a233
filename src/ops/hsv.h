// The HSV edit of 8-bit images: every pixel goes to an integer hue (0..179,
// steps of 2 degrees), saturation and value (0..255), the hue through a table,
// saturation and value shifted, and back to RGB in float32 with fused
// multiply-adds. Within a row the first W - W % 32 pixels (the block part)
// truncate the final channel values, the last W % 32 (the tail) round them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "../buffer.h"

namespace vorns_core::ops::hsv {

using buffer::Array3;

struct HsvEdit {
    // Added to each pixel's saturation / value, the sum clamped to 0..255.
    // Only [-255, 255] can matter; larger shifts act as those bounds.
    std::int32_t sat_shift = 0;
    std::int32_t val_shift = 0;
    // New hue of each hue; entries above 179 wrap into sectors 0 to 2.
    std::optional<std::array<std::uint8_t, 256>> hue_lut;
    // A pixel of saturation 0 keeps saturation 0 under a saturation shift.
    bool keep_gray = false;
};

// Edits the image in place. Channels 0, 1, 2 are red, green, blue and further
// channels are kept; with 1 or 2 channels channel 0 is the value (hue and
// saturation 0) and channel 1 is kept.
void hsv_edit_u8(Array3<std::uint8_t>& image, const HsvEdit& edit);

// The same edit of src written into dst, an array of src's shape; src is only
// read.
void hsv_edit_u8(const Array3<std::uint8_t>& src, Array3<std::uint8_t>& dst, const HsvEdit& edit);

}  // namespace vorns_core::ops::hsv
