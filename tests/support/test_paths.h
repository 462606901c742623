// Where this build's files lie, for the tests: the source root, the build folder and its program folder.
// Every test source sees these through HALBROOK_SOURCE_DIR, HALBROOK_BINARY_DIR and HALBROOK_BIN_DIR
// (cmake/halbrook.cmake), which call them: the paths are compiled into one small generated source per
// build folder (paths.cpp.in), not into each test, so a test compiled in one build folder or clone is the
// same object as in any other and the compiler cache serves them all.
#pragma once

#include <string>

namespace halbrook_test {

const char* source_dir();
const char* binary_dir();
const char* bin_dir();
// A file or folder of the build, given relative to the build folder.
std::string build_path(const std::string& relative);

} // namespace halbrook_test
