// halbrook offscreen: it starts in a program folder of its own against the simulated pod, shows its
// windows, runs a command chosen by typing its letters in the pick list, and ends with Alt+X leaving
// the desktop file behind.
#include <QAction>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QDialog>
#include <QDialogButtonBox>
#include <QRadioButton>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

#include "apps/halbrook/halbrook_app.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/prog_erase.h"
#include "shell/memory_window.h"
#include "shell/qt/memory_window_view.h"
#include "link/target_cache.h"
#include "engine/runtime/runtime.h"
#include "link/address_dialogs.h"
#include "link/connection_manager.h"
#include "link/connection_settings.h"
#include "link/qt/connection_dialogs.h"
#include "link/ports.h"
#include "link/transports/ftdi245.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/program_folder.h"
#include "podsim/podsim.h"
#include "shell/colour_registry.h"
#include "shell/config_panel.h"
#include "shell/halbrook_status_view.h"
#include "shell/instance_guard.h"
#include "shell/main_window_model.h"
#include "shell/pick_list.h"
#include "shell/program_state.h"
#include "shell/qt/halbrook_windows.h"
#include "shell/qt/qt_shell.h"
#include "shell/status.h"
#include "shell/status_window_model.h"
#include "shell/strings.h"
#include "tests/qt/halbrook_fixture.h"
#include "tests/qt/halbrook_home.h"
#include "tests/qt/qt_test_app.h"
#include "tests/support/alg_file.h"

