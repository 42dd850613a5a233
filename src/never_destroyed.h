// Static tables built once, on first use, and never destroyed. Pool workers
// and daemon threads may still read a table while the exiting process
// destroys its static objects, so no table the core reads registers a
// destructor to run at exit: each is built on the heap and left there (the
// exit_destructors test checks that the extension imports neither
// __cxa_atexit nor atexit). Concurrent first callers wait for the one build.
#pragma once

namespace vorns_core {

// The value Build() returns, built on the first call and never destroyed:
//     const Table& table() { return never_destroyed<build_table>(); }
template <auto Build>
const auto& never_destroyed() {
    using T = decltype(Build());
    static const T& value = *new T(Build());
    return value;
}

}  // namespace vorns_core
