// Shared set-up of the object-file tests: fresh module state, captured status lines, a temp folder.
#pragma once

#include "objfiles/load_context.h"
#include "objfiles/load_dispatcher.h"
#include "objfiles/object_records.h"
#include "objfiles/objfiles.h"
#include "shell/status.h"
#include "tests/support/object_records.h"
#include "tests/support/objfiles_fixture.h"
#include "tests/support/status_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace objfiles_test {

using testsupport::memory_image;
using testsupport::Record;
using testsupport::StatusCapture;
using testsupport::walk_records;

// n bytes counting up from `first` (wrapping), data whose every byte differs from its neighbours.
inline std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(first + i);
    return v;
}

class ObjfilesTest : public testsupport::ObjfilesFixture {
protected:
    std::string write_file(const std::string& name, const std::string& content) const {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
};

inline std::string fixture_path(const std::string& name) {
    return std::string(HALBROOK_SOURCE_DIR) + "/tests/objfiles/fixtures/" + name;
}

} // namespace objfiles_test
