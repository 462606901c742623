// A link lost in the middle of a command on the simulated pod, answered with Connect in the connection
// manager (halbrook's recovery): the reset behind Connect takes the running algorithm and the page
// register with it, so the command ends as failed and the state is as after a reset.
#include "tests/engine_prog/podsim_fixture.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/dispatcher.h"
#include "engine/runtime/command_slots.h"
#include "link/connection_manager.h"
#include "shell/status_window_model.h"
#include "shell/timer.h"
#include "tests/support/stop_when.h"

namespace progtest {
namespace {

using engine::eng;

struct ManagerRecovery : targetlink::LinkRecovery {
    targetlink::RecoveryChoice link_lost() override { return targetlink::connection_manager_link_lost(); }
};
// Connect (on another port when one is set; `later_port` from the second showing on). While the manager
// is up the main window's spinner timer goes on: a busy indicator turns. The target of `power_back` (a
// pod) is powered again meanwhile, as a user mends a loose cable.
struct ConnectView : targetlink::ConnectionDialogView {
    int shown = 0;
    int port = 0, later_port = 0;
    int power_back = -1;
    std::function<void()> while_open; // what happens while the manager is up
    int run_modal(targetlink::ConnectionManager& c) override {
        ++shown;
        if (while_open) while_open();
        shell::TwiddleStep();
        shell::TwiddleStep();
        if (power_back >= 0) podsim::set_target_power(power_back, podsim::TargetPower::External);
        const int chosen = shown > 1 && later_port != 0 ? later_port : port;
        if (chosen != 0) c.port_position = targetlink::port_to_list_index(chosen);
        return targetlink::CM_CONNECT;
    }
};

// The capture log as a reader sees it: a backspace takes back the character before it on its line, and
// the bell only sounds.
std::vector<std::string> log_lines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else if (c == '\b' && !lines.back().empty())
            lines.back().pop_back();
        else if (c != '\b' && c != '\a')
            lines.back().push_back(c);
    }
    if (lines.back().empty()) lines.pop_back(); // the last line end, or a line still open
    return lines;
}

// The link re-test after an algorithm load finds the target of `pod` silent once the manager has been shown
// `showings` times (the pod answers, its target does not): the manager comes while the command runs.
struct SilentAfterShowing {
    static inline const ConnectView* view = nullptr;
    static inline int pod = -1;
    static inline int showings = 1;
    static void retest() {
        if (pod >= 0 && view->shown == showings) podsim::set_target_power(pod, podsim::TargetPower::None);
        engine::retest_link_after_load();
    }
};

class RecoveryTest : public PodTest {
protected:
    ManagerRecovery manager;
    ConnectView view;
    void SetUp() override {
        PodTest::SetUp();
        targetlink::init_connection_manager();
        targetlink::set_connection_dialog_view(&view);
        targetlink::set_link_recovery(&manager);
    }
    void TearDown() override {
        targetlink::set_link_recovery(nullptr);
        targetlink::set_connection_dialog_view(nullptr);
        targetlink::shutdown_connection_manager();
        PodTest::TearDown();
    }
    bool has_line(const std::string& line) const {
        const auto lines = status_lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // USB1 opened, and USB2 beside it, another pod with another board; USB2's index.
    int open_two_pods() {
        open();
        podsim::PodConfig second;
        second.serial = "VK3000002";
        const int other = podsim::add_pod(second);
        targetlink::hub_state().port_table_valid = false;
        return other;
    }
    // USB1 connected again after a case that chose USB2.
    void back_on_usb1() {
        if (targetlink::hub_state().open_port_number == 21) return;
        ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(21));
        ASSERT_TRUE(targetlink::connect_target());
    }
};