namespace {

namespace fs = std::filesystem;
namespace sq = shell::qt;

using qttest::app;
using qttest::HalbrookQt;
using qttest::has_line;
using qttest::read_file;
using qttest::status_lines;
using qttest::when_modal_named;

TEST_F(HalbrookQt, StartsShowsItsWindowsRunsHelpByItsLettersAndQuitsWithAltX) {
    int pick_rows = 0;
    const int code = run([&] {
        auto& w = sq::windows;
        check(w.main && w.main->isVisible(), "main window shown");
        check(w.main && w.main->windowTitle() == "Halbrook Programmer - Version 5.74.00.00", "main caption");
        check(w.status_sub && w.status_sub->isVisible(), "status window shown");
        check(w.pick_list && w.pick_list->sub && w.pick_list->sub->isVisible(), "pick list shown");
        check(w.config_sub && w.config_sub->isVisible(), "configuration panel shown");
        check(w.about && !w.about->isVisible(), "about box hidden before the loop");
        w.status_sub->close(); // the close box of a child minimises it
        check(w.status_sub->isMinimized() && w.main->mdi()->subWindowList().contains(w.status_sub),
              "status window minimised, not gone");
        w.status_sub->showNormal();
        check(w.pick_list->sub->windowTitle() == "Choose Programming Function", "pick list caption");
        // Program Trim shows only once an algorithm offers PT.
        check(w.main->tool_button(31) && !w.main->tool_button(31)->isVisible(), "Program Trim button hidden");
        check(w.main->menu_action(37) && !w.main->menu_action(37)->isVisible(), "Program Trim item hidden");
        check(w.main->tool_button(2) && w.main->tool_button(2)->isVisible(), "Choose Module button shown");
        check(!shell::main_window.timer1_enabled, "the start timer ran once");
        check(has_line(status_lines(), "Command Line :"), "start-up wrote the command line");
        pick_rows = static_cast<int>(shell::pick_lists.pick_list.items.size());

        // H then E selects HE (a letter pair, not a header); Enter runs it.
        sq::PickRows* rows = w.pick_list->rows();
        rows->setFocus();
        QTest::keyClicks(rows, "he");
        const auto& m = shell::pick_lists.pick_list;
        check(m.selected >= 0 && shell::Trim(m.items[m.selected]).rfind("HE", 0) == 0, "HE row selected");
        check(m.hot_key_text == "HE", "typed-letters state HE");
        QTest::keyClick(rows, Qt::Key_Return);
        check(has_line(status_lines(), "Help file not found."), "HE ran");
        check(shell::status_window.status_bar_text == "Ready", "status bar back to Ready");
        check(w.status->status_bar()->text() == "Ready", "status bar shown");

        alt_x(); // QU: the program ends, no question asked
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(error_boxes.empty()) << error_boxes.front();
    EXPECT_GT(pick_rows, 3);
    for (const auto& d : dialogs.shown)
        EXPECT_NE(d.text, "Exit Application?") << "Alt+X asks nothing itself";
    // The start timer's one command is CM, whose first step asks for the algorithm file.
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.front().kind, "file");
    EXPECT_EQ(dialogs.shown.front().text, "Specify Programming Algorithm to Use!");

    // Written at every exit: connection settings, programmer settings, the source path.
    platform::IniFile ini;
    ASSERT_TRUE(ini.load((home / "Halbrook.dsk").string()));
    EXPECT_TRUE(ini.has_key("STARTUP", "PORT")) << desktop();
    EXPECT_EQ(ini.get_string("STARTUP", "PORT", ""), "21");
    EXPECT_TRUE(ini.has_key("SAVESETTINGS", "PRGFILEPATH"));
    EXPECT_TRUE(ini.has_key("SAVESETTINGS", "S19FILENAME"));
    EXPECT_EQ(ini.get_string("SETTINGS", "DEFAULT_SOURCE_PATH", ""), home.string());
}

// Alt+X typed into the pick list ends the program even when no window is the active one (a display
// without a window manager), and the letter is not taken as a typed command letter.
TEST_F(HalbrookQt, AltXInThePickListEndsTheProgram) {
    std::string label_after;
    const int code = run([&] {
        QApplication::setActiveWindow(nullptr);
        sq::PickRows* rows = sq::windows.pick_list->rows();
        rows->setFocus();
        QTest::keyClick(rows, Qt::Key_Q);
        QTest::keyClick(rows, Qt::Key_X, Qt::AltModifier);
        label_after = shell::pick_lists.pick_list.hot_key_text;
        check(shell::program_state.program_terminating, "Alt+X ended the program");
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(label_after, "Q_");
}

// A running command's key poll pumps the window events: ESC typed into any of the windows reaches the
// command, and a click that would start a command only asks the running one to stop.
int handler_entries = 0;
QWidget* esc_target = nullptr;
bool click_during_command = false;
std::vector<int> keys_seen; // per run: the key read, or -1 when none came
std::string bar_during_command;
void polling_command() {
    ++handler_entries;
    bar_during_command = sq::windows.status->status_bar()->text().toStdString();
    QKeyEvent* esc = new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
    QCoreApplication::postEvent(esc_target, esc);
    if (click_during_command)
        QMetaObject::invokeMethod(sq::windows.main->tool_button(3), "click", Qt::QueuedConnection);
    for (int i = 0; i < 1000; ++i) {
        if (engine::key_pressed()) {
            keys_seen.push_back(engine::read_key());
            return;
        }
    }
    keys_seen.push_back(-1);
}

TEST_F(HalbrookQt, EscapeReachesARunningCommandThroughTheKeyPoll) {
    handler_entries = 0;
    keys_seen.clear();
    auto bind_pod = options.after_modules;
    options.after_modules = [bind_pod] {
        bind_pod();
        engine::set_command_handler(engine::CMD_SS, &polling_command);
    };
    std::vector<std::string> targets;
    run([&] {
        struct Target {
            const char* name;
            QWidget* widget;
        };
        const Target cases[] = {
            {"pick list", sq::windows.pick_list},
            {"status window", sq::windows.status->list()},
            {"configuration panel", sq::windows.config},
            {"main window", sq::windows.main},
        };
        for (const auto& t : cases) {
            targets.push_back(t.name);
            esc_target = t.widget;
            click_during_command = std::string(t.name) == "pick list";
            sq::PickRows* rows = sq::windows.pick_list->rows();
            rows->setFocus();
            QTest::keyClicks(rows, "ss");
            QTest::keyClick(rows, Qt::Key_Return);
            QCoreApplication::processEvents(); // a queued click, now with no command running
        }
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    ASSERT_EQ(keys_seen.size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i)
        EXPECT_EQ(keys_seen[i], 27) << "ESC typed into the " << targets[i];
    EXPECT_EQ(handler_entries, static_cast<int>(targets.size()))
        << "a click during a command must not start another";
    EXPECT_EQ(bar_during_command, "Executing command (ESC to Abort)...");
}

// Closing the main window while a command runs: the close request becomes a flag, the command's next
// key poll ends it with the termination, and the program ends without an error box.
int polls_after_close = -1;
void command_polling_after_close() {
    QMetaObject::invokeMethod(sq::windows.main, "close", Qt::QueuedConnection);
    for (polls_after_close = 0; polls_after_close < 1000; ++polls_after_close)
        engine::key_pressed();
}

TEST_F(HalbrookQt, ClosingDuringACommandEndsItAtItsNextKeyPoll) {
    polls_after_close = -1;
    dialogs.message_answers = {shell::mrYes};
    auto bind_pod = options.after_modules;
    options.after_modules = [bind_pod] {
        bind_pod();
        engine::set_command_handler(engine::CMD_SS, &command_polling_after_close);
    };
    const int code = run([&] {
        sq::PickRows* rows = sq::windows.pick_list->rows();
        rows->setFocus();
        QTest::keyClicks(rows, "ss");
        QTest::keyClick(rows, Qt::Key_Return);
        check(shell::program_state.program_terminating, "the program is ending");
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    EXPECT_GE(polls_after_close, 0);
    EXPECT_LT(polls_after_close, 1000) << "the command ran on after the close";
    EXPECT_TRUE(error_boxes.empty()) << error_boxes.front();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().text, "Exit Application?");
}

// Letters typed over the configuration panel select the command in the pick list; the colour dialog
// changes a window's colours, which the main window then reports.
TEST_F(HalbrookQt, PanelKeysReachThePickListAndColoursChange) {
    shell::Colour bar_before = 0, bar_after = 0;
    run([&] {
        sq::windows.config->setFocus();
        QTest::keyClicks(sq::windows.config, "qu");
        const auto& m = shell::pick_lists.pick_list;
        check(m.selected >= 0 && shell::Trim(m.items[m.selected]).rfind("QU", 0) == 0, "QU row selected");
        check(m.hot_key_text == "QU", "typed-letters state QU");
        // Capitals typed over the main window's own area select as well.
        QTest::keyClick(sq::windows.main, Qt::Key_S, Qt::ShiftModifier);
        QTest::keyClick(sq::windows.main, Qt::Key_S, Qt::ShiftModifier);
        check(m.hot_key_text == "SS", "capitals over the main window select SS");

        bar_before = shell::status_view.status_bar_background;
        QTimer::singleShot(0, [this] {
            QWidget* dlg = QApplication::activeModalWidget();
            check(dlg && dlg->objectName() == "TChangeColor1", "colour dialog shown");
            if (!dlg) return;
            auto* list = dlg->findChild<QListWidget*>("OvcVirtualListbox1");
            list->setCurrentRow(5); // "Status Window - Status Bar"
            auto* grid = dlg->findChild<QWidget*>("ColorGrid1");
            // Right button on the yellow cell (row 2, column 3): the background.
            QTest::mouseClick(grid, Qt::RightButton, Qt::NoModifier,
                              QPoint(3 * grid->width() / 4 + 5, 2 * grid->height() / 4 + 5));
            for (QPushButton* b : dlg->findChildren<QPushButton*>())
                if (b->text() == "OK") b->click();
        });
        QAction* colours = sq::windows.main->findChild<QAction*>("ChangeWindowColors1");
        if (colours) colours->trigger();
        bar_after = shell::status_view.status_bar_background;
        check(has_line(status_lines(),
                       "Colors have changed. Use the SAVEDESK menu option to save color change."),
              "colour change reported");
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(bar_before, shell::clBtnFace);
    EXPECT_EQ(bar_after, 0x00FFFFu);
    EXPECT_EQ(desktop().find("STATUS_WINDOW_-_STATUS_BAR0005B"), std::string::npos)
        << "colours are saved only by Save Desktop";
}

// The pick window returns the row confirmed with Enter, and nothing after Escape.
TEST_F(HalbrookQt, PickWindowReturnsTheConfirmedRow) {
    std::uint16_t chosen = 1;
    std::uint8_t first_result = 0, second_result = 0;
    std::string caption;
    run([&] {
        auto items = [](std::uint16_t r, std::string& t, bool&) { t = "Var" + std::to_string(r); };
        QTimer::singleShot(0, [&] {
            QWidget* dlg = QApplication::activeModalWidget();
            if (!dlg) return;
            caption = dlg->windowTitle().toStdString();
            QWidget* rows = sq::windows.pick_window->rows();
            QTest::keyClick(rows, Qt::Key_Down);
            QTest::keyClick(rows, Qt::Key_Down);
            QTest::keyClick(rows, Qt::Key_Return);
        });
        shell::pick_window_select(items, 3, "Choose Feature", chosen);
        first_result = shell::pick_lists.pick_window_result;
        QTimer::singleShot(0, [] {
            if (QWidget* dlg = QApplication::activeModalWidget()) QTest::keyClick(dlg, Qt::Key_Escape);
        });
        shell::pick_window_select(items, 3, "Choose Feature", chosen);
        second_result = shell::pick_lists.pick_window_result;
        alt_x();
    });
    EXPECT_EQ(caption, "Choose Feature");
    EXPECT_EQ(first_result, shell::kPickWindowOk);
    EXPECT_EQ(second_result, shell::kPickWindowCancelled);
    EXPECT_EQ(chosen, 3);
}

// Missing default desktop files: the one message of the check, no status window, exit code 0. An
// option that is not recognised: its box, and no message loop.
TEST_F(HalbrookQt, StartEndsEarlyOnMissingDesktopsAndBadOptions) {
    fs::remove(home / "HLBVIDMD.DEF");
    bool loop_ran = false;
    EXPECT_EQ(run([&] { loop_ran = true; }), 0);
    EXPECT_FALSE(loop_ran);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_FALSE(fs::exists(home / "Halbrook.dsk"));

    fs::copy_file(fs::path(HALBROOK_BIN_DIR) / "HLBVIDMD.DEF", home / "HLBVIDMD.DEF");
    dialogs.shown.clear();
    options.on_loop_started = [&] { loop_ran = true; };
    EXPECT_EQ(halbrook::program_main({(home / "halbrook").string(), "LPT9"}, options), 0);
    EXPECT_FALSE(loop_ran);
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().text, "Error - Invalid command line parameter(LPT9).");
    EXPECT_TRUE(error_boxes.empty());
}

// Window layouts go to the desktop file only through the Save Desktop item.
TEST_F(HalbrookQt, LayoutsAreWrittenOnlyBySaveDesktop) {
    auto resize_status = [] { sq::windows.status_sub->setGeometry(10, 20, 333, 222); };
    run([&] {
        resize_status();
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    platform::IniFile ini;
    ASSERT_TRUE(ini.load((home / "Halbrook.dsk").string()));
    const std::string default_width = ini.get_string("STATUS", "STATUS_WIDTH", "");
    EXPECT_NE(default_width, "333") << "a plain exit wrote the layout";
    EXPECT_FALSE(default_width.empty()) << "the default desktop was not copied";

    failures.clear();
    run([&] {
        check(sq::windows.status_sub->width() == std::stoi(default_width), "the stored layout was applied");
        resize_status();
        QAction* save = sq::windows.main->findChild<QAction*>("SaveDesktop1");
        check(save != nullptr, "Save Desktop item");
        if (save) save->trigger();
        // Reload puts the saved layout back.
        sq::windows.status_sub->setGeometry(50, 60, 400, 300);
        if (QAction* reload = sq::windows.main->findChild<QAction*>("ReloadDesktop1")) reload->trigger();
        check(sq::windows.status_sub->geometry() == QRect(10, 20, 333, 222), "reload restored the layout");
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    ASSERT_TRUE(ini.load((home / "Halbrook.dsk").string()));
    EXPECT_EQ(ini.get_string("STATUS", "STATUS_WIDTH", ""), "333");
    EXPECT_EQ(ini.get_string("STATUS", "STATUS_HEIGHT", ""), "222");
    EXPECT_EQ(ini.get_string("STATUS", "STATUS_LEFT", ""), "10");
    EXPECT_TRUE(ini.has_key("COLORS", "STATUS_WINDOW_-_STATUS_BAR0005F"));
}

// Without a pod the connection manager shows its hint and Connect opens nothing, so it comes back; with
// a pod whose target does not answer, the lost link shows it again; a parallel port that does not open
// brings it back saying why. Abort ends the start: no message loop, exit code 0, the settings of every
// exit written. The about box is gone before the first dialog.
TEST_F(HalbrookQt, NoPodOrNoTargetEndsTheStartFromTheConnectionManager) {
    struct Case {
        const char* name;
        void (*bind)();
        const char* desktop; // the user's desktop file before the start ("": none)
        std::vector<int> answers;
        std::vector<std::string> notices; // the start of the notice at each showing
    };
    const std::string start = targetlink::kStartNotice, lost = targetlink::kLostNotice;
    auto no_pod = [] {
        podsim::init();
        targetlink::shutdown_ftdi();
        targetlink::ftdi_bind_functions(&podsim::d2xx_symbol);
    };
    const Case cases[] = {
        {"no pod", no_pod, "", {targetlink::CM_CONNECT, targetlink::CM_ABORT}, {start, start}},
        {"a target without power",
         [] {
             podsim::init();
             podsim::PodConfig pod;
             pod.target.power = podsim::TargetPower::None;
             podsim::add_pod(pod);
             targetlink::shutdown_ftdi();
             targetlink::ftdi_bind_functions(&podsim::d2xx_symbol);
         },
         "",
         {targetlink::CM_CONNECT, targetlink::CM_CONNECT, targetlink::CM_ABORT},
         {start, lost, lost}},
        {"a parallel port that does not open",
         [] {
             podsim::init();
             targetlink::write_user_lpt_address(1, 0x378); // no parallel port of this machine
         },
         "[STARTUP]\ninterface_selection=0\nPORT=1\n",
         {targetlink::CM_CONNECT, targetlink::CM_ABORT},
         {start, "LPT1: address $0378 is not a parallel port of this machine."}},
    };
    for (const auto& c : cases) {
        fs::remove(home / "Halbrook.dsk");
        if (*c.desktop) std::ofstream(home / "Halbrook.dsk") << c.desktop;
        options.after_modules = c.bind;
        connection_view = qttest::AnsweringConnectionView{};
        connection_view.answers = c.answers;
        bool about_shown = false;
        connection_view.before_answer = [&] {
            about_shown |= sq::windows.about && sq::windows.about->isVisible();
        };
        bool loop_ran = false;
        const int code = run([&] { loop_ran = true; });
        EXPECT_EQ(code, 0) << c.name;
        EXPECT_FALSE(loop_ran) << c.name;
        EXPECT_TRUE(error_boxes.empty()) << c.name;
        EXPECT_EQ(connection_view.notices, c.notices) << c.name;
        EXPECT_FALSE(about_shown) << c.name << ": the about box stood over the connection manager";
        if (std::string(c.name) == "no pod") {
            EXPECT_EQ(connection_view.hints.front(),
                      "Undetected. Disconnect/Connect USB cable. Click Refresh List.");
        }
        EXPECT_NE(desktop().find("DEFAULT_SOURCE_PATH"), std::string::npos) << c.name;
        EXPECT_NE(desktop().find("[STARTUP]"), std::string::npos) << c.name;
        EXPECT_NE(desktop().find("[SAVESETTINGS]"), std::string::npos) << c.name;
        podsim::shutdown();
    }
}

// A pod unplugged while a command runs opens the connection manager. Connect, once the pod is back,
// reconnects and the program goes on; Abort ends the program.
TEST_F(HalbrookQt, UnpluggedPodDuringACommandOpensTheConnectionManager) {
    bool went_on = false;
    int shown_before = 0;
    const int code = run([&] {
        QWidget* reset = sq::windows.main->tool_button(4); // RE
        check(reset != nullptr, "Reset button");
        if (!reset) return;
        shown_before = static_cast<int>(connection_view.notices.size());
        connection_view.answers = {targetlink::CM_CONNECT};
        // Plugged back in, then Refresh List and Connect.
        connection_view.before_answer = [] {
            podsim::replug(0);
            targetlink::refresh_port_list();
        };
        podsim::unplug(0);
        static_cast<QToolButton*>(reset)->click();
        went_on = !shell::program_state.program_terminating;
        connection_view.before_answer = nullptr;
        connection_view.answers = {targetlink::CM_ABORT};
        podsim::unplug(0);
        static_cast<QToolButton*>(reset)->click();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(went_on) << "Connect with the pod back in ended the program";
    EXPECT_TRUE(shell::program_state.program_terminating) << "Abort did not end the program";
    EXPECT_TRUE(error_boxes.empty());
    ASSERT_EQ(static_cast<int>(connection_view.notices.size()), shown_before + 2);
    EXPECT_EQ(connection_view.notices.back(), targetlink::kLostNotice);
}

// ESC while a pod reply is late ends the command within the cancel's grace with "Canceled by user." and
// leaves the link failed. The next command, here one that does not talk to the pod (HE), finds it so in
// its link check: the connection manager comes up, Connect connects again, and the check's failure is
// said on the status lines, with no error box ("The command has ended." came up in one).
TEST_F(HalbrookQt, EscWhileAReplyIsLateEndsTheCommandAndTheNextOneRecoversTheLink) {
    const std::string demo = read_file(fs::path(HALBROOK_BIN_DIR) / "DEMO_MB.12P");
    std::ofstream(home / "KEEP.12P", std::ios::binary) << demo;
    dialogs.file_answers = {(home / "KEEP.12P").string()};
    std::vector<std::string> after_esc, after_next;
    std::uint64_t escaped_at = 0, ended_at = 0;
    std::size_t shown_before = 0;
    const int code = run([&] {
        check(engine::eng.algorithm_loaded, "KEEP.12P was not loaded");
        shown_before = connection_view.notices.size();
        podsim::clear_records(0);
        podsim::add_fault(0, {podsim::FaultKind::LateReply, {0x07, 0x15}, 0, 1, 100'000'000});
        dialogs.file_answers = {(home / "KEEP.12P").string()};
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (const podsim::CommandRecord& r : podsim::commands(0)) {
                if (podsim::hex(r.payload).rfind("07 15", 0) != 0 || clock.time() < r.time_us + 500'000)
                    continue;
                watch.stop();
                escaped_at = clock.time();
                QTest::keyClick(sq::windows.status->list(), Qt::Key_Escape);
                return;
            }
        });
        watch.start();
        sq::PickRows* rows = sq::windows.pick_list->rows();
        rows->setFocus();
        QTest::keyClicks(rows, "cm");
        QTest::keyClick(rows, Qt::Key_Return);
        ended_at = clock.time();
        watch.stop();
        after_esc = status_lines();
        shell::clear_status_lines();
        connection_view.answers = {targetlink::CM_CONNECT};
        rows->setFocus();
        QTest::keyClicks(rows, "he");
        QTest::keyClick(rows, Qt::Key_Return);
        after_next = status_lines();
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    ASSERT_NE(escaped_at, 0u) << "the reply's wait handled no events";
    EXPECT_LT(ended_at - escaped_at, engine::kCancelGraceUs + 500'000);
    ASSERT_FALSE(after_esc.empty());
    EXPECT_EQ(after_esc.back(), "Canceled by user.") << ::testing::PrintToString(after_esc);
    EXPECT_FALSE(has_line(after_esc, "Link lost")) << ::testing::PrintToString(after_esc);
    EXPECT_TRUE(
        has_line(after_next, "Link lost on USB1 : Velkor USB BDM (VK3000001): no answer from the device."))
        << ::testing::PrintToString(after_next);
    EXPECT_TRUE(has_line(after_next, "Error! Last command failed.")) << ::testing::PrintToString(after_next);
    ASSERT_EQ(connection_view.notices.size(), shown_before + 1);
    EXPECT_EQ(connection_view.notices.back(), targetlink::kLostNotice);
    EXPECT_TRUE(error_boxes.empty()) << error_boxes.front();
}

// New parallel-port addresses given in the connection manager of a link lost during a command: the
// command ends as a cancel, then the program ends with the notice of the new addresses.
TEST_F(HalbrookQt, NewParallelAddressesDuringACommandEndItThenTheProgram) {
    bool lpt_shown = false;
    const int code = run([&] {
        // The real manager from here on (the start was answered by the test).
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = dynamic_cast<targetlink::qt::ConnectionDialog*>(w))
                targetlink::set_connection_dialog_view(d);
        when_modal_named("connectiondialog2", [&](QWidget* manager) {
            when_modal_named("lptaddrform", [&](QWidget* lpt) {
                lpt_shown = true;
                lpt->findChild<QRadioButton*>("lpt2usehexaddress")->click();
                lpt->findChild<QLineEdit*>("lpt2address")->setText("0278");
                lpt->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
            manager->findChild<QPushButton*>("Button4")->click();
        });
        podsim::unplug(0);
        static_cast<QToolButton*>(sq::windows.main->tool_button(4))->click(); // RE
        check(targetlink::read_user_lpt_address(2) == 0x278, "the address stored");
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(lpt_shown);
    EXPECT_TRUE(error_boxes.empty());
    ASSERT_GE(seen.size(), 2u);
    const std::string cancel = seen[seen.size() - 2];
    EXPECT_EQ(cancel.substr(cancel.size() - std::min<std::size_t>(cancel.size(), 17)), "Canceled by user.");
    EXPECT_EQ(seen.back(), targetlink::kNewAddressesNotice);
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().text, targetlink::kNewAddressesNotice) << "the notice in a box";
}

// SM's window over the simulated target: shown modally with the module's rows, scrolled to its end by
// the scroll bar, closed with ESC; drawing reads nothing, and the cache flags are as they were.
TEST_F(HalbrookQt, MemoryWindowOverTheSimulatedTargetScrollsAndClosesWithEsc) {
    std::vector<std::string> first_rows, last_rows;
    std::int64_t row_bytes = 0;
    bool closed = false;
    const int code = run([&] {
        check(engine::show_module_hooks.memwin_show != nullptr, "SM reaches the memory window");
        if (!engine::show_module_hooks.memwin_show) return;
        const bool cache_was = targetlink::target_memory_cache().cache_enabled;
        QTimer::singleShot(0, [&] {
            auto* win = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            auto* view = win ? dynamic_cast<sq::MemoryWindow*>(win) : nullptr;
            check(view != nullptr, "the memory window is the modal window");
            if (!view) return;
            shell::MemWin& m = view->model();
            first_rows = m.lines;
            const std::uint64_t reads = targetlink::target_memory_cache().block_reads;
            view->rows()->viewport()->repaint();
            check(targetlink::target_memory_cache().block_reads == reads, "painting reads nothing");
            QScrollBar* sb = view->rows()->verticalScrollBar();
            sb->setValue(sb->maximum());
            last_rows = m.lines;
            row_bytes = m.bytes_per_row;
            QTest::keyClick(view->rows(), Qt::Key_Escape);
            closed = !view->isVisible();
        });
        engine::show_module_hooks.memwin_show(0x4000, 0x47FF, 0, 0x4000);
        check(targetlink::target_memory_cache().cache_enabled == cache_was, "cache flag restored");
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(first_rows.empty());
    EXPECT_EQ(first_rows.front().substr(0, 9), " 004000  ");
    ASSERT_FALSE(last_rows.empty());
    // The range's last byte is on the last row.
    const std::int64_t last_row = std::stoll(last_rows.back().substr(1, 6), nullptr, 16);
    EXPECT_LE(last_row, 0x47FF) << last_rows.back();
    EXPECT_GT(last_row + row_bytes, 0x47FF) << last_rows.back();
    EXPECT_TRUE(closed);
    EXPECT_NE(desktop().find("MEMORYSTART1"), std::string::npos);
}

// The memory window's reads wait on the pod, and the events are handled meanwhile: scroll keys that come
// while it reads ask for its next refresh, which follows this one instead of running inside it. Nested,
// the two refreshes mixed their exchanges with the pod: the link was reported lost and the command after
// it failed. Here each block read's reply comes 150 ms late, and six Page Down keys wait when the window
// opens.
TEST_F(HalbrookQt, MemoryWindowScrolledWhileItReadsRefreshesOnceAtATime) {
    auto pattern = [](std::uint32_t a) { return static_cast<std::uint8_t>((a * 7) ^ (a >> 8)); };
    std::vector<std::string> rows, shown;
    std::int64_t row_bytes = 0;
    const int code = run([&] {
        // $4000 is the start of page $3E.
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t a = 0x4000; a <= 0x47FF; ++a)
            bytes.push_back(pattern(a));
        podsim::set_flash(0, 0x3E * 0x4000, bytes);
        sq::MemoryWindow* view = nullptr;
        QTimer::singleShot(0, [&] {
            view = dynamic_cast<sq::MemoryWindow*>(QApplication::activeModalWidget());
            check(view != nullptr, "the memory window is the modal window");
            if (!view) return;
            podsim::add_fault(0, {podsim::FaultKind::LateReply, {0x07, 0x05}, 0, 100'000, 150'000});
            // Six Page Down keys, then ESC, which closes the window once they were handled.
            for (int i = 0; i < 7; ++i) {
                const Qt::Key key = i < 6 ? Qt::Key_PageDown : Qt::Key_Escape;
                QCoreApplication::postEvent(view->rows(),
                                            new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
                QCoreApplication::postEvent(view->rows(),
                                            new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
            }
        });
        engine::show_module_hooks.memwin_show(0x4000, 0x47FF, 0, 0x4000);
        if (view) {
            rows = view->model().lines;
            row_bytes = view->model().bytes_per_row;
        }
        shown = status_lines();
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(has_line(shown, "Link lost")) << ::testing::PrintToString(shown);
    EXPECT_FALSE(has_line(shown, "Error")) << ::testing::PrintToString(shown);
    ASSERT_FALSE(rows.empty());
    // The rows follow one another from the top, each with the bytes the target holds at its address.
    const std::uint32_t top = static_cast<std::uint32_t>(std::stoul(rows.front().substr(1, 6), nullptr, 16));
    EXPECT_GT(top, 0x4000u) << "the keys did not scroll";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint32_t at = static_cast<std::uint32_t>(std::stoul(rows[i].substr(1, 6), nullptr, 16));
        EXPECT_EQ(at, top + i * row_bytes) << rows[i];
        for (std::int64_t c = 0; c < row_bytes && at + c <= 0x47FF; ++c) {
            const std::string byte = rows[i].substr(9 + 3 * static_cast<std::size_t>(c), 2);
            EXPECT_EQ(std::stoul(byte, nullptr, 16), pattern(at + static_cast<std::uint32_t>(c))) << rows[i];
        }
    }
}

// The panel's text colour item colours the five set-up lines and the panel; the comments and the CRC
// value stay navy, the CRC caption keeps the window's text colour.
TEST_F(HalbrookQt, PanelTextColourReachesTheSetUpLinesOnly) {
    run([&] {
        for (auto& [name, item] : shell::colour_registry.items)
            if (name == "Prog Status Window - Text") item.setter(item.index, 0x0000FF, 0x00FFFF);
        auto text_colour = [](const char* label) {
            return sq::windows.config->label(label)->palette().color(QPalette::WindowText);
        };
        const QColor red(255, 0, 0), navy(0, 0, 128), black(0, 0, 0);
        for (const char* l : {"Windows_Prg_File_name", "Windows_Srec_File_Name", "Windows_Module_Base",
                              "Windows_Serial_File_Name", "Windows_Next_Serial"})
            check(text_colour(l) == red, std::string(l) + " in the item's colour");
        check(text_colour("CommentLabel1") == navy, "comment navy");
        check(text_colour("Device_Checksum_Value_Label") == navy, "CRC value navy");
        check(text_colour("Device_Checksum_Name_Label") == black, "CRC caption in the window's colour");
        check(sq::windows.config->palette().color(QPalette::Window) == QColor(255, 255, 0), "panel yellow");
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
}

// A second start of the same program file brings the main window to the front, also from minimised.
TEST_F(HalbrookQt, SecondStartBringsTheMinimisedWindowBack) {
    run([&] {
        sq::windows.main->showMinimized();
        check(sq::windows.main->isMinimized(), "minimised");
        check(shell::send_activate_to_first_instance(), "request sent");
        sq::windows.main->timer2_tick();
        check(!sq::windows.main->isMinimized() && sq::windows.main->isVisible(), "back in front");
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
}

// The close box asks "Exit Application?"; No keeps the program running.
TEST_F(HalbrookQt, CloseBoxAsks) {
    dialogs.message_answers = {shell::mrNo, shell::mrYes};
    bool alive_after_no = false;
    run([&] {
        sq::windows.main->close();
        alive_after_no = !shell::program_state.program_terminating;
        sq::windows.main->close();
    });
    EXPECT_TRUE(alive_after_no);
    int asked = 0;
    for (const auto& d : dialogs.shown)
        if (d.text == "Exit Application?") ++asked;
    EXPECT_EQ(asked, 2);
}

// SIGTERM and SIGHUP end the program without a question (nobody answers one at a logout): it ends in
// order and writes the settings of a normal exit; a second signal changes nothing.
TEST_F(HalbrookQt, TerminationSignalsEndWithoutAQuestion) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        fs::remove(home / "Halbrook.dsk");
        dialogs.shown.clear();
        dialogs.message_answers = {shell::mrNo}; // a question would keep the program running
        const int code = run([&] {
            ::raise(sig);
            ::raise(sig);
            for (int i = 0; i < 500 && !shell::program_state.program_terminating; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        });
        EXPECT_EQ(code, 0);
        for (const auto& d : dialogs.shown)
            EXPECT_NE(d.text, "Exit Application?");
        platform::IniFile ini;
        ASSERT_TRUE(ini.load((home / "Halbrook.dsk").string()));
        EXPECT_TRUE(ini.has_key("STARTUP", "PORT")) << desktop();
        EXPECT_TRUE(ini.has_key("SAVESETTINGS", "PRGFILEPATH")) << desktop();
    }
}

// Enter typed outside the pick list runs its selected row, as it does in the list.
TEST_F(HalbrookQt, EnterTypedElsewhereRunsTheSelectedRow) {
    run([&] {
        for (QWidget* w :
             {static_cast<QWidget*>(sq::windows.config), static_cast<QWidget*>(sq::windows.main)}) {
            shell::clear_status_lines();
            w->setFocus();
            QTest::keyClicks(w, "he");
            QTest::keyClick(w, Qt::Key_Return);
            check(has_line(status_lines(), "Help file not found."), "Enter ran HE");
        }
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
}

// A failure inside a handler is shown and the program goes on; the run endings are never shown.
TEST_F(HalbrookQt, HandlerFailuresAreShownInTheErrorBox) {
    run([&] {
        sq::run_guarded([] { throw shell::CommandException("Elf Load Error..."); });
        sq::run_guarded([] { throw std::runtime_error("disk gone"); });
        sq::run_guarded([] { throw shell::ExitingApplication(); });
        sq::run_guarded([] { throw shell::HaltingScript(); });
        check(sq::windows.main->isVisible(), "still running");
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(error_boxes, (std::vector<std::string>{"Elf Load Error...", "disk gone"}));
}

// Every way a command starts runs inside the guard: a failing command is shown in the error box, the
// program goes on, and the pick list and status bar are ready for the next command.
std::string failing_route;
void failing_command() {
    throw std::runtime_error("failed from " + failing_route);
}

TEST_F(HalbrookQt, AFailingCommandIsShownOnEveryRouteAndTheProgramGoesOn) {
    failing_route = "the start timer"; // the first command, CM, runs from Timer1
    auto bind_pod = options.after_modules;
    options.after_modules = [bind_pod] {
        bind_pod();
        engine::set_command_handler(engine::CMD_CM, &failing_command);
        engine::set_command_handler(engine::CMD_SS, &failing_command);
    };
    run([&] {
        struct Route {
            const char* name;
            std::function<void()> start;
        };
        const Route routes[] = {
            {"the pick list",
             [] {
                 sq::PickRows* rows = sq::windows.pick_list->rows();
                 rows->setFocus();
                 QTest::keyClicks(rows, "ss");
                 QTest::keyClick(rows, Qt::Key_Return);
             }},
            {"a tool button", [] { static_cast<QToolButton*>(sq::windows.main->tool_button(3))->click(); }},
            {"a menu item", [] { sq::windows.main->menu_action(11)->trigger(); }},
        };
        for (const auto& r : routes) {
            failing_route = r.name;
            r.start();
            check(!shell::program_state.command_busy, std::string("busy after ") + r.name);
            check(shell::pick_lists.pick_list.list_enabled,
                  std::string("pick list disabled after ") + r.name);
            check(sq::windows.status->status_bar()->text() == "Ready",
                  std::string("not ready after ") + r.name);
        }
        check(sq::windows.main->isVisible() && !shell::program_state.program_terminating, "still running");
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(error_boxes,
              (std::vector<std::string>{"failed from the start timer", "failed from the pick list",
                                        "failed from a tool button", "failed from a menu item"}));
}

// Every command row of the engine's menu is chosen by typing its two letters; a group header never is.
TEST_F(HalbrookQt, EveryCommandOfTheMenuIsChosenByItsLetters) {
    // The first command, CM, loads the demo algorithm: the menu then holds every command it offers.
    fs::copy_file(fs::path(HALBROOK_BIN_DIR) / "DEMO_MB.12P", home / "DEMO_MB.12P");
    dialogs.file_answers = {(home / "DEMO_MB.12P").string()};
    std::vector<std::string> missed;
    int commands = 0;
    run([&] {
        const auto& m = shell::pick_lists.pick_list;
        sq::PickRows* rows = sq::windows.pick_list->rows();
        rows->setFocus();
        for (int r = 0; r < static_cast<int>(m.items.size()); ++r) {
            if (m.is_header && m.is_header(static_cast<std::uint16_t>(r + 1))) continue;
            const std::string text = shell::Trim(m.items[static_cast<std::size_t>(r)]);
            ++commands;
            QTest::keyClicks(rows, QString::fromStdString(text.substr(0, 2)).toLower());
            if (m.selected != r) missed.push_back(text);
        }
        // The first letters of every group header ("PR" of "Program Commands", ...): typing them never
        // lands on the header.
        for (const char* pair : {"co", "er", "pr", "ve", "te", "al", "ot"}) {
            QTest::keyClicks(rows, pair);
            // Letters of no command leave nothing selected (Enter then runs nothing).
            check(m.selected < 0 || !m.is_header(static_cast<std::uint16_t>(m.selected + 1)),
                  std::string("a header chosen by ") + pair);
        }
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_GE(commands, 15) << "the algorithm was not loaded";
    EXPECT_TRUE(missed.empty()) << missed.front();
}

// Texts from files and devices never turn into markup: every label of every window is plain text.
TEST_F(HalbrookQt, EveryLabelIsPlainText) {
    std::vector<std::string> rich;
    int labels = 0;
    run([&] {
        shell::set_config_panel_label("Windows_Srec_File_Name", "Object File = <b>x</b>.s19");
        for (QWidget* w : QApplication::allWidgets()) {
            auto* l = qobject_cast<QLabel*>(w);
            if (!l) continue;
            ++labels;
            if (l->textFormat() != Qt::PlainText) rich.push_back(l->objectName().toStdString());
        }
        check(sq::windows.config->label("Windows_Srec_File_Name")->text() == "Object File = <b>x</b>.s19",
              "the file name shown as it is");
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_GT(labels, 20);
    EXPECT_TRUE(rich.empty()) << rich.front();
}

} // namespace

namespace {

// The message boxes scripted, the algorithm file chosen in the real Qt file dialog by key presses.
class RealFileDialog : public shell::ScriptedDialogs {
public:
    shell::qt::QtDialogs qt;
    std::deque<int> keys; // the key that ends each coming file dialog: Return (the file chosen) or Escape
    std::string file;     // the file typed in before Return
    int asked = 0;
    int unexpected = 0; // dialogs with no key left: a command that ran once more than chosen

    bool open_file(const std::string& title, const std::string& filter, const std::string& directory,
                   std::string& file_name) override {
        ++asked;
        answer_when_shown();
        return qt.open_file(title, filter, directory, file_name);
    }

private:
    void answer_when_shown() {
        QTimer::singleShot(0, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return answer_when_shown();
            QWidget* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            QWidget* target = edit ? edit : dialog;
            int key = Qt::Key_Escape;
            if (keys.empty()) {
                ++unexpected;
            } else {
                key = keys.front();
                keys.pop_front();
            }
            if (key == Qt::Key_Return) dialog->selectFile(QString::fromStdString(file));
            QTest::keyClick(target, static_cast<Qt::Key>(key));
        });
    }
};

} // namespace

// CM with an algorithm loaded: Escape in the file dialog changes nothing (the algorithm stays loaded and
// answers, no line is written), and Return in it runs CM once, not once more from the pick list.
TEST_F(HalbrookQt, CancelledChooseModuleKeepsTheLoadedAlgorithm) {
    fs::copy_file(fs::path(HALBROOK_BIN_DIR) / "DEMO_MB.12P", home / "DEMO_MB.12P");
    RealFileDialog files;
    files.file = (home / "DEMO_MB.12P").string();
    files.keys = {Qt::Key_Return}; // the first command, CM from the start timer
    options.dialogs = &files;
    auto choose_module = [&](int key) {
        files.keys.push_back(key);
        const int asked = files.asked;
        sq::PickRows* rows = sq::windows.pick_list->rows();
        rows->setFocus();
        QTest::keyClicks(rows, "cm");
        QTest::keyClick(rows, Qt::Key_Return);
        for (int i = 0; i < 1000 && (files.asked == asked || shell::program_state.command_busy); ++i)
            QCoreApplication::processEvents();
        // Whatever the key in the dialog left behind runs now.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    };
    run([&] {
        check(engine::eng.algorithm_loaded, "the start's CM did not load the algorithm");
        const std::vector<std::string> before = status_lines();
        choose_module(Qt::Key_Escape);
        check(engine::eng.algorithm_loaded, "the cancelled CM unloaded the algorithm");
        check(engine::command_enabled(engine::CMD_PM), "the cancelled CM took the algorithm's commands");
        check(status_lines() == before, "the cancelled CM wrote to the status window");
        check(engine::link_answers_after_command(), "the link does not answer after the cancelled CM");
        choose_module(Qt::Key_Return);
        check(engine::eng.algorithm_loaded, "the chosen algorithm was not loaded");
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(files.asked, 3);
    EXPECT_EQ(files.unexpected, 0);
    for (const auto& l : seen)
        EXPECT_EQ(l.find("Error communicating to target processor"), std::string::npos) << l;
}

namespace {

// The desktop's viewer, replaced: records the files it was asked to open.
class HelpViewer : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url.toLocalFile().toStdString()); }
};

// Chooses the pop-up menu's Help item once the menu is up.
void choose_help_in_popup() {
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return choose_help_in_popup();
        for (QAction* a : menu->actions())
            if (a->text() == "&Help...") menu->setActiveAction(a);
        QTest::keyClick(menu, Qt::Key_Return);
    });
}

void open_context_menu(QWidget* w) {
    choose_help_in_popup();
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(10, 10), w->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(w, &e);
}

std::size_t help_errors() {
    std::size_t n = 0;
    for (const auto& l : status_lines())
        if (l == "Error opening Help File") ++n;
    return n;
}

} // namespace

// The Help of the status window, the colour dialog and the memory window and the connection manager's
// links open their pages from the program folder. "Error opening Help File" is written when the page is
// missing or nothing opens it (no viewer on this desktop), and only then.
TEST_F(HalbrookQt, HelpButtonsAndLinksOpenTheirPages) {
    struct Route {
        const char* name;
        const char* page;
        std::function<void()> click;
    };
    const Route routes[] = {
        {"status window", "status_window.html", [] { open_context_menu(sq::windows.status); }},
        {"colour dialog", "colors_window.html",
         [] {
             when_modal_named("TChangeColor1", [](QWidget* d) {
                 d->findChild<QPushButton*>("BitBtn4")->click();
                 static_cast<QDialog*>(d)->reject();
             });
             sq::windows.colours->run();
         }},
        {"memory window", "memory_window.html",
         [] {
             when_modal_named("MemWin1", [](QWidget* m) {
                 open_context_menu(m);
                 static_cast<QDialog*>(m)->accept();
             });
             engine::show_module_hooks.memwin_show(0x4000, 0x40FF, 0, 0x4000);
         }},
        {"connection manager FAQ link", "port_not_detected.html",
         [] {
             for (QWidget* w : QApplication::topLevelWidgets())
                 if (auto* d = dynamic_cast<targetlink::qt::ConnectionDialog*>(w))
                     d->findChild<QPushButton*>("HelpFAQLink")->click();
         }},
        {"connection manager demo board link", "demo_board.html",
         [] {
             for (QWidget* w : QApplication::topLevelWidgets())
                 if (auto* d = dynamic_cast<targetlink::qt::ConnectionDialog*>(w))
                     d->findChild<QPushButton*>("DEMOBOARDLABEL2")->click();
         }},
    };
    struct State {
        const char* name;
        bool page_there;
        bool viewer;
    };
    const State states[] = {{"the page is missing", false, true},
                            {"the page opens", true, true},
                            {"nothing opens the page", true, false}};
    HelpViewer viewer;
    run([&] {
        for (const auto& st : states) {
            for (const auto& r : routes) {
                const std::string what = std::string(r.name) + ", " + st.name;
                fs::remove(home / r.page);
                if (st.page_there) fs::copy_file(fs::path(HALBROOK_BIN_DIR) / r.page, home / r.page);
                if (st.viewer)
                    QDesktopServices::setUrlHandler("file", &viewer, "open");
                else
                    QDesktopServices::unsetUrlHandler("file");
                viewer.opened.clear();
                const std::size_t errors = help_errors();
                r.click();
                const bool opened = st.page_there && st.viewer;
                check(viewer.opened == (opened ? std::vector<std::string>{(home / r.page).string()}
                                               : std::vector<std::string>{}),
                      what + ": the page opened");
                check(help_errors() == errors + (opened ? 0 : 1), what + ": the error line");
            }
        }
        QDesktopServices::unsetUrlHandler("file");
        alt_x();
    });
    QDesktopServices::unsetUrlHandler("file");
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_TRUE(error_boxes.empty());
}

// Help > Contents, F1 and the "?" button open the contents page shipped in the program folder.
TEST_F(HalbrookQt, HelpContentsF1AndTheHelpButtonOpenTheContentsPage) {
    struct Route {
        const char* name;
        std::function<void()> click;
    };
    const Route routes[] = {
        {"Help > Contents", [] { sq::windows.main->menu_action(71)->trigger(); }},
        {"F1",
         [] {
             QApplication::setActiveWindow(sq::windows.main);
             QTest::keyClick(sq::windows.main, Qt::Key_F1);
         }},
        {"the ? button", [] { static_cast<QToolButton*>(sq::windows.main->tool_button(12))->click(); }},
    };
    fs::copy_file(fs::path(HALBROOK_BIN_DIR) / "contents.html", home / "contents.html");
    HelpViewer viewer;
    QDesktopServices::setUrlHandler("file", &viewer, "open");
    run([&] {
        for (const auto& r : routes) {
            viewer.opened.clear();
            r.click();
            check(viewer.opened == std::vector<std::string>{(home / "contents.html").string()},
                  std::string(r.name) + ": the contents page opened");
        }
        check(!has_line(status_lines(), "Help file not found."), "no line says the help is missing");
        alt_x();
    });
    QDesktopServices::unsetUrlHandler("file");
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_TRUE(error_boxes.empty());
}

// Letters that match no command row leave no row selected; Enter then runs nothing and says nothing,
// and the focus stays in the list.
TEST_F(HalbrookQt, EnterWithNoRowSelectedRunsNothing) {
    run([&] {
        sq::PickRows* rows = sq::windows.pick_list->rows();
        struct Case {
            const char* name;
            const char* typed;
        };
        const Case cases[] = {
            {"PM typed before an algorithm is loaded", "pm"},
            {"E typed, which only a group header begins with", "e"},
        };
        for (const auto& c : cases) {
            rows->setFocus();
            QTest::keyClicks(rows, "cm"); // a runnable row is selected first
            QTest::keyClicks(rows, c.typed);
            check(shell::pick_lists.pick_list.selected == -1, std::string(c.name) + ": a row is selected");
            const std::size_t files = dialogs.shown.size();
            const std::uint16_t command = engine::current_command();
            shell::clear_status_lines();
            QTest::keyClick(rows, Qt::Key_Return);
            const std::vector<std::string> written = status_lines();
            check(written.empty(),
                  std::string(c.name) + ": it wrote \"" + (written.empty() ? "" : written.back()) + "\"");
            check(dialogs.shown.size() == files, std::string(c.name) + ": CM ran");
            check(engine::current_command() == command, std::string(c.name) + ": a command was dispatched");
            check(rows->hasFocus(), std::string(c.name) + ": the list has no focus");
        }
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
}

// A group header is the title of the rows below it: a double-click on it runs nothing and says nothing,
// a click or the keys never rest the selection on it (so Enter never finds one), and the list never
// reopens on it (a command no longer listed, as after a lost link, finds row 1, a header).
TEST_F(HalbrookQt, AGroupHeaderRunsNothing) {
    run([&] {
        sq::PickRows* rows = sq::windows.pick_list->rows();
        auto& m = shell::pick_lists.pick_list;
        auto on_a_command = [&m] {
            return m.selected >= 0 &&
                   engine::cmdtab.command_menu_rows[m.selected + 1].command != engine::CMD_HEADER_ROW;
        };
        const QPoint header(5, rows->row_height() / 2); // row 1: "Configuration and Display Commands"
        struct Case {
            const char* name;
            std::function<void()> act;
        };
        const Case cases[] = {
            {"a double-click on a header",
             [&] { QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, header); }},
            {"a click on a header", [&] { QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, header); }},
            {"Home", [&] { QTest::keyClick(rows, Qt::Key_Home); }},
            {"the list filled after a command no longer listed",
             [&] {
                 engine::current_command() = engine::CMD_PM;
                 engine::hooks.show_pick_list(engine::find_command_row(engine::CMD_PM),
                                              engine::cmdtab.menu_row_count);
             }},
        };
        for (const auto& c : cases) {
            QTest::keyClicks(rows, "ss"); // a runnable row is selected first
            const std::size_t files = dialogs.shown.size();
            shell::clear_status_lines();
            c.act();
            check(status_lines().empty(), std::string(c.name) + ": something was said");
            check(dialogs.shown.size() == files, std::string(c.name) + ": a command ran");
            check(on_a_command(),
                  std::string(c.name) + ": row " + std::to_string(m.selected + 1) + " selected");
            check(rows->hasFocus(), std::string(c.name) + ": the list has no focus");
        }
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
}

// Closing the program while EM erases a module that keeps a preserved range: the erase runs to its end,
// the range goes back, and the capture log ends as the status window does: the erase's end, the
// restore and the cancel are all in it, not only "Erasing.".
TEST_F(HalbrookQt, ClosingDuringEmLogsEveryLineUpToItsEnd) {
    const std::string demo = read_file(fs::path(HALBROOK_BIN_DIR) / "DEMO_MB.12P");
    std::ofstream(home / "KEEP.12P", std::ios::binary)
        << testsupport::patch_alg_file(demo, [](std::string& t) {
               testsupport::insert_before_keyword(
                   t, "USER=", "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF03/\r\n");
           });
    dialogs.file_answers = {(home / "KEEP.12P").string()}; // CM from the start timer
    const fs::path log = home / "em.log";
    arguments = {"/LOGFILE", log.string()};
    const std::vector<std::uint8_t> serial = {'S', 'N', '0', '1'};
    constexpr std::uint32_t kSerialAt = 0xFFF00, kMarkerAt = 0xD0000;
    options.after_modules = [&] {
        podsim::init();
        podsim::add_pod(podsim::PodConfig{});
        podsim::set_flash(0, kSerialAt, serial);
        podsim::set_flash(0, kMarkerAt, {0x00});
        targetlink::shutdown_ftdi();
        targetlink::ftdi_bind_functions(&podsim::d2xx_symbol);
    };
    std::vector<std::uint8_t> kept, marker;
    std::vector<std::string> shown;
    const int code = run([&] {
        check(engine::eng.algorithm_loaded, "KEEP.12P was not loaded");
        podsim::AlgorithmBehaviour slow;
        slow.latency_us = 2'000'000; // from now on every routine of the algorithm takes 2 s
        podsim::set_algorithm_behaviour(0, slow);
        // Once the erase runs: the close box, and Yes to "Exit Application?".
        std::function<void()> close_while_erasing = [&] {
            if (!has_line(status_lines(), "Erasing.")) {
                QTimer::singleShot(0, close_while_erasing);
                return;
            }
            dialogs.message_answers.push_back(shell::mrYes);
            sq::windows.main->close();
        };
        QTimer::singleShot(0, close_while_erasing);
        sq::PickRows* rows = sq::windows.pick_list->rows();
        rows->setFocus();
        QTest::keyClicks(rows, "em");
        QTest::keyClick(rows, Qt::Key_Return);
        check(shell::program_state.program_terminating, "the close was not taken");
        shown = status_lines();
        kept = podsim::flash_block(0, kSerialAt, serial.size());
        marker = podsim::flash_block(0, kMarkerAt, 1);
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().text, "Exit Application?");
    EXPECT_EQ(marker, std::vector<std::uint8_t>{0xFF}) << "the module was not erased";
    EXPECT_EQ(kept, serial) << "the preserved range did not go back";
    // The log's lines, each as the window shows it (a backspace takes the character before it).
    std::vector<std::string> logged;
    const std::string log_text = read_file(log);
    EXPECT_TRUE(!log_text.empty() && log_text.back() == '\n') << "the log ends within a line";
    std::istringstream in(log_text);
    for (std::string l; std::getline(in, l);) {
        std::string shown_as;
        for (char c : l) {
            if (c != '\b')
                shown_as.push_back(c);
            else if (!shown_as.empty())
                shown_as.pop_back();
        }
        logged.push_back(shown_as);
    }
    const std::string restore = "Re-programming preserved data range $000FFF00-$000FFF03 ...Done.";
    for (const std::string& line :
         {std::string("Erasing. Canceling ... Module has been erased. Canceled by user."), restore}) {
        EXPECT_TRUE(std::find(logged.begin(), logged.end(), line) != logged.end()) << line << " not logged";
        EXPECT_TRUE(std::find(shown.begin(), shown.end(), line) != shown.end()) << line << " not shown";
    }
    // The log ends where the window does.
    ASSERT_FALSE(logged.empty());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(logged.back(), shown.back());
}

// Bringing the pick list to the front gives its rows the keys, however the window came to the front:
// after a click in the status window, Down moves the selection and Enter runs the row it reached, not
// the one selected before.
std::vector<std::uint16_t> commands_run;
void record_command() {
    commands_run.push_back(engine::current_command());
}
TEST_F(HalbrookQt, ThePickListBroughtToTheFrontTakesTheKeys) {
    fs::copy_file(fs::path(HALBROOK_BIN_DIR) / "DEMO_MB.12P", home / "DEMO_MB.12P");
    dialogs.file_answers = {(home / "DEMO_MB.12P").string()}; // CM from the start timer
    run([&] {
        QApplication::setActiveWindow(sq::windows.main);
        QMdiSubWindow* sub = sq::windows.pick_list->sub;
        auto& m = shell::pick_lists.pick_list;
        // The rows three Downs lead from and to: VM, reached from three command rows above it.
        shell::PickListModel moved = m;
        moved.view = nullptr;
        const int target = engine::find_command_row(engine::CMD_VM) - 1;
        moved.selected = target;
        for (int i = 0; i < 3; ++i)
            shell::pick_move_selection(moved, -1);
        const int start = moved.selected;
        for (int i = 0; i < 3; ++i)
            shell::pick_move_selection(moved, 1);
        check(moved.selected == target && start != target, "no three command rows above VM");
        const std::uint16_t start_command = engine::cmdtab.command_menu_rows[start + 1].command;
        engine::set_command_handler(engine::CMD_VM, &record_command);
        engine::set_command_handler(start_command, &record_command);

        struct Case {
            const char* name;
            std::function<void()> bring_to_front;
        };
        const Case cases[] = {
            {"a click on its title bar",
             [sub] {
                 // Half way down the frame above the rows, in the middle: the title bar, not a button.
                 const int title = sub->widget()->mapTo(sub, QPoint(0, 0)).y();
                 QTest::mouseClick(sub, Qt::LeftButton, {}, QPoint(sub->width() / 2, title / 2));
             }},
            {"the MDI area's next window",
             [sub] {
                 QMdiArea* mdi = sq::windows.main->mdi();
                 for (int i = 0; i < 10 && mdi->activeSubWindow() != sub; ++i)
                     mdi->activateNextSubWindow();
             }},
        };
        for (const auto& c : cases) {
            const std::string name = c.name;
            shell::pick_click_row(m, start);
            QTest::mouseClick(sq::windows.status->list()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
            check(QApplication::focusWidget() == sq::windows.status->list(),
                  name + ": the click in the status window left it without the focus");
            c.bring_to_front();
            check(sq::windows.main->mdi()->activeSubWindow() == sub,
                  name + ": the pick list is not in front");
            for (int i = 0; i < 3; ++i)
                QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Down); // to whatever has the keys
            check(m.selected == target, name + ": Down left row " + std::to_string(m.selected + 1) +
                                            " selected, not " + std::to_string(target + 1));
            commands_run.clear();
            QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
            check(commands_run == std::vector<std::uint16_t>{engine::CMD_VM},
                  name + ": Enter did not run VM alone");
        }
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
}

// A command brings the status window to the front with the focus in its lines while it runs; the pick
// list comes back to the front with the focus when it has ended.
QMdiSubWindow* active_in_command = nullptr;
QWidget* focus_in_command = nullptr;
TEST_F(HalbrookQt, ACommandBringsTheStatusWindowToTheFront) {
    auto bind_pod = options.after_modules;
    options.after_modules = [bind_pod] {
        bind_pod();
        engine::set_command_handler(engine::CMD_SS, [] {
            active_in_command = sq::windows.main->mdi()->activeSubWindow();
            focus_in_command = QApplication::focusWidget();
        });
    };
    run([&] {
        QApplication::setActiveWindow(sq::windows.main);
        sq::windows.status_sub->showMinimized(); // even from minimised
        sq::bring_to_front(sq::windows.pick_list->sub);
        active_in_command = nullptr;
        static_cast<QToolButton*>(sq::windows.main->tool_button(3))->click(); // SS
        check(active_in_command == sq::windows.status_sub, "the status window was not in front");
        check(focus_in_command == sq::windows.status->list(), "the status window's lines had no focus");
        check(sq::windows.main->mdi()->activeSubWindow() == sq::windows.pick_list->sub,
              "the pick list is not back in front");
        check(QApplication::focusWidget() == sq::windows.pick_list->rows(), "the pick list has no focus");
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
}

// The pick list minimised and the desktop saved: the next start brings it back minimised, and so do the
// start's command and every command after it; a minimised list in front still takes the keys.
TEST_F(HalbrookQt, AMinimisedPickListComesBackMinimised) {
    auto save_desktop = [this] {
        QAction* save = sq::windows.main->findChild<QAction*>("SaveDesktop1");
        check(save != nullptr, "Save Desktop item");
        if (save) save->trigger();
    };
    auto stored_state = [this] {
        platform::IniFile ini;
        return ini.load((home / "Halbrook.dsk").string())
                   ? ini.get_string("PROGRAMMING_CHOICE_WINDOW", "PROGRAMMING_CHOICE_WINDOW_STATE", "")
                   : std::string("no desktop file");
    };
    run([&] {
        sq::windows.pick_list->sub->showMinimized();
        save_desktop();
        alt_x();
    });
    ASSERT_EQ(stored_state(), "1");
    run([&] {
        QMdiSubWindow* sub = sq::windows.pick_list->sub;
        check(sub->isMinimized(), "the start brought the pick list back full size");
        QApplication::setActiveWindow(sq::windows.main);
        engine::set_command_handler(engine::CMD_SS, &record_command);
        commands_run.clear();
        for (const char* keys : {"ss", "\r"})
            QTest::keyClicks(static_cast<QWidget*>(nullptr), keys); // to whatever has the keys
        check(commands_run == std::vector<std::uint16_t>{engine::CMD_SS}, "SS typed did not run");
        check(sub->isMinimized(), "the command brought the pick list back full size");
        check(sq::windows.main->mdi()->activeSubWindow() == sub, "the pick list is not in front");
        check(QApplication::focusWidget() == sq::windows.pick_list->rows(), "the pick list has no focus");
        save_desktop();
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(stored_state(), "1");
}

#include "qt_app_test.moc"
