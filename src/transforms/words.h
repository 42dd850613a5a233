// The words of the nine enumerated values that transform records carry, in
// index order. "reflect_101" is the only second spelling: read as border mode
// 4 and named in the unknown-word message, never written.
#pragma once

#include <string_view>

#include "../json/words.h"
#include "records.h"

namespace vorns_core::transforms::words {

// A word's position is the numeric value of its enumerator, so in this and the following tables
// inserting or reordering words changes what each value is written as.
inline constexpr std::string_view kBorderMode[] = {"constant", "replicate", "reflect", "wrap",
                                                   "reflect101"};
// The 4 is the position of "reflect101" above, and must follow it if that word moves.
inline constexpr json::Alias kBorderModeAliases[] = {{"reflect_101", 4}};
// Repeats the five words and adds the alias, so a new border mode has to be entered in both
// arrays.
inline constexpr std::string_view kBorderModeListed[] = {
    "constant", "replicate", "reflect", "wrap", "reflect101", "reflect_101"};

inline constexpr std::string_view kInterp[] = {"nearest", "linear", "cubic", "area", "lanczos"};
inline constexpr std::string_view kGrayMethod[] = {"weighted_average", "desaturation", "average",
                                                   "max"};
inline constexpr std::string_view kBboxMethod[] = {"largest_box", "ellipse"};
inline constexpr std::string_view kNormMode[] = {"standard", "image", "image_per_channel",
                                                 "min_max", "min_max_per_channel"};
inline constexpr std::string_view kPadPosition[] = {"center",      "top_left",     "top_right",
                                                    "bottom_left", "bottom_right", "random"};
inline constexpr std::string_view kNoiseDistribution[] = {"gaussian", "uniform"};
// This table and the next both hold "keep" at index 2. The enumeration type decides which table is
// used, so the shared word causes no clash.
inline constexpr std::string_view kDropoutBboxes[] = {"shrink", "visibility", "keep"};
inline constexpr std::string_view kDropoutKeypoints[] = {"auto", "remove", "keep"};

// The word table of an enumeration type.
template <class E>
inline constexpr json::WordTable kTable{};

// The only table with an alias, hence its separate list for the message. The others pass no
// aliases and reuse their word array as the list.
template <>
inline constexpr json::WordTable kTable<BorderMode>{kBorderMode, kBorderModeAliases,
                                                    kBorderModeListed};
template <>
inline constexpr json::WordTable kTable<Interp>{kInterp, {}, kInterp};
template <>
inline constexpr json::WordTable kTable<GrayMethod>{kGrayMethod, {}, kGrayMethod};
template <>
inline constexpr json::WordTable kTable<BboxMethod>{kBboxMethod, {}, kBboxMethod};
template <>
inline constexpr json::WordTable kTable<NormMode>{kNormMode, {}, kNormMode};
template <>
inline constexpr json::WordTable kTable<PadPosition>{kPadPosition, {}, kPadPosition};
template <>
inline constexpr json::WordTable kTable<NoiseDistribution>{kNoiseDistribution, {},
                                                           kNoiseDistribution};
template <>
inline constexpr json::WordTable kTable<DropoutBboxes>{kDropoutBboxes, {}, kDropoutBboxes};
template <>
inline constexpr json::WordTable kTable<DropoutKeypoints>{kDropoutKeypoints, {},
                                                          kDropoutKeypoints};

// Each new enumeration needs its own specialisation above, because the general table is empty.
template <class E>
std::string_view word_of(E value) {
    // The index is not checked here, so the value must be an enumerator that has a word:
    // PadPosition value 5 gives "random", the last one.
    return kTable<E>.words[static_cast<std::size_t>(value)];
}

}  // namespace vorns_core::transforms::words