// A command whose link is lost in its middle ends as failed after Connect, whichever pod is chosen: with
// another pod (USB2) nothing of it reaches that pod's board, and no command says it succeeded for work
// split across two boards. PS's number, sent before the loss, is counted up.
TEST_F(RecoveryTest, CommandOfALinkLostAndConnectedEndsAsFailed) {
    struct Case {
        const char* name;
        std::uint16_t command;
        // The pod command that gets no answer, in the middle of the command: the reads stop the running
        // algorithm and go by block; blocks are written with the block command.
        std::vector<std::uint8_t> lost_at;
        std::uint32_t after;
        std::uint32_t lost;  // exchanges in a row that get no answer
        const char* success; // nullptr: the command's own work was done before the link was lost
        const char* verdict; // the command's own last line after the failure; nullptr: none
        bool other = false;  // Connect chooses USB2, another pod with another board
    };
    const Case cases[] = {
        // Every exchange of the erase's wait: the first status read after the command was posted.
        {"erase", engine::CMD_EM, {}, 3, 1, "Erased.", nullptr},
        {"upload", engine::CMD_UM, {0x07, 0x05}, 80, 1, "Uploaded.", nullptr},
        {"verify", engine::CMD_VM, {0x07, 0x05}, 40, 1, "Verified.", nullptr},
        // The GO that starts the algorithm again, stopped for the reads, as the command ends: the fourth
        // (the image spans four pages, and each select after the first starts it).
        {"verify, the algorithm started again after its reads",
         engine::CMD_VM,
         {0x08},
         3,
         1,
         nullptr,
         nullptr},
        {"program", engine::CMD_PM, {0x07, 0x04}, 40, 1, "Programmed.", ". Error during programming."},
        {"program, two exchanges lost",
         engine::CMD_PM,
         {0x07, 0x04},
         40,
         2,
         "Programmed.",
         ". Error during programming."},
        // The number's bytes, sent to the algorithm's buffer.
        {"serial number", engine::CMD_PS, {0x07, 0x04}, 0, 1, " Success.", nullptr},
        {"algorithm download", engine::CMD_CM, {0x07, 0x04}, 2, 1, "Target has been RESET", nullptr},
        {"erase, another pod", engine::CMD_EM, {}, 3, 1, "Erased.", nullptr, true},
        {"upload, another pod", engine::CMD_UM, {0x07, 0x05}, 80, 1, "Uploaded.", nullptr, true},
        {"verify, another pod", engine::CMD_VM, {0x07, 0x05}, 40, 1, "Verified.", nullptr, true},
        {"program, another pod",
         engine::CMD_PM,
         {0x07, 0x04},
         40,
         1,
         "Programmed.",
         ". Error during programming.",
         true},
        {"serial number, another pod", engine::CMD_PS, {0x07, 0x04}, 0, 1, " Success.", nullptr, true},
        {"algorithm download, another pod",
         engine::CMD_CM,
         {0x07, 0x04},
         2,
         1,
         "Target has been RESET",
         nullptr,
         true},
    };
    const std::string image = make_image("image.s19", 0xC4000, 0x10000);
    const std::string up = (dir / "up.s19").string();
    const std::string first_number = "04000C9000FF4100FF4200FF4300FF4400";
    open();
    // The other pod's board holds its own data, which nothing of a command begun on USB1 may change.
    podsim::PodConfig second;
    second.serial = "VK3000002";
    const int other_pod = podsim::add_pod(second);
    targetlink::hub_state().port_table_valid = false;
    const std::vector<std::uint8_t> other_board(0x100, 0x5A);
    podsim::set_flash(other_pod, 0xC4000, other_board);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (targetlink::hub_state().open_port_number != 21) {
            ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(21));
            ASSERT_TRUE(targetlink::connect_target());
        }
        view.port = c.other ? 22 : 0;
        podsim::set_flash(pod, 0xC4000, std::vector<std::uint8_t>(0x10000, 0xFF));
        choose_module(data_file("DEMO_MB.12P"));
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        select_object(image);
        if (c.command == engine::CMD_VM) {
            engine::run_command(engine::CMD_PM);
            ASSERT_TRUE(status_has("Programmed.")) << status_text();
        }
        if (c.command == engine::CMD_UM) dialogs.input_answers.push_back(up);
        if (c.command == engine::CMD_CM) dialogs.file_answers.push_back(data_file("DEMO_MB.12P"));
        const std::string ser = write_file("unit.ser", first_number);
        if (c.command == engine::CMD_PS) {
            dialogs.file_answers.push_back(ser);
            engine::choose_serial_file();
            ASSERT_TRUE(eng.serial_file_loaded) << status_text();
        }
        shell::init_status();
        const std::string log = (dir / "cap.log").string();
        ASSERT_TRUE(shell::open_capture_log(log));
        view.shown = 0;
        podsim::add_fault(pod, {podsim::FaultKind::NoAck, c.lost_at, c.after, c.lost, 0});
        engine::run_command(c.command);
        podsim::clear_faults(pod);
        // The busy indicator ended with the command: the spinner timer's next turns write nothing. It is
        // no part of a line: not of one that the link's message ended, nor of one of its own; and the
        // capture log holds the window's lines.
        EXPECT_FALSE(shell::twiddle_active());
        const std::size_t lines = shell::status_line_count();
        shell::TwiddleStep();
        EXPECT_EQ(shell::status_line_count(), lines);
        for (const std::string& line : status_lines()) {
            EXPECT_TRUE(line.empty() || line.find_first_not_of(" -\\|/") != std::string::npos)
                << status_text();
            const bool indicator = line.size() >= 2 && line[line.size() - 2] == ' ' &&
                                   std::string("-\\|/").find(line.back()) != std::string::npos;
            EXPECT_FALSE(indicator) << line;
        }
        shell::close_capture_log();
        EXPECT_EQ(log_lines(read_all(log)), status_lines());
        EXPECT_EQ(view.shown, 1) << status_text();
        EXPECT_TRUE(has_line("Error! Last command failed.")) << status_text();
        if (c.success) {
            EXPECT_FALSE(status_has(c.success)) << status_text();
        }
        if (c.verdict) {
            EXPECT_EQ(status_lines().back(), c.verdict) << status_text();
        }
        EXPECT_FALSE(std::filesystem::exists(up)) << "an upload of a reset target is not kept";
        // The number's bytes went out: it may be in flash, and the next board gets the next one.
        if (c.command == engine::CMD_PS) {
            EXPECT_TRUE(has_line("Serial number ABCD may have been programmed: the link was lost after its "
                                 "write was sent."))
                << status_text();
            EXPECT_EQ(read_all(ser), "04000C9000FF4100FF4200FF4300FF4500");
        }
        EXPECT_EQ(podsim::flash_block(other_pod, 0xC4000, 0x100), other_board);
        EXPECT_TRUE(podsim::flash_block(other_pod, 0xC4100, 0x10000 - 0x100) ==
                    std::vector<std::uint8_t>(0x10000 - 0x100, 0xFF));
        EXPECT_TRUE(eng.command_error);
        // As after a reset: the next command that needs the algorithm says it is not there.
        EXPECT_FALSE(eng.algorithm_loaded);
        shell::init_status();
        engine::run_command(engine::CMD_BM);
        EXPECT_EQ(status_lines(),
                  (std::vector<std::string>{"", "Selected command is not active for this module."}));
        EXPECT_NE(targetlink::bdm_state().HS_ERROR, 0);
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
    }
}

