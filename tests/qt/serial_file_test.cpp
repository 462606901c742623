// halbrook's PS on a .SER file that is one counter for the line: reached through a name a rename cannot
// replace (a single-file bind mount refuses it with EBUSY), and held by another station when PS starts.
// The file is counted up in place, PS waits for the other station and then programs the number it left,
// and the configuration panel's next serial number is never a number already in flash.
#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

#include "engine/engine_state.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "podsim/podsim.h"
#include "shell/config_panel.h"
#include "shell/qt/halbrook_windows.h"
#include "tests/qt/halbrook_fixture.h"
#include "tests/support/other_station.h"

namespace {

namespace fs = std::filesystem;
namespace sq = shell::qt;

using qttest::has_line;
using qttest::read_file;
using qttest::status_lines;

int rename_refused(const char*, const char*) {
    errno = EBUSY;
    return -1;
}

using testsupport::OtherStation;

class HalbrookSerial : public qttest::HalbrookQt {
protected:
    void pick(const char* letters) {
        sq::PickRows* rows = sq::windows.pick_list->rows();
        rows->setFocus();
        QTest::keyClicks(rows, letters);
        QTest::keyClick(rows, Qt::Key_Return);
    }
};

class HalbrookSerialFile : public HalbrookSerial, public ::testing::WithParamInterface<bool> {};

TEST_P(HalbrookSerialFile, CountsUpInPlaceAndWaitsForAnotherStation) {
    const bool other_station = GetParam();
    fs::copy_file(fs::path(HALBROOK_BIN_DIR) / "DEMO_MB.12P", home / "DEMO_MB.12P");
    const std::string before = "02000FFF00FF1200FF3400", left = "02000FFF00FF1200FF3500";
    std::ofstream(home / "SN.SER", std::ios::binary) << before;
    const std::string serial_name = (home / "SN.SER").string();
    dialogs.file_answers = {(home / "DEMO_MB.12P").string()}; // CM from the start timer
    std::string next_serial;
    std::vector<std::uint8_t> flash;
    std::vector<std::string> shown;
    std::optional<OtherStation> station;
    std::vector<std::string> lines_at_release;
    const int code = run([&] {
        check(engine::eng.algorithm_loaded, "DEMO_MB.12P was not loaded");
        dialogs.file_answers.push_back(serial_name);
        pick("cs");
        platform::set_rename_function(rename_refused);
        if (other_station) {
            station.emplace(serial_name, left);
            check(station->locked(), "the other station could not hold the file");
            station->at_release = [&] { lines_at_release = status_lines(); };
            platform::set_clock(&*station);
        }
        pick("ps");
        platform::set_clock(&clock);
        platform::set_rename_function(nullptr);
        shown = status_lines();
        next_serial = shell::config_panel.next_serial;
        flash = podsim::flash_block(0, 0xFFF00, 2);
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    std::string window;
    for (const std::string& l : shown)
        window += l + "\n";
    EXPECT_TRUE(has_line(shown, " Success.")) << window;
    EXPECT_FALSE(has_line(shown, "Error writing Serial File")) << window;
    const std::vector<std::uint8_t> programmed = {0x12, std::uint8_t(other_station ? 0x35 : 0x34)};
    EXPECT_EQ(flash, programmed) << window;
    EXPECT_EQ(read_file(home / "SN.SER"),
              other_station ? "02000FFF00FF1200FF3600" : "02000FFF00FF1200FF3500");
    // The panel shows the file's next number (the serial text: $12 is not printable).
    EXPECT_EQ(next_serial, std::string("Next Serial = \x82") + (other_station ? "6" : "5")) << window;
    if (other_station) {
        ASSERT_TRUE(station->released()) << window;
        EXPECT_TRUE(has_line(lines_at_release,
                             "Waiting for Serial File " + serial_name + ": another station is using it."))
            << window;
        EXPECT_FALSE(has_line(lines_at_release, "Programming serial number")) << window;
    }
}

INSTANTIATE_TEST_SUITE_P(Stations, HalbrookSerialFile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "another_station" : "alone"; });

// One ESC ends PS's wait for a serial file another station holds, whatever has the keys: the status
// window, or the menu bar after a menu was opened and closed (Alt+F, ESC), which kept the keys and took
// the first ESC for itself.
TEST_F(HalbrookSerial, OneEscEndsTheWaitForTheSerialFileWhateverHasTheKeys) {
    fs::copy_file(fs::path(HALBROOK_BIN_DIR) / "DEMO_MB.12P", home / "DEMO_MB.12P");
    const std::string serial_name = (home / "SN.SER").string();
    for (const bool menu : {false, true}) {
        SCOPED_TRACE(menu ? "after a menu" : "status window");
        const std::string before = "02000FFF00FF1200FF3400";
        std::ofstream(home / "SN.SER", std::ios::binary) << before;
        dialogs.file_answers = {(home / "DEMO_MB.12P").string()}; // CM from the start timer
        std::vector<std::string> shown;
        bool menu_opened = false, esc_sent = false;
        bool menu_bar_had_keys = false;
        const int code = run([&] {
            check(engine::eng.algorithm_loaded, "DEMO_MB.12P was not loaded");
            dialogs.file_answers.push_back(serial_name);
            pick("cs");
            const int held = ::open(serial_name.c_str(), O_RDWR | O_CLOEXEC); // the other station's PS
            check(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0, "the file could not be held");
            // Once PS waits: the menu opened and closed, then one ESC to whatever has the keys.
            auto step = std::make_shared<std::function<void(int)>>();
            *step = [&, step](int at) {
                if (esc_sent) return;
                if (at == 0 && !has_line(status_lines(), "Waiting for Serial File")) {
                    QTimer::singleShot(0, [step] { (*step)(0); });
                    return;
                }
                if (at == 0 && menu) {
                    QApplication::setActiveWindow(sq::windows.main);
                    QTest::keyClick(sq::windows.main, Qt::Key_F, Qt::AltModifier);
                } else if (at == 1 && menu) {
                    menu_opened = QApplication::activePopupWidget() != nullptr;
                    if (menu_opened) QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
                } else if (at == 2 || !menu) {
                    menu_bar_had_keys = qobject_cast<QMenuBar*>(QApplication::focusWidget()) != nullptr;
                    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Escape);
                    esc_sent = true;
                    return;
                }
                QTimer::singleShot(0, [step, at] { (*step)(at + 1); });
            };
            QTimer::singleShot(0, [step] { (*step)(0); });
            pick("ps");
            ::close(held);
            shown = status_lines();
            alt_x();
        });
        for (const auto& f : failures)
            ADD_FAILURE() << f;
        failures.clear();
        EXPECT_EQ(code, 0);
        std::string window;
        for (const std::string& l : shown)
            window += l + "\n";
        EXPECT_TRUE(esc_sent) << window;
        if (menu) {
            EXPECT_TRUE(menu_opened) << "Alt+F opened no menu";
            EXPECT_TRUE(menu_bar_had_keys) << "the menu bar did not keep the keys";
        }
        EXPECT_TRUE(has_line(shown, "Canceled by user.")) << window;
        EXPECT_FALSE(has_line(shown, "is still in use by another station")) << window;
        EXPECT_EQ(read_file(home / "SN.SER"), before);
    }
}

} // namespace
