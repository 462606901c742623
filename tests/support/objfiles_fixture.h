// A test of the object-file modules: fresh status output with its lines captured, fresh object files,
// a temp folder for the files the test writes, and the load the user's open command runs.
#pragma once

#include "objfiles/load_dispatcher.h"
#include "objfiles/objfiles.h"
#include "shell/status.h"
#include "tests/support/status_capture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

class ObjfilesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        shell::init_status();
        shell::add_status_sink(&status);
        objfiles::init_object_files();
        dir = make_temp_folder("halbrook-objfiles");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        objfiles::shutdown_object_files();
        shell::remove_status_sink(&status);
        shell::shutdown_status();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }
    bool load(const std::string& file) { return objfiles::load_current_object_debug_file(file, 255, 0); }

    StatusCapture status;
    std::string dir;
};

} // namespace testsupport
