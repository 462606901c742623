// halbrook with a kit pod that is lost while its firmware is updated, the update started by the
// start-up connection manager's Connect: the real connection manager comes up again, and however it
// is closed the program ends, with the update's failure logged and a log of a few lines.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "link/connection_manager.h"
#include "podsim/podsim.h"
#include "shell/status.h"
#include "tests/qt/halbrook_fixture.h"
#include "tests/support/kit_link.h"
#include "tools/fwimage/fwimage.h"

namespace {

namespace fs = std::filesystem;
using qttest::HalbrookQt;
using qttest::read_file;

// Far more lines than the whole run writes: a loop that writes a line without end stops the process
// here, before it fills the disk, and the test fails.
constexpr std::size_t kLineLimit = 2000;

struct LineLimit : shell::StatusSink {
    std::size_t lines = 0;
    void line_completed(const std::string&) override {
        if (++lines <= kLineLimit) return;
        static const char msg[] = "the status lines grew without end, stopped\n";
        (void)!::write(2, msg, sizeof msg - 1);
        ::_exit(3);
    }
};

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

using qttest::when_manager_shows;

TEST_F(HalbrookQt, AKitPodLostDuringItsUpdateBringsTheConnectionManagerBackAndEnds) {
    // A hang fails the test instead of stalling the suite; each run takes about a second.
    qttest::start_watchdog(60);
    struct Case {
        const char* name;
        std::function<void(QWidget*)> close; // the lost link's connection manager
    };
    const Case cases[] = {
        {"Abort", [](QWidget* w) { w->findChild<QPushButton*>("Button2")->click(); }},
        {"its close box", [](QWidget* w) { w->close(); }},
        {"ESC", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"SIGTERM", [](QWidget*) { ::raise(SIGTERM); }},
    };
    // The pod runs 5.07; its image names 5.08 in its version characters, as its file name does.
    std::vector<std::uint8_t> code(0x200, 0x5A);
    const std::string version = "5.08";
    std::copy(version.begin(), version.end(), code.begin() + 0x58);
    ASSERT_TRUE(fwimage::write_image((home / "usb20bdmens.508").string(), {{0xF8000, code}},
                                     fwimage::Encoding::scrambled));
    const fs::path log = home / "update.log";
    arguments = {"/LOGFILE", log.string(), "PORT=USB1", "INTERFACE=USBCORVEX"};
    options.connection_view = nullptr; // the real connection manager
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(home / "Halbrook.dsk");
        fs::remove(log);
        std::optional<testsupport::KitBound> kit;
        LineLimit limit;
        std::uint64_t started_us = 0;
        options.after_modules = [&] {
            podsim::init();
            podsim::add_pod(testsupport::kit_pod("Velkor,USB-CX-12,KT0001"));
            kit.emplace();
            shell::add_status_sink(&limit);
            started_us = clock.time();
        };
        bool start_shown = false, lost_shown = false, progress_shown = false;
        when_manager_shows(targetlink::kStartNotice, [&](QWidget* w) {
            start_shown = true;
            w->findChild<QPushButton*>("Button1")->click(); // Connect: the pod is identified and updated
        });
        when_manager_shows(targetlink::kLostNotice, [&](QWidget* w) {
            lost_shown = true;
            for (QWidget* t : QApplication::topLevelWidgets())
                progress_shown |= t->objectName() == "Taskupdate_bdmcorvex1" && t->isVisible();
            c.close(w);
        });
        bool loop_ran = false;
        const int exit_code = run([&] { loop_ran = true; });
        const std::uint64_t took_us = clock.time() - started_us;
        kit.reset();
        podsim::shutdown();

        EXPECT_EQ(exit_code, 0);
        EXPECT_TRUE(start_shown);
        EXPECT_TRUE(lost_shown) << "the lost link did not bring the connection manager up";
        EXPECT_TRUE(progress_shown) << "the progress window was not up over the lost link";
        EXPECT_FALSE(loop_ran) << "the program went on after the connection manager was closed";
        // The update's own waits (the pod's restart) are all it takes, on the test's clock.
        EXPECT_LT(took_us, 60'000'000u);
        const std::string text = read_file(log);
        EXPECT_LT(text.size(), 2048u) << text;
        EXPECT_EQ(count_of(text, "Link lost on USB1 "), 1u) << text;
        EXPECT_LE(count_of(text, "Unable to open specified port."), 1u) << text;
        const auto lost = text.find("Link lost on USB1 ");
        const auto failed = text.find("Firmware update failed.");
        EXPECT_NE(failed, std::string::npos) << text;
        EXPECT_LT(lost, failed) << text;
        EXPECT_EQ(text.find("Firmware update successful."), std::string::npos) << text;
    }
}

} // namespace
