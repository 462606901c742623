// libFuzzer target: the debug and external parts of IEEE-695 modules through the load dispatcher in
// mode 1 (seeded with modules that carry both parts).
#include "fuzz_debug.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzdebug::run(objfiles::READER_IEEE695, ".695", "", data, size, objfiles::LOAD_DEBUG_ONLY);
}
