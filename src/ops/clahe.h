// Contrast-limited adaptive histogram equalisation of 8-bit images. The plane
// is cut into a grid of tiles (both sides padded by reflection when either is
// not divisible by the grid); each tile's histogram is clipped, its excess
// spread over the bins, and turned into an equalisation table; each pixel
// blends the tables of the four tile centres around it. Images of three or
// more channels are equalised on the lightness of 8-bit CIE Lab and converted
// back; channels from 3 on are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../buffer.h"

namespace vorns_core::ops::clahe {

using buffer::Array3;

// Tile counts of 0 count as 1; clip <= 0 (or NaN) turns clipping off. A new
// array of the input's shape: one plane for C = 1, each channel on its own for
// C = 2, the Lab path for C >= 3.
Array3<std::uint8_t> clahe_u8(const Array3<std::uint8_t>& img, std::size_t tiles_x,
                              std::size_t tiles_y, double clip);

// The same, written over the image itself.
void clahe_u8_in_place(Array3<std::uint8_t>& img, std::size_t tiles_x, std::size_t tiles_y,
                       double clip);

// CLAHE of one h x w plane (row-major); h, w >= 1.
std::vector<std::uint8_t> clahe_channel(const std::uint8_t* plane, std::size_t h, std::size_t w,
                                        std::size_t tiles_x, std::size_t tiles_y, double clip);

// The Lab path: channels 0, 1, 2 as sRGB red, green, blue. A pixel whose
// lightness comes out unchanged keeps its bytes.
Array3<std::uint8_t> clahe_rgb(const Array3<std::uint8_t>& img, std::size_t tiles_x,
                               std::size_t tiles_y, double clip);

// Colour tables, built once per process on first use.
struct Tabs {
    float lab_f[4098];        // the Lab function at j / 4096
    float srgb_encode[4098];  // 255 * sRGB encoding of min(j / 4096, 1)
    float to_linear[256];     // linear value of each 8-bit sRGB code
};
const Tabs& tabs();

}  // namespace vorns_core::ops::clahe
