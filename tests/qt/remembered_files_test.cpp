// halbrook restores the object and serial files of the last session as chalbrook does (the start-up is
// the engine's): a serial file that cannot be read is dropped at start with a line, never with a box at
// every start, and the object file restored is named before a command uses it.
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/engine_state.h"
#include "platform/ini_file.h"
#include "shell/qt/halbrook_windows.h"
#include "tests/qt/halbrook_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace sq = shell::qt;

using qttest::HalbrookQt;
using qttest::has_line;
using qttest::read_file;
using qttest::status_lines;

const std::string kBadSerial = "01000C9000ZZ4100"; // a highest value that is no number

void pick(const char* letters) {
    sq::PickRows* rows = sq::windows.pick_list->rows();
    rows->setFocus();
    QTest::keyClicks(rows, letters);
    QTest::keyClick(rows, Qt::Key_Return);
}

bool box_shown(const shell::ScriptedDialogs& dialogs, const std::string& text) {
    return std::any_of(
        dialogs.shown.begin(), dialogs.shown.end(),
        [&](const shell::ScriptedDialogs::Shown& s) { return s.text.find(text) != std::string::npos; });
}

TEST_F(HalbrookQt, RememberedFilesAreDroppedOrNamedAsInChalbrook) {
    fs::copy_file(fs::path(HALBROOK_BIN_DIR) / "DEMO_MB.12P", home / "DEMO_MB.12P");
    fs::copy_file(fs::path(HALBROOK_BIN_DIR) / "demo.s19", home / "demo.s19");
    std::ofstream(home / "bad.ser", std::ios::binary) << kBadSerial;
    const std::string object = (home / "demo.s19").string(), serial = (home / "bad.ser").string();

    // The first session chooses both; the serial file cannot be read, and is remembered all the same.
    dialogs.file_answers = {(home / "DEMO_MB.12P").string(), object, serial};
    int code = run([&] {
        check(engine::eng.algorithm_loaded, "DEMO_MB.12P was not loaded");
        pick("ss");
        pick("cs");
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(box_shown(dialogs, "Error reading Serial File " + serial));
    platform::IniFile ini;
    ASSERT_TRUE(ini.load((home / "Halbrook.dsk").string()));
    ASSERT_EQ(ini.get_string("SAVESETTINGS", "SERIALFILENAME", ""), serial);

    // The next session drops it with a line, and names the object file before PM programs it.
    failures.clear();
    dialogs.shown.clear();
    dialogs.file_answers = {(home / "DEMO_MB.12P").string()};
    std::vector<std::string> lines;
    code = run([&] {
        check(engine::eng.algorithm_loaded, "DEMO_MB.12P was not loaded");
        pick("pm");
        lines = status_lines();
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(box_shown(dialogs, "Error reading Serial File")) << "a box at the start of every session";
    const std::string dropped =
        "Note - Serial File " + serial + " restored from the desktop file cannot be read: not used.";
    const std::string named = "Note - Using Object File " + object + " restored from the desktop file.";
    const auto at = [&lines](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    std::string window;
    for (const std::string& l : lines)
        window += l + "\n";
    EXPECT_LT(at(dropped), static_cast<long>(lines.size())) << window;
    EXPECT_LT(at(named), at("Checking range of S records.  Checked.")) << window;
    EXPECT_TRUE(has_line(lines, "Programmed.")) << window;
    ASSERT_TRUE(ini.load((home / "Halbrook.dsk").string()));
    EXPECT_EQ(ini.get_string("SAVESETTINGS", "SERIALFILENAME", "?"), "");
    EXPECT_EQ(read_file(home / "bad.ser"), kBadSerial);
}

} // namespace