// CM whose link re-test, after the algorithm file was read and its target set-up done, finds the target
// silent, on both algorithm kinds: the connection manager comes, and its Connect (the same pod, or USB2,
// another pod with another board) reset the target, which took that set-up. CM ends as failed below the
// re-test's lines: nothing is downloaded after the reconnect, the algorithm is not loaded, and the next CM
// loads it afresh on the pod connected then.
TEST_F(RecoveryTest, CmWhoseLinkReTestReconnectsEndsAsFailed) {
    struct Case {
        const char* algorithm;
        bool other; // Connect chooses USB2
    };
    const Case cases[] = {
        {"DEMO_MB.12P", false},
        {"DEMO_TF.12P", false},
        {"DEMO_MB.12P", true},
        {"DEMO_TF.12P", true},
    };
    // The RAM the algorithm is downloaded into, marked on both pods' targets before CM: past the clock
    // measurement's loop that the set-up puts at its start ($1000-$1007).
    constexpr std::uint16_t kAlgorithmAt = 0x1008;
    const std::vector<std::uint8_t> marked(0x40, 0xA5);
    const int other_pod = open_two_pods();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.algorithm) + (c.other ? ", another pod" : ", the same pod"));
        back_on_usb1();
        if (HasFatalFailure()) return;
        const int connected = c.other ? other_pod : pod;
        for (const int p : {pod, other_pod})
            podsim::write_cpu_block(p, kAlgorithmAt, marked);
        view.shown = 0;
        view.port = c.other ? 22 : 21;
        view.power_back = pod;
        SilentAfterShowing::view = &view;
        SilentAfterShowing::pod = pod;
        SilentAfterShowing::showings = 0;
        engine::hooks.retest_link_after_load = SilentAfterShowing::retest;
        dialogs.file_answers.push_back(data_file(c.algorithm));
        shell::init_status();
        engine::run_command(engine::CMD_CM);
        engine::hooks.retest_link_after_load = engine::retest_link_after_load;
        SilentAfterShowing::pod = -1;
        view.power_back = -1;
        EXPECT_EQ(view.shown, 1) << status_text();
        EXPECT_TRUE(has_line("Lost communication - BDM_SPEED (Debug Shift Speed) probably set too fast."))
            << status_text();
        EXPECT_TRUE(has_line("                   - Set BDM_SPEED in Connection Manager or on Command Line."))
            << status_text();
        EXPECT_EQ(status_lines().back(), "Error! Last command failed.") << status_text();
        EXPECT_TRUE(eng.command_error);
        EXPECT_FALSE(eng.algorithm_loaded);
        EXPECT_EQ(targetlink::hub_state().open_port_number, c.other ? 22 : 21);
        EXPECT_EQ(podsim::read_cpu_block(connected, kAlgorithmAt, marked.size()), marked)
            << "the algorithm was downloaded after the reconnect";
        shell::init_status();
        engine::run_command(engine::CMD_BM);
        EXPECT_EQ(status_lines(),
                  (std::vector<std::string>{"", "Selected command is not active for this module."}));
        // The next CM reads the file, sets the target up and downloads, on the pod connected now.
        dialogs.file_answers.push_back(data_file(c.algorithm));
        shell::init_status();
        engine::run_command(engine::CMD_CM);
        EXPECT_TRUE(eng.algorithm_loaded) << status_text();
        EXPECT_FALSE(status_has("Error")) << status_text();
        EXPECT_NE(podsim::read_cpu_block(connected, kAlgorithmAt, marked.size()), marked);
        for (const int p : {pod, other_pod}) {
            EXPECT_TRUE(podsim::violations(p).empty()) << podsim::violations(p).front();
        }
    }
    SilentAfterShowing::showings = 1;
}

// The files in the user's state folder (EM's preserved data).
std::vector<std::filesystem::path> state_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::exists(dir / "state"))
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir / "state"))
            if (e.is_regular_file()) files.push_back(e.path());
    return files;
}

