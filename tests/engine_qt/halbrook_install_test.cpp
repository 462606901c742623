// halbrook offscreen against the simulated pod: its start makes the engine's two forms, the engine's
// questions reach the message dialog with their own captions, the Diagnostics menu shows the
// chip-select form and follows the engine's enable hook, and the forms are gone after the end.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

#include "apps/halbrook/halbrook_app.h"
#include "engine/engine_hooks.h"
#include "engine/qt/engine_forms.h"
#include "link/transports/ftdi245.h"
#include "platform/clock.h"
#include "platform/program_folder.h"
#include "podsim/podsim.h"
#include "shell/main_window_model.h"
#include "shell/program_state.h"
#include "shell/qt/halbrook_windows.h"
#include "tests/qt/halbrook_fixture.h"
#include "tests/qt/halbrook_home.h"
#include "tests/qt/qt_test_app.h"

namespace {

namespace fs = std::filesystem;
namespace sq = shell::qt;

using qttest::when_modal;

// The program fixture of the window tests, run until the first command has ended.
class HalbrookEngineForms : public qttest::HalbrookQt {
protected:
    // Runs the program; `drive` runs once the first command has ended, and the program then quits.
    int run(std::function<void()> drive, bool quit = true) {
        options.on_loop_started = [drive, quit] { when_idle(drive, quit); };
        return halbrook::program_main({(home / "halbrook").string()}, options);
    }
    static void when_idle(const std::function<void()>& drive, bool quit) {
        if (shell::main_window.timer1_enabled || shell::program_state.command_busy ||
            QApplication::activeModalWidget()) {
            QTimer::singleShot(0, [drive, quit] { when_idle(drive, quit); });
            return;
        }
        drive();
        if (quit) alt_x(); // QU: ends without a question
    }
};

TEST_F(HalbrookEngineForms, EngineQuestionsAndDiagnosticsReachTheirForms) {
    bool made = false, parented = false;
    QString question_title, question_text, captions, form_title;
    bool answer = true, via_hook = false;
    bool menu_off = true, menu_on = false;
    std::size_t shell_boxes_before = 0, shell_boxes_after = 0;
    const int code = run([&] {
        auto& f = engine::qt::engine_forms;
        made = f.dialog1 && f.chip_select;
        parented = made && f.dialog1->parentWidget() == sq::windows.main &&
                   f.chip_select->parentWidget() == sq::windows.main;
        shell_boxes_before = dialogs.shown.size();

        // The engine's yes/no question, as the dispatcher asks it.
        when_modal([&](QWidget* w) {
            auto* d = qobject_cast<engine::qt::Dialog1*>(w);
            if (!d) {
                static_cast<QDialog*>(w)->reject();
                return;
            }
            question_title = d->windowTitle();
            question_text = d->label()->text();
            captions = d->button(1)->text() + "|" + d->button(2)->text();
            QTest::mouseClick(d->button(2), Qt::LeftButton);
        });
        via_hook = engine::hooks.ask_yes_no != nullptr;
        if (via_hook) answer = engine::hooks.ask_yes_no("CONFIRM ERASE REQUEST", "Erase <all> of module");
        shell_boxes_after = dialogs.shown.size();

        // Start Chip Select Diagnostics.
        when_modal([&](QWidget* w) {
            form_title = w->windowTitle();
            w->close();
        });
        if (QAction* a = sq::windows.main->menu_action(121)) a->trigger();

        // LOAD_PRG turns the Diagnostics menu off while it reads the algorithm file.
        QMenu* menu = sq::windows.main->findChild<QMenu*>("Diagnostics1");
        if (menu && engine::hooks.set_diagnostics_menu_enabled) {
            engine::hooks.set_diagnostics_menu_enabled(false);
            menu_off = menu->menuAction()->isEnabled();
            engine::hooks.set_diagnostics_menu_enabled(true);
            menu_on = menu->menuAction()->isEnabled();
        }
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(error_boxes.empty()) << error_boxes.front();
    EXPECT_TRUE(made);
    EXPECT_TRUE(parented);
    ASSERT_TRUE(via_hook);
    EXPECT_FALSE(answer);
    EXPECT_EQ(question_title, "CONFIRM ERASE REQUEST");
    EXPECT_EQ(question_text, "Erase <all> of module?");
    EXPECT_EQ(captions, "&Yes|&No");
    EXPECT_EQ(shell_boxes_after, shell_boxes_before); // no Yes/No/Cancel box stood in
    EXPECT_EQ(form_title, "Chip Select Diagnostics for External Flash Memories ");
    EXPECT_FALSE(menu_off);
    EXPECT_TRUE(menu_on);
    // Gone with the other forms at the end.
    EXPECT_EQ(engine::qt::engine_forms.dialog1, nullptr);
    EXPECT_EQ(engine::qt::engine_forms.chip_select, nullptr);
}

// The program ends (the loop stops) while a question is open: nothing was chosen, which is No, the
// dialog does not stay up, and a question after that answers at once instead of waiting.
TEST_F(HalbrookEngineForms, EndOfTheProgramWhileAQuestionIsOpenAnswersNo) {
    bool asked = false, first = true, second = true, hidden = false;
    const int code = run(
        [&] {
            when_modal([&](QWidget* w) {
                asked = qobject_cast<engine::qt::Dialog1*>(w) != nullptr;
                QCoreApplication::exit(0); // what the shell's termination request does
            });
            first = engine::ask_yes_no("Verify Error", "Continue ");
            hidden = engine::qt::engine_forms.dialog1 && !engine::qt::engine_forms.dialog1->isVisible();
            second = engine::ask_yes_no("Verify Error", "Continue ");
        },
        false);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(asked);
    EXPECT_FALSE(first);
    EXPECT_TRUE(hidden);
    EXPECT_FALSE(second);
    EXPECT_EQ(engine::qt::engine_forms.dialog1, nullptr);
}

} // namespace
