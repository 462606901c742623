// libFuzzer target: ImageCraft debug files through the load dispatcher in mode 2.
#include "fuzz_debug.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzdebug::run(objfiles::READER_IMAGECRAFT, ".dbg", "", data, size,
                          objfiles::LOAD_OBJECT_AND_DEBUG);
}
