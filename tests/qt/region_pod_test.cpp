// halbrook started on a USB region pod of a scenario file (the keys chalbrook's whole-program runs use),
// its firmware checked when the start-up's connection manager connects: an image whose header names
// another region is refused and the pod left as it was, and a pod left in its bootloader without an
// application gets no session (the connection manager comes back, and the target gets nothing).
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/connection_manager.h"
#include "podsim/bootloader.h"
#include "podsim/podsim.h"
#include "tests/qt/halbrook_fixture.h"
#include "tests/support/kit_link.h"
#include "tests/support/region_pod.h"

namespace {

namespace fs = std::filesystem;
using qttest::HalbrookQt;
using qttest::read_file;
namespace sq = shell::qt;

struct Image {
    const char* file;
    std::uint8_t header_region;
    std::uint16_t version;
};

// The status line of the firmware progress window (hidden once the update has ended; "" before it was
// made).
std::string progress_status() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "Taskupdate_bdmcorvex1")
            if (auto* label = w->findChild<QLabel*>("StatusLabel")) return label->text().toStdString();
    return "";
}

bool progress_shown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "Taskupdate_bdmcorvex1" && w->isVisible()) return true;
    return false;
}

// The pod's own commands: its bootloader's (07 A0 and up), its memory reads (04) and its timing (07 00).
bool pod_command(const podsim::CommandRecord& c) {
    const auto& p = c.payload;
    return !p.empty() && (p[0] == 0x04 || (p[0] == 0x07 && p.size() > 1 && (p[1] >= 0xA0 || p[1] == 0x00)));
}

// The region pod of a scenario file, bound once the modules have started ("loaded" in `loaded` when it
// was), then `then` (a watch on the run).
std::function<void()> bind_region_pod(const std::string& scenario, std::string& loaded,
                                      std::optional<testsupport::KitBound>& kit,
                                      std::function<void()> then = {}) {
    return [scenario, &loaded, &kit, then] {
        podsim::init();
        if (!podsim::load_scenario_file(scenario, &loaded)) return;
        loaded = "loaded";
        kit.emplace();
        if (then) QTimer::singleShot(0, then);
    };
}

// A region pod on bootloader 1.02 and application 5.07, and images of both that update it (1.10, 5.12)
// beside the program: its scenario file.
std::string offer_both_updates(const fs::path& home) {
    EXPECT_TRUE(testsupport::write_region_image((home / "usbcxfsufbootens.0110").string(), 1, 110));
    EXPECT_TRUE(testsupport::write_region_image((home / "usbcxfsufbdmens.0512").string(), 4, 512));
    const std::string scenario = (home / "scenario.ini").string();
    std::ofstream(scenario) << testsupport::region_pod_scenario(102, 507);
    return scenario;
}

TEST_F(HalbrookQt, ARegionPodTakesNoImageOfAnotherRegionAndNoSessionWithoutItsApplication) {
    const std::string no_application =
        "The Velkor interface has no application: it cannot program a target until its firmware is updated.";
    const std::string refused = "Refused firmware image " + (home / "usbcxfsufbdmens.0512").string() +
                                ": it carries region 1 (Bootloader) in its firmware header, not region 4 "
                                "(Application) where it is written.";
    const Image bootloader{"usbcxfsufbootens.0110", 1, 110};
    const Image application{"usbcxfsufbdmens.0512", 4, 512};
    const Image misplaced{"usbcxfsufbdmens.0512", 1, 512};
    const std::string failed = "Firmware update failed.";
    struct Case {
        const char* name;
        int application; // the pod's; 0: it sits in its bootloader
        const char* fault;
        std::vector<Image> images;
        std::string window_line;        // the progress window's last status line ("": no window)
        std::vector<std::string> lines; // status lines
        bool session;
        bool touched; // erased or written
        std::uint16_t bootloader_after, application_after;
    } cases[] = {
        {"an application image for the bootloader region",
         507,
         "",
         {misplaced},
         refused,
         {failed},
         true,
         false,
         102,
         507},
        {"in its bootloader, no image", 0, "", {}, "", {no_application}, false, false, 102, 0},
        {"in its bootloader, an application image for the bootloader region",
         0,
         "",
         {misplaced},
         refused,
         {failed, no_application},
         false,
         false,
         102,
         0},
        // The application's first write, after the bootloader update's three blocks and checksum block.
        {"the application's write failing after the bootloader update",
         507,
         "[fault]\nkind = wrong_ack\nmatch = 07 AB\nskip = 4\ncount = 1\n",
         {bootloader, application},
         "Programming Application firmware : ERROR!!!",
         {failed, no_application},
         false,
         true,
         110,
         0},
    };
    const fs::path log = home / "run.log";
    arguments = {"/LOGFILE", log.string(), "PORT=USB1", "INTERFACE=USBCORVEX"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(home / "Halbrook.dsk");
        fs::remove(log);
        for (const Image& i : {bootloader, application})
            fs::remove(home / i.file);
        for (const Image& i : c.images)
            ASSERT_TRUE(
                testsupport::write_region_image((home / i.file).string(), i.header_region, i.version));
        const std::string scenario = (home / "scenario.ini").string();
        std::ofstream(scenario) << testsupport::region_pod_scenario(102, c.application, c.fault);
        std::optional<testsupport::KitBound> kit;
        std::string loaded;
        options.after_modules = bind_region_pod(scenario, loaded, kit);
        // The start's Connect, then (without a session) Abort on the connection manager that comes back.
        std::string window_line;
        connection_view = qttest::AnsweringConnectionView{};
        connection_view.answers = {targetlink::CM_CONNECT, targetlink::CM_ABORT};
        connection_view.before_answer = [&] { window_line = progress_status(); };
        bool loop_ran = false;
        const int code = run([&] {
            loop_ran = true;
            window_line = progress_status();
            alt_x();
        });
        ASSERT_EQ(loaded, "loaded");
        EXPECT_EQ(code, 0);
        EXPECT_EQ(loop_ran, c.session);
        ASSERT_FALSE(connection_view.notices.empty());
        EXPECT_EQ(connection_view.notices.size(), c.session ? 1u : 2u);
        if (!c.session) {
            EXPECT_EQ(connection_view.notices.back(), targetlink::kLostNotice);
        }
        EXPECT_EQ(window_line, c.window_line);
        const std::string text = read_file(log);
        for (const auto& line : c.lines)
            EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
        EXPECT_EQ(text.find(no_application) != std::string::npos, !c.session) << text;
        bool touched = false, target = false;
        for (const auto& command : podsim::commands(0)) {
            const std::string text = podsim::hex(command.payload);
            touched |=
                text.rfind("07 AC", 0) == 0 || text.rfind("07 AB", 0) == 0 || text.rfind("07 A1", 0) == 0;
            target |= !pod_command(command);
        }
        EXPECT_EQ(touched, c.touched);
        EXPECT_EQ(target, c.session) << "commands to the target";
        EXPECT_EQ(podsim::region_version(0, 1), c.bootloader_after);
        EXPECT_EQ(podsim::region_version(0, 4), c.application_after);
        EXPECT_EQ(podsim::running_bootloader(0), c.application_after == 0);
        kit.reset();
        podsim::shutdown();
    }
}

