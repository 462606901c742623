// libFuzzer target: the ieee695 reader through the load dispatcher.
#include "fuzz_load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzload::run(objfiles::READER_IEEE695, ".695", data, size);
}