// A link lost once EM's erase was sent, answered with Connect, on both algorithm kinds: the bytes of the
// preserved range were saved in a file before the erase, which the line that says they are not back
// names. Before the command ends as failed they are offered back when the pod they were read through is
// the one connected, and the question names it: Yes loads the algorithm again and writes them where the
// flash reads erased (nothing where it still holds them); No leaves them. Either way the file stays, with
// a line that names it: nothing tells two boards on one pod apart, so it is the only copy sure to be the
// erased board's. With another pod connected (USB2) nothing is offered and nothing written to its board:
// a line names both pods and the file; so too when Yes reloads the algorithm and the link's re-test after
// the load brings the manager up again, where USB2 is chosen. A Connect there on USB1 reset the target
// again: nothing is written back, and the reload's lines say why. The algorithm file removed while the
// manager is up: the reload says so, and nothing is written back. Every ending of the offer says whether
// the bytes went back and names the file. Nothing is programmed twice.
TEST_F(RecoveryTest, PreservedDataIsOfferedBackAfterConnect) {
    struct Case {
        const char* name;
        bool table; // DEMO_TF (else DEMO_MB)
        podsim::FaultKind kind;
        std::int32_t answer; // 0: not asked
        bool erased;         // the erase ran on the target
        bool other = false;  // Connect chooses USB2, the other pod
        // Connect chooses USB1; the reload after Yes finds the target silent, and this port is chosen then
        // (22: USB2). 0: the reload finds the target.
        int reload_port = 0;
        bool file_gone = false; // the algorithm file is removed while the manager is up
    };
    const Case cases[] = {
        {"table functions, late reply, Yes", true, podsim::FaultKind::LateReply, shell::mrYes, true},
        {"table functions, wrong acknowledge, Yes", true, podsim::FaultKind::WrongAck, shell::mrYes, true},
        {"table functions, no acknowledge, No", true, podsim::FaultKind::NoAck, shell::mrNo, false},
        {"mailbox, late reply, Yes", false, podsim::FaultKind::LateReply, shell::mrYes, true},
        {"mailbox, wrong acknowledge, Yes", false, podsim::FaultKind::WrongAck, shell::mrYes, true},
        {"mailbox, no acknowledge, Yes", false, podsim::FaultKind::NoAck, shell::mrYes, false},
        {"mailbox, late reply, No", false, podsim::FaultKind::LateReply, shell::mrNo, true},
        {"table functions, late reply, another pod", true, podsim::FaultKind::LateReply, 0, true, true},
        {"mailbox, late reply, another pod", false, podsim::FaultKind::LateReply, 0, true, true},
        {"table functions, another pod at the reload", true, podsim::FaultKind::LateReply, shell::mrYes, true,
         false, 22},
        {"mailbox, another pod at the reload", false, podsim::FaultKind::LateReply, shell::mrYes, true, false,
         22},
        {"table functions, the same pod at the reload", true, podsim::FaultKind::LateReply, shell::mrYes,
         true, false, 21},
        {"mailbox, the same pod at the reload", false, podsim::FaultKind::LateReply, shell::mrYes, true,
         false, 21},
        {"mailbox, the algorithm file gone, Yes", false, podsim::FaultKind::LateReply, shell::mrYes, true,
         false, 0, true},
        {"table functions, the algorithm file gone, Yes", true, podsim::FaultKind::LateReply, shell::mrYes,
         true, false, 0, true},
    };
    const std::string mailbox = algorithm_with(
        "KEEP.12P", "DEMO_MB.12P", "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF03/\r\n");
    const std::string table =
        algorithm_with("KEEPTF.12P", "DEMO_TF.12P", "PRESERVE_RANGE=0003FF00/0003FF03/\r\n");
    const std::vector<std::uint8_t> serial = {'S', 'N', '0', '1'}, blank(4, 0xFF);
    constexpr std::uint32_t kSerialAt = 0xFFF00, kMarkerAt = 0xD0000;
    const std::string range = "$000FFF00-$000FFF03";
    const std::string usb1 = "USB1 : Velkor USB BDM (VK3000001)", usb2 = "USB2 : Velkor USB BDM (VK3000002)";
    open();
    podsim::PodConfig second;
    second.serial = "VK3000002";
    const int other_pod = podsim::add_pod(second);
    targetlink::hub_state().port_table_valid = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (targetlink::hub_state().open_port_number != 21) {
            ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(21));
            ASSERT_TRUE(targetlink::connect_target());
        }
        for (const int p : {pod, other_pod})
            podsim::erase_flash(p);
        podsim::set_flash(pod, kSerialAt, serial);
        podsim::set_flash(pod, kMarkerAt, {0x00});
        choose_module(c.table ? table : mailbox);
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        shell::init_status();
        podsim::clear_records(pod);
        view.shown = 0;
        view.port = c.other ? 22 : 0;
        dialogs.shown.clear();
        // The erase's start: the mailbox post's code, or the erase routine's GO (EM's fourth GO).
        if (c.table)
            podsim::add_fault(
                pod, {c.kind, {0x08}, 3, 1, c.kind == podsim::FaultKind::LateReply ? 100'000'000u : 0u});
        else
            podsim::add_fault(pod, {c.kind,
                                    {0x07, 0x04, 0x15, 0x0E, 0x00, 0x00, 0x00, 0x09},
                                    0,
                                    1,
                                    c.kind == podsim::FaultKind::LateReply ? 100'000'000u : 0u});
        if (c.answer != 0) dialogs.message_answers.push_back(c.answer);
        view.later_port = c.reload_port;
        view.power_back = c.reload_port == 21 ? pod : -1;
        SilentAfterShowing::view = &view;
        SilentAfterShowing::pod = c.reload_port != 0 ? pod : -1;
        SilentAfterShowing::showings = 1;
        engine::hooks.retest_link_after_load = SilentAfterShowing::retest;
        const std::string algorithm = c.table ? table : mailbox;
        const std::string algorithm_text = read_all(algorithm);
        view.while_open = [&] {
            if (c.file_gone) std::filesystem::remove(algorithm);
        };
        engine::run_command(engine::CMD_EM);
        view.while_open = nullptr;
        if (c.file_gone) write_file(std::filesystem::path(algorithm).filename().string(), algorithm_text);
        engine::hooks.retest_link_after_load = engine::retest_link_after_load;
        podsim::set_target_power(pod, podsim::TargetPower::External);
        podsim::clear_faults(pod);
        view.power_back = -1;
        EXPECT_EQ(view.shown, c.reload_port != 0 ? 2 : 1) << status_text();
        EXPECT_FALSE(status_has("may still hold")) << status_text();
        const std::string kept =
            "Preserved data range " + range +
            " was not restored; the erase did not end as expected. Its bytes are saved in ";
        std::string file;
        for (const std::string& l : status_lines())
            if (l.rfind(kept, 0) == 0) file = l.substr(kept.size(), l.size() - kept.size() - 1);
        ASSERT_FALSE(file.empty()) << status_text();
        EXPECT_EQ(std::filesystem::path(file).parent_path(), dir / "state" / "halbrook");
        EXPECT_EQ(podsim::flash_block(pod, kMarkerAt, 1),
                  std::vector<std::uint8_t>{std::uint8_t(c.erased ? 0xFF : 0x00)})
            << status_text();
        if (c.other || c.reload_port == 22) {
            // Board 1's bytes never go to board 2.
            EXPECT_EQ(dialogs.shown.size(), c.reload_port == 22 ? 1u : 0u) << status_text();
            EXPECT_TRUE(has_line("The preserved data read through " + usb1 + " is not written back: " + usb2 +
                                 " is connected now."))
                << status_text();
            EXPECT_TRUE(has_line("Its bytes are saved in " + file + ".")) << status_text();
            EXPECT_EQ(podsim::flash_block(other_pod, kSerialAt, 4), blank);
            EXPECT_EQ(podsim::flash_block(pod, kSerialAt, 4), blank);
        } else {
            // The offer names the pod and the file.
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_NE(dialogs.shown.back().text.find("It was read through " + usb1 +
                                                     ", the pod connected now. Write it back now (it is "
                                                     "saved in " +
                                                     file + ", which is kept)?"),
                      std::string::npos)
                << dialogs.shown.back().text;
        }
        if (c.reload_port != 0) {
            // The reconnect of the reload's re-test took its set-up: no algorithm on either board.
            EXPECT_TRUE(has_line("Lost communication - BDM_SPEED (Debug Shift Speed) probably set too fast."))
                << status_text();
            EXPECT_FALSE(eng.algorithm_loaded);
            EXPECT_FALSE(status_has("Re-programming")) << status_text();
            EXPECT_EQ(podsim::flash_block(pod, kSerialAt, 4), blank);
        }
        // The offer's every ending says whether the bytes went back, and where they are.
        const bool back = c.answer == shell::mrYes && c.reload_port == 0 && !c.file_gone;
        if (c.answer != 0 && !(c.reload_port == 22)) {
            EXPECT_EQ(has_line("The preserved data was not written back."), !back) << status_text();
            ASSERT_FALSE(status_lines().empty());
            EXPECT_EQ(status_lines().back(), "The preserved data stays saved in " + file + ".")
                << status_text();
        }
        if (c.file_gone) {
            EXPECT_FALSE(eng.algorithm_loaded);
            EXPECT_FALSE(status_has("Re-programming")) << status_text();
            EXPECT_EQ(podsim::flash_block(pod, kSerialAt, 4), blank);
        }
        if (back) {
            EXPECT_TRUE(c.erased ? has_line("Re-programming preserved data range " + range + " ...Done.")
                                 : has_line("Preserved data range " + range + " is in the flash."))
                << status_text();
            EXPECT_EQ(podsim::flash_block(pod, kSerialAt, 4), serial) << status_text();
            EXPECT_TRUE(has_line("The preserved data stays saved in " + file + ".")) << status_text();
        }
        EXPECT_EQ(state_files(dir), std::vector<std::filesystem::path>{file});
        EXPECT_EQ(read_all(file), "S2080FFF00534E3031E7\r\n");
        std::filesystem::remove(file);
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
    }
}

