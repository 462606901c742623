// Shared set-up of the object-file tests: fresh module state, captured status lines, a temp folder.
#pragma once

#include "objfiles/load_context.h"
#include "objfiles/load_dispatcher.h"
#include "objfiles/object_records.h"
#include "objfiles/objfiles.h"
#include "shell/status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace objfiles_test {

struct StatusCapture : shell::StatusSink {
    std::vector<std::string> lines;
    void line_completed(const std::string& text) override { lines.push_back(text); }
};

struct Record {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Record&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{" << std::hex << r.address << std::dec << ", " << r.bytes.size() << " bytes}";
}

// The store's records in walk order.
inline std::vector<Record> walk_records() {
    std::vector<Record> out;
    objfiles::rewind_object_records();
    std::uint32_t address = 0;
    std::uint16_t length = 0;
    std::uint8_t data[256];
    while (objfiles::next_object_record(address, length, data))
        out.push_back(Record{address, std::vector<std::uint8_t>(data, data + length)});
    return out;
}

// Address -> byte of every stored record (later records win, as programming would).
inline std::map<std::uint32_t, std::uint8_t> memory_image() {
    std::map<std::uint32_t, std::uint8_t> image;
    for (const Record& r : walk_records())
        for (std::size_t i = 0; i < r.bytes.size(); ++i)
            image[r.address + static_cast<std::uint32_t>(i)] = r.bytes[i];
    return image;
}

class ObjfilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell::init_status();
        shell::add_status_sink(&status);
        objfiles::init_object_files();
        char tmpl[] = "/tmp/halbrook-objfiles-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        objfiles::shutdown_object_files();
        shell::remove_status_sink(&status);
        shell::shutdown_status();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    std::string write_file(const std::string& name, const std::string& content) const {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    bool load(const std::string& file) { return objfiles::load_current_object_debug_file(file, 255, 0); }

    StatusCapture status;
    std::string dir;
};

inline std::string fixture_path(const std::string& name) {
    return std::string(HALBROOK_SOURCE_DIR) + "/tests/objfiles/fixtures/" + name;
}

} // namespace objfiles_test
