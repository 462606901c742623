// Every test program keeps its datagrams on this machine however it is started (ctest, by hand, under a
// debugger): before main() runs, the UDP layer's loopback-only switch is set for the program and for
// every process it starts, so no discovery broadcast or send leaves for another network.
#include <cstdlib>

namespace {

const bool kLoopbackOnly = [] {
    setenv("HALBROOK_LOOPBACK_ONLY", "1", 1);
    return true;
}();

} // namespace