// PS whose link is lost at any of its pod commands (every fourth of the table functions' many), answered
// with Connect on another pod (USB2), on both algorithm kinds; then CM and PM of an image elsewhere on that
// pod. The blocks PS had not sent go with the command the recovery ended, and PM sends only its own: the
// number never reaches the other pod's board, it is in the first board's flash only where the serial file
// no longer offers it, and nothing is programmed twice.
TEST_F(RecoveryTest, NoBlockOfACommandTheRecoveryEndedIsSentByALaterOne) {
    const std::string first = "04000C9000FF4100FF4200FF4300FF4400";
    constexpr std::uint32_t kNumberAt = 0xC9000;
    const std::vector<std::uint8_t> blank(4, 0xFF), image_bytes = {0x11, 0x22, 0x33, 0x44};
    const std::string image = write_file("elsewhere.s19", "S2080D00001122334440\r\n");
    open();
    podsim::PodConfig second;
    second.serial = "VK3000002";
    const int other_pod = podsim::add_pod(second);
    targetlink::hub_state().port_table_valid = false;
    for (const char* algorithm : {"DEMO_MB.12P", "DEMO_TF.12P"}) {
        const int stride = std::string(algorithm) == "DEMO_TF.12P" ? 4 : 1;
        // PS's pod commands, counted first in a run without a fault (-1).
        int steps = 0;
        for (int at = -1; at < steps; at += at < 0 ? 1 : stride) {
            SCOPED_TRACE(std::string(algorithm) + ", lost at command " + std::to_string(at));
            if (targetlink::hub_state().open_port_number != 21) {
                ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(21));
                ASSERT_TRUE(targetlink::connect_target());
            }
            for (const int p : {pod, other_pod})
                podsim::erase_flash(p);
            choose_module(data_file(algorithm));
            ASSERT_TRUE(eng.algorithm_loaded) << status_text();
            const std::string ser = write_file("unit.ser", first);
            dialogs.file_answers.push_back(ser);
            engine::choose_serial_file();
            ASSERT_TRUE(eng.serial_file_loaded) << status_text();
            shell::init_status();
            for (const int p : {pod, other_pod})
                podsim::clear_records(p);
            view.shown = 0;
            view.port = 22;
            if (at >= 0)
                podsim::add_fault(pod, {podsim::FaultKind::LateReply, {}, std::uint32_t(at), 1, 100'000'000});
            engine::run_command(engine::CMD_PS);
            podsim::clear_faults(pod);
            if (at < 0) {
                ASSERT_TRUE(status_has(" Success.")) << status_text();
                steps = static_cast<int>(podsim::commands(pod).size());
                continue;
            }
            ASSERT_EQ(view.shown, 1) << status_text();
            const bool offered = read_all(ser) == first;
            choose_module(data_file(algorithm));
            select_object(image);
            shell::init_status();
            engine::run_command(engine::CMD_PM);
            EXPECT_TRUE(status_has("Programmed.")) << status_text();
            EXPECT_EQ(podsim::flash_block(other_pod, 0xD0000, 4), image_bytes);
            EXPECT_EQ(podsim::flash_block(other_pod, kNumberAt, 4), blank);
            if (offered) {
                EXPECT_EQ(podsim::flash_block(pod, kNumberAt, 4), blank);
            }
            for (const int p : {pod, other_pod}) {
                EXPECT_TRUE(podsim::violations(p).empty()) << podsim::violations(p).front();
            }
        }
        EXPECT_GT(steps, 0);
    }
}

