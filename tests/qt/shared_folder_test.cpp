// halbrook's outputs along their whole path (chalbrook's are tests/e2e/shared_folder_test.cpp): the capture
// log, the port list and an upload named through a link or a folder that another user put in a shared
// folder (mode 1777), or over their file there, and a settings folder of theirs. Each is refused with its
// box or line before anything is written: the user's own file their link led to, their folder and their
// file stay as they were. Run as root, their things the user 1234's.
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "engine/engine_state.h"
#include "shell/qt/halbrook_windows.h"
#include "tests/qt/halbrook_fixture.h"
#include "tests/support/outputs_in_use.h"
#include "tests/support/unreadable.h"

namespace {

namespace fs = std::filesystem;
namespace sq = shell::qt;

using qttest::has_line;
using qttest::pick;
using qttest::read_file;
using qttest::status_lines;

constexpr uid_t kTheirs = 1234;

enum class Put { log, port_list, upload, settings_folder };

struct Row {
    const char* name;
    Put output;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

class HalbrookWholePath : public qttest::HalbrookQt, public ::testing::WithParamInterface<Row> {};

TEST_P(HalbrookWholePath, NoOutputGoesThroughAnotherUsersLinkOrFolderNorOverTheirFile) {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "needs another user's links, folders and files";
    const Row& row = GetParam();
    for (const char* f : {"DEMO_MB.12P", "CHLBVIDM.DEF", "CHLB1280.DSK", "CHLB1024.DSK", "CHLB800.DSK"})
        fs::copy_file(fs::path(HALBROOK_BIN_DIR) / f, home / f);
    const fs::path shared = home / "shared", mine = home / "mine", log = home / "run.log";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(mine);
    std::ofstream(mine / "important.txt", std::ios::binary) << "the user's own\n";
    const auto theirs = [](const fs::path& p) {
        ASSERT_EQ(::lchown(p.c_str(), kTheirs, kTheirs), 0);
        if (!fs::is_symlink(p)) fs::permissions(p, fs::perms::all);
    };
    std::string at, line;
    switch (row.output) {
    case Put::log:
        // Through their link onto the user's own folder.
        fs::create_directory_symlink(mine, shared / "sub");
        theirs(shared / "sub");
        at = (shared / "sub" / "important.txt").string();
        arguments = {"/LOGFILE", at};
        line = "Error in logfile name on command line.(" + at + ") - the log file leads to " +
               (shared / "sub").string() + ", another user's link in a shared folder.";
        break;
    case Put::port_list:
        std::ofstream(shared / "out.txt", std::ios::binary) << "theirs\n";
        theirs(shared / "out.txt");
        at = (shared / "out.txt").string();
        arguments = {"/LOGFILE", log.string(), "SHOWPORTS=" + at};
        line = "Unable to write port list file " + at +
               " - the port list file is another user's file in a shared folder.";
        break;
    case Put::upload:
        fs::create_directory(shared / "sub");
        theirs(shared / "sub");
        at = (shared / "sub" / "out.s19").string();
        arguments = {"/LOGFILE", log.string()};
        line = "Unable to open file " + at + " for uploading.";
        break;
    case Put::settings_folder:
        // $XDG_CONFIG_HOME/halbrook is theirs, with a desktop file that remembers an object file of theirs.
        fs::create_directory(home / "halbrook");
        std::ofstream(home / "halbrook" / "Halbrook.dsk", std::ios::binary)
            << "[SAVESETTINGS]\nS19FILENAME=" << (home / "halbrook" / "their.s19").string() << "\n";
        theirs(home / "halbrook");
        theirs(home / "halbrook" / "Halbrook.dsk");
        line = "Desktop file " + (home / "halbrook" / "Halbrook.dsk").string() +
               " not saved: the settings folder " + (home / "halbrook").string() +
               " is another user's folder. Halting.";
        break;
    }
    const std::string algorithm = (home / "DEMO_MB.12P").string();
    dialogs.file_answers = {algorithm}; // CM from the start timer
    bool loop_ran = false;
    std::vector<std::string> lines;
    const int code = run([&] {
        loop_ran = true;
        if (row.output == Put::upload) {
            check(engine::eng.algorithm_loaded, "DEMO_MB.12P was not loaded");
            dialogs.input_answers = {"FC000", "FC0FF", at};
            pick("ur");
        }
        lines = status_lines();
        alt_x();
    });
    (void)code;
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    // A refused log, port list or desktop file ends the start.
    EXPECT_EQ(loop_ran, row.output == Put::upload);
    switch (row.output) {
    case Put::log:
    case Put::settings_folder:
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_EQ(dialogs.shown.back().text, line);
        break;
    case Put::port_list:
        EXPECT_NE(read_file(log).find(line), std::string::npos) << line << "\n" << read_file(log);
        break;
    case Put::upload:
        EXPECT_TRUE(has_line(lines, line)) << line << "\n" << read_file(log);
        break;
    }
    // Nothing went through their link into the user's own folder, nor into their folder or file.
    EXPECT_EQ(read_file(mine / "important.txt"), "the user's own\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(mine), fs::directory_iterator{}), 1);
    if (row.output == Put::upload) {
        EXPECT_TRUE(fs::is_empty(shared / "sub"));
    }
    if (row.output == Put::port_list) {
        EXPECT_EQ(read_file(shared / "out.txt"), "theirs\n");
    }
    if (row.output == Put::settings_folder) {
        EXPECT_EQ(std::distance(fs::directory_iterator(home / "halbrook"), fs::directory_iterator{}), 1);
        EXPECT_EQ(read_file(home / "halbrook" / "Halbrook.dsk").find("SCREENTYPE"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HalbrookWholePath,
                         ::testing::Values(Row{"log through their link", Put::log},
                                           Row{"port list over their file", Put::port_list},
                                           Row{"upload into their folder", Put::upload},
                                           Row{"settings folder of theirs", Put::settings_folder}),
                         [](const auto& info) { return outputs::test_name(info.param.name); });

} // namespace
