// The pair of horizontal-row buffers of the bilinear resizes (uint8, float32
// and the other element types).
#pragma once

#include <cstddef>

namespace vorns_core::ops::resize {

// The two horizontal-row buffers of a bilinear resize. Each remembers the
// source row it holds, so a row shared by neighbouring output rows is
// computed once: for output row (a, b), the upper buffer keeps a if it holds
// it, else the buffers swap when the lower one holds a, else a is computed
// into the upper one; then b is computed into the lower one unless it holds b.
template <class V>
class RowPair {
public:
    RowPair(V* upper, V* lower) : upper_(upper), lower_(lower) {}
    // make(r, buf) computes the horizontal row of source row r into buf.
    template <class Make>
    void hold(std::size_t a, std::size_t b, Make&& make) {
        if (held_upper_ != a) {
            if (held_lower_ == a) {
                V* t = upper_;
                upper_ = lower_;
                lower_ = t;
                held_lower_ = held_upper_;
            } else {
                make(a, upper_);
            }
            held_upper_ = a;
        }
        if (held_lower_ != b) {
            make(b, lower_);
            held_lower_ = b;
        }
    }
    const V* upper() const { return upper_; }
    const V* lower() const { return lower_; }

private:
    V* upper_;
    V* lower_;
    // Source rows held; none at first.
    std::size_t held_upper_ = static_cast<std::size_t>(-1);
    std::size_t held_lower_ = static_cast<std::size_t>(-1);
};

}  // namespace vorns_core::ops::resize