// The link lost in the check after a command (halbrook's pick list runs the command, then the check), on
// both algorithm kinds at each of the check's pod commands, answered with Connect: the recovery says that
// the command's last step failed, the state is reset, and the command's frame ends there: no error box of
// an exception that left it, and the next CM loads the algorithm.
TEST_F(RecoveryTest, ALinkLostInTheCheckAfterACommandEndsWithTheCommand) {
    open();
    for (const char* algorithm : {"DEMO_MB.12P", "DEMO_TF.12P"}) {
        choose_module(data_file(algorithm));
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        engine::cmdtab.current_command = engine::CMD_BM;
        podsim::clear_records(pod);
        engine::run_command(engine::CMD_BM);
        const std::size_t command = podsim::commands(pod).size();
        podsim::clear_records(pod);
        engine::usr_pickwindow_response();
        const std::size_t with_check = podsim::commands(pod).size();
        ASSERT_LT(command, with_check);
        for (std::size_t k = command; k < with_check; ++k) {
            SCOPED_TRACE(std::string(algorithm) + ", lost at command " + std::to_string(k));
            if (!eng.algorithm_loaded) choose_module(data_file(algorithm));
            ASSERT_TRUE(eng.algorithm_loaded) << status_text();
            shell::init_status();
            view.shown = 0;
            podsim::add_fault(pod, {podsim::FaultKind::NoAck, {}, std::uint32_t(k), 1, 0});
            EXPECT_NO_THROW(engine::usr_pickwindow_response());
            podsim::clear_faults(pod);
            EXPECT_EQ(view.shown, 1) << status_text();
            EXPECT_TRUE(has_line("Error! Last command failed.")) << status_text();
            EXPECT_FALSE(eng.algorithm_loaded);
        }
    }
}

