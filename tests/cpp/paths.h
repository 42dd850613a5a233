// The two processor paths of the kernels, for tests: the wide forms where the
// processor has them, and the portable forms alone.
#pragma once

#include <gtest/gtest.h>

#include "ops/simd.h"

namespace vorns_test {

// Sets FORCE_SCALAR for a scope and puts the previous value back after,
// also when a failed assertion leaves the scope early.
class ScalarScope {
public:
    explicit ScalarScope(bool on) : before_(vorns_core::ops::simd::FORCE_SCALAR.load()) {
        vorns_core::ops::simd::FORCE_SCALAR = on;
    }
    ~ScalarScope() { vorns_core::ops::simd::FORCE_SCALAR = before_; }
    ScalarScope(const ScalarScope&) = delete;
    ScalarScope& operator=(const ScalarScope&) = delete;

private:
    bool before_;
};

// Runs body(scalar) with the portable forms forced (scalar true), then with
// the wide forms allowed, each under a trace that names the path.
template <class F>
void for_both_paths(F&& body) {
    for (bool scalar : {true, false}) {
        SCOPED_TRACE(scalar ? "portable forms" : "wide forms");
        ScalarScope scope(scalar);
        body(scalar);
    }
}

}  // namespace vorns_test
