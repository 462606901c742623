// The ways a run ends in the middle of a command, one list for both programs: halbrook runs each case
// in-process (tests/qt/ending_table_test.cpp), chalbrook as a process (tests/e2e/ending_table_test.cpp),
// and both must leave the same serial file and flash and show the same lines. A close is halbrook's close
// box answered Yes and chalbrook's SIGTERM; a hang-up is SIGHUP to either, which ends the run as a close
// does; an abort is ESC and Ctrl-C; a lost link is the pod pulled, answered Abort and Connect in
// halbrook's connection manager and ending chalbrook's run with 45.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace endings {

enum class Ending { close, hangup, abort, link_lost };
enum class Command { ps, em, pm, ur, cm };

struct FlashBytes {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

struct Case {
    std::string name;
    std::string algorithm; // DEMO_MB.12P (mailbox) or DEMO_TF.12P (table functions)
    std::string keywords;  // put before its USER= line (CR LF each): run as KEEP.12P
    Command command = Command::ps;
    Ending ending = Ending::close;
    std::string scenario;                     // the [pod] lines after the section line, then other sections
    std::string wait_for;                     // close, abort: the status text the request comes after
    std::vector<std::uint32_t> pending_codes; // ... once a routine of these codes has started (halbrook)
    int signal_delay_ms = 1000;               // ... and chalbrook's signal this long after the text
    // What both programs leave.
    std::string serial_after; // the .SER file (PS only)
    std::vector<FlashBytes> flash;
    // Whole lines, in this order (others may come between): "%SER%" stands for the serial file's name as
    // the program names it; a line ending in "*" is matched by what comes before the "*".
    std::vector<std::string> lines;
    // halbrook's start-up CM cannot wait for a stop the case sends once a command runs (its link check).
    bool chalbrook_only = false;
};

inline void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

inline constexpr const char* kSerial = "04000C9000FF4100FF4200FF4300FF4400";
inline constexpr const char* kSerialCounted = "04000C9000FF4100FF4200FF4300FF4500";
inline constexpr std::uint32_t kSerialAt = 0xC9000;
// Every case's algorithm waits a minute for a routine: a routine that never ends is ended by the request.
inline const std::string kMinuteTimeOut = "RUNNING_TIMEOUT_IN_SEC=00000060/\r\n";
// A preserved range of one unit of 8 bytes, "SN01" in it, and a marker byte that only an erase clears.
inline const std::string kKeepKeywords =
    "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF03/\r\n" + kMinuteTimeOut;
inline const std::string kKeepFlash = "flash = 0xFFF00 53 4E 30 31\nflash = 0xD0000 00\n";

// A fault that pulls the pod at the first command beginning with `match`.
inline std::string pulled_at(const std::string& match) {
    return "[algorithm]\nlatency_us = 2000\n[fault]\nkind = unplug\nmatch = " + match + "\ncount = 0\n";
}

inline std::vector<Case> cases() {
    const std::vector<std::uint8_t> ff4(4, 0xFF), abcd = {'A', 'B', 'C', 'D'};
    const std::string programming = "Programming serial number ABCD at address $000C9000";
    const std::string hang = "[algorithm]\nhang = 10 11\n";
    const std::vector<std::string> cancelled_write = {
        programming + " Canceling ...  Canceled by user.",
        "Serial number ABCD may have been programmed: its write was cancelled after it began.",
        "Serial File %SER% counted up: Next Serial = ABCE"};
    const std::string pulled = "Link lost on USB1 : Velkor USB BDM (VK3000001): the device is gone.";
    const std::vector<std::string> lost_after_write = {
        programming, pulled,
        "Serial number ABCD may have been programmed: the link was lost after its write was sent.",
        "Serial File %SER% counted up: Next Serial = ABCE"};
    std::vector<Case> list;
    auto ps = [&](std::string name, std::string algorithm, Ending ending, std::string scenario, int delay_ms,
                  std::string serial_after, std::vector<std::uint8_t> flash, std::vector<std::string> lines) {
        Case c;
        c.name = std::move(name);
        c.algorithm = std::move(algorithm);
        c.keywords = kMinuteTimeOut;
        c.command = Command::ps;
        c.ending = ending;
        c.scenario = std::move(scenario);
        c.wait_for = "Programming serial number";
        c.pending_codes = {10, 11};
        c.signal_delay_ms = delay_ms;
        c.serial_after = std::move(serial_after);
        c.flash = {{kSerialAt, std::move(flash)}};
        c.lines = std::move(lines);
        list.push_back(c);
    };
    // The program routine never ends: the grace passes, and the number may be in flash.
    ps("close_ps_mailbox", "DEMO_MB.12P", Ending::close, hang, 1000, kSerialCounted, ff4, cancelled_write);
    ps("close_ps_table", "DEMO_TF.12P", Ending::close, hang, 1000, kSerialCounted, ff4, cancelled_write);
    ps("abort_ps_mailbox", "DEMO_MB.12P", Ending::abort, hang, 1000, kSerialCounted, ff4, cancelled_write);
    ps("abort_ps_table", "DEMO_TF.12P", Ending::abort, hang, 1000, kSerialCounted, ff4, cancelled_write);
    // The routine takes 1.5 s: it ends within the grace, and the number is read back.
    ps("close_ps_table_slow", "DEMO_TF.12P", Ending::close, "[algorithm]\nlatency_us = 1500000\n", 300,
       kSerialCounted, abcd, {programming + " Canceling ...  Success.", "Canceled by user."});
    // The pod pulled at the post (the mailbox), at the number's way into the algorithm's buffer before
    // the program routine starts (table functions), and at the read-back.
    ps("pulled_at_the_post_mailbox", "DEMO_MB.12P", Ending::link_lost, pulled_at("07 04 14 FA 41 42 43 44"),
       0, kSerialCounted, ff4, lost_after_write);
    ps("pulled_before_the_write_table", "DEMO_TF.12P", Ending::link_lost,
       pulled_at("07 04 1F FE 41 42 43 44"), 0, kSerial, ff4,
       {programming, pulled,
        "Serial number ABCD was not programmed: the link was lost before its write was sent."});
    ps("pulled_at_the_read_back_mailbox", "DEMO_MB.12P", Ending::link_lost, pulled_at("E0 90 00"), 0,
       kSerialCounted, abcd, lost_after_write);
    ps("pulled_at_the_read_back_table", "DEMO_TF.12P", Ending::link_lost, pulled_at("E0 90 00"), 0,
       kSerialCounted, abcd, lost_after_write);

    // EM's write-back of the preserved data: the pod pulled at the write that carries it.
    auto em = [&](std::string name, std::string algorithm, std::string match, std::string said) {
        Case c;
        c.name = std::move(name);
        c.algorithm = std::move(algorithm);
        c.keywords = kKeepKeywords;
        c.command = Command::em;
        c.ending = Ending::link_lost;
        c.scenario = kKeepFlash + pulled_at(match);
        c.flash = {{0xFFF00, ff4}, {0xD0000, {0xFF}}};
        c.lines = {"Erasing.  Module has been erased.",
                   "Re-programming preserved data range $000FFF00-$000FFF03 ...*", pulled,
                   "Preserved data range $000FFF00-$000FFF03 " + said + " Its bytes are saved in *"};
        list.push_back(c);
    };
    em("pulled_at_the_write_back_mailbox", "DEMO_MB.12P", "07 04 14 F6 53 4E 30 31",
       "may not have been restored: its write was not confirmed.");
    // The block never reached the program routine.
    em("pulled_at_the_write_back_table", "DEMO_TF.12P", "07 04 1F FE 53 4E 30 31", "was not restored.");

    // Other commands closed while their routine runs: they say they were cancelled.
    auto other = [&](std::string name, std::string algorithm, Command command, std::string scenario,
                     std::string wait_for, std::vector<std::uint32_t> codes, std::vector<std::string> lines) {
        Case c;
        c.name = std::move(name);
        c.algorithm = std::move(algorithm);
        c.keywords = kMinuteTimeOut;
        c.command = command;
        c.ending = Ending::close;
        c.scenario = std::move(scenario);
        c.wait_for = std::move(wait_for);
        c.pending_codes = std::move(codes);
        c.flash = {{0xFC000, ff4}};
        c.lines = std::move(lines);
        list.push_back(c);
    };
    const std::vector<std::string> pm_lines = {"Checking range of S records.  Checked.",
                                               "Programming Address $0F*", "Canceled by user."};
    other("close_pm_mailbox", "DEMO_MB.12P", Command::pm, hang, "Programming", {10, 11}, pm_lines);
    other("close_pm_table", "DEMO_TF.12P", Command::pm, hang, "Programming", {10, 11}, pm_lines);
    // The page select before the first read never ends.
    other("close_ur_mailbox", "DEMO_MB.12P", Command::ur, "[algorithm]\nhang = 16\n", "Uploading to", {16},
          {"Uploading to *", "Canceled by user."});

    // The link check after CM: the algorithm never answers its sync, and every stop ends the wait as the
    // command's cancel, the link not judged. (halbrook's: tests/engine_prog/stops_test.cpp.)
    for (const auto& [name, ending] :
         {std::pair{"close_link_check", Ending::close}, std::pair{"hangup_link_check", Ending::hangup},
          std::pair{"abort_link_check", Ending::abort}}) {
        Case c;
        c.name = name;
        c.algorithm = "DEMO_MB.12P";
        c.keywords = kMinuteTimeOut;
        c.command = Command::cm;
        c.ending = ending;
        c.scenario = "[algorithm]\nhang = 2\n";
        c.wait_for = "Loading programming algorithm ... Done.";
        c.pending_codes = {2};
        c.flash = {{0xFC000, ff4}};
        c.lines = {"Loading programming algorithm ... Done.", "Canceled by user."};
        c.chalbrook_only = true;
        list.push_back(c);
    }
    return list;
}

// The lines of a capture log as the window shows them: a backspace takes the character before it.
inline std::vector<std::string> lines_as_shown(const std::string& log) {
    std::vector<std::string> lines;
    std::string line;
    for (const char ch : log) {
        if (ch == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (ch != '\b') {
            line.push_back(ch);
        } else if (!line.empty()) {
            line.pop_back();
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A line of the list as the program shows it: its serial file's name in place of "%SER%".
inline std::string expected_line(std::string line, const std::string& serial_name) {
    const std::string mark = "%SER%";
    if (const std::size_t at = line.find(mark); at != std::string::npos)
        line.replace(at, mark.size(), serial_name);
    return line;
}

// True when `line` is what the list's line asks for.
inline bool line_matches(const std::string& shown, const std::string& wanted) {
    if (!wanted.empty() && wanted.back() == '*')
        return shown.rfind(wanted.substr(0, wanted.size() - 1), 0) == 0;
    return shown == wanted;
}

// The list's lines that `shown` lacks in their order (empty: all there).
inline std::vector<std::string> missing_lines(const std::vector<std::string>& shown, const Case& c,
                                              const std::string& serial_name) {
    std::vector<std::string> missing;
    std::size_t from = 0;
    for (const std::string& l : c.lines) {
        const std::string wanted = expected_line(l, serial_name);
        std::size_t i = from;
        while (i < shown.size() && !line_matches(shown[i], wanted))
            ++i;
        if (i == shown.size()) {
            missing.push_back(wanted);
        } else {
            from = i + 1;
        }
    }
    return missing;
}

} // namespace endings