// A link lost in the middle of EM's erase or of its restore, answered with Connect on the same pod and Yes,
// on both algorithm kinds with units of 8 bytes: the preserved data is back, written back after Connect
// or written by the restore before the loss, each unit once. A block of the restore that was not sent when
// the recovery ended EM is never sent after it, and later runs leave the units out as after EM's own
// restore, across a CM too: a PM into them is refused and writes nothing.
TEST_F(RecoveryTest, UnitsOfPreservedDataBackAfterALostLinkAreProgrammedOnce) {
    struct Case {
        const char* name;
        bool table;
        podsim::Fault lost;
        const char* back; // the write-back's line for the range
    };
    constexpr std::uint64_t kLate = 100'000'000;
    const std::string written = "Re-programming preserved data range $000FFF00-$000FFF03 ...Done.",
                      there = "Preserved data range $000FFF00-$000FFF03 is in the flash.";
    // The table routines' GOs: the fourth starts the erase, the sixth comes before the restore's write,
    // the seventh starts it and the eighth follows it.
    const std::vector<std::uint8_t> go = {0x08}, restore_block = {0x07, 0x04, 0x14, 0xF6},
                                    erase_post = {0x07, 0x04, 0x15, 0x0E, 0x00, 0x00, 0x00, 0x09};
    const Case cases[] = {
        {"table functions, at the erase",
         true,
         {podsim::FaultKind::LateReply, go, 3, 1, kLate},
         written.c_str()},
        {"table functions, before the restore's write",
         true,
         {podsim::FaultKind::LateReply, go, 5, 1, kLate},
         written.c_str()},
        {"table functions, once the restore's write ran",
         true,
         {podsim::FaultKind::LateReply, go, 6, 1, kLate},
         there.c_str()},
        {"table functions, after the restore's write",
         true,
         {podsim::FaultKind::LateReply, go, 7, 1, kLate},
         there.c_str()},
        {"mailbox, at the erase",
         false,
         {podsim::FaultKind::LateReply, erase_post, 0, 1, kLate},
         written.c_str()},
        {"mailbox, at the restore's block",
         false,
         {podsim::FaultKind::NoAck, restore_block, 0, 1, 0},
         written.c_str()},
        {"mailbox, once the restore's block went out",
         false,
         {podsim::FaultKind::LateReply, restore_block, 0, 1, kLate},
         there.c_str()},
    };
    const std::string units = "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF03/\r\n";
    const std::string mailbox = algorithm_with("UNITS.12P", "DEMO_MB.12P", units);
    const std::string table = algorithm_with("UNITSTF.12P", "DEMO_TF.12P", units);
    // Bytes in the unit of the preserved range, beside it.
    const std::string beside = write_file("beside.s19", "S2080FFF04112233443B\r\n");
    const std::vector<std::uint8_t> unit = {'S', 'N', '0', '1', 0xFF, 0xFF, 0xFF, 0xFF};
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        podsim::erase_flash(pod);
        podsim::set_flash(pod, 0xFFF00, {'S', 'N', '0', '1'});
        choose_module(c.table ? table : mailbox);
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        shell::init_status();
        podsim::clear_records(pod);
        view.shown = 0;
        podsim::add_fault(pod, c.lost);
        dialogs.message_answers.push_back(shell::mrYes);
        engine::run_command(engine::CMD_EM);
        podsim::clear_faults(pod);
        EXPECT_EQ(view.shown, 1) << status_text();
        EXPECT_TRUE(has_line(c.back)) << status_text();
        EXPECT_EQ(podsim::flash_block(pod, 0xFFF00, 8), unit) << status_text();
        choose_module(c.table ? table : mailbox);
        select_object(beside);
        shell::init_status();
        engine::run_command(engine::CMD_PM);
        EXPECT_TRUE(
            has_line("Error - $000FFF00-$000FFF07 was programmed with the preserved data after the last "
                     "erase and cannot be programmed again before an erase."))
            << status_text();
        EXPECT_EQ(podsim::flash_block(pod, 0xFFF00, 8), unit);
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
        for (const std::filesystem::path& f : state_files(dir))
            std::filesystem::remove(f);
    }
}

// The pod's reads of the module's flash (its page window) and its block reads, in order: what a command
// read, not the mailbox's status polls, whose count is the algorithm's pace.
std::vector<std::string> flash_reads(int pod) {
    std::vector<std::string> reads;
    for (const podsim::CommandRecord& r : podsim::commands(pod)) {
        const std::vector<std::uint8_t>& p = r.payload;
        const bool target_read =
            p.size() >= 3 && (p[0] == 0xE0 || p[0] == 0xE8) && p[1] >= 0x80 && p[1] <= 0xBF;
        const bool block_read = p.size() >= 2 && p[0] == 0x07 && p[1] == 0x05;
        if (target_read || block_read) reads.push_back(podsim::hex(p));
    }
    return reads;
}

