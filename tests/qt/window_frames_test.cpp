// halbrook under an X11 window manager, whose frames the program learns only once a window is mapped and
// which draws a maximised window without its borders: the main window saved maximised comes back to the
// same frame at every start, and a window wider than the screen is fitted into it frame and all.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "shell/qt/halbrook_windows.h"
#include "shell/qt/qt_shell.h"
#include "tests/qt/halbrook_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace sq = shell::qt;

// openbox's frames: a title bar of 20 pixels, sides of 1 and a bottom handle of 5; maximised, the title
// bar of 19 pixels alone.
const QMargins kNormalFrame(1, 20, 1, 5);
const QMargins kMaximisedFrame(0, 19, 0, 0);

QMargins window_manager_frame(const QWidget* w) {
    if (!w->isWindow() || !w->isVisible() || (w->windowFlags() & Qt::FramelessWindowHint)) return {};
    return w->isMaximized() ? kMaximisedFrame : kNormalFrame;
}

std::string text_of(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

class WindowManagerFrames : public qttest::HalbrookQt {
protected:
    void SetUp() override {
        HalbrookQt::SetUp();
        sq::set_frame_source(&window_manager_frame);
    }
    void TearDown() override {
        sq::set_frame_source(nullptr);
        HalbrookQt::TearDown();
    }
    static QRect frame_of(const QWidget* w) { return w->geometry().marginsAdded(window_manager_frame(w)); }
    // The main window's record in the desktop file: "left,top widthxheight state".
    std::string main_record() const {
        platform::IniFile ini;
        if (!ini.load((home / "Halbrook.dsk").string())) return "no desktop file";
        auto v = [&](const char* key) {
            return ini.get_string("MAINWIN", std::string("MAINWIN_") + key, "?");
        };
        return v("LEFT") + "," + v("TOP") + " " + v("WIDTH") + "x" + v("HEIGHT") + " state " + v("STATE");
    }
    static void set_state(Qt::WindowState state) {
        sq::windows.main->setWindowState(state);
        QCoreApplication::processEvents();
    }
    static void save_desktop() {
        if (QAction* save = sq::windows.main->findChild<QAction*>("SaveDesktop1")) save->trigger();
    }
};

TEST_F(WindowManagerFrames, TheMainWindowSavedMaximisedComesBackToItsFrameAtEveryStart) {
    const QRect frame(30, 10, 720, 540);
    const std::string stored = "30,10 720x540 state 2";
    std::vector<std::string> saved;
    run([&] {
        sq::windows.main->setGeometry(frame.marginsRemoved(kNormalFrame));
        set_state(Qt::WindowMaximized);
        save_desktop();
        saved.push_back(main_record());
        alt_x();
    });
    // Each start comes up maximised; saved before it was ever normal, and after a turn through normal,
    // where its frame is the one it was given.
    for (int start = 1; start <= 3; ++start) {
        run([&] {
            const std::string here = "start " + std::to_string(start) + ": ";
            check(sq::windows.main->isMaximized(), here + "not maximised");
            save_desktop();
            saved.push_back(main_record());
            set_state(Qt::WindowNoState);
            check(frame_of(sq::windows.main) == frame,
                  here + "frame " + text_of(frame_of(sq::windows.main)) + " made normal");
            set_state(Qt::WindowMaximized);
            save_desktop();
            saved.push_back(main_record());
            alt_x();
        });
    }
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    ASSERT_EQ(saved.size(), 7u);
    for (std::size_t i = 0; i < saved.size(); ++i)
        EXPECT_EQ(saved[i], stored) << "save " << i;
}

// The algorithm source window is 811 pixels wide: on an 800-pixel screen its frame is fitted in once the
// window manager tells it.
TEST_F(WindowManagerFrames, TheAlgorithmSourceWindowFitsTheScreenFrameIncluded) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(screen.width(), 811 + kNormalFrame.left() + kNormalFrame.right());
    fs::copy_file(fs::path(HALBROOK_BIN_DIR) / "DEMO_MB.12P", home / "DEMO_MB.12P");
    dialogs.file_answers = {(home / "DEMO_MB.12P").string()}; // CM from the start timer
    QRect seen;
    run([&] {
        qttest::when_modal_named("TAlgorithm_Source_window", [&](QWidget* s) {
            seen = frame_of(s);
            static_cast<QDialog*>(s)->reject();
        });
        if (QAction* sa = sq::windows.main->menu_action(12)) sa->trigger();
        alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    ASSERT_FALSE(seen.isNull()) << "Show Algorithm Source did not show";
    EXPECT_TRUE(screen.contains(seen)) << "frame " << text_of(seen) << " on the screen " << text_of(screen);
}

} // namespace