// Once the bootloader update has begun its erase, a request to end halbrook (a termination signal, the
// close box answered Yes) waits for the application update that must follow it: both run to their end
// and only then does the program end, the pod whole. The close box's question does not hold the update
// while it is open: the update goes on, and the answer given after it ends the program.
TEST_F(HalbrookQt, ACancelDuringTheBootloaderUpdateWaitsForTheApplicationAfterIt) {
    enum class Request { signal, close_yes, question_open };
    struct Case {
        const char* name;
        Request request;
    } cases[] = {
        {"termination request", Request::signal},
        {"close box answered Yes", Request::close_yes},
        {"close box question left open", Request::question_open},
    };
    const fs::path log = home / "run.log";
    arguments = {"/LOGFILE", log.string(), "PORT=USB1", "INTERFACE=USBCORVEX"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(home / "Halbrook.dsk");
        fs::remove(log);
        dialogs.shown.clear();
        dialogs.open_questions.clear();
        dialogs.keep_questions_open = c.request == Request::question_open;
        const std::string scenario = offer_both_updates(home);
        std::optional<testsupport::KitBound> kit;
        std::string loaded;
        bool requested = false;
        // Once the bootloader's region is being erased (past the update's cancel point): the request.
        std::function<void()> request_in_erase = [&] {
            if (progress_status() != "Erasing Bootloader region ... ") {
                QTimer::singleShot(0, request_in_erase);
                return;
            }
            requested = true;
            if (c.request == Request::signal) {
                shell::request_program_end();
                return;
            }
            if (c.request == Request::close_yes) dialogs.message_answers.push_back(shell::mrYes);
            sq::windows.main->close();
        };
        options.after_modules = bind_region_pod(scenario, loaded, kit, request_in_erase);
        connection_view = qttest::AnsweringConnectionView{};
        connection_view.answers = {targetlink::CM_CONNECT, targetlink::CM_ABORT};
        std::size_t open_while_running = 0;
        std::uint16_t application_while_open = 0;
        const int code = run([&] {
            // Only the question left open lets the session start: it is answered now.
            open_while_running = dialogs.open_questions.size();
            application_while_open = podsim::region_version(0, 4);
            if (dialogs.open_questions.empty()) {
                alt_x();
                return;
            }
            dialogs.open_questions.front()(shell::mrYes);
        });
        ASSERT_EQ(loaded, "loaded");
        EXPECT_TRUE(requested) << "the update never reached its erase";
        EXPECT_EQ(code, 0);
        if (c.request == Request::question_open) {
            EXPECT_EQ(open_while_running, 1u);
            EXPECT_EQ(application_while_open, 512);
        }
        const bool asked = std::any_of(dialogs.shown.begin(), dialogs.shown.end(),
                                       [](const auto& d) { return d.text == "Exit Application?"; });
        EXPECT_EQ(asked, c.request != Request::signal);
        const std::string text = read_file(log);
        // With the question open nothing asked the update to stop: it was not held either.
        EXPECT_EQ(text.find("Cancel noted: the update runs to its end first") != std::string::npos,
                  c.request != Request::question_open)
            << text;
        EXPECT_NE(text.find("Firmware update from " + (home / "usbcxfsufbdmens.0512").string() +
                            ", version 5.12.\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("no application"), std::string::npos) << text;
        EXPECT_TRUE(shell::program_state.program_terminating);
        EXPECT_EQ(podsim::region_version(0, 1), 110);
        EXPECT_EQ(podsim::region_version(0, 4), 512);
        EXPECT_FALSE(podsim::running_bootloader(0));
        kit.reset();
        podsim::shutdown();
    }
    dialogs.keep_questions_open = false;
}

// The close box's question while a USB region pod updates its bootloader and then its application is
// the one box the user sees: it stays on top of the progress window and takes the keys when the
// application's step shows it, and no other box opens until it is answered (the start's CM asks for its
// algorithm file only after it). Yes then ends the program; No lets the next step go on.
TEST_F(HalbrookQt, TheCloseBoxQuestionStaysOnTopAndIsAnsweredBeforeTheNextBox) {
    // The last top-level window shown or raised: the one on top.
    struct TopWindow : QObject {
        QWidget* top = nullptr;
        bool eventFilter(QObject* o, QEvent* e) override {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && w->isWindow() && (e->type() == QEvent::Show || e->type() == QEvent::ZOrderChange))
                top = w;
            return false;
        }
    };
    const fs::path log = home / "run.log";
    arguments = {"/LOGFILE", log.string(), "PORT=USB1", "INTERFACE=USBCORVEX"};
    options.dialogs = nullptr; // the real boxes
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        fs::remove(home / "Halbrook.dsk");
        fs::remove(log);
        const std::string scenario = offer_both_updates(home);
        std::optional<testsupport::KitBound> kit;
        std::string loaded;
        TopWindow top;
        qApp->installEventFilter(&top);
        QPointer<QMessageBox> question;
        bool application_step = false, on_top = false, keys = false, answered = false, file_dialog = false;
        std::vector<std::string> other_boxes; // opened while the question was open
        int turns_after_update = 0;
        // Looks at the windows at every turn of the event loops until the run has ended.
        auto running = std::make_shared<bool>(true);
        std::function<void()> watch = [&, running] {
            if (!*running) return;
            QTimer::singleShot(0, watch);
            QMessageBox* exit_box = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w);
                    b && b->isVisible() && b->text() == "Exit Application?")
                    exit_box = b;
            if (!question && !answered) {
                if (progress_status() != "Erasing Bootloader region ... ") return;
                sq::windows.main->close(); // the update holds the run's end: asked without waiting
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* b = qobject_cast<QMessageBox*>(w);
                        b && b->isVisible() && b->text() == "Exit Application?")
                        question = b;
                return;
            }
            if (!answered) {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (w == question || !w->isVisible() || !w->isModal()) continue;
                    other_boxes.push_back(w->windowTitle().toStdString());
                    if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
                }
                if (!application_step && progress_status().find("Application") != std::string::npos) {
                    application_step = true;
                    on_top = top.top == question;
                    keys = QApplication::activeWindow() == question;
                }
                // The update has ended: the question is answered a while later.
                if (podsim::region_version(0, 4) == 512 && !progress_shown() && ++turns_after_update > 200) {
                    answered = true;
                    question->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
                }
                return;
            }
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* f = qobject_cast<QFileDialog*>(w); f && f->isVisible()) {
                    file_dialog = true;
                    f->reject();
                }
            if (exit_box) exit_box->button(QMessageBox::Yes)->click(); // Alt+X after the start's CM
        };
        options.after_modules = bind_region_pod(scenario, loaded, kit, watch);
        connection_view = qttest::AnsweringConnectionView{};
        connection_view.answers = {targetlink::CM_CONNECT};
        bool loop_ran = false;
        const int code = run([&] {
            loop_ran = true;
            alt_x();
        });
        *running = false;
        qApp->removeEventFilter(&top);
        ASSERT_EQ(loaded, "loaded");
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(application_step) << "the question was not open when the application's step began";
        EXPECT_TRUE(on_top) << "another window was raised over the question";
        EXPECT_TRUE(keys) << "the question lost the keys";
        EXPECT_TRUE(answered);
        EXPECT_TRUE(other_boxes.empty()) << other_boxes.front() << " opened while the question was open";
        // Yes ends the program before the start's CM asks anything; No lets it ask.
        EXPECT_EQ(file_dialog, !yes);
        EXPECT_EQ(loop_ran, !yes);
        EXPECT_TRUE(shell::program_state.program_terminating);
        const std::string text = read_file(log);
        EXPECT_NE(text.find("Firmware update from " + (home / "usbcxfsufbdmens.0512").string() +
                            ", version 5.12.\n"),
                  std::string::npos)
            << text;
        EXPECT_EQ(podsim::region_version(0, 1), 110);
        EXPECT_EQ(podsim::region_version(0, 4), 512);
        kit.reset();
        podsim::shutdown();
    }
}

} // namespace
