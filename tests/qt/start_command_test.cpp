// The start timer's command (CM) and a command the user starts before the timer came run one after the
// other, never one inside the other: the user may be quicker than the timer (Return on the connection
// manager, then a tool button), and a command's dialog lets the timer in.
#include <QApplication>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dispatcher.h"
#include "engine/runtime/command_slots.h"
#include "shell/main_window_model.h"
#include "shell/qt/halbrook_windows.h"
#include "shell/status_window_model.h"
#include "tests/qt/halbrook_fixture.h"

namespace {

namespace sq = shell::qt;

// What the commands of the test did: "CM" when one began, "/CM" when it ended; the deepest nesting; the
// status bar while the user's command ran; whether the start timer had yet to come when it began (else
// the user's click came in the timer's own turn).
struct Trace {
    std::vector<std::string> order;
    int depth = 0;
    int deepest = 0;
    std::vector<std::string> status_bar_in_ss;
    bool timer_pending_at_ss = false;
};
Trace trace;

struct InCommand {
    std::string name;
    explicit InCommand(std::string n) : name(std::move(n)) {
        trace.order.push_back(name);
        trace.deepest = std::max(trace.deepest, ++trace.depth);
    }
    ~InCommand() {
        --trace.depth;
        trace.order.push_back("/" + name);
    }
};

// CM as the start timer runs it; nothing to choose.
void start_cm() {
    InCommand in("CM");
}
// The user's SS with its dialog open: events are handled meanwhile, the start timer's among them.
void users_ss() {
    InCommand in("SS");
    trace.timer_pending_at_ss = shell::main_window.timer1_enabled;
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        trace.status_bar_in_ss.push_back(shell::status_window.status_bar_text);
    }
}

class StartCommand : public qttest::HalbrookQt {};

TEST_F(StartCommand, RunsOnceBeforeOrAfterTheUsersCommandNeverInsideIt) {
    struct Case {
        const char* name;
        int button;        // the tool button the user clicks (its Tag)
        bool before_timer; // clicked before the start timer came (else in the timer's own turn)
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"SS clicked before the timer", 3, true, {"SS", "/SS", "CM", "/CM"}},
        {"SS clicked as the timer comes", 3, false, {"SS", "/SS", "CM", "/CM"}},
        {"CM clicked before the timer", 2, true, {"CM", "/CM"}},
        {"CM clicked as the timer comes", 2, false, {"CM", "/CM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trace = Trace{};
        failures.clear();
        auto click = [button = c.button] {
            if (auto* b = static_cast<QToolButton*>(sq::windows.main->tool_button(button))) b->click();
        };
        options.after_modules = [] {
            qttest::bind_simulated_pod();
            engine::set_command_handler(engine::CMD_CM, &start_cm);
            engine::set_command_handler(engine::CMD_SS, &users_ss);
        };
        std::function<void(int)> settle = [&](int tries) {
            // Until the start timer is no longer owed and no command runs, then Alt+X.
            if (tries > 0 && (shell::main_window.timer1_enabled || shell::program_state.command_busy ||
                              trace.order.size() < c.order.size())) {
                QTimer::singleShot(0, [&, tries] { settle(tries - 1); });
                return;
            }
            alt_x();
        };
        // The loop's first posted event comes before any timer: a click there is before the start
        // timer. A timer of no delay started then comes after the start timer's: its click is handled
        // in the start timer's own turn of events.
        QTimer late;
        late.setSingleShot(true);
        QObject::connect(&late, &QTimer::timeout, click);
        options.on_loop_started = [&] {
            if (c.before_timer)
                click();
            else
                late.start(0);
            settle(1000);
        };
        halbrook::program_main({(home / "halbrook").string()}, options);

        for (const auto& f : failures)
            ADD_FAILURE() << f;
        EXPECT_EQ(trace.order, c.order);
        EXPECT_EQ(trace.deepest, 1) << "a command ran inside another";
        if (c.button == 3) {
            EXPECT_EQ(trace.timer_pending_at_ss, c.before_timer) << "the timer came at another time";
            for (const auto& text : trace.status_bar_in_ss)
                EXPECT_EQ(text, "Executing command (ESC to Abort)...");
        }
    }
}

} // namespace
