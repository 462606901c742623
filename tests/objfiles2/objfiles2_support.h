// Shared set-up of the ELF, DWARF and IEEE-695 reader tests: fresh modules, captured status lines, a
// temp folder, and a writer of small big-endian ELF files for the cases no toolchain produces.
#pragma once

#include "objfiles/load_context.h"
#include "objfiles/load_dispatcher.h"
#include "objfiles/load_reader.h"
#include "objfiles/object_records.h"
#include "objfiles/objfiles.h"
#include "objfiles/readers/elf_reader.h"
#include "objfiles/readers/ieee695_reader.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "tests/support/elf_image.h"
#include "tests/support/object_records.h"
#include "tests/support/objfiles_fixture.h"
#include "tests/support/status_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace of2 {

using Bytes = std::vector<std::uint8_t>;

using testsupport::memory_image;
using testsupport::Record;
using testsupport::StatusCapture;
using testsupport::walk_records;

using testsupport::be16;
using testsupport::be32;
using testsupport::be64;
using testsupport::build_elf;
using testsupport::cstr;
using testsupport::ElfLayout;
using testsupport::ElfSection;
using testsupport::ElfSegment;

inline void uleb(Bytes& b, std::uint64_t v) {
    do {
        std::uint8_t c = v & 0x7F;
        v >>= 7;
        if (v) c |= 0x80;
        b.push_back(c);
    } while (v);
}
// Output of a peer tool; status is the tool's exit status (-1 when it could not be started).
inline std::string run_tool(const std::string& command, int& status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    status = ::pclose(p);
    return out;
}

inline std::string fixture(const std::string& name) {
    return std::string(HALBROOK_SOURCE_DIR) + "/tests/objfiles2/fixtures/" + name;
}

class ReadersTest : public testsupport::ObjfilesFixture {
protected:
    void SetUp() override {
        ObjfilesFixture::SetUp();
        if (HasFatalFailure()) return;
        objfiles::init_elf_reader();
        objfiles::init_ieee695_reader();
        // Both readers of this folder in their slots, whatever the dispatcher registered.
        objfiles::register_ieee695_reader();
        objfiles::register_elf_reader();
    }
    void TearDown() override {
        objfiles::DEBUG_DLL_CLOSE_ELF();
        objfiles::DEBUG_DLL_CLOSE_695();
        objfiles::shutdown_ieee695_reader();
        objfiles::shutdown_elf_reader();
        ObjfilesFixture::TearDown();
    }

    std::string write(const std::string& name, const Bytes& bytes) const {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

    // Status lines written since the last call.
    std::vector<std::string> take_lines() {
        auto out = status.lines;
        status.lines.clear();
        return out;
    }
};

} // namespace of2