// A command whose own reads set the target memory cache's switch (PB's and PM's pads, EM's save of the
// preserved data and its write-back's read of the flash after a first reconnect), ended in the middle of
// them by a lost link and Connect, on the same pod or another, or by ESC. The commands that leave the
// switch alone read afterwards as they did at start, after CM of the same algorithm and of another whose
// NO_BUFFERING wants every byte from the target and none kept: PB's prompt and read-back each byte on its
// own, never a 1 KB block of the cache that the ended reads had switched on (512 word reads of the page
// window while the algorithm runs, and bytes taken from it for the pads).
TEST_F(RecoveryTest, ReadsAfterACommandEndedInItsReadsAreAsAtStart) {
    const std::string keep = algorithm_with(
        "KEEP.12P", "DEMO_MB.12P", "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF03/\r\n");
    const std::string unbuffered = algorithm_with("NOBUF.12P", "DEMO_MB.12P", "NO_BUFFERING\r\n");
    // Bytes at $D0011-$D0013: PM reads the rest of their unit of 8 ($D0010-$D0017) as its pads.
    const std::string gap = write_file("gap.s19", "S2070D001111223374\r\n");
    const std::vector<std::uint8_t> kErasePost = {0x07, 0x04, 0x15, 0x0E, 0x00, 0x00, 0x00, 0x09};
    const std::vector<std::uint8_t> kPadRead = {0xE8, 0x80, 0x10}, kPreservedRead = {0xE8, 0xBF, 0x00};
    constexpr std::uint64_t kLate = 100'000'000;
    enum class End { connect, other_pod, escape };
    struct Case {
        const char* name;
        std::uint16_t command;
        std::vector<podsim::Fault> faults;
        End end;
        int showings; // of the connection manager
    };
    const Case cases[] = {
        {"PB's pads, Connect",
         engine::CMD_PB,
         {{podsim::FaultKind::NoAck, kPadRead, 0, 1, 0}},
         End::connect,
         1},
        {"PB's pads, Connect on another pod",
         engine::CMD_PB,
         {{podsim::FaultKind::NoAck, kPadRead, 0, 1, 0}},
         End::other_pod,
         1},
        {"PB's pads, ESC",
         engine::CMD_PB,
         {{podsim::FaultKind::LateReply, kPadRead, 0, 1, kLate}},
         End::escape,
         0},
        {"PM's pads, Connect",
         engine::CMD_PM,
         {{podsim::FaultKind::NoAck, kPadRead, 0, 1, 0}},
         End::connect,
         1},
        {"EM's save of the preserved range, Connect",
         engine::CMD_EM,
         {{podsim::FaultKind::NoAck, kPreservedRead, 0, 1, 0}},
         End::connect,
         1},
        {"EM's write-back, lost again at its read, Connect",
         engine::CMD_EM,
         {{podsim::FaultKind::LateReply, kErasePost, 0, 1, kLate},
          {podsim::FaultKind::NoAck, kPreservedRead, 1, 1, 0}},
         End::connect,
         2},
    };
    open();
    podsim::PodConfig second;
    second.serial = "VK3000002";
    podsim::add_pod(second);
    targetlink::hub_state().port_table_valid = false;
    // PB at $D0010 (12), then "." at $D0011, on USB1 with the flash erased: the pod's reads.
    auto pb_reads = [&](const std::string& algorithm) {
        podsim::erase_flash(pod);
        choose_module(algorithm);
        EXPECT_TRUE(eng.algorithm_loaded) << status_text();
        shell::init_status();
        podsim::clear_records(pod);
        dialogs.input_answers = {"D0010", "12", "."};
        engine::run_command(engine::CMD_PB);
        EXPECT_FALSE(status_has("Error")) << status_text();
        EXPECT_EQ(podsim::flash_block(pod, 0xD0010, 1), std::vector<std::uint8_t>{0x12});
        return flash_reads(pod);
    };
    const std::vector<std::string> at_start[] = {pb_reads(keep), pb_reads(unbuffered)};
    ASSERT_FALSE(at_start[1].empty());
    testsupport::StopWhen escape;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        podsim::erase_flash(pod);
        podsim::set_flash(pod, 0xFFF00, {'S', 'N', '0', '1'});
        choose_module(keep);
        ASSERT_TRUE(eng.algorithm_loaded) << status_text();
        if (c.command == engine::CMD_PM) select_object(gap);
        dialogs.input_answers = {"D0010", "12", "."};
        dialogs.message_answers = {shell::mrYes}; // the write-back's offer
        view.shown = 0;
        view.port = c.end == End::other_pod ? 22 : 0;
        if (c.end == End::escape) {
            escape.when = [&] {
                for (const podsim::CommandRecord& r : podsim::commands(pod))
                    if (r.payload.size() >= 3 &&
                        std::equal(kPadRead.begin(), kPadRead.end(), r.payload.begin()))
                        return clock.time() >= r.time_us + 500'000;
                return false;
            };
            escape.stop = [] { shell::request_command_abort(); };
            shell::set_application_hooks(&escape);
        }
        podsim::clear_records(pod);
        for (const podsim::Fault& f : c.faults)
            podsim::add_fault(pod, f);
        shell::init_status();
        engine::pickwindow_execute_command(engine::find_command_row(c.command)); // with the check after it
        shell::set_application_hooks(&keys);
        podsim::clear_faults(pod);
        if (c.end == End::escape) {
            EXPECT_TRUE(has_line("Canceled by user.")) << status_text();
        } else {
            EXPECT_TRUE(has_line("Error! Last command failed.")) << status_text();
        }
        EXPECT_EQ(view.shown, c.showings) << status_text();
        EXPECT_FALSE(targetlink::target_memory_cache().cache_enabled);
        // Connected on USB1 again, as a user does from the connection manager (the reply ESC gave up has
        // come by then).
        clock.advance(kLate);
        targetlink::close_port_driver();
        ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(21));
        ASSERT_TRUE(targetlink::connect_target());
        EXPECT_EQ(pb_reads(keep), at_start[0]);
        EXPECT_EQ(pb_reads(unbuffered), at_start[1]);
        EXPECT_TRUE(podsim::violations(pod).empty()) << podsim::violations(pod).front();
    }
}

} // namespace
} // namespace progtest

namespace progtest {
namespace {

// chalbrook's own recovery ends the run with 45 before anything is reset; a recovery that did reset the
// target ends it the same way, before the command could go on.
class CliRecoveryTest : public PodTest {
protected:
    struct Retry : targetlink::LinkRecovery {
        targetlink::RecoveryChoice link_lost() override { return {targetlink::RECOVERY_RETRY, 0}; }
    } retry;
    void SetUp() override { begin(shell::ProgramKind::chalbrook); }
};

class CliUpload : public CliRecoveryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CliUpload, OfAResetTargetEndsTheRunWith45) {
    targetlink::set_link_recovery(GetParam() ? &retry : nullptr);
    open();
    set_script("CM " + data_file("DEMO_MB.12P"));
    ASSERT_EQ(halt_of([] { engine::command_handler(engine::CMD_CM)(); }), -1) << status_text();
    const std::string up = (dir / "up.s19").string();
    set_script("UM " + up);
    podsim::add_fault(pod, {podsim::FaultKind::NoAck, {0x07, 0x05}, 80, 1, 0});
    EXPECT_EQ(halt_of([] { engine::run_command(engine::CMD_UM); }), engine::exit_link_lost) << status_text();
    EXPECT_FALSE(status_has("Uploaded.")) << status_text();
    EXPECT_FALSE(std::filesystem::exists(up));
}

INSTANTIATE_TEST_SUITE_P(Recoveries, CliUpload, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "ARecoveryThatResets" : "ChalbrooksOwn");
});

} // namespace
} // namespace progtest
