// libFuzzer target: the ihex reader through the load dispatcher.
#include "fuzz_load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzload::run(objfiles::READER_INTELHEX, ".hex", data, size);
}
