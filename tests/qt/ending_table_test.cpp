// halbrook's side of the endings both programs share (tests/support/ending_cases.h): the close box
// answered Yes (or SIGTERM, SIGHUP), ESC, or a pulled pod answered Abort or Connect in the connection
// manager, in the middle of PS, EM, PM and UR, leave the serial file, the flash and the lines in the window
// and the capture log that chalbrook's SIGTERM, Ctrl-C and lost link leave (tests/e2e/ending_table_test.cpp).
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include "engine/engine_state.h"
#include "engine/prog_mailbox.h"
#include "engine/prog_target.h"
#include "link/connection_manager.h"
#include "link/transports/ftdi245.h"
#include "podsim/podsim.h"
#include "shell/config_panel.h"
#include "shell/program_state.h"
#include "shell/qt/halbrook_windows.h"
#include "shell/qt/qt_shell.h"
#include "tests/qt/halbrook_fixture.h"
#include "tests/support/alg_file.h"
#include "tests/support/ending_cases.h"

namespace {

namespace fs = std::filesystem;
namespace sq = shell::qt;

using endings::Case;
using endings::Command;
using endings::Ending;
using qttest::has_line;
using qttest::read_file;
using qttest::status_lines;

// A case, for a lost link the answer in the connection manager, and for a close SIGTERM in place of the
// close box; a hang-up is SIGHUP.
struct Run {
    Case c;
    int answer = 0; // targetlink::CM_ABORT or CM_CONNECT
    bool sigterm = false;
};

void PrintTo(const Run& r, std::ostream* os) {
    *os << r.c.name;
}

std::vector<Run> runs() {
    std::vector<Run> list;
    for (const Case& c : endings::cases()) {
        if (c.chalbrook_only) continue;
        if (c.ending == Ending::close) list.push_back({c, 0, true});
        if (c.ending != Ending::link_lost) {
            list.push_back({c});
            continue;
        }
        list.push_back({c, targetlink::CM_ABORT});
        list.push_back({c, targetlink::CM_CONNECT});
    }
    return list;
}

std::string run_name(const Run& r) {
    if (r.c.ending != Ending::link_lost) return r.c.name + (r.sigterm ? "_sigterm" : "");
    return r.c.name + (r.answer == targetlink::CM_ABORT ? "_abort" : "_connect");
}

// A routine of one of the codes has started and not ended.
bool routine_running(const std::vector<std::uint32_t>& codes) {
    const auto& calls = podsim::algorithm_calls(0);
    return std::any_of(calls.begin(), calls.end(), [&](const podsim::AlgorithmCall& call) {
        return call.status == 0x01 && std::find(codes.begin(), codes.end(), call.code) != codes.end();
    });
}

// A command typed in the pick list.
void pick(const char* letters) {
    sq::PickRows* rows = sq::windows.pick_list->rows();
    rows->setFocus();
    QTest::keyClicks(rows, letters);
    QTest::keyClick(rows, Qt::Key_Return);
}

class HalbrookEnding : public qttest::HalbrookQt, public ::testing::WithParamInterface<Run> {};

TEST_P(HalbrookEnding, LeavesWhatChalbrookLeaves) {
    const Case& c = GetParam().c;
    const int answer = GetParam().answer;
    const bool sigterm = GetParam().sigterm;
    const std::string demo = read_file(fs::path(HALBROOK_BIN_DIR) / c.algorithm);
    std::ofstream(home / "KEEP.12P", std::ios::binary) << testsupport::patch_alg_file(
        demo, [&](std::string& t) { testsupport::insert_before_keyword(t, "USER=", c.keywords); });
    std::ofstream(home / "SN.SER", std::ios::binary) << endings::kSerial;
    fs::copy_file(fs::path(HALBROOK_BIN_DIR) / "demo.s19", home / "demo.s19");
    const std::string serial_name = (home / "SN.SER").string();
    dialogs.file_answers = {(home / "KEEP.12P").string()}; // CM from the start timer
    const fs::path log = home / "run.log";
    arguments = {"/LOGFILE", log.string()};
    options.after_modules = [&] {
        podsim::init();
        std::string error;
        check(podsim::load_scenario_text("[pod]\n" + c.scenario, &error), "scenario: " + error);
        targetlink::shutdown_ftdi();
        targetlink::ftdi_bind_functions(&podsim::d2xx_symbol);
    };
    std::vector<std::string> shown;
    std::vector<endings::FlashBytes> flash;
    std::string next_serial; // as the configuration panel shows it
    bool ended_by_command = false;
    bool offered = false;
    const int code = run([&] {
        check(engine::eng.algorithm_loaded, "KEEP.12P was not loaded");
        switch (c.command) {
        case Command::ps:
            dialogs.file_answers.push_back(serial_name);
            pick("cs");
            break;
        case Command::pm:
            dialogs.file_answers.push_back((home / "demo.s19").string());
            pick("ss");
            break;
        case Command::ur:
            dialogs.input_answers = {"C0000", "FFFFF", "up.s19"};
            break;
        case Command::em:
        case Command::cm:
            break;
        }
        if (c.ending == Ending::link_lost) {
            connection_view.answers = {answer};
            // After Connect EM offers its preserved data back: No, so that it leaves what chalbrook leaves.
            if (c.command == Command::em && answer == targetlink::CM_CONNECT)
                qttest::when_modal(
                    [&offered](QWidget* m) {
                        offered = true;
                        static_cast<QDialog*>(m)->reject();
                    },
                    "TDialog1", 200000);
            // Connect once the pod is back in.
            connection_view.before_answer = [] {
                podsim::clear_faults(0);
                podsim::replug(0);
                targetlink::refresh_port_list();
            };
        } else {
            // The request once the command's routine runs.
            auto tries = std::make_shared<int>(100000);
            auto request = std::make_shared<std::function<void()>>();
            *request = [this, &c, sigterm, tries, request] {
                if (!has_line(status_lines(), c.wait_for) || !routine_running(c.pending_codes)) {
                    if (--*tries > 0)
                        QTimer::singleShot(0, *request);
                    else
                        check(false, "the routine never ran");
                    return;
                }
                if (sigterm) {
                    ::raise(SIGTERM);
                } else if (c.ending == Ending::hangup) {
                    ::raise(SIGHUP);
                } else if (c.ending == Ending::close) {
                    dialogs.message_answers.push_back(shell::mrYes);
                    sq::windows.main->close();
                } else {
                    QCoreApplication::postEvent(
                        sq::windows.status->list(),
                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(QChar(27))));
                }
            };
            QTimer::singleShot(0, *request);
        }
        const char* letters[] = {"ps", "em", "pm", "ur", "cm"};
        pick(letters[static_cast<int>(c.command)]);
        ended_by_command = shell::program_state.program_terminating;
        shown = status_lines();
        next_serial = shell::config_panel.next_serial;
        for (const endings::FlashBytes& f : c.flash)
            flash.push_back({f.address, podsim::flash_block(0, f.address, f.bytes.size())});
        connection_view.before_answer = nullptr;
        if (!ended_by_command) alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    // The close box and Abort end the program with the command; ESC and Connect end only the command.
    const bool program_ends = c.ending == Ending::close || c.ending == Ending::hangup ||
                              (c.ending == Ending::link_lost && answer == targetlink::CM_ABORT);
    EXPECT_EQ(ended_by_command, program_ends);
    EXPECT_EQ(offered,
              c.command == Command::em && c.ending == Ending::link_lost && answer == targetlink::CM_CONNECT);
    std::string window;
    for (const std::string& l : shown)
        window += l + "\n";
    for (const std::string& l : endings::missing_lines(shown, c, serial_name))
        ADD_FAILURE() << "not shown: " << l << "\n" << window;
    const std::vector<std::string> logged = endings::lines_as_shown(read_file(log));
    for (const std::string& l : endings::missing_lines(logged, c, serial_name))
        ADD_FAILURE() << "not logged: " << l << "\n" << read_file(log);
    // The log ends where the window does, with its lines whole.
    const std::string log_text = read_file(log);
    EXPECT_TRUE(!log_text.empty() && log_text.back() == '\n') << "the log ends within a line";
    if (!logged.empty() && !shown.empty() && program_ends) {
        EXPECT_EQ(logged.back(), shown.back());
    }
    if (c.command == Command::ps) {
        EXPECT_EQ(read_file(home / "SN.SER"), c.serial_after) << window;
        EXPECT_EQ(next_serial, std::string("Next Serial = ") +
                                   (c.serial_after == endings::kSerialCounted ? "ABCE" : "ABCD"));
    }
    ASSERT_EQ(flash.size(), c.flash.size());
    for (std::size_t i = 0; i < flash.size(); ++i)
        EXPECT_EQ(flash[i].bytes, c.flash[i].bytes) << "at $" << std::hex << c.flash[i].address << "\n"
                                                    << window;
}

INSTANTIATE_TEST_SUITE_P(EveryEnding, HalbrookEnding, ::testing::ValuesIn(runs()),
                         [](const auto& info) { return run_name(info.param); });

// The ways to close halbrook while a command's box is up: the close box answered Yes, SIGTERM, SIGHUP.
enum class Stop { close_box, sigterm, sighup };
constexpr Stop kStops[] = {Stop::close_box, Stop::sigterm, Stop::sighup};

const char* stop_name(Stop stop) {
    static const char* const names[] = {"close_box", "sigterm", "sighup"};
    return names[static_cast<int>(stop)];
}

void send_stop(Stop stop, shell::ScriptedDialogs& dialogs) {
    switch (stop) {
    case Stop::close_box:
        dialogs.message_answers = {shell::mrYes}; // "Exit Application?"
        sq::windows.main->close();
        break;
    case Stop::sigterm:
        ::raise(SIGTERM);
        break;
    case Stop::sighup:
        ::raise(SIGHUP);
        break;
    }
}

// A run on the demo mailbox algorithm with a preserved range (KEEP.12P, which the start's CM loads), the
// serial file SN.SER and demo.s19 in the program folder, a capture log, and the pod of kKeepFlash.
class HalbrookStops : public qttest::HalbrookQt {
protected:
    fs::path log;

    void keep_run(const std::string& keywords, shell::ScriptedDialogs& answers,
                  const std::string& serial = endings::kSerial) {
        const std::string demo = read_file(fs::path(HALBROOK_BIN_DIR) / "DEMO_MB.12P");
        std::ofstream(home / "KEEP.12P", std::ios::binary)
            << testsupport::patch_alg_file(demo, [&](std::string& t) {
                   testsupport::insert_before_keyword(t, "USER=", endings::kKeepKeywords + keywords);
               });
        std::ofstream(home / "SN.SER", std::ios::binary) << serial;
        fs::copy_file(fs::path(HALBROOK_BIN_DIR) / "demo.s19", home / "demo.s19");
        answers.file_answers = {(home / "KEEP.12P").string()}; // CM from the start timer
        options.dialogs = &answers;
        log = home / "run.log";
        arguments = {"/LOGFILE", log.string()};
        options.after_modules = [this] {
            podsim::init();
            std::string error;
            check(podsim::load_scenario_text("[pod]\n" + endings::kKeepFlash, &error), "scenario: " + error);
            targetlink::shutdown_ftdi();
            targetlink::ftdi_bind_functions(&podsim::d2xx_symbol);
        };
    }
};

std::string lines_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

// halbrook's stops while a TEST_VALUE= question is open (EM's before the erase, PS's on a serial byte),
// the question shown as the message box it is: the box closes as cancelled, and that is no answer. The
// command stops there, "Canceled by user.", nothing erased or written, and the program ends.
struct QuestionRun {
    Command command;
    Stop stop;
};

class HalbrookQuestionStop : public HalbrookStops, public ::testing::WithParamInterface<QuestionRun> {};

// The TEST_VALUE= questions as Qt message boxes, the other dialogs as scripted.
struct BoxedQuestions : shell::ScriptedDialogs {
    sq::QtDialogs boxes;
    int asked = 0;
    std::int32_t message_dlg(const std::string& text, shell::MsgDlgType type, shell::MsgDlgButtons buttons,
                             std::int32_t help, const shell::DialogContext& context) override {
        if (context.purpose != shell::DialogPurpose::test_value)
            return ScriptedDialogs::message_dlg(text, type, buttons, help, context);
        ++asked;
        return boxes.message_dlg(text, type, buttons, help, context);
    }
};

TEST_P(HalbrookQuestionStop, IsTheCommandsStop) {
    const QuestionRun q = GetParam();
    // EM's question: the preserved byte at $0FFF03, "1", has bit 7 clear; PS's: the serial's "A".
    const std::string row =
        q.command == Command::em
            ? "TEST_VALUE=00/000FFF03/00000080/00000000/03/003/007/Flash would be secured?/\r\n"
            : "TEST_VALUE=00/000C9000/000000FF/00000041/03/003/007/Number starts with A?/\r\n";
    BoxedQuestions questions;
    keep_run(row, questions);
    std::vector<std::string> shown;
    std::vector<std::uint8_t> kept, marker, serial;
    bool ended_by_command = false;
    const int code = run([&] {
        check(engine::eng.algorithm_loaded, "KEEP.12P was not loaded");
        if (q.command == Command::ps) {
            questions.file_answers.push_back((home / "SN.SER").string());
            pick("cs");
        }
        podsim::clear_records(0);
        // The stop once the question's box is up.
        qttest::when_modal([&](QWidget*) { send_stop(q.stop, questions); });
        pick(q.command == Command::em ? "em" : "ps");
        ended_by_command = shell::program_state.program_terminating;
        shown = status_lines();
        kept = podsim::flash_block(0, 0xFFF00, 4);
        marker = podsim::flash_block(0, 0xD0000, 1);
        serial = podsim::flash_block(0, endings::kSerialAt, 4);
        if (!ended_by_command) alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    const std::string window = lines_text(shown);
    EXPECT_EQ(questions.asked, 1) << window;
    EXPECT_TRUE(ended_by_command) << window;
    EXPECT_TRUE(has_line(shown, "Canceled by user.")) << window;
    EXPECT_FALSE(has_line(shown, "Erasing.")) << window;
    EXPECT_FALSE(has_line(shown, "Success.")) << window;
    for (const podsim::AlgorithmCall& call : podsim::algorithm_calls(0))
        EXPECT_TRUE(call.code != engine::MB_ERASE_MODULE && call.code != engine::MB_PROGRAM_BYTES &&
                    call.code != engine::MB_PROGRAM_WORDS)
            << "code " << call.code << " after the question\n"
            << window;
    EXPECT_EQ(kept, (std::vector<std::uint8_t>{'S', 'N', '0', '1'}));
    EXPECT_EQ(marker, std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(serial, std::vector<std::uint8_t>(4, 0xFF));
    EXPECT_EQ(read_file(home / "SN.SER"), endings::kSerial);
}

// halbrook's stops in the waits below the engine during its start-up: the target's reset wait (RESET_DELAY
// 60000 on the command line) and a pod reply 100 s late (the first query after the pod opens). The window
// handles its events meanwhile: SIGTERM, SIGHUP and the close box answered Yes end the program within the
// cancel's grace on the fake clock, with "Canceled by user." logged and no lost link, and the start command
// (CM) never starts after it.
enum class WaitStop { sigterm, sighup, close_box };
struct WaitRun {
    const char* name;
    bool reset_wait; // else the late reply
    WaitStop stop;
};

class HalbrookWaitStop : public qttest::HalbrookQt, public ::testing::WithParamInterface<WaitRun> {};

TEST_P(HalbrookWaitStop, EndsTheProgramAtOnce) {
    const WaitRun w = GetParam();
    const fs::path log = home / "run.log";
    arguments = {"/LOGFILE", log.string()};
    if (w.reset_wait) arguments.insert(arguments.end(), {"RESET_DELAY", "60000"});
    // The command the stop comes after: the reset line let down, or the query.
    const std::string after = w.reset_wait ? "07 07 00" : "07 A2";
    options.after_modules = [&] {
        qttest::bind_simulated_pod();
        if (!w.reset_wait)
            podsim::add_fault(0, {podsim::FaultKind::LateReply, {0x07, 0xA2}, 0, 1, 100'000'000});
    };
    std::uint64_t stopped_at = 0;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (podsim::pod_count() == 0) return; // not yet started
        for (const podsim::CommandRecord& r : podsim::commands(0)) {
            if (podsim::hex(r.payload).rfind(after, 0) != 0 || clock.time() < r.time_us + 500'000) continue;
            watch.stop();
            stopped_at = clock.time();
            switch (w.stop) {
            case WaitStop::sigterm:
                ::raise(SIGTERM);
                break;
            case WaitStop::sighup:
                ::raise(SIGHUP);
                break;
            case WaitStop::close_box:
                dialogs.message_answers.push_back(shell::mrYes); // "Exit Application?"
                sq::windows.main->close();
                break;
            }
            return;
        }
    });
    watch.start();
    const int code = run([] {});
    const std::uint64_t ended_at = clock.time();
    watch.stop();
    EXPECT_EQ(code, 0);
    ASSERT_NE(stopped_at, 0u) << "the wait handled no events";
    EXPECT_LT(ended_at - stopped_at, engine::kCancelGraceUs + 500'000);
    const std::vector<std::string> logged = endings::lines_as_shown(read_file(log));
    EXPECT_TRUE(has_line(logged, "Canceled by user.")) << read_file(log);
    EXPECT_FALSE(has_line(logged, "Link lost")) << read_file(log);
    EXPECT_FALSE(has_line(logged, "Could not contact")) << read_file(log);
    bool exit_asked = false;
    for (const shell::ScriptedDialogs::Shown& d : dialogs.shown) {
        EXPECT_NE(d.kind, "file") << "a command started after the stop: " << d.text;
        exit_asked = exit_asked || d.text == "Exit Application?";
    }
    EXPECT_EQ(exit_asked, w.stop == WaitStop::close_box);
}

INSTANTIATE_TEST_SUITE_P(EveryStop, HalbrookWaitStop,
                         ::testing::Values(WaitRun{"reset_wait_sigterm", true, WaitStop::sigterm},
                                           WaitRun{"reset_wait_sighup", true, WaitStop::sighup},
                                           WaitRun{"reset_wait_close_box", true, WaitStop::close_box},
                                           WaitRun{"late_reply_sigterm", false, WaitStop::sigterm},
                                           WaitRun{"late_reply_close_box", false, WaitStop::close_box}),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<QuestionRun> question_runs() {
    std::vector<QuestionRun> list;
    for (Command command : {Command::em, Command::ps})
        for (Stop stop : kStops)
            list.push_back({command, stop});
    return list;
}

INSTANTIATE_TEST_SUITE_P(EveryStop, HalbrookQuestionStop, ::testing::ValuesIn(question_runs()),
                         [](const ::testing::TestParamInfo<QuestionRun>& info) {
                             return std::string(info.param.command == Command::em ? "em_" : "ps_") +
                                    stop_name(info.param.stop);
                         });

// halbrook closed while the connection manager that a lost link brought up during a command is open:
// the command says it was cancelled, in the window and the log, after the loss and what the command left,
// and nothing goes to the pod after the stop.
struct LostRun {
    const char* name;
    Command command;
    const char* match; // the pod is pulled at the first command that begins so
    Stop stop;
};

void PrintTo(const LostRun& r, std::ostream* os) {
    *os << r.name;
}

class HalbrookStopInLostLink : public HalbrookStops, public ::testing::WithParamInterface<LostRun> {};

using qttest::when_manager_shows;

TEST_P(HalbrookStopInLostLink, SaysTheCommandWasCancelled) {
    const LostRun r = GetParam();
    keep_run("", dialogs);
    options.connection_view = nullptr; // the real connection manager
    when_manager_shows(targetlink::kStartNotice,
                       [](QWidget* w) { w->findChild<QPushButton*>("Button1")->click(); });
    std::vector<std::string> shown;
    bool ended_by_command = false, lost_shown = false;
    const int code = run([&] {
        check(engine::eng.algorithm_loaded, "KEEP.12P was not loaded");
        if (r.command == Command::ps) {
            dialogs.file_answers.push_back((home / "SN.SER").string());
            pick("cs");
        } else if (r.command == Command::pm) {
            dialogs.file_answers.push_back((home / "demo.s19").string());
            pick("ss");
        } else if (r.command == Command::cm) {
            dialogs.file_answers.push_back((home / "KEEP.12P").string());
        }
        podsim::Fault pull;
        pull.kind = podsim::FaultKind::Unplug;
        std::istringstream bytes(r.match);
        for (unsigned b = 0; bytes >> std::hex >> b;)
            pull.match.push_back(static_cast<std::uint8_t>(b));
        pull.count = 0;
        podsim::add_fault(0, pull);
        when_manager_shows(targetlink::kLostNotice, [&](QWidget*) {
            lost_shown = true;
            podsim::clear_records(0);
            send_stop(r.stop, dialogs);
        });
        const char* letters[] = {"ps", "em", "pm", "ur", "cm"};
        pick(letters[static_cast<int>(r.command)]);
        ended_by_command = shell::program_state.program_terminating;
        shown = status_lines();
        if (!ended_by_command) alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    const std::string window = lines_text(shown);
    EXPECT_TRUE(lost_shown) << window;
    EXPECT_TRUE(ended_by_command) << window;
    const std::string pulled = "Link lost on USB1 : Velkor USB BDM (VK3000001): the device is gone.";
    const std::vector<std::string> logged = endings::lines_as_shown(read_file(log));
    for (const std::vector<std::string>* lines : {&std::as_const(shown), &logged}) {
        const auto lost = std::find(lines->begin(), lines->end(), pulled);
        EXPECT_NE(lost, lines->end()) << lines_text(*lines);
        EXPECT_NE(std::find(lost, lines->end(), "Canceled by user."), lines->end())
            << "no cancel after the lost link\n"
            << lines_text(*lines);
    }
    if (!logged.empty() && !shown.empty()) {
        EXPECT_EQ(logged.back(), shown.back());
    }
    // Nothing went to the pod after the stop, and the flash and the serial file are as they were.
    EXPECT_TRUE(podsim::commands(0).empty());
    EXPECT_EQ(podsim::flash_block(0, 0xFFF00, 4), (std::vector<std::uint8_t>{'S', 'N', '0', '1'}));
    EXPECT_EQ(podsim::flash_block(0, 0xD0000, 1), std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(podsim::flash_block(0, endings::kSerialAt, 4), std::vector<std::uint8_t>(4, 0xFF));
    EXPECT_EQ(read_file(home / "SN.SER"), endings::kSerial);
}

std::vector<LostRun> lost_runs() {
    const LostRun wheres[] = {
        {"em_at_the_erase", Command::em, "07 04 15 0E 00 00 00 09", Stop::sigterm},
        {"ps_before_the_write", Command::ps, "E8 90 04", Stop::sigterm}, // the number's place read first
        {"pm_at_the_first_block", Command::pm, "07 04 15 AE", Stop::sigterm},
        {"cm_at_the_download", Command::cm, "C8 10 00", Stop::sigterm},
    };
    std::vector<LostRun> list;
    for (LostRun w : wheres)
        for (Stop stop : kStops) {
            w.stop = stop;
            list.push_back(w);
        }
    return list;
}

INSTANTIATE_TEST_SUITE_P(EveryStop, HalbrookStopInLostLink, ::testing::ValuesIn(lost_runs()),
                         [](const ::testing::TestParamInfo<LostRun>& info) {
                             return std::string(info.param.name) + "_" + stop_name(info.param.stop);
                         });

// halbrook closed while another box that a command opened is up: a file dialog, an algorithm file's
// warning or question, an error box, the memory window. The box closes as cancelled, which is no answer:
// the command stops there and says so, in the window and the log, and writes nothing to the target after.
struct BoxCase {
    const char* name;
    const char* keywords; // put into KEEP.12P before USER=
    const char* serial;   // SN.SER
    const char* letters;  // the command
    const char* box;      // the text or title of the box shown for real; "" for the memory window
    std::vector<std::string> files, inputs; // the command's scripted answers (files in the program folder)
};
struct BoxRun {
    BoxCase c;
    Stop stop;
};

void PrintTo(const BoxRun& r, std::ostream* os) {
    *os << r.c.name;
}

// The box named shown by the real Qt dialogs once armed, every other one scripted.
struct OneRealBox : shell::ScriptedDialogs {
    sq::QtDialogs boxes;
    std::string box;
    bool armed = false;
    int shown_for_real = 0;
    bool real(const std::string& text) {
        if (!armed || box.empty() || text.find(box) == std::string::npos) return false;
        ++shown_for_real;
        return true;
    }
    std::int32_t message_dlg(const std::string& text, shell::MsgDlgType type, shell::MsgDlgButtons buttons,
                             std::int32_t help, const shell::DialogContext& context) override {
        if (!real(text)) return ScriptedDialogs::message_dlg(text, type, buttons, help, context);
        return boxes.message_dlg(text, type, buttons, help, context);
    }
    bool open_file(const std::string& title, const std::string& filter, const std::string& directory,
                   std::string& file_name) override {
        if (!real(title)) return ScriptedDialogs::open_file(title, filter, directory, file_name);
        return boxes.open_file(title, filter, directory, file_name);
    }
};

class HalbrookStopInABox : public HalbrookStops, public ::testing::WithParamInterface<BoxRun> {};

// A target write: a BDM byte or word write, or a block write.
bool writes_target(const std::vector<std::uint8_t>& p) {
    return !p.empty() && (p[0] == 0xC0 || p[0] == 0xC8 || (p.size() > 1 && p[0] == 0x07 && p[1] == 0x04));
}

TEST_P(HalbrookStopInABox, IsTheCommandsStop) {
    const BoxCase& c = GetParam().c;
    OneRealBox boxes;
    boxes.box = c.box;
    keep_run(c.keywords, boxes, c.serial);
    std::vector<std::string> shown, written_after;
    bool ended_by_command = false, stopped = false;
    const int code = run([&] {
        check(engine::eng.algorithm_loaded, "KEEP.12P was not loaded");
        for (const std::string& f : c.files)
            boxes.file_answers.push_back((home / f).string());
        boxes.input_answers.assign(c.inputs.begin(), c.inputs.end());
        boxes.armed = true;
        qttest::when_modal([&](QWidget*) {
            stopped = true;
            podsim::clear_records(0);
            send_stop(GetParam().stop, boxes);
        });
        pick(c.letters);
        ended_by_command = shell::program_state.program_terminating;
        shown = status_lines();
        for (const podsim::CommandRecord& r : podsim::commands(0))
            if (writes_target(r.payload)) written_after.push_back(podsim::hex(r.payload));
        if (!ended_by_command) alt_x();
    });
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_EQ(code, 0);
    const std::string window = lines_text(shown);
    EXPECT_EQ(boxes.shown_for_real, c.box[0] ? 1 : 0) << window;
    EXPECT_TRUE(stopped) << window;
    EXPECT_TRUE(ended_by_command) << window;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "Canceled by user.") << window;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Canceled by user."), 1) << window;
    const std::vector<std::string> logged = endings::lines_as_shown(read_file(log));
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), "Canceled by user.") << read_file(log);
    EXPECT_TRUE(written_after.empty()) << written_after.front() << "\n" << window;
    EXPECT_EQ(podsim::flash_block(0, 0xFFF00, 4), (std::vector<std::uint8_t>{'S', 'N', '0', '1'}));
    EXPECT_EQ(podsim::flash_block(0, 0xD0000, 1), std::vector<std::uint8_t>{0x00});
}

std::vector<BoxRun> box_runs() {
    const std::vector<BoxCase> cases = {
        {"cm_algorithm_file", "", endings::kSerial, "cm", "Specify Programming Algorithm to Use!", {}, {}},
        {"ss_object_file", "", endings::kSerial, "ss", "Specify Object File to Load", {}, {}},
        {"cs_serial_file", "", endings::kSerial, "cs", "Choose Serial File to Load", {}, {}},
        {"cm_warning",
         "WARNING=Check the jumpers/\r\n",
         endings::kSerial,
         "cm",
         "Check the jumpers",
         {"KEEP.12P"},
         {}},
        {"cm_version_question",
         "REQUIRES_PROG_VERSION=9.00/\r\n",
         endings::kSerial,
         "cm",
         "This algorithm requires version",
         {"KEEP.12P"},
         {}},
        {"cs_error_box", "", "not a serial file", "cs", "Error reading Serial File", {"SN.SER"}, {}},
        {"sm_memory_window", "", endings::kSerial, "sm", "", {}, {"C0000"}},
    };
    std::vector<BoxRun> list;
    for (const BoxCase& c : cases)
        for (Stop stop : kStops)
            list.push_back({c, stop});
    return list;
}

INSTANTIATE_TEST_SUITE_P(EveryStop, HalbrookStopInABox, ::testing::ValuesIn(box_runs()),
                         [](const ::testing::TestParamInfo<BoxRun>& info) {
                             return std::string(info.param.c.name) + "_" + stop_name(info.param.stop);
                         });

} // namespace
