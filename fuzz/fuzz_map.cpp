// libFuzzer target: MAP debug files through the load dispatcher in mode 1; the input is what follows
// the header text, so every input reaches the MAP records.
#include "fuzz_debug.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzdebug::run(objfiles::READER_SREC, ".map", "Velkor Labs Debug Map File", data, size,
                          objfiles::LOAD_DEBUG_ONLY);
}
