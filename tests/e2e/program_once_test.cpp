// chalbrook against the simulated pod: flash takes one program per erase. Every run below either programs
// each unit of flash once or is refused before it writes anything; the simulator's record of bytes
// programmed twice without an erase stays empty in all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e_helpers.h"
#include "tests/support/alg_file.h"
#include "tests/support/unreadable.h"
#include "tests/support/elf_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::uint32_t kFlashStart = 0xC0000; // both demo algorithms: $0C0000-$0FFFFF

// The image's bytes at [a, a + n).
Bytes pattern(std::uint32_t a, std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((a + i) * 7 + ((a + i) >> 8));
    return b;
}

// An S2 record line.
std::string s2(std::uint32_t a, const Bytes& d) {
    Bytes line = {static_cast<std::uint8_t>(d.size() + 4), static_cast<std::uint8_t>(a >> 16),
                  static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)};
    line.insert(line.end(), d.begin(), d.end());
    std::uint8_t sum = 0;
    for (std::uint8_t v : line)
        sum = static_cast<std::uint8_t>(sum + v);
    return "S2" + e2e::hex_text(line) + e2e::hex_text({static_cast<std::uint8_t>(~sum)}) + "\n";
}
// S2 records of the image's bytes over [a, a + n), 32 bytes a line.
std::string s2_image(std::uint32_t a, std::uint32_t n) {
    std::string lines;
    for (std::uint32_t off = 0; off < n; off += 32)
        lines += s2(a + off, pattern(a + off, std::min<std::uint32_t>(32, n - off)));
    return lines;
}

// An Intel HEX record.
std::string ihex(std::uint8_t type, std::uint16_t offset, const Bytes& d) {
    Bytes line = {static_cast<std::uint8_t>(d.size()), static_cast<std::uint8_t>(offset >> 8),
                  static_cast<std::uint8_t>(offset), type};
    line.insert(line.end(), d.begin(), d.end());
    std::uint8_t sum = 0;
    for (std::uint8_t v : line)
        sum = static_cast<std::uint8_t>(sum + v);
    return ":" + e2e::hex_text(line) + e2e::hex_text({static_cast<std::uint8_t>(-sum)}) + "\n";
}

struct OnceFolder : e2e::ProgramFolder {
    explicit OnceFolder(const std::string& scenario_extra = "") {
        copy_from_bin("libvkusbv1.so");
        copy_from_bin("DEMO_MB.12P");
        copy_from_bin("DEMO_TF.12P");
        write("scenario.ini", "[pod]\nflash_file = " + (path / "flash.bin").string() + "\nrecord_file = " +
                                  (path / "record.txt").string() + "\n" + scenario_extra);
    }
    // A demo algorithm with `lines` (each ended by CR LF) before its first USER= line.
    void algorithm_with(const std::string& name, const std::string& demo, const std::string& lines) const {
        write(name, testsupport::patch_alg_file(read(demo), [&](std::string& text) {
                  testsupport::insert_before_keyword(text, "USER=", lines);
              }));
    }
    // `as` goes before the program (testsupport::unprivileged_prefix: run as another user).
    e2e::RunResult run_script(const std::string& script, const std::string& as = "") const {
        write("s.cfg", script);
        return run({"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"},
                   "HALBROOK_PODSIM=" + e2e::quote((path / "scenario.ini").string()) + " " + as, 120);
    }
    Bytes flash(std::uint32_t a, std::size_t n) const {
        const std::string f = read("flash.bin");
        if (a < kFlashStart || a - kFlashStart + n > f.size()) return {};
        return Bytes(f.begin() + (a - kFlashStart), f.begin() + (a - kFlashStart + n));
    }
    std::string record() const { return read("record.txt"); }
    // The pod commands of the run ("command" and the first bytes of each), with record_commands = yes.
    std::vector<std::string> commands() const {
        std::vector<std::string> cmds;
        std::istringstream in(record());
        for (std::string l; std::getline(in, l);)
            if (l.rfind("command ", 0) == 0) cmds.push_back(l);
        return cmds;
    }
    bool nothing_programmed_twice() const { return record().find("violations 0\n") != std::string::npos; }
    // A chalbrook run that gets the signals once its output first holds `after`.
    e2e::RunResult run_with_signals(const std::string& s, const std::string& after,
                                    const std::vector<e2e::TimedSignal>& signals) const {
        write("s.cfg", s);
        e2e::RunResult r;
        e2e::Child c = e2e::start_chalbrook(*this, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"});
        if (c.pid <= 0) return r;
        e2e::signal_after(c, after, signals);
        r.exit_code = e2e::finish(c);
        r.output = c.output;
        std::istringstream in(r.output);
        for (std::string l; std::getline(in, l);)
            r.lines.push_back(l);
        return r;
    }
};

// ---- Overlapping records of one image --------------------------------------------------------------------

// Records that overlap with the same bytes (in any object format) give every address once: each unit is
// programmed once, and the run verifies.
TEST(ChalbrookProgramOnce, OverlappingRecordsOfTheSameDataAreGatheredOnce) {
    struct Case {
        const char* name;
        const char* file;
        std::string (*content)();
    };
    const Case cases[] = {
        {"S-records that overlap", "o.s19",
         [] {
             return s2(0xC9000, pattern(0xC9000, 32)) + s2(0xC9020, pattern(0xC9020, 32)) +
                    s2(0xC9010, pattern(0xC9010, 32));
         }},
        {"a repeated S-record line", "o.s19",
         [] { return s2_image(0xC9000, 0x40) + s2(0xC9020, pattern(0xC9020, 32)); }},
        {"Intel HEX records that overlap", "o.hex",
         [] {
             return ihex(4, 0, {0x00, 0x0C}) + ihex(0, 0x9000, pattern(0xC9000, 32)) +
                    ihex(0, 0x9020, pattern(0xC9020, 32)) + ihex(0, 0x9010, pattern(0xC9010, 32)) +
                    ihex(1, 0, {});
         }},
        {"ELF segments that overlap", "o.elf",
         [] {
             testsupport::ElfLayout layout;
             layout.segments = {{1, 0xC9000, 0xC9000, pattern(0xC9000, 0x30)},
                                {1, 0xC9010, 0xC9010, pattern(0xC9010, 0x30)}};
             const testsupport::Bytes b = testsupport::build_elf(layout);
             return std::string(b.begin(), b.end());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnceFolder dir;
        dir.write(c.file, c.content());
        const auto r = dir.run_script(std::string("CM DEMO_MB.12P\nSS ") + c.file + "\nEM\nPM\nVM\n");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(r.has_text("Programmed.")) << r.output;
        EXPECT_TRUE(r.has_text("Verified.")) << r.output;
        EXPECT_EQ(dir.flash(0xC9000, 0x40), pattern(0xC9000, 0x40));
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
    }
}

// ---- Later commands of one erase cycle ---------------------------------------------------------------

// With 2-byte units every programming command shares one record of the flash programmed since the
// erase: a run that meets it is refused before it writes anything (18, the span and the reason named),
// and what was programmed stays. The values of one PB line are one run.
TEST(ChalbrookProgramOnce, ARunThatMeetsFlashProgrammedSinceTheEraseIsRefused) {
    struct Case {
        const char* name;
        std::string script;
        int code;
        std::string line; // a whole line of the output
        std::uint32_t at; // flash that must hold `held` afterwards
        Bytes held;
    };
    const std::string start = "CM DEMO_TF.12P\nEM\n";
    const std::string refusal =
        " was programmed after the last erase and cannot be programmed again before an "
        "erase.";
    const Case cases[] = {
        {"application after a boot block that ends in its first unit",
         start + "SS boot.s19\nPM\nSS app.s19\nPM\n", 18, "Error - $000F9234-$000F9235" + refusal, 0xF9200,
         [] {
             Bytes b = pattern(0xF9200, 0x35);
             b.push_back(0xFF); // the application's first byte is not written
             return b;
         }()},
        {"serial number beside a programmed byte",
         start + "SS byte.s19\nPM\nCS n.ser\nPS\n",
         18,
         "Error - $000C9100-$000C9101" + refusal,
         0xC9100,
         {0x5A, 0xFF}},
        {"feature beside a programmed byte",
         start + "SS feature.s19\nPM\nPF DATESTR C9301\n",
         18,
         "Error - $000C9300-$000C9301" + refusal,
         0xC9300,
         {0xA5, 0xFF, 0xFF}},
        {"the values of one PB line",
         start + "PB C9200 11 22 33\n",
         0,
         "All programming steps completed.",
         0xC9200,
         {0x11, 0x22, 0x33, 0xFF}},
        {"PB over a unit an earlier line programmed",
         start + "PB C9200 11\nPB C9201 22\n",
         18,
         "Error - $000C9200-$000C9201" + refusal,
         0xC9200,
         {0x11, 0xFF}},
        // A run works on one board: choosing the module again forgets nothing, only an erase does.
        {"feature after the module is chosen again",
         start + "SS feature.s19\nPM\nVM\nCM DEMO_TF.12P\nPF DATESTR C9301\n",
         18,
         "Error - $000C9300-$000C9301" + refusal,
         0xC9300,
         {0xA5, 0xFF, 0xFF}},
        {"PM again after the module is chosen again",
         start + "SS byte.s19\nPM\nCM DEMO_TF.12P\nPM\n",
         18,
         "Error - $000C9100-$000C9101" + refusal,
         0xC9100,
         {0x5A, 0xFF}},
        {"serial number after the module is chosen again",
         start + "SS byte.s19\nPM\nCM DEMO_TF.12P\nCS n.ser\nPS\n",
         18,
         "Error - $000C9100-$000C9101" + refusal,
         0xC9100,
         {0x5A, 0xFF}},
        {"an erase after the module is chosen again",
         start + "SS byte.s19\nPM\nCM DEMO_TF.12P\nEM\nPM\n",
         0,
         "All programming steps completed.",
         0xC9100,
         {0x5A, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnceFolder dir;
        dir.write("boot.s19", s2_image(0xF9200, 0x35));
        dir.write("app.s19", s2_image(0xF9235, 0x40));
        dir.write("byte.s19", s2(0xC9100, {0x5A}));
        dir.write("feature.s19", s2(0xC9300, {0xA5}));
        dir.write("n.ser", "01000C9101FF4100");
        const auto r = dir.run_script(c.script);
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        EXPECT_TRUE(r.has_line(c.line)) << r.output;
        EXPECT_EQ(dir.flash(c.at, c.held.size()), c.held);
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
    }
}

// With 2-byte units PS and PF name the address they were given, not the start of its unit.
TEST(ChalbrookProgramOnce, SerialAndFeatureLinesNameTheAddressGiven) {
    OnceFolder dir;
    dir.write("n.ser", "01000C9101FF4100");
    const auto r = dir.run_script("CM DEMO_TF.12P\nEM\nCS n.ser\nPS\nPF DATESTR C9301\n");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("Programming serial number A at address $000C9101 Success.")) << r.output;
    EXPECT_TRUE(r.has_text("Programming Feature DATESTR at $000C9301 ... Verified.")) << r.output;
    EXPECT_EQ(dir.flash(0xC9100, 2), (Bytes{0xFF, 0x41}));
    EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
}

// ---- Preserved data beside code ----------------------------------------------------------------------

// A serial number kept by PRESERVE_RANGE= in an 8-byte unit that the image's constants share: the unit is
// programmed once, with the preserved bytes over the file's, whether the file has bytes at the serial's
// addresses or not and whether it is chosen before EM or after it. EM writes the unit back with the file's
// bytes for it, and PM leaves it out; for a PM that will stop before it writes, EM writes the serial
// number alone.
TEST(ChalbrookProgramOnce, PreservedDataBesideCodeIsProgrammedWithIt) {
    struct Case {
        const char* name;
        std::string script;
        bool serial_in_file;
        int code;
        bool image_programmed;
    };
    const std::string cm = "CM KEEP.12P\n";
    const Case cases[] = {
        {"file chosen before EM, serial in it", cm + "SS c.s19\nEM\nPM\nVM\n", true, 0, true},
        {"file chosen before EM, serial not in it", cm + "SS c.s19\nEM\nPM\nVM\n", false, 0, true},
        {"file chosen after EM, serial in it", cm + "EM\nSS c.s19\nPM\nVM\n", true, 0, true},
        {"file chosen after EM, serial not in it", cm + "EM\nSS c.s19\nPM\nVM\n", false, 0, true},
        {"PM stops before it writes", cm + "SS bad.s19\nEM\nPM\n", true, 53, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnceFolder dir("flash = 0xFFF00 53 4E 30 31\n");
        dir.algorithm_with("KEEP.12P", "DEMO_MB.12P",
                           "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF03/\r\n");
        const std::string image =
            c.serial_in_file ? s2_image(0xFFEE0, 0x30) : s2_image(0xFFEE0, 0x20) + s2_image(0xFFF04, 0xC);
        dir.write("c.s19", image);
        dir.write("bad.s19", image + s2(0x100000, {0x01}));
        const auto r = dir.run_script(c.script);
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        Bytes expected = c.image_programmed ? pattern(0xFFEE0, 0x30) : Bytes(0x30, 0xFF);
        for (std::size_t i = 0; i < 4; ++i)
            expected[0x20 + i] = static_cast<std::uint8_t>("SN01"[i]);
        if (c.image_programmed) {
            EXPECT_TRUE(r.has_text("Verified.")) << r.output;
        } else {
            EXPECT_TRUE(r.has_text("Re-programming preserved data range $000FFF00-$000FFF03 ..."))
                << r.output;
        }
        EXPECT_FALSE(r.has_text("was not restored")) << r.output;
        EXPECT_EQ(dir.flash(0xFFEE0, 0x30), expected);
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
    }
}

// EM writes the serial number back before PM begins: a pod pulled while PM writes the code leaves it in
// the flash, and the run ends with 45.
TEST(ChalbrookProgramOnce, PreservedDataIsBackBeforePmWrites) {
    const std::string keep = "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF03/\r\n";
    const std::string image = s2_image(0xC8000, 0x2000) + s2_image(0xFFEE0, 0x30);
    const std::string script = "CM KEEP.12P\nSS c.s19\nEM\nPM\n";
    // The pod commands of the whole run, counted by a run without the fault.
    std::uint32_t whole = 0;
    {
        OnceFolder dir("flash = 0xFFF00 53 4E 30 31\n");
        dir.algorithm_with("KEEP.12P", "DEMO_MB.12P", keep);
        dir.write("c.s19", image);
        const auto r = dir.run_script(script);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ASSERT_EQ(std::sscanf(dir.record().c_str(), "commands %u", &whole), 1) << dir.record();
    }
    // Pulled while PM writes the code, before its last blocks.
    OnceFolder dir(
        "flash = 0xFFF00 53 4E 30 31\n[fault]\nkind = unplug\nskip = " + std::to_string(whole - 30) + "\n");
    dir.algorithm_with("KEEP.12P", "DEMO_MB.12P", keep);
    dir.write("c.s19", image);
    const auto r = dir.run_script(script);
    EXPECT_EQ(r.exit_code, 45) << r.output;
    EXPECT_TRUE(r.has_text("Link lost on USB1")) << r.output;
    EXPECT_FALSE(r.has_text("Programmed.")) << r.output;
    EXPECT_EQ(dir.flash(0xFFF00, 4), Bytes({'S', 'N', '0', '1'})) << r.output;
    EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
}

// ---- Preserved data when the run is cut short ----------------------------------------------------------

// The serial number "SN01" at $0FFF00, kept by PRESERVE_RANGE=: DEMO_MB with 8-byte units keeps
// $0FFF00-$0FFF03, DEMO_TF (2-byte units) $0FFF01-$0FFF04. The flash also holds a byte at $0D0000 that only
// an erase clears, and the image has code and constants in the serial's unit.
struct Keep {
    const char* algorithm;
    std::uint32_t first; // the preserved range, 4 bytes
    const char* range;   // as the lines name it
    Bytes saved;
};
const Keep kKeepMailbox{"KEEP.12P", 0xFFF00, "$000FFF00-$000FFF03", {'S', 'N', '0', '1'}};
const Keep kKeepTable{"KEEPTF.12P", 0xFFF01, "$000FFF01-$000FFF04", {'N', '0', '1', 0xFF}};
constexpr std::uint32_t kMarker = 0xD0000;

struct KeepFolder : OnceFolder {
    // `pod`: lines of the [pod] section; `rest`: the sections after it.
    explicit KeepFolder(const std::string& pod = "", const std::string& rest = "")
        : OnceFolder("flash = 0xFFF00 53 4E 30 31\nflash = 0xD0000 00\n" + pod + rest) {
        algorithm_with("KEEP.12P", "DEMO_MB.12P",
                       "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF03/\r\n");
        algorithm_with("KEEPTF.12P", "DEMO_TF.12P", "PRESERVE_RANGE=0003FF01/0003FF04/\r\n");
        write("c.s19", s2_image(0xC8000, 0x800) + s2_image(0xFFEE0, 0x30));
    }
    std::string script(const Keep& k) const {
        return std::string("CM ") + k.algorithm + "\nSS c.s19\nEM\nPM\n";
    }
};

// The line that starts with the text (empty when none).
std::string line_starting(const e2e::RunResult& r, const std::string& text) {
    for (const std::string& l : r.lines)
        if (l.rfind(text, 0) == 0) return l;
    return "";
}

// Runs `count` cases side by side (each waits mostly on the simulated algorithm): run(i) is case i.
std::vector<e2e::RunResult> run_each(std::size_t count,
                                     const std::function<e2e::RunResult(std::size_t)>& run) {
    std::vector<e2e::RunResult> results(count);
    // Eight at a time: a long table must not crowd the machine.
    for (std::size_t from = 0; from < count; from += 8) {
        std::vector<std::thread> threads;
        for (std::size_t i = from; i < std::min(count, from + 8); ++i)
            threads.emplace_back([&, i] { results[i] = run(i); });
        for (std::thread& t : threads)
            t.join();
    }
    return results;
}

// Ctrl-C, SIGTERM and SIGHUP at any point of EM and PM act alike: the erase runs to its end, the preserved
// data goes back, the run ends with 1 and says so, however many signals came. Every algorithm routine
// takes 0.4 s; the signal comes 0.1 s after the line before the point (a second one 50 ms after it).
TEST(ChalbrookProgramOnce, SignalsDuringEmAndPmKeepThePreservedData) {
    struct Case {
        const char* name;
        const Keep* keep;
        std::vector<e2e::TimedSignal> signals;
        const char* after;
        const char* fail; // algorithm codes that fail: the restore cannot be done
    };
    const char* erasing = "before erase ... Done.\n";
    const char* restoring = "Module has been erased.\n";
    const char* programming = "CMD>PM\n";
    const std::vector<Case> cases = {
        {"Ctrl-C while erasing", &kKeepMailbox, {{100, SIGINT}}, erasing, ""},
        {"SIGTERM while erasing", &kKeepMailbox, {{100, SIGTERM}}, erasing, ""},
        {"SIGHUP while erasing", &kKeepMailbox, {{100, SIGHUP}}, erasing, ""},
        {"SIGTERM while table functions erase", &kKeepTable, {{100, SIGTERM}}, erasing, ""},
        {"Ctrl-C while restoring", &kKeepMailbox, {{100, SIGINT}}, restoring, ""},
        {"SIGTERM while restoring", &kKeepMailbox, {{100, SIGTERM}}, restoring, ""},
        {"Ctrl-C while table functions restore", &kKeepTable, {{100, SIGINT}}, restoring, ""},
        {"SIGHUP while table functions restore", &kKeepTable, {{100, SIGHUP}}, restoring, ""},
        {"Ctrl-C while PM writes", &kKeepMailbox, {{100, SIGINT}}, programming, ""},
        {"SIGTERM while PM writes", &kKeepMailbox, {{100, SIGTERM}}, programming, ""},
        {"SIGTERM while erasing, the part cannot program", &kKeepMailbox, {{100, SIGTERM}}, erasing, "10 11"},
        {"Ctrl-C twice as the erase ends", &kKeepMailbox, {{450, SIGINT}, {50, SIGINT}}, erasing, ""},
        {"Ctrl-C twice while restoring", &kKeepMailbox, {{100, SIGINT}, {50, SIGINT}}, restoring, ""},
        {"Ctrl-C then SIGTERM, table restore", &kKeepTable, {{100, SIGINT}, {50, SIGTERM}}, restoring, ""},
    };
    std::vector<std::unique_ptr<KeepFolder>> dirs;
    for (const Case& c : cases)
        dirs.push_back(std::make_unique<KeepFolder>(
            "", std::string("[algorithm]\nlatency_us = 400000\nfail = ") + c.fail + "\n"));
    const std::vector<e2e::RunResult> results = run_each(cases.size(), [&](std::size_t i) {
        return dirs[i]->run_with_signals(dirs[i]->script(*cases[i].keep), cases[i].after, cases[i].signals);
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const KeepFolder& dir = *dirs[i];
        const e2e::RunResult& r = results[i];
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_TRUE(r.has_line("ERROR 1 during script!")) << r.output;
        EXPECT_EQ(dir.flash(kMarker, 1), Bytes{0xFF}) << "the module was not erased\n" << r.output;
        const std::string range = c.keep->range;
        if (*c.fail) {
            EXPECT_TRUE(
                r.has_text("Preserved data range " + range + " was not restored. Its bytes are saved in "))
                << r.output;
        } else {
            const std::string restore =
                line_starting(r, "Re-programming preserved data range " + range + " ...");
            EXPECT_TRUE(restore.size() >= 5 && restore.substr(restore.size() - 5) == "Done.") << r.output;
            EXPECT_FALSE(r.has_text("restored")) << r.output;
            EXPECT_EQ(dir.flash(c.keep->first, 4), c.keep->saved) << r.output;
        }
        // A signal that comes while the erase runs lets it run to its end: the line says the module was
        // erased before it says the command was cancelled.
        if (c.after == erasing && c.signals.front().delay_ms < 400) {
            EXPECT_TRUE(r.has_text("Module has been erased. Canceled by user.")) << r.output;
        }
        // An erase that a signal cancelled (one that comes before the routine's 0.4 s are out) ends the
        // run before PM: the preserved data goes back alone, without the bytes PM would have placed
        // beside it in its unit.
        if (c.after == erasing && c.signals.front().delay_ms < 400 && c.keep == &kKeepMailbox && !*c.fail) {
            EXPECT_EQ(dir.flash(c.keep->first + 4, 4), Bytes(4, 0xFF)) << r.output;
        }
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
    }
}

// An abort that comes before the erase starts (here while the preserved range is read: the pod answers
// that read late) cancels EM there: nothing is erased, the preserved data is where it was and nothing is
// written back, and the run ends with 1 and its lines. Every algorithm routine takes 0.1 s.
TEST(ChalbrookProgramOnce, SignalsBeforeTheEraseLeaveTheModuleAsItWas) {
    struct Case {
        const char* name;
        const Keep* keep;
        int signal;
    };
    const std::vector<Case> cases = {
        {"Ctrl-C", &kKeepMailbox, SIGINT},
        {"SIGTERM", &kKeepMailbox, SIGTERM},
        {"SIGHUP", &kKeepMailbox, SIGHUP},
        {"Ctrl-C, table functions", &kKeepTable, SIGINT},
        {"SIGTERM, table functions", &kKeepTable, SIGTERM},
    };
    std::vector<std::unique_ptr<KeepFolder>> dirs;
    for (std::size_t i = 0; i < cases.size(); ++i)
        dirs.push_back(std::make_unique<KeepFolder>(
            "", "[algorithm]\nlatency_us = 100000\n[fault]\nkind = late_reply\nmatch = E8 BF 00\nvalue = "
                "800000\ncount = 1\n"));
    // EM's line comes once SS has ended: the signal lands in the late read of the preserved range.
    const std::vector<e2e::RunResult> results = run_each(cases.size(), [&](std::size_t i) {
        return dirs[i]->run_with_signals(dirs[i]->script(*cases[i].keep), "CMD>SS c.s19\n",
                                         {{450, cases[i].signal}});
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const KeepFolder& dir = *dirs[i];
        const e2e::RunResult& r = results[i];
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_TRUE(
            r.has_line(std::string("Preserving data range ") + c.keep->range + " before erase ... Done."))
            << r.output;
        EXPECT_TRUE(r.has_line("Canceled by user.")) << r.output;
        EXPECT_TRUE(r.has_line("ERROR 1 during script!")) << r.output;
        EXPECT_FALSE(r.has_text("Erasing.")) << r.output;
        EXPECT_FALSE(r.has_text("Re-programming")) << r.output;
        EXPECT_FALSE(r.has_text("restored")) << r.output;
        EXPECT_EQ(dir.flash(kMarker, 1), Bytes{0x00}) << "the module was erased\n" << r.output;
        EXPECT_EQ(dir.flash(0xFFF00, 4), kKeepMailbox.saved) << r.output;
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
    }
}

// A pod pulled at any block write around the one that carries the serial number back. Before the erase's
// command the erase has not run: the serial is still in the flash, and the run says only that the erase did
// not end. Once that command was sent (the pod may have taken it) the line no longer says that the flash may
// still hold it. At the write that carries the serial the run says it may not be back. After it the serial
// is in the flash. Every line that says it is not back names the file that keeps its bytes. The run ends
// with 45 each time, and no byte is programmed twice.
TEST(ChalbrookProgramOnce, APulledPodLosesThePreservedDataOnlyInItsOwnWrite) {
    const std::string script = "CM KEEP.12P\nSS c.s19\nEM\nPM\n";
    const std::string latency = "[algorithm]\nlatency_us = 2000\n";
    // The block writes of a whole run, in order; the one that carries "SN01".
    std::vector<std::string> writes;
    {
        KeepFolder dir("record_commands = yes\n", latency);
        const auto r = dir.run_script(script);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        for (const std::string& l : dir.commands())
            if (l.rfind("command 07 04 ", 0) == 0) writes.push_back(l);
    }
    // "command 07 04", the address, then the data.
    std::size_t serial = 0;
    while (serial < writes.size() && writes[serial].find(" 53 4E 30 31") != 19)
        ++serial;
    ASSERT_LT(serial + 3, writes.size()) << "no block write carries the serial number";
    ASSERT_GE(serial, 2u);
    enum class Then { erase_not_run, erase_sent, maybe, kept };
    struct Case {
        const char* name;
        std::size_t write;
        Then then;
    };
    const std::vector<Case> cases = {
        {"the erase's parameters", serial - 2, Then::erase_not_run},
        {"the erase's command", serial - 1, Then::erase_sent},
        {"the write that carries the serial", serial, Then::maybe},
        {"the link check after EM", serial + 1, Then::kept},
        {"the link check's command", serial + 2, Then::kept},
        {"PM's first block", serial + 3, Then::kept},
        {"PM's last block", writes.size() - 1, Then::kept},
    };
    std::vector<std::unique_ptr<KeepFolder>> dirs;
    for (const Case& c : cases)
        dirs.push_back(std::make_unique<KeepFolder>(
            "", latency + "[fault]\nkind = unplug\nmatch = 07 04\nskip = " + std::to_string(c.write) + "\n"));
    const std::vector<e2e::RunResult> results =
        run_each(cases.size(), [&](std::size_t i) { return dirs[i]->run_script(script); });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const KeepFolder& dir = *dirs[i];
        const e2e::RunResult& r = results[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.exit_code, 45) << r.output;
        EXPECT_TRUE(r.has_text("Link lost on USB1")) << r.output;
        const std::string row = "Preserved data range $000FFF00-$000FFF03";
        switch (c.then) {
        case Then::erase_not_run:
            EXPECT_TRUE(r.has_text(row +
                                   " was not restored; the erase did not end as expected, so the flash may "
                                   "still hold it. Its bytes are saved in "))
                << r.output;
            EXPECT_EQ(dir.flash(kMarker, 1), Bytes{0x00}) << r.output;
            EXPECT_EQ(dir.flash(0xFFF00, 4), kKeepMailbox.saved) << r.output;
            break;
        case Then::erase_sent:
            EXPECT_TRUE(r.has_text(row +
                                   " was not restored; the erase did not end as expected. Its bytes are "
                                   "saved in "))
                << r.output;
            EXPECT_FALSE(r.has_text("may still hold")) << r.output;
            break;
        case Then::maybe:
            EXPECT_TRUE(r.has_text(row +
                                   " may not have been restored: its write was not confirmed. Its bytes "
                                   "are saved in "))
                << r.output;
            break;
        case Then::kept:
            EXPECT_FALSE(r.has_text("restored")) << r.output;
            EXPECT_EQ(dir.flash(0xFFF00, 4), kKeepMailbox.saved) << r.output;
            break;
        }
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
    }
}

// The file a line names as keeping a row's bytes ("... Its bytes are saved in FILE."; empty when none).
std::string saved_in(const e2e::RunResult& r, const std::string& row) {
    const std::string key = " Its bytes are saved in ";
    const std::string l = line_starting(r, "Preserved data range " + row);
    const std::size_t at = l.find(key);
    if (at == std::string::npos || l.back() != '.') return "";
    return l.substr(at + key.size(), l.size() - at - key.size() - 1);
}
// A file's text with its line ends as LF.
std::string lf_text(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}
// The files in the runs' state folder.
std::vector<fs::path> state_files(const KeepFolder& dir) {
    std::vector<fs::path> files;
    if (fs::exists(dir.state))
        for (const auto& e : fs::recursive_directory_iterator(dir.state))
            if (e.is_regular_file()) files.push_back(e.path());
    return files;
}

// A reply lost once EM's erase was sent (the erase's start answered late, with a wrong acknowledge, or not
// at all; on the table functions also the step after it, before the write-back): the run ends with 45, and
// the preserved bytes are in a file of S-records in the user's state folder that the line names with the
// range. The line no longer says the flash may still hold them. A run that writes them back leaves no file.
TEST(ChalbrookProgramOnce, PreservedDataLostWithTheLinkIsKeptInAFile) {
    struct Case {
        const char* name;
        const Keep* keep;
        const char* fault; // the [fault] section; empty: none
        const char* why = " was not restored; the erase did not end as expected.";
    };
    const char* post = "match = 07 04 15 0E 00 00 00 09\n"; // the mailbox erase's code, its start
    const char* go = "match = 08\nskip = 5\n";              // the table function erase's GO
    const std::vector<Case> cases = {
        {"mailbox, late reply", &kKeepMailbox, "kind = late_reply\nvalue = 100000000\n"},
        {"mailbox, wrong acknowledge", &kKeepMailbox, "kind = wrong_ack\n"},
        {"mailbox, no acknowledge", &kKeepMailbox, "kind = no_ack\n"},
        {"table functions, late reply", &kKeepTable, "kind = late_reply\nvalue = 100000000\n"},
        {"table functions, wrong acknowledge", &kKeepTable, "kind = wrong_ack\n"},
        {"table functions, no acknowledge", &kKeepTable, "kind = no_ack\n"},
        {"table functions, late reply before the write-back", &kKeepTable,
         "kind = late_reply\nvalue = 100000000\nmatch = 43 10 84\n",
         " may not have been restored: its write was not confirmed."},
        {"mailbox, no fault", &kKeepMailbox, ""},
        {"table functions, no fault", &kKeepTable, ""},
    };
    std::vector<std::unique_ptr<KeepFolder>> dirs;
    for (const Case& c : cases) {
        std::string fault;
        if (*c.fault) {
            fault = std::string("[fault]\ncount = 1\n") + c.fault;
            if (fault.find("match") == std::string::npos) fault += c.keep == &kKeepMailbox ? post : go;
        }
        dirs.push_back(std::make_unique<KeepFolder>("", fault));
    }
    const std::vector<e2e::RunResult> results = run_each(cases.size(), [&](std::size_t i) {
        return dirs[i]->run_script(std::string("CM ") + cases[i].keep->algorithm + "\nEM\n");
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const KeepFolder& dir = *dirs[i];
        const e2e::RunResult& r = results[i];
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
        if (!*c.fault) {
            EXPECT_EQ(r.exit_code, 0) << r.output;
            EXPECT_EQ(dir.flash(c.keep->first, 4), c.keep->saved) << r.output;
            EXPECT_TRUE(state_files(dir).empty()) << r.output;
            continue;
        }
        EXPECT_EQ(r.exit_code, 45) << r.output;
        EXPECT_FALSE(r.has_text("may still hold")) << r.output;
        const std::string file = saved_in(r, c.keep->range);
        ASSERT_FALSE(file.empty()) << r.output;
        EXPECT_TRUE(r.has_line(std::string("Preserved data range ") + c.keep->range + c.why +
                               " Its bytes are saved in " + file + "."))
            << r.output;
        EXPECT_EQ(fs::path(file).parent_path(), dir.state / "halbrook") << r.output;
        EXPECT_EQ(state_files(dir), std::vector<fs::path>{fs::path(file)});
        EXPECT_EQ(lf_text(file), s2(c.keep->first, c.keep->saved)) << r.output;
    }
}

// $XDG_STATE_HOME is a shared folder (mode 1777) where another user made the state folder first, a folder
// anyone may write in (or a link to one of theirs): the link is lost in EM's erase, and the line names a
// file in a private folder of the user's in the temporary folder that keeps the bytes, never one in their
// folder, which they could remove while the line names it. For root and for an ordinary user.
TEST(ChalbrookProgramOnce, PreservedDataIsNeverKeptInAStateFolderOfAnotherUser) {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "needs another user's folders";
    constexpr uid_t kTheirs = 1234;
    const char* fault = "[fault]\ncount = 1\nkind = no_ack\nmatch = 07 04 15 0E 00 00 00 09\n";
    struct Case {
        const char* name;
        bool root;
        bool link; // their link to a folder of theirs, else their folder
    };
    const std::vector<Case> cases = {{"root, their folder", true, false},
                                     {"an ordinary user, their link to a folder of theirs", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeepFolder dir("", fault);
        const uid_t me = c.root ? 0 : testsupport::kNobody;
        if (!c.root) {
            ASSERT_EQ(std::system(("chown -R 65534:65534 " + e2e::quote(dir.path.string())).c_str()), 0);
        }
        const fs::path temp = dir.path / "tmp", theirs = dir.state / (c.link ? "theirs" : "halbrook");
        for (const fs::path& shared : {dir.state, temp}) {
            fs::create_directories(shared);
            ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
            fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        }
        fs::create_directory(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), kTheirs, kTheirs), 0);
        fs::permissions(theirs, fs::perms::all);
        if (c.link) {
            fs::create_directory_symlink(theirs, dir.state / "halbrook");
            ASSERT_EQ(::lchown((dir.state / "halbrook").c_str(), kTheirs, kTheirs), 0);
        }
        const auto r =
            dir.run_script("CM KEEP.12P\nEM\n", "TMPDIR=" + e2e::quote(temp.string()) + " " +
                                                    (c.root ? "" : testsupport::unprivileged_prefix()));
        EXPECT_EQ(r.exit_code, 45) << r.output;
        const std::string file = saved_in(r, kKeepMailbox.range);
        ASSERT_FALSE(file.empty()) << r.output;
        EXPECT_EQ(fs::path(file).parent_path(), temp / ("halbrook-preserved-" + std::to_string(me)))
            << r.output;
        EXPECT_EQ(lf_text(file), s2(kKeepMailbox.first, kKeepMailbox.saved)) << r.output;
        EXPECT_TRUE(fs::is_empty(theirs));
    }
}

// A part that cannot program: the serial number is not back, and nothing says that PM wrote it.
TEST(ChalbrookProgramOnce, APreservedRangeThatCouldNotBeWrittenIsNamedSo) {
    KeepFolder dir("", "[algorithm]\nlatency_us = 2000\nfail = 10 11\n");
    const auto r = dir.run_script(dir.script(kKeepMailbox));
    EXPECT_EQ(r.exit_code, 18) << r.output;
    EXPECT_TRUE(
        r.has_text("Preserved data range $000FFF00-$000FFF03 was not restored. Its bytes are saved in "))
        << r.output;
    EXPECT_FALSE(r.has_text("object file data")) << r.output;
    EXPECT_FALSE(r.has_text("CMD>PM")) << r.output;
    EXPECT_EQ(dir.flash(0xFFF00, 4), Bytes(4, 0xFF));
    EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
}

// Remark lines between EM and PM are skipped by the look at the next programming run as the runner skips
// them: the serial's unit is written once, with the file's bytes for it.
TEST(ChalbrookProgramOnce, RemarksBetweenEmAndPmAreSkippedAsTheRunnerSkipsThem) {
    for (const char* remark :
         {";; now program the part", "-- now program the part", "// now program the part",
          "** now program the part", "## now program the part", "   ", "Now program the part"}) {
        SCOPED_TRACE(remark);
        KeepFolder dir;
        const auto r = dir.run_script(std::string("CM KEEP.12P\nSS c.s19\nEM\n") + remark + "\nPM\nVM\n");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(r.has_text("Verified.")) << r.output;
        Bytes expected = pattern(0xFFEE0, 0x30);
        std::copy(kKeepMailbox.saved.begin(), kKeepMailbox.saved.end(), expected.begin() + 0x20);
        EXPECT_EQ(dir.flash(0xFFEE0, 0x30), expected);
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
    }
}

// ---- The programming runs after EM ------------------------------------------------------------------

// The serial number "SN01" at $0FFF00-$0FFF03, kept by PRESERVE_RANGE=, on either algorithm path with
// blocking units of 8 bytes, 1 KiB or 32 KiB. The image has code at $0C8000 and constants around the
// serial number.
struct UnitPath {
    const char* name;
    const char* demo;
    const char* mask; // BLOCKING_MASK=
};
const UnitPath kUnitPaths[] = {
    {"mailbox, 8-byte units", "DEMO_MB.12P", "00000007"},
    {"mailbox, 1 KiB units", "DEMO_MB.12P", "000003FF"},
    {"mailbox, 32 KiB units", "DEMO_MB.12P", "00007FFF"},
    {"table functions, 8-byte units", "DEMO_TF.12P", "00000007"},
    {"table functions, 1 KiB units", "DEMO_TF.12P", "000003FF"},
    {"table functions, 32 KiB units", "DEMO_TF.12P", "00007FFF"},
};
constexpr std::uint32_t kModuleSize = 0x40000;

struct UnitFolder : OnceFolder {
    UnitFolder(const UnitPath& path, const std::string& rest = "", const std::string& extra_lines = "")
        : OnceFolder("flash = 0xFFF00 53 4E 30 31\nflash = 0xD0000 00\n" + rest) {
        algorithm_with("KEEP.12P", path.demo,
                       std::string("BLOCKING_MASK=") + path.mask +
                           "/\r\nPRESERVE_RANGE=0003FF00/0003FF03/\r\n" + extra_lines);
        write("c.s19", s2_image(0xC8000, 0x100) + s2_image(0xFFEE0, 0x20) + s2_image(0xFFF04, 0xC));
        write("boot.s19", s2_image(0xFFEE0, 0x20) + s2_image(0xFFF04, 2));
        write("app.s19", s2_image(0xFFF06, 0xA) + s2_image(0xC8000, 0x100));
        write("n.ser", "02000FFF06FF4100FF4200");
        write("e.ser", "02000E0000FF4100FF4200");
        write("far.s19", s2_image(0xE0000, 0x20));
    }
    // The module as the run must leave it: erased, the image's bytes over [a, a + n) for each piece, the
    // serial number back.
    static Bytes module_with(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pieces,
                             const std::vector<std::pair<std::uint32_t, Bytes>>& more = {}) {
        Bytes m(kModuleSize, 0xFF);
        for (const auto& [a, n] : pieces) {
            const Bytes b = pattern(a, n);
            std::copy(b.begin(), b.end(), m.begin() + (a - kFlashStart));
        }
        for (const auto& [a, b] : more)
            std::copy(b.begin(), b.end(), m.begin() + (a - kFlashStart));
        const Bytes serial = {'S', 'N', '0', '1'};
        std::copy(serial.begin(), serial.end(), m.begin() + (0xFFF00 - kFlashStart));
        return m;
    }
};

// Every script shape between EM and the runs that program beside the serial number: commands that write
// no flash before the run, a file in two parts, two ranges of one file, a serial number beside the
// preserved one. EM writes the serial's unit once with every run's bytes for it, each run leaves that
// unit out, and the module ends byte for byte as the runs and the preserved data make it.
TEST(ChalbrookProgramOnce, EveryRunAfterEmProgramsBesideThePreservedData) {
    using Pieces = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const Pieces image = {{0xC8000, 0x100}, {0xFFEE0, 0x20}, {0xFFF04, 0xC}};
    struct Shape {
        const char* name;
        std::string script; // after "CM KEEP.12P\n"
        Bytes module;
        int programmed; // "Programmed." lines
        bool table_only = false;
    };
    const std::vector<Shape> shapes = {
        {"a delay", "EM\nDE 1\nSS c.s19\nPM\nVM\n", UnitFolder::module_with(image), 1},
        {"an upload", "EM\nUR C0000 C00FF up.s19\nSS c.s19\nPM\nVM\n", UnitFolder::module_with(image), 1},
        {"bytes far from every unit", "EM\nPB E0000 5A\nSS c.s19\nPM\nVM\n",
         UnitFolder::module_with(image, {{0xE0000, {0x5A}}}), 1},
        {"the same algorithm chosen again", "EM\nCM KEEP.12P\nSS c.s19\nPM\nVM\n",
         UnitFolder::module_with(image), 1},
        {"a reset, then the algorithm chosen again", "SS c.s19\nEM\nRE\nCM KEEP.12P\nPM\nVM\n",
         UnitFolder::module_with(image), 1},
        {"a help line and a remark", "SS c.s19\nEM\n; the image\nHE\nPM\nVM\n",
         UnitFolder::module_with(image), 1},
        {"a boot file and an application", "EM\nSS boot.s19\nPM\nSS app.s19\nPM\nSS c.s19\nVM\n",
         UnitFolder::module_with(image), 2},
        // The mailbox demo does not offer PR.
        {"two ranges of one file", "SS c.s19\nEM\nPR FFEE0 FFF05\nPR FFF06 FFFFF\n",
         UnitFolder::module_with({{0xFFEE0, 0x20}, {0xFFF04, 0xC}}), 2, true},
        {"bytes typed beside the serial number, then a file", "EM\nPB FFF04 11 22\nSS app.s19\nPM\n",
         UnitFolder::module_with({{0xFFF06, 0xA}, {0xC8000, 0x100}}, {{0xFFF04, {0x11, 0x22}}}), 1},
        {"a serial number far from every unit", "EM\nSS boot.s19\nPM\nCS e.ser\nPS\n",
         UnitFolder::module_with({{0xFFEE0, 0x20}, {0xFFF04, 2}}, {{0xE0000, {'A', 'B'}}}), 1},
        // Another module after the flash (here the same flash, far from the units): nothing to refuse.
        {"another algorithm for a file far from every unit",
         "SS c.s19\nEM\nPM\nCM DEMO_MB.12P\nSS far.s19\nPM\n",
         UnitFolder::module_with({{0xC8000, 0x100}, {0xFFEE0, 0x20}, {0xFFF04, 0xC}, {0xE0000, 0x20}}), 2},
    };
    struct Case {
        const Shape* shape;
        const UnitPath* path;
    };
    std::vector<Case> cases;
    for (const Shape& shape : shapes)
        for (const UnitPath& path : kUnitPaths)
            if (!shape.table_only || std::string(path.demo) == "DEMO_TF.12P")
                cases.push_back({&shape, &path});
    std::vector<std::unique_ptr<UnitFolder>> dirs;
    for (const Case& c : cases)
        dirs.push_back(std::make_unique<UnitFolder>(*c.path));
    const std::vector<e2e::RunResult> results = run_each(cases.size(), [&](std::size_t i) {
        return dirs[i]->run_script("CM KEEP.12P\n" + cases[i].shape->script);
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.shape->name) + ", " + c.path->name);
        const e2e::RunResult& r = results[i];
        const UnitFolder& dir = *dirs[i];
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(
            std::count_if(r.lines.begin(), r.lines.end(),
                          [](const std::string& l) { return l.find("Programmed.") != std::string::npos; }),
            c.shape->programmed)
            << r.output;
        EXPECT_FALSE(r.has_text("restored")) << r.output;
        EXPECT_TRUE(dir.flash(kFlashStart, kModuleSize) == c.shape->module) << r.output;
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
    }
}

// EM writes the next run's bytes beside the preserved data: when they come from the object file the run
// restored from the desktop file (no SS in this script), EM names it before it erases, once.
TEST(ChalbrookProgramOnce, EmNamesTheRestoredObjectFileItWritesFrom) {
    UnitFolder dir(kUnitPaths[0]);
    ASSERT_EQ(dir.run_script("CM KEEP.12P\nSS c.s19\n").exit_code, 0);
    const auto r = dir.run_script("CM KEEP.12P\nEM\nPM\nVM\n");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string named =
        "Note - Using Object File " + (dir.path / "c.s19").string() + " restored from the desktop file.";
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), named), 1) << r.output;
    EXPECT_LT(r.output.find(named), r.output.find("Erasing.")) << r.output;
    EXPECT_TRUE(dir.flash(kFlashStart, kModuleSize) ==
                UnitFolder::module_with({{0xC8000, 0x100}, {0xFFEE0, 0x20}, {0xFFF04, 0xC}}));
}

// A later write into the serial's unit that EM cannot make for it is refused before anything is erased:
// bytes that cannot be known before the erase (a feature's value is made when it runs; another algorithm
// places a file by its own rules), a serial number, which must not be in flash before PS counts it up,
// and bytes a check before them reads (a blank check would fail with them; without them their run would
// be refused). The line names the unit and the script line, and the module is as it was.
TEST(ChalbrookProgramOnce, EmRefusesBeforeTheEraseWhatCannotBeForeseen) {
    struct Case {
        const char* name;
        std::string script;      // after "CM KEEP.12P\n"
        std::string line;        // as the refusal names it
        bool table_only = false; // the mailbox demo does not offer BR
    };
    const std::vector<Case> cases = {
        {"a feature written into the unit", "SS c.s19\nEM\nPM\nPF DATESTR FFF05\n",
         "what line 5 (PF DATESTR FFF05) writes into it cannot be known before the erase"},
        {"a file programmed after another algorithm is chosen", "EM\nCM DEMO_MB.12P\nSS c.s19\nPM\n",
         "what line 5 (PM) writes into it after line 3 (CM DEMO_MB.12P) cannot be known before the erase"},
        // Written by EM, the number would be in flash before PS counts it up.
        {"a serial number written into the unit", "EM\nCS n.ser\nPS\n",
         "line 4 (PS) writes a serial number into it, which EM cannot write before PS counts it up"},
        {"bytes a blank check before them reads", "SS c.s19\nEM\nBR FFF04 FFF07\nPB FFF04 11\n",
         "line 4 (BR FFF04 FFF07) checks it before line 5 (PB FFF04 11) writes into it", true},
        // Uploaded, they would be in the file before the run that writes them came.
        {"bytes an upload before them reads", "SS c.s19\nEM\nUR FFF00 FFF0F up.s19\nPM\n",
         "line 4 (UR FFF00 FFF0F up.s19) reads it before line 5 (PM) writes into it"},
        // The algorithm's own command may end the script or not: EM can write the run's bytes neither way.
        {"a file programmed after the algorithm's own command", "SS c.s19\nEM\nXU\nPM\n",
         "line 5 (PM) writes into it after line 4 (XU), whose end cannot be known before the erase"},
    };
    for (const Case& c : cases) {
        for (const UnitPath* path : {&kUnitPaths[0], &kUnitPaths[3]}) {
            if (c.table_only && path == &kUnitPaths[0]) continue;
            SCOPED_TRACE(std::string(c.name) + ", " + path->name);
            UnitFolder dir(*path);
            const auto r = dir.run_script("CM KEEP.12P\n" + c.script);
            EXPECT_EQ(r.exit_code, 18) << r.output;
            EXPECT_TRUE(r.has_line("Error - $000FFF00-$000FFF07 holds preserved data, and " + c.line +
                                   ". Nothing was erased."))
                << r.output;
            EXPECT_FALSE(r.has_text("Erasing.")) << r.output;
            EXPECT_EQ(dir.flash(kMarker, 1), Bytes{0x00}) << r.output;
            EXPECT_EQ(dir.flash(0xFFF00, 8), Bytes({'S', 'N', '0', '1', 0xFF, 0xFF, 0xFF, 0xFF})) << r.output;
            EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
        }
    }
}

// Two USER= commands: XV without a value, XW with one of $00-$FF.
const std::string kUserLines =
    "USER=XV Othr user command  0          /00000000/000000FF/Another user command\r\n"
    "USER=XW Word user command  1Value     /00000000/000000FF/A user command with a value\r\n";

// A run after a CM of another algorithm is judged by that algorithm's own settings, as CM will leave
// them: its MOVE_ADDRESSES= rows, its blocking units and its preserved ranges. A run they put into the
// serial's unit with bytes other than EM writes there, or whose larger unit holds it, would be refused
// after the erase: EM refuses it before, naming the unit and the line, and the module is as it was. A run
// they keep clear of the unit, or whose bytes there are the ones EM writes, programs.
TEST(ChalbrookProgramOnce, EmJudgesRunsAfterAnotherAlgorithmByThatAlgorithm) {
    struct Case {
        const char* name;
        std::string script; // after "CM KEEP.12P\n"; "DEMO" stands for the path's demo algorithm
        std::string line;   // the refusal's reason, as the line gives it; empty: the script programs
        std::vector<std::pair<std::uint32_t, Bytes>> more = {}; // beside c.s19's bytes when it programs
        bool image = false;                                     // c.s19 programmed
    };
    const std::vector<Case> cases = {
        {"bytes another algorithm moves into the unit", "SS m.s19\nEM\nCM MOVE.12P\nPM\nVM\n",
         "what line 5 (PM) writes into it after line 4 (CM MOVE.12P) cannot be known before the erase"},
        {"a byte beside the unit in another algorithm's 32 KiB unit", "SS f.s19\nEM\nCM W32.12P\nPM\nVM\n",
         "line 5 (PM) programs $000F8000-$000FFFFF, which holds it, after line 4 (CM W32.12P)"},
        // The preserved range of EM's algorithm refuses the number; the demo algorithm has none.
        {"a serial number another algorithm takes", "CS u.ser\nEM\nCM DEMO\nPS\n",
         "what line 5 (PS) writes into it after line 4 (CM DEMO) cannot be known before the erase"},
        {"bytes another algorithm moves clear of the unit",
         "SS far.s19\nEM\nCM MOVE.12P\nPM\nVM\n",
         "",
         {{0xFFE00, {0x11, 0x22}}}},
        {"bytes of another algorithm in the unit that EM writes there",
         "SS c.s19\nEM\nPM\nCM DEMO\nSS same.s19\nPM\nVM\n",
         "",
         {},
         true},
        // XV is no command of EM's algorithm, but a USER= command of the one chosen before it, whose end is
        // known only once it ran; ZZ is none.
        {"a command of another algorithm's own", "SS c.s19\nEM\nCM USR.12P\nXV\nCM KEEP.12P\nPM\nVM\n",
         "line 7 (PM) writes into it after line 5 (XV), whose end cannot be known before the erase"},
        {"a remark under another algorithm",
         "SS c.s19\nEM\nCM USR.12P\nZZ\nCM KEEP.12P\nPM\nVM\n",
         "",
         {},
         true},
        // After a reset no USER= command is there until a CM: XW (which would want a value) is a remark, and
        // so is EM's own XU.
        {"another algorithm's command after a reset",
         "SS c.s19\nEM\nCM USR.12P\nRE\nXW\nCM KEEP.12P\nPM\nVM\n",
         "",
         {},
         true},
        {"EM's own command after a reset", "SS c.s19\nEM\nRE\nXU\nCM KEEP.12P\nPM\nVM\n", "", {}, true},
        // The checksum is no command of EM's algorithm, but one of the algorithm chosen before it: the look
        // goes on past it, and finds that the module's CRC it shows would hold the run's bytes.
        {"a command of another algorithm that EM's does not offer",
         "CM NOCRC.12P\nSS c.s19\nEM\nCM DEMO\nSC\nCM NOCRC.12P\nPM\nVM\n",
         "line 6 (SC) reads it before line 8 (PM) writes into it"},
    };
    std::vector<std::pair<const Case*, const UnitPath*>> runs;
    for (const Case& c : cases)
        for (const UnitPath* path : {&kUnitPaths[0], &kUnitPaths[3]})
            runs.push_back({&c, path});
    std::vector<std::unique_ptr<UnitFolder>> dirs;
    std::vector<std::string> scripts;
    for (const auto& [c, path] : runs) {
        dirs.push_back(std::make_unique<UnitFolder>(*path));
        UnitFolder& dir = *dirs.back();
        dir.algorithm_with("MOVE.12P", path->demo, "MOVE_ADDRESSES=00500000/005003FF/000FFE00/\r\n");
        dir.algorithm_with("W32.12P", path->demo, "BLOCKING_MASK=00007FFF/\r\n");
        dir.algorithm_with("NOCRC.12P", "KEEP.12P", "NO_CRC\r\n");
        dir.algorithm_with("USR.12P", path->demo, kUserLines);
        dir.write("m.s19", s2(0x500104, {0x11, 0x22, 0x33, 0x44}));
        dir.write("far.s19", s2(0x500000, {0x11, 0x22}));
        dir.write("f.s19", s2(0xFFE00, {0x5A}));
        dir.write("u.ser", "02000FFF03FF4100FF4200");
        dir.write("same.s19", s2_image(0xFFF04, 4));
        std::string script = c->script;
        for (std::size_t at = 0; (at = script.find("CM DEMO\n", at)) != std::string::npos; ++at)
            script.replace(at + 3, 4, path->demo);
        scripts.push_back("CM KEEP.12P\n" + script);
    }
    const std::vector<e2e::RunResult> results =
        run_each(runs.size(), [&](std::size_t i) { return dirs[i]->run_script(scripts[i]); });
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Case& c = *runs[i].first;
        SCOPED_TRACE(std::string(c.name) + ", " + runs[i].second->name);
        const e2e::RunResult& r = results[i];
        const UnitFolder& dir = *dirs[i];
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
        if (c.line.empty()) {
            EXPECT_EQ(r.exit_code, 0) << r.output;
            const std::vector<std::pair<std::uint32_t, std::uint32_t>> image = {
                {0xC8000, 0x100}, {0xFFEE0, 0x20}, {0xFFF04, 0xC}};
            EXPECT_TRUE(dir.flash(kFlashStart, kModuleSize) ==
                        UnitFolder::module_with(c.image ? image : decltype(image){}, c.more))
                << r.output;
            continue;
        }
        std::string line = c.line;
        if (const std::size_t at = line.find("DEMO"); at != std::string::npos)
            line.replace(at, 4, runs[i].second->demo);
        EXPECT_EQ(r.exit_code, 18) << r.output;
        EXPECT_TRUE(r.has_line("Error - $000FFF00-$000FFF07 holds preserved data, and " + line +
                               ". Nothing was erased."))
            << r.output;
        EXPECT_FALSE(r.has_text("Erasing.")) << r.output;
        EXPECT_EQ(dir.flash(kMarker, 1), Bytes{0x00}) << r.output;
        EXPECT_EQ(dir.flash(0xFFF00, 8), Bytes({'S', 'N', '0', '1', 0xFF, 0xFF, 0xFF, 0xFF})) << r.output;
    }
}

// EM asks a later PS's own check of its serial file, run as a user other than the file's owner (nobody,
// when the tests run as root): another user's file in a folder with the sticky bit, which PS counts up
// in place, passes; a read-only file, or one in a folder the user cannot write, fails it before PS writes.
// A number that would land in the serial's unit refuses EM before the erase whatever the file; a number
// elsewhere lets EM write the run after PS beside the preserved data when PS will program, and nothing of
// it when PS will end the script with 54.
TEST(ChalbrookProgramOnce, EmAsksPsItsOwnCheckOfTheSerialFile) {
    if (!testsupport::running_as_root()) GTEST_SKIP() << "needs a serial file of another user";
    struct Kind {
        const char* name;
        const char* file; // the name CS uses
        bool counts;      // PS programs and counts it up
    };
    const Kind kinds[] = {
        {"another user's file in a shared folder", "shared/x.ser", true},
        {"a read-only file", "ro.ser", false},
        // Counted up in place: the folder takes no file from PS.
        {"a file in a folder the user cannot write", "locked/x.ser", true},
    };
    struct Number {
        const char* name;
        const char* text;
        std::uint32_t at;
    };
    const Number numbers[] = {{"in the serial's unit", "02000FFF06FF4100FF4200", 0xFFF06},
                              {"in a unit of its own", "02000E0000FF4100FF4200", 0xE0000}};
    struct Case {
        const Kind* kind;
        const Number* number;
        const UnitPath* path;
    };
    std::vector<Case> cases;
    for (const Kind& k : kinds)
        for (const Number& n : numbers)
            for (const UnitPath* path : {&kUnitPaths[0], &kUnitPaths[3]})
                cases.push_back({&k, &n, path});
    std::vector<std::unique_ptr<UnitFolder>> dirs;
    for (const Case& c : cases) {
        dirs.push_back(std::make_unique<UnitFolder>(*c.path));
        UnitFolder& dir = *dirs.back();
        dir.write("s.cfg", "");
        ASSERT_EQ(std::system(("chown -R 65534:65534 " + e2e::quote(dir.path.string())).c_str()), 0);
        fs::create_directories(dir.path / "shared");
        fs::create_directories(dir.path / "locked");
        ASSERT_EQ(::chmod((dir.path / "shared").c_str(), 01777), 0);
        ASSERT_EQ(::chmod((dir.path / "locked").c_str(), 0755), 0);
        const std::string serial = dir.write(c.kind->file, c.number->text);
        ASSERT_EQ(::chmod(serial.c_str(), std::string(c.kind->file) == "ro.ser" ? 0444 : 0666), 0);
        if (std::string(c.kind->file) == "ro.ser") {
            ASSERT_EQ(::chown(serial.c_str(), testsupport::kNobody, testsupport::kNobody), 0);
        }
    }
    const std::vector<e2e::RunResult> results = run_each(cases.size(), [&](std::size_t i) {
        return dirs[i]->run_script(std::string("CM KEEP.12P\nCS ") + cases[i].kind->file +
                                       "\nEM\nPS\nPB FFF04 11\n",
                                   testsupport::unprivileged_prefix());
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.kind->name) + ", " + c.number->name + ", " + c.path->name);
        const e2e::RunResult& r = results[i];
        const UnitFolder& dir = *dirs[i];
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
        const bool counted = dir.read(c.kind->file) != c.number->text;
        if (c.number->at == 0xFFF06) {
            EXPECT_EQ(r.exit_code, 18) << r.output;
            EXPECT_TRUE(
                r.has_line("Error - $000FFF00-$000FFF07 holds preserved data, and line 4 (PS) writes a "
                           "serial number into it, which EM cannot write before PS counts it up. Nothing "
                           "was erased."))
                << r.output;
            EXPECT_EQ(dir.flash(kMarker, 1), Bytes{0x00}) << r.output;
            EXPECT_FALSE(counted);
            continue;
        }
        if (c.kind->counts) {
            EXPECT_EQ(r.exit_code, 0) << r.output;
            EXPECT_TRUE(counted);
            EXPECT_TRUE(dir.flash(kFlashStart, kModuleSize) ==
                        UnitFolder::module_with({}, {{0xE0000, {'A', 'B'}}, {0xFFF04, {0x11}}}))
                << r.output;
            continue;
        }
        EXPECT_EQ(r.exit_code, 54) << r.output;
        EXPECT_TRUE(r.has_text("Error writing Serial File ")) << r.output;
        EXPECT_FALSE(counted);
        EXPECT_TRUE(dir.flash(kFlashStart, kModuleSize) == UnitFolder::module_with({})) << r.output;
    }
}

// Scripts that programmed before EM looked ahead still program. The same algorithm file by another path
// or a copy of it byte for byte is EM's algorithm; after another algorithm, a run is refused before the
// erase only when its bytes, less the addresses that algorithm preserves, reach a unit EM writes; a run
// whose object file an upload before it rewrites is not foreseen (EM writes the preserved data alone).
// Each ends with 0, the module byte for byte as its runs and the preserved data make it, and no byte is
// programmed twice.
TEST(ChalbrookProgramOnce, ScriptsThatProgrammedBeforeTheLookAheadStillProgram) {
    using Pieces = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const Bytes whole_unit = {'S', 'N', '0', '1', 'S', 'N', '0', '2'}; // W8 preserves all of it
    const Bytes half_unit = {'S', 'N', '0', '1'};                      // KEEP only this much
    struct Case {
        const char* name;
        std::string script; // "%DIR%" stands for the folder
        Pieces pieces;      // the image's bytes in the module afterwards
        std::vector<std::pair<std::uint32_t, Bytes>> more;
        const Bytes* kept; // at $0FFF00
    };
    const std::vector<Case> cases = {
        {"the same algorithm by another path",
         "CM W8.12P\nEM\nCM ./W8.12P\nSS f.s19\nPM\nVM\n",
         {{0xC8000, 0x100}, {0xFFEE0, 0x20}, {0xFFF08, 8}},
         {},
         &whole_unit},
        {"the same algorithm by its absolute path",
         "CM W8.12P\nEM\nCM %DIR%/W8.12P\nSS f.s19\nPM\nVM\n",
         {{0xC8000, 0x100}, {0xFFEE0, 0x20}, {0xFFF08, 8}},
         {},
         &whole_unit},
        {"a copy of the algorithm byte for byte",
         "CM W8.12P\nEM\nCM COPY8.12P\nSS f.s19\nPM\nVM\n",
         {{0xC8000, 0x100}, {0xFFEE0, 0x20}, {0xFFF08, 8}},
         {},
         &whole_unit},
        {"another algorithm's byte in the next unit",
         "CM W8.12P\nEM\nCM DEMO_MB.12P\nPB FFF08 96\n",
         {},
         {{0xFFF08, {0x96}}},
         &whole_unit},
        {"the same algorithm by another path, bytes in the next unit",
         "CM W8.12P\nEM\nCM ./W8.12P\nPB FFF0A 96 50 97\n",
         {},
         {{0xFFF0A, {0x96, 0x50, 0x97}}},
         &whole_unit},
        // Its file has bytes in EM's unit, which that algorithm preserves too; its own 32 KiB unit is the
        // one below.
        {"another algorithm writing a 32 KiB unit beside the preserved bytes",
         "CM W8.12P\nEM\nCM W32.12P\nSS g.s19\nPM\nVM\n",
         {{0xF0000, 0x100}},
         {},
         &whole_unit},
        // The upload gives the file the erased flash's bytes there.
        {"an upload over the object file",
         "CM KEEP.12P\nSS c.s19\nEM\nUR C8000 C80FF c.s19\nPM\nVM\n",
         {},
         {},
         &half_unit},
        {"an upload over the object file, table functions with 32 KiB units",
         "CM KEEP32.12P\nSS c.s19\nEM\nUR C8000 C80FF c.s19\nPM\nVM\n",
         {},
         {},
         &half_unit},
    };
    std::vector<std::unique_ptr<OnceFolder>> dirs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        dirs.push_back(
            std::make_unique<OnceFolder>("flash = 0xFFF00 53 4E 30 31 53 4E 30 32\nflash = 0xD0000 00\n"));
        OnceFolder& dir = *dirs.back();
        dir.algorithm_with("W8.12P", "DEMO_MB.12P",
                           "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF07/\r\n");
        dir.write("COPY8.12P", dir.read("W8.12P"));
        dir.algorithm_with("W32.12P", "DEMO_TF.12P",
                           "BLOCKING_MASK=00007FFF/\r\nPRESERVE_RANGE=0003FF00/0003FF07/\r\n");
        dir.algorithm_with("KEEP.12P", "DEMO_MB.12P",
                           "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF03/\r\n");
        dir.algorithm_with("KEEP32.12P", "DEMO_TF.12P",
                           "BLOCKING_MASK=00007FFF/\r\nPRESERVE_RANGE=0003FF00/0003FF03/\r\n");
        dir.write("f.s19", s2_image(0xC8000, 0x100) + s2_image(0xFFEE0, 0x30));
        dir.write("g.s19", s2_image(0xF0000, 0x100) + s2_image(0xFFF00, 8));
        dir.write("c.s19", s2_image(0xC8000, 0x100) + s2_image(0xFFEE0, 0x20) + s2_image(0xFFF04, 0xC));
    }
    const std::vector<e2e::RunResult> results = run_each(cases.size(), [&](std::size_t i) {
        std::string script = cases[i].script;
        if (const std::size_t at = script.find("%DIR%"); at != std::string::npos)
            script.replace(at, 5, dirs[i]->path.string());
        return dirs[i]->run_script(script);
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const e2e::RunResult& r = results[i];
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_FALSE(r.has_text("restored")) << r.output;
        Bytes module(kModuleSize, 0xFF);
        for (const auto& [a, n] : c.pieces) {
            const Bytes b = pattern(a, n);
            std::copy(b.begin(), b.end(), module.begin() + (a - kFlashStart));
        }
        for (const auto& [a, b] : c.more)
            std::copy(b.begin(), b.end(), module.begin() + (a - kFlashStart));
        std::copy(c.kept->begin(), c.kept->end(), module.begin() + (0xFFF00 - kFlashStart));
        EXPECT_TRUE(dirs[i]->flash(kFlashStart, kModuleSize) == module) << r.output;
        EXPECT_TRUE(dirs[i]->nothing_programmed_twice()) << dirs[i]->record();
    }
}

// A TEST_VALUE= row that asks about a byte EM writes back after the erase (a preserved byte that looks
// like a secured part's security byte, or the erased flash that fills a hole in the preserved data's
// unit) is asked before the erase: chalbrook's stop answer ends EM there with 18 and a line that says
// nothing was erased, and the module holds its preserved data as it did.
TEST(ChalbrookProgramOnce, AQuestionThatWouldStopTheWriteBackIsAskedBeforeTheErase) {
    const std::string secured =
        "TEST_VALUE=00/000FFF0F/00000080/00000000/02/004/002/Flash would be secured - program anyway?/\r\n";
    // Two rows in one 16-byte unit: the erased flash fills the hole between them.
    const std::string two_rows = "BLOCKING_MASK=0000000F/\r\nPRESERVE_RANGE=00033800/00033807/"
                                 "\r\nPRESERVE_RANGE=0003380C/0003380F/\r\n";
    const std::string fill =
        "TEST_VALUE=00/000F3808/000000FF/000000FF/02/004/002/Erased byte - program anyway?/\r\n";
    struct Case {
        const char* name;
        const char* demo;
        std::string lines;
        std::uint32_t first; // the preserved data's unit, held as 0x40, 0x41, ...
        std::uint32_t size;
        const char* question;
        const char* unit;
    };
    const std::vector<Case> cases = {
        {"mailbox, a preserved byte", "DEMO_MB.12P",
         "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF0F/\r\n" + secured, 0xFFF00, 0x10,
         "(Address=0x000FFF0F Data=0x4F) Flash would be secured - program anyway?", "$000FFF00-$000FFF0F"},
        {"mailbox, a fill byte of the unit", "DEMO_MB.12P", two_rows + fill, 0xF3800, 0x10,
         "(Address=0x000F3808 Data=0xFF) Erased byte - program anyway?", "$000F3800-$000F380F"},
        {"table functions, a preserved byte", "DEMO_TF.12P",
         "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF0F/\r\n" + secured, 0xFFF00, 0x10,
         "(Address=0x000FFF0F Data=0x4F) Flash would be secured - program anyway?", "$000FFF00-$000FFF0F"},
        {"table functions, a fill byte of the unit", "DEMO_TF.12P", two_rows + fill, 0xF3800, 0x10,
         "(Address=0x000F3808 Data=0xFF) Erased byte - program anyway?", "$000F3800-$000F380F"},
    };
    std::vector<std::unique_ptr<OnceFolder>> dirs;
    std::vector<Bytes> held;
    for (const Case& c : cases) {
        held.emplace_back(c.size);
        std::string flash = "flash = 0x" + e2e::hex_text({static_cast<std::uint8_t>(c.first >> 16),
                                                          static_cast<std::uint8_t>(c.first >> 8),
                                                          static_cast<std::uint8_t>(c.first)});
        for (std::uint32_t i = 0; i < c.size; ++i) {
            held.back()[i] = static_cast<std::uint8_t>(0x40 + i);
            flash += " " + e2e::hex_text({held.back()[i]});
        }
        dirs.push_back(std::make_unique<OnceFolder>(flash + "\nflash = 0xD0000 00\n"));
        dirs.back()->algorithm_with("ASK.12P", c.demo, c.lines);
    }
    const std::vector<e2e::RunResult> results =
        run_each(cases.size(), [&](std::size_t i) { return dirs[i]->run_script("CM ASK.12P\nEM\n"); });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const e2e::RunResult& r = results[i];
        EXPECT_EQ(r.exit_code, 18) << r.output;
        EXPECT_TRUE(r.has_line(c.question)) << r.output;
        EXPECT_TRUE(
            r.has_line(std::string("Error - ") + c.unit +
                       " holds preserved data, and the answer stops its write after the erase. Nothing "
                       "was erased."))
            << r.output;
        EXPECT_FALSE(r.has_text("Erasing.")) << r.output;
        EXPECT_EQ(dirs[i]->flash(kMarker, 1), Bytes{0x00}) << r.output;
        EXPECT_EQ(dirs[i]->flash(c.first, c.size), held[i]) << r.output;
        EXPECT_TRUE(dirs[i]->nothing_programmed_twice()) << dirs[i]->record();
    }
}

// A boot file and an application after one EM, every algorithm routine 0.4 s: Ctrl-C, SIGTERM or SIGHUP
// at any point ends the run with 1, the serial number is in the flash, and no byte is programmed twice.
// Once EM ended well its unit holds the bytes of both files beside the serial number; after a cancelled
// erase the serial number goes back alone.
TEST(ChalbrookProgramOnce, SignalsDuringARunOfSeveralFilesKeepThePreservedData) {
    const std::string script = "CM KEEP.12P\nEM\nSS boot.s19\nPM\nSS app.s19\nPM\n";
    struct Case {
        const char* name;
        const UnitPath* path;
        const char* after;
        int signal;
        bool erase_cancelled;
    };
    const std::vector<Case> cases = {
        {"Ctrl-C while erasing", &kUnitPaths[0], "before erase ... Done.\n", SIGINT, true},
        {"SIGTERM while erasing, table functions", &kUnitPaths[3], "before erase ... Done.\n", SIGTERM, true},
        {"Ctrl-C while restoring", &kUnitPaths[0], "Module has been erased.\n", SIGINT, false},
        {"SIGHUP while restoring, table functions", &kUnitPaths[4], "Module has been erased.\n", SIGHUP,
         false},
        {"Ctrl-C while the boot file is written", &kUnitPaths[0], "CMD>PM\n", SIGINT, false},
        {"SIGTERM while the application is written", &kUnitPaths[1], "CMD>SS app.s19\n", SIGTERM, false},
        {"Ctrl-C while the application is written, table functions", &kUnitPaths[3], "CMD>SS app.s19\n",
         SIGINT, false},
    };
    std::vector<std::unique_ptr<UnitFolder>> dirs;
    for (const Case& c : cases)
        dirs.push_back(std::make_unique<UnitFolder>(*c.path, "[algorithm]\nlatency_us = 400000\n"));
    const std::vector<e2e::RunResult> results = run_each(cases.size(), [&](std::size_t i) {
        return dirs[i]->run_with_signals(script, cases[i].after, {{100, cases[i].signal}});
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const e2e::RunResult& r = results[i];
        const UnitFolder& dir = *dirs[i];
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_TRUE(r.has_line("ERROR 1 during script!")) << r.output;
        EXPECT_FALSE(r.has_text("restored")) << r.output;
        EXPECT_EQ(dir.flash(kMarker, 1), Bytes{0xFF}) << r.output;
        Bytes unit = {'S', 'N', '0', '1', 0xFF, 0xFF, 0xFF, 0xFF};
        if (!c.erase_cancelled) std::copy_n(pattern(0xFFF04, 4).begin(), 4, unit.begin() + 4);
        EXPECT_EQ(dir.flash(0xFFF00, 8), unit) << r.output;
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
    }
}

// The same run with the pod pulled at each block write in turn: the run ends with 45; the serial number is
// in the flash, or a line says what is known of it; its unit holds nothing but the serial number and the
// two files' bytes; no byte is programmed twice.
TEST(ChalbrookProgramOnce, APulledPodDuringARunOfSeveralFilesNamesWhatIsKnown) {
    const std::string script = "CM KEEP.12P\nEM\nSS boot.s19\nPM\nSS app.s19\nPM\n";
    const std::string latency = "[algorithm]\nlatency_us = 2000\n";
    std::size_t writes = 0;
    {
        UnitFolder dir(kUnitPaths[0], "record_commands = yes\n" + latency);
        const auto r = dir.run_script(script);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        for (const std::string& l : dir.commands())
            if (l.rfind("command 07 04 ", 0) == 0) ++writes;
        ASSERT_GE(writes, 4u);
    }
    std::vector<std::unique_ptr<UnitFolder>> dirs;
    for (std::size_t k = 0; k < writes; ++k)
        dirs.push_back(std::make_unique<UnitFolder>(
            kUnitPaths[0],
            latency + "[fault]\nkind = unplug\nmatch = 07 04\nskip = " + std::to_string(k) + "\n"));
    const std::vector<e2e::RunResult> results =
        run_each(writes, [&](std::size_t i) { return dirs[i]->run_script(script); });
    Bytes whole = {'S', 'N', '0', '1'};
    const Bytes files = pattern(0xFFF04, 4);
    whole.insert(whole.end(), files.begin(), files.end());
    for (std::size_t k = 0; k < writes; ++k) {
        SCOPED_TRACE("pulled at block write " + std::to_string(k));
        const e2e::RunResult& r = results[k];
        const UnitFolder& dir = *dirs[k];
        EXPECT_EQ(r.exit_code, 45) << r.output;
        EXPECT_TRUE(r.has_text("Link lost on USB1")) << r.output;
        const Bytes unit = dir.flash(0xFFF00, 8);
        const Bytes as_it_was = {'S', 'N', '0', '1', 0xFF, 0xFF, 0xFF, 0xFF};
        if (!r.has_text("Module has been erased.")) {
            // Lost before the erase or during it: the flash is as it was, or the line says it may not be.
            if (unit != as_it_was) {
                EXPECT_TRUE(r.has_text("was not restored; the erase did not end as expected")) << r.output;
            }
        } else if (r.has_text("may not have been restored: its write was not confirmed.")) {
            EXPECT_TRUE(unit == whole || unit == Bytes(8, 0xFF)) << r.output;
        } else {
            EXPECT_EQ(unit, whole) << r.output;
        }
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
    }
}

// A run that will not come (a command before it ends the script) gets none of its bytes written by EM:
// the serial number goes back alone, with what the commands that ran wrote, and the run ends with the
// code of the command that ended it. The commands judged are the commands' own checks: of their words
// and files, of where they write, and of the flash as EM and the runs before them leave it (a blank check
// over the serial number, a verify of bytes not written yet, a byte typed over a preserved one).
TEST(ChalbrookProgramOnce, EmWritesNothingForARunThatWillNotProgram) {
    Bytes other = pattern(0xC8010, 4);
    for (std::uint8_t& b : other)
        b = static_cast<std::uint8_t>(~b);
    struct Case {
        const char* name;
        std::string script; // after "CM KEEP.12P\n"
        int code;
        std::string lines = ""; // for the algorithm file
        std::uint32_t made =
            0; // where a command before the run writes 16 bytes at most that it makes (a date)
        std::vector<std::pair<std::uint32_t, Bytes>> more = {}; // what a command before the run wrote
    };
    const std::vector<Case> cases = {
        {"a serial file that is not there", "SS c.s19\nEM\nCS missing.ser\nPM\n", 16},
        // PS refuses a number it would write only in part, here past the module's end, with the serial
        // file's code for addresses that do not fit.
        {"a serial number past the module's end", "EM\nCS end.ser\nPS\n", 53},
        // Nor one at the end of its range, which could not be counted up once programmed.
        {"a serial number that cannot be counted up", "SS c.s19\nEM\nCS last.ser\nPS\nPM\n", 55},
        {"SS without a name", "SS c.s19\nEM\nSS\nPM\n", 16},
        {"a file that is not there before the one that is", "EM\nSS missing.s19\nSS c.s19\nPM\n", 16},
        // Without the algorithm (gone with RE or GO until a CM) the run is an inactive command.
        {"a reset before the run", "SS c.s19\nEM\nRE\nPM\n", 33},
        {"the target's own code started before the run", "SS c.s19\nEM\nGO\nPM\n", 33},
        // A command that writes no flash and cannot take its words (or has no object file) ends the
        // script before the run.
        {"a delay that does not read as a number", "SS c.s19\nEM\nDE x\nPM\n", 44},
        {"an upload range without its end", "SS c.s19\nEM\nUR FFF00 up.s19\nPM\n", 39},
        {"an upload without a file name", "SS c.s19\nEM\nUR FFF00 FFF0F\nPM\n", 8},
        {"an upload to a folder", "SS c.s19\nEM\nUR FFF00 FFF0F sub/\nPM\n", 8},
        {"an upload of the module to a folder named without its separator", "SS c.s19\nEM\nUM sub\nPM\n", 8},
        {"a verify before any object file is chosen", "EM\nVM\nSS c.s19\nPM\n", 5},
        // The mailbox demo does not offer DF.
        {"a feature shown that is not there", "SS c.s19\nEM\nDF NOPE\nPM\n", 81},
        // The run is refused: the feature programmed a unit of it.
        {"a feature written into a unit the run programs", "EM\nPF DATESTR C8080\nSS c.s19\nPM\n", 18, "",
         0xC8080},
        // The mailbox demo does not offer PR.
        {"a range that ends outside the module", "EM\nSS c.s19\nPR 0C0000 1FFFFF\n", 7},
        {"two different bytes for one address without sorting", "SS dup.s19\nEM\nPM\n", 18, "NOSORT\r\n"},
        // An upload whose file cannot be written: a name through a file, past the longest name.
        {"an upload through a file", "SS c.s19\nEM\nUR C0000 C000F c.s19/x.s19\nPM\n", 8},
        {"an upload through the script", "SS c.s19\nEM\nUR C0000 C000F s.cfg/x\nPM\n", 8},
        {"an upload to a name too long", "SS c.s19\nEM\nUR C0000 C000F " + std::string(300, 'n') + "\nPM\n",
         8},
        {"a feature past the module's end", "SS c.s19\nEM\nPF DATESTR FFFF8\nPM\n", 19},
        {"a checksum that is no hexadecimal number", "SS c.s19\nEM\nVV zz\nPM\n", 39},
        {"a checksum above $FFFF", "SS c.s19\nEM\nVV 12345\nPM\n", 39},
        {"a checksum of the file before any object file is chosen", "EM\nVC\nSS c.s19\nPM\n", 5},
        // The serial number is back after the erase: the module is not blank there.
        {"a blank check of the module", "SS c.s19\nEM\nBM\nPM\nVM\n", 25},
        {"a blank check over the serial number", "SS c.s19\nEM\nBR FFF00 FFF07\nPM\n", 25},
        {"a verify of bytes not written yet", "SS c.s19\nEM\nVM\nPM\n", 3},
        {"a verify of a range not written yet", "SS c.s19\nEM\nVR C8000 C80FF\nPM\n", 3},
        // Only the run's bytes beside the preserved data, which EM would write: the verify finds the flash
        // as the script has it there.
        {"a verify of the run's bytes beside the preserved data", "SS c.s19\nEM\nVR FFF04 FFF07\nPM\nVM\n",
         3},
        {"a checksum of the file not written yet", "SS c.s19\nEM\nVC\nPM\n", 51},
        // Another algorithm leaves the command inactive: the script ends there, before the run that comes
        // after a CM of EM's algorithm again (the checksum, of bytes in the serial's unit alone, would
        // match what EM writes there).
        {"a checksum another algorithm does not offer", "SS unit.s19\nEM\nCM NONE.12P\nVC\nCM KEEP.12P\nPM\n",
         33},
        {"a byte write another algorithm does not offer",
         "SS c.s19\nEM\nCM NONE.12P\nPB C9000 55\nCM KEEP.12P\nPM\n", 33},
        // The command's value is out of its bounds: the script ends there.
        {"a value another algorithm's own command does not take",
         "SS unit.s19\nEM\nCM USR.12P\nXW 1FF\nCM KEEP.12P\nPM\n", 30},
        // CM ends the script: a USER= line of the algorithm does not read.
        {"another algorithm whose USER= line does not read",
         "SS unit.s19\nEM\nCM BADUSER.12P\nCM KEEP.12P\nPM\n", 12},
        {"a value EM's own command does not take", "CM KEEPW.12P\nSS unit.s19\nEM\nXW 1FF\nPM\n", 30},
        {"a serial number another algorithm does not offer",
         "SS c.s19\nCS n.ser\nEM\nCM NONE.12P\nPS\nCM KEEP.12P\nPM\n", 33},
        // The run programs $0FFEFF, then reads back a preserved byte that holds another value.
        {"a byte typed over a preserved one",
         "SS app.s19\nEM\nPB FFEFF 11 00\nPM\n",
         20,
         "",
         0,
         {{0xFFEFF, {0x11}}}},
    };
    std::vector<std::pair<const Case*, const UnitPath*>> runs;
    for (const Case& c : cases)
        for (const UnitPath* path : {&kUnitPaths[c.script.find("PR") == std::string::npos &&
                                                         c.script.find("DF") == std::string::npos &&
                                                         c.script.find("BR") == std::string::npos
                                                     ? 0
                                                     : 3],
                                     &kUnitPaths[5]})
            runs.push_back({&c, path});
    std::vector<std::unique_ptr<UnitFolder>> dirs;
    for (const auto& [c, path] : runs) {
        dirs.push_back(std::make_unique<UnitFolder>(*path, "", c->lines));
        dirs.back()->write("dup.s19", dirs.back()->read("c.s19") + s2(0xC8010, other));
        dirs.back()->write("hole.s19",
                           dirs.back()->read("c.s19") + s2(0xC9000, {0x5A}) + s2(0xC9007, {0x5B}));
        dirs.back()->write("end.ser", "04000FFFFEFF4100FF4200FF4300FF4400");
        dirs.back()->write("last.ser", "01000C4000FFFF00");
        std::filesystem::create_directories(dirs.back()->path / "sub");
        dirs.back()->write("n.ser", "01000C9101FF4100");
        dirs.back()->write("unit.s19", s2_image(0xFFF04, 4));
        dirs.back()->algorithm_with("USR.12P", path->demo, kUserLines);
        dirs.back()->algorithm_with("KEEPW.12P", "KEEP.12P", kUserLines);
        dirs.back()->algorithm_with("BADUSER.12P", path->demo,
                                    "USER=XV Othr user command  0          /0000G000/000000FF/Bad bound\r\n");
        dirs.back()->algorithm_with("NONE.12P", path->demo,
                                    "NO_CRC\r\nNO_INDIVIDUAL_WRITES\r\nNO_SERIALIZE\r\n");
    }
    const std::vector<e2e::RunResult> results = run_each(runs.size(), [&](std::size_t i) {
        return dirs[i]->run_script("CM KEEP.12P\n" + runs[i].first->script);
    });
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Case& c = *runs[i].first;
        SCOPED_TRACE(std::string(c.name) + ", " + runs[i].second->name);
        const e2e::RunResult& r = results[i];
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        EXPECT_TRUE(r.has_text("Re-programming preserved data range $000FFF00-$000FFF03 ...")) << r.output;
        EXPECT_FALSE(r.has_text("restored")) << r.output;
        EXPECT_FALSE(r.has_text("Programmed.")) << r.output;
        Bytes module = UnitFolder::module_with({});
        if (c.made != 0) {
            const Bytes made = dirs[i]->flash(c.made, 16);
            ASSERT_EQ(made.size(), 16u);
            EXPECT_NE(made, Bytes(16, 0xFF)) << r.output;
            std::copy(made.begin(), made.end(), module.begin() + (c.made - kFlashStart));
        }
        for (const auto& [a, b] : c.more)
            std::copy(b.begin(), b.end(), module.begin() + (a - kFlashStart));
        EXPECT_TRUE(dirs[i]->flash(kFlashStart, kModuleSize) == module) << r.output;
        EXPECT_TRUE(dirs[i]->nothing_programmed_twice()) << dirs[i]->record();
    }
}

// Before a run leaves out the unit EM wrote for it, it checks that its file still gives the bytes EM
// wrote there: a file replaced by another build while EM erases stops the run before it writes (18),
// instead of a module that holds the old build in that unit and the new one elsewhere.
TEST(ChalbrookProgramOnce, AFileReplacedDuringEmStopsTheRunBeforeItWrites) {
    std::string rebuilt_image;
    for (const auto& [a, n] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {0xC8000, 0x100}, {0xFFEE0, 0x20}, {0xFFF04, 0xC}}) {
        Bytes b = pattern(a, n);
        for (std::uint8_t& v : b)
            v = static_cast<std::uint8_t>(v ^ 0x5A);
        for (std::uint32_t off = 0; off < n; off += 32)
            rebuilt_image += s2(a + off, Bytes(b.begin() + off, b.begin() + std::min(n, off + 32)));
    }
    for (const UnitPath* path : {&kUnitPaths[0], &kUnitPaths[4]}) {
        SCOPED_TRACE(path->name);
        UnitFolder dir(*path, "[algorithm]\nlatency_us = 1000000\n");
        dir.write("s.cfg", "CM KEEP.12P\nSS c.s19\nEM\nPM\n");
        e2e::Child child = e2e::start_chalbrook(dir, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"});
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(e2e::read_until(child, "Erasing.")) << child.output;
        dir.write("c.s19", rebuilt_image);
        const int code = e2e::finish(child);
        const std::string unit = path == &kUnitPaths[0] ? "$000FFF00-$000FFF07" : "$000FFC00-$000FFFFF";
        EXPECT_EQ(code, 18) << child.output;
        EXPECT_NE(child.output.find("Error - " + unit +
                                    " was programmed with the preserved data and the object file's bytes as "
                                    "they were at the erase; the file now holds other bytes for it"),
                  std::string::npos)
            << child.output;
        EXPECT_EQ(child.output.find("Programmed."), std::string::npos) << child.output;
        // The unit holds the serial number and the first build's bytes; nothing else was written.
        EXPECT_TRUE(
            dir.flash(kFlashStart, kModuleSize) ==
            UnitFolder::module_with(
                path == &kUnitPaths[0]
                    ? std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0xFFF04, 4}}
                    : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0xFFEE0, 0x20}, {0xFFF04, 0xC}}))
            << child.output;
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
    }
}

// EM reads the next programming run's file without a word: its reader's messages come with the command
// that loads it.
TEST(ChalbrookProgramOnce, EmWritesNoneOfTheNextFilesReaderMessages) {
    struct Case {
        const char* name;
        const char* file;
        std::string content;
        const char* message;
    };
    std::string cut = s2_image(0xFFEE0, 0x30);
    cut.erase(cut.find('\n') - 10, 10); // the first line loses its last bytes and its checksum
    testsupport::ElfLayout no_sections;
    no_sections.section_table = false;
    no_sections.segments = {{1, 0xFFEE0, 0xFFEE0, pattern(0xFFEE0, 0x30)}};
    const testsupport::Bytes elf = testsupport::build_elf(no_sections);
    const Case cases[] = {
        {"an S-record line cut short", "n.s19", cut, "S-Record line shorter than its byte count."},
        {"records that give one address two bytes", "n.s19",
         s2_image(0xFFEE0, 0x30) + s2(0xFFEF0, Bytes(4, 0x00)), "Overlapping records hold different data"},
        {"an ELF file without section headers", "n.elf", std::string(elf.begin(), elf.end()),
         "WARNING - ELF/DWARF file contains no section header table."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeepFolder dir;
        dir.write(c.file, c.content);
        const auto r = dir.run_script(std::string("CM KEEP.12P\nSS ") + c.file + "\nEM\nPM\n");
        const std::size_t em = r.output.find("CMD>EM"), pm = r.output.find("CMD>PM");
        ASSERT_NE(pm, std::string::npos) << r.output;
        EXPECT_EQ(r.output.substr(em, pm - em).find(c.message), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.message, pm), std::string::npos) << r.output;
        EXPECT_EQ(dir.flash(0xFFF00, 4), kKeepMailbox.saved) << r.output;
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
    }
}

// ---- A serial number when the link is lost -------------------------------------------------------------

// A pod pulled while PS writes the serial number "ABCD" at $0C9000 or reads it back. Once the write that
// carries the number went out (the mailbox post, the table function's start) the number may be in flash:
// the serial file is counted up before the run ends with 45, and a line says why, so that the next board
// never gets the same number. Before that nothing is counted up, and the line says that the number was
// not programmed (also when the link is lost at the status read that comes just ahead of the post).
TEST(ChalbrookProgramOnce, APulledPodDuringPsCountsTheNumberUpOnceItsWriteWentOut) {
    const std::string serial = "04000C9000FF4100FF4200FF4300FF4400";
    const std::string latency = "[algorithm]\nlatency_us = 2000\n";
    // The algorithm answers at once, so that the status reads of its polls before the number's post
    // (many alike) come in the same number in every run and the one just before the post can be named.
    const std::string at_once = "[algorithm]\nlatency_us = 0\n";
    enum class Then { kept, counted_up, in_flash };
    struct Case {
        const char* name;
        const char* algorithm;
        // The pod is pulled at the nth command holding `text` after the one that carries the number's bytes
        // (0: that one; below 0: the command that many before it).
        const char* text;
        int nth;
        Then then;
        const std::string& timing;
    };
    const std::vector<Case> cases = {
        {"mailbox: the status read just before the post", "DEMO_MB.12P", "", -1, Then::kept, at_once},
        {"mailbox: the write that posts the number", "DEMO_MB.12P", "", 0, Then::counted_up, latency},
        {"mailbox: the read-back", "DEMO_MB.12P", "command E0 90 00", 1, Then::in_flash, latency},
        {"table functions: the number into the algorithm's buffer", "DEMO_TF.12P", "", 0, Then::kept,
         latency},
        // The voltage function starts first, then the program function.
        {"table functions: the program function's start", "DEMO_TF.12P", "command 08", 2, Then::counted_up,
         latency},
        {"table functions: the read-back", "DEMO_TF.12P", "command E0 90 00", 1, Then::in_flash, latency},
    };
    auto script = [](const Case& c) { return std::string("CM ") + c.algorithm + "\nCS SN.SER\nPS\n"; };
    std::vector<std::unique_ptr<OnceFolder>> dirs;
    std::vector<std::vector<std::string>> last_commands; // the record's end when the pod was pulled there
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The run's pod commands without the fault.
        std::vector<std::string> cmds;
        {
            OnceFolder dir("record_commands = yes\n" + c.timing);
            dir.write("SN.SER", serial);
            const auto r = dir.run_script(script(c));
            ASSERT_EQ(r.exit_code, 0) << r.output;
            cmds = dir.commands();
        }
        auto find = [&](const std::string& text, std::size_t from) {
            while (from < cmds.size() && cmds[from].find(text) == std::string::npos)
                ++from;
            return from;
        };
        std::size_t at = find(" 41 42 43 44", 0);
        for (int k = 0; k < c.nth; ++k)
            at = find(c.text, at + 1);
        if (c.nth < 0) at -= static_cast<std::size_t>(-c.nth);
        ASSERT_LT(at, cmds.size()) << "no such command";
        ASSERT_GT(at, 0u);
        last_commands.push_back({cmds[at - 1], cmds[at]});
        // The fault names the command by its bytes and the number of commands with them before it.
        const auto skip = std::count_if(cmds.begin(), cmds.begin() + static_cast<std::ptrdiff_t>(at),
                                        [&](const std::string& l) { return l.rfind(cmds[at], 0) == 0; });
        dirs.push_back(std::make_unique<OnceFolder>("record_commands = yes\n" + c.timing +
                                                    "[fault]\nkind = unplug\nmatch = " + cmds[at].substr(8) +
                                                    "\nskip = " + std::to_string(skip) + "\ncount = 0\n"));
        dirs.back()->write("SN.SER", serial);
    }
    const std::vector<e2e::RunResult> results =
        run_each(cases.size(), [&](std::size_t i) { return dirs[i]->run_script(script(cases[i])); });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const OnceFolder& dir = *dirs[i];
        const e2e::RunResult& r = results[i];
        SCOPED_TRACE(c.name);
        const std::vector<std::string> cmds = dir.commands();
        ASSERT_GE(cmds.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(cmds.end() - 2, cmds.end()), last_commands[i])
            << "pulled elsewhere";
        EXPECT_EQ(r.exit_code, 45) << r.output;
        EXPECT_TRUE(r.has_text("Link lost on USB1")) << r.output;
        EXPECT_TRUE(r.has_line("ERROR 45 during script!")) << r.output;
        if (c.then == Then::kept) {
            EXPECT_EQ(dir.read("SN.SER"), serial);
            EXPECT_FALSE(r.has_text("may have been programmed")) << r.output;
            EXPECT_TRUE(
                r.has_line("Serial number ABCD was not programmed: the link was lost before its write "
                           "was sent."))
                << r.output;
            EXPECT_EQ(dir.flash(0xC9000, 4), Bytes(4, 0xFF));
        } else {
            EXPECT_EQ(dir.read("SN.SER"), "04000C9000FF4100FF4200FF4300FF4500");
            EXPECT_TRUE(r.has_line("Serial number ABCD may have been programmed: the link was lost after its "
                                   "write was sent."))
                << r.output;
            EXPECT_TRUE(r.has_line("Serial File SN.SER counted up: Next Serial = ABCE")) << r.output;
        }
        if (c.then == Then::in_flash) {
            EXPECT_EQ(dir.flash(0xC9000, 4), Bytes({'A', 'B', 'C', 'D'}));
        }
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
    }
}

// ---- Unsorted files ----------------------------------------------------------------------------------

// A file in a linker's section order (vectors, constants from an odd address, then the code up to them)
// with NOSORT and 2-byte units programs as the same file sorted does.
TEST(ChalbrookProgramOnce, SectionsInLinkerOrderProgramWithoutSorting) {
    for (const bool nosort : {true, false}) {
        SCOPED_TRACE(nosort ? "NOSORT" : "sorted");
        OnceFolder dir;
        dir.algorithm_with("UNSORTED.12P", "DEMO_TF.12P", nosort ? "NOSORT\r\n" : "");
        dir.write("l.s19", s2_image(0xFFF80, 0x80) + s2_image(0xC8123, 0x5D) + s2_image(0xC8000, 0x123));
        const auto r = dir.run_script("CM UNSORTED.12P\nSS l.s19\nEM\nPM\nVM\n");
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(r.has_text("Verified.")) << r.output;
        EXPECT_EQ(dir.flash(0xC8000, 0x180), pattern(0xC8000, 0x180));
        EXPECT_EQ(dir.flash(0xFFF80, 0x80), pattern(0xFFF80, 0x80));
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
    }
}

// ---- What EM foresees and what the runs then write --------------------------------------------------

// An upload writes a new file over the name it is given: another hard link of the old file keeps the old
// bytes, so a run that reads through it is foreseen as before. A run over bytes that change nothing in
// the unit EM wrote (the upload gave the file the unit's own bytes) passes over that unit. Each ends with
// 0, verified, the module as the runs and the preserved data make it, nothing programmed twice.
TEST(ChalbrookProgramOnce, UploadsBetweenEmAndTheRunsThatReadTheirFiles) {
    using Pieces = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const Pieces f_image = {{0xC1000, 0x10}, {0xFFF04, 4}};
    struct Case {
        const char* name;
        std::string script; // after "CM KEEP.12P\n"
        Pieces pieces;      // of f.s19's image in the module afterwards
    };
    const std::vector<Case> cases = {
        {"an upload through a hard link of the object file", "SS f.s19\nEM\nUR C2000 C200F hl.s19\nPM\nVM\n",
         f_image},
        {"an upload over the object file through its hard link",
         "SS hl.s19\nEM\nUR C2000 C200F f.s19\nPM\nVM\n", f_image},
        {"an upload into another file that the next SS chooses",
         "SS f.s19\nEM\nUR FFF00 FFF0F g.s19\nSS g.s19\nPM\nVM\n",
         {}},
        {"an upload over the object file", "SS f.s19\nEM\nUR FFF00 FFF0F f.s19\nPM\nVM\n", {}},
    };
    struct Run {
        const Case* c;
        const UnitPath* path;
    };
    std::vector<Run> runs;
    for (const Case& c : cases)
        for (const UnitPath* path : {&kUnitPaths[0], &kUnitPaths[5]})
            runs.push_back({&c, path});
    std::vector<std::unique_ptr<UnitFolder>> dirs;
    for (const Run& run : runs) {
        dirs.push_back(std::make_unique<UnitFolder>(*run.path));
        dirs.back()->write("f.s19", s2_image(0xC1000, 0x10) + s2_image(0xFFF04, 4));
        std::filesystem::create_hard_link(dirs.back()->path / "f.s19", dirs.back()->path / "hl.s19");
    }
    const std::vector<e2e::RunResult> results = run_each(
        runs.size(), [&](std::size_t i) { return dirs[i]->run_script("CM KEEP.12P\n" + runs[i].c->script); });
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(std::string(runs[i].c->name) + ", " + runs[i].path->name);
        const e2e::RunResult& r = results[i];
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(r.has_text("Verified.")) << r.output;
        EXPECT_TRUE(dirs[i]->flash(kFlashStart, kModuleSize) == UnitFolder::module_with(runs[i].c->pieces))
            << r.output;
        EXPECT_TRUE(dirs[i]->nothing_programmed_twice()) << dirs[i]->record();
    }
}

// The upload of the whole module over the object file gives it the erased module and the preserved data:
// PM changes nothing in the unit EM wrote and passes over it.
TEST(ChalbrookProgramOnce, AModuleUploadOverTheObjectFileProgramsAfterEm) {
    UnitFolder dir(kUnitPaths[0]);
    dir.write("f.s19", s2_image(0xC1000, 0x10) + s2_image(0xFFF04, 4));
    const auto r = dir.run_script("CM KEEP.12P\nSS f.s19\nEM\nUM f.s19\nPM\nVM\n");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_text("Verified.")) << r.output;
    EXPECT_TRUE(dir.flash(kFlashStart, kModuleSize) == UnitFolder::module_with({})) << r.output;
    EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
}

// A later write into the unit EM wrote passes over it when every byte it places there is the byte the
// unit holds, and is refused before it writes where a byte would change (the unit named). Here the
// values of one PB line come back to an address: the second run is one EM did not write bytes for.
TEST(ChalbrookProgramOnce, AWriteIntoTheUnitEmWroteIsMadeOnlyWhereAByteChanges) {
    struct Case {
        const char* line;
        int code;
    };
    const Case cases[] = {{"PB FFF04 11= 11", 0}, {"PB FFF04 11= 22", 18}};
    for (const Case& c : cases)
        for (const UnitPath* path : {&kUnitPaths[0], &kUnitPaths[5]}) {
            SCOPED_TRACE(std::string(c.line) + ", " + path->name);
            UnitFolder dir(*path);
            const auto r = dir.run_script(std::string("CM KEEP.12P\nEM\n") + c.line + "\n");
            EXPECT_EQ(r.exit_code, c.code) << r.output;
            const std::string unit = path == &kUnitPaths[0] ? "$000FFF00-$000FFF07" : "$000F8000-$000FFFFF";
            EXPECT_EQ(r.has_line("Error - " + unit +
                                 " was programmed with the preserved data after the last erase and cannot be "
                                 "programmed again before an erase."),
                      c.code == 18)
                << r.output;
            EXPECT_TRUE(dir.flash(kFlashStart, kModuleSize) ==
                        UnitFolder::module_with({}, {{0xFFF04, {0x11}}}))
                << r.output;
            EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
        }
}

// A TEST_VALUE= row on a byte that a later run writes beside the preserved data: chalbrook's stop answer
// is known before the erase, so EM refuses there (18, nothing erased) for PM, PB and PW, with either
// algorithm kind, a base address of its own, moved addresses and an unsorted file.
TEST(ChalbrookProgramOnce, AQuestionOnAForeseenRunsByteStopsEmBeforeTheErase) {
    const std::string row =
        "TEST_VALUE=00/000F3805/000000FF/0000005A/02/004/002/Odd byte - program anyway?/\r\n";
    const std::string keep = "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=00033800/00033803/\r\n";
    struct Case {
        const char* name;
        const char* demo;
        std::string lines;
        std::string script; // after the CM line
        const char* cm = "CM Q.12P";
        const char* unit = "$000F3800-$000F3807";
    };
    const std::vector<Case> cases = {
        {"PM, mailbox", "DEMO_MB.12P", keep + row, "SS f.s19\nEM\nPM\nVM\n"},
        {"PM, table functions", "DEMO_TF.12P", keep + row, "SS f.s19\nEM\nPM\nVM\n"},
        {"PB", "DEMO_MB.12P", keep + row, "EM\nPB F3804 59 5A 5B 5C\n"},
        {"PW", "DEMO_TF.12P", keep + row, "EM\nPW F3804 595A 5B5C\n"},
        {"PM, unsorted", "DEMO_MB.12P", keep + row + "NOSORT\r\n", "SS f.s19\nEM\nPM\n"},
        {"PM, moved addresses", "DEMO_MB.12P", keep + row + "MOVE_ADDRESSES=001F3800/001F38FF/000F3800/\r\n",
         "SS m.s19\nEM\nPM\n"},
    };
    std::vector<std::unique_ptr<OnceFolder>> dirs;
    for (const Case& c : cases) {
        dirs.push_back(std::make_unique<OnceFolder>("flash = 0xF3800 53 4E 30 31\nflash = 0xD0000 00\n"));
        dirs.back()->algorithm_with("Q.12P", c.demo, c.lines);
        dirs.back()->write("f.s19", s2(0xF3804, {0x59, 0x5A, 0x5B, 0x5C}));
        dirs.back()->write("m.s19", s2(0x1F3804, {0x59, 0x5A, 0x5B, 0x5C}));
    }
    const std::vector<e2e::RunResult> results = run_each(cases.size(), [&](std::size_t i) {
        return dirs[i]->run_script(std::string(cases[i].cm) + "\n" + cases[i].script);
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const e2e::RunResult& r = results[i];
        EXPECT_EQ(r.exit_code, 18) << r.output;
        EXPECT_TRUE(r.has_line(std::string("Error - ") + c.unit +
                               " holds preserved data, and the answer stops its write after the erase. "
                               "Nothing was erased."))
            << r.output;
        EXPECT_FALSE(r.has_text("Erasing.")) << r.output;
        EXPECT_EQ(dirs[i]->flash(kMarker, 1), Bytes{0x00}) << r.output;
        EXPECT_EQ(dirs[i]->flash(0xF3800, 8), Bytes({'S', 'N', '0', '1', 0xFF, 0xFF, 0xFF, 0xFF}))
            << r.output;
        EXPECT_TRUE(dirs[i]->nothing_programmed_twice()) << dirs[i]->record();
    }
    // A row on a byte of such a run outside the preserved data's unit (its own, or the flash's own byte
    // that fills a hole between two of its bytes) stops the run before it writes: EM refuses too.
    struct Elsewhere {
        const char* name;
        const char* file;
        const char* row;
    };
    const Elsewhere elsewhere[] = {
        {"a byte of the run's file", "c.s19",
         "TEST_VALUE=00/000C8010/00000000/00000000/02/003/006/ Secured part: go on? /\r\n"},
        {"the flash's own byte in a hole of a unit", "hole.s19",
         "TEST_VALUE=00/000C9004/00000000/00000000/02/003/006/ Secured part: go on? /\r\n"},
    };
    for (const Elsewhere& c : elsewhere)
        for (const UnitPath* path : {&kUnitPaths[0], &kUnitPaths[5]}) {
            SCOPED_TRACE(std::string(c.name) + ", " + path->name);
            UnitFolder dir(*path, "", c.row);
            dir.write("hole.s19", dir.read("c.s19") + s2(0xC9000, {0x5A}) + s2(0xC9007, {0x5B}));
            const auto r = dir.run_script(std::string("CM KEEP.12P\nSS ") + c.file + "\nEM\nPM\n");
            const std::string unit = path == &kUnitPaths[0] ? "$000FFF00-$000FFF07" : "$000F8000-$000FFFFF";
            EXPECT_EQ(r.exit_code, 18) << r.output;
            EXPECT_TRUE(
                r.has_line("Error - " + unit +
                           " holds preserved data, and the answer to a question of line 4 (PM), which "
                           "writes into it, stops that line. Nothing was erased."))
                << r.output;
            EXPECT_FALSE(r.has_text("Erasing.")) << r.output;
            EXPECT_EQ(dir.flash(kMarker, 1), Bytes{0x00}) << r.output;
            EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
        }
}

// A line that rewrites the algorithm file a later CM loads: that CM would refuse the file once EM had
// erased the board. The upload is refused before the port opens (8): nothing is erased, and the file
// stays as it was.
TEST(ChalbrookProgramOnce, AnUploadOverALaterAlgorithmFileIsRefusedBeforeTheRun) {
    for (const UnitPath* path : {&kUnitPaths[0], &kUnitPaths[3]}) {
        SCOPED_TRACE(path->name);
        UnitFolder dir(*path);
        dir.write("A2.12P", dir.read("KEEP.12P"));
        const auto r =
            dir.run_script("CM KEEP.12P\nSS c.s19\nEM\nUR C2000 C200F A2.12P\nCM A2.12P\nPM\nVM\n");
        EXPECT_TRUE(r.ended_with(8, "Unable to open file " + (dir.path / "A2.12P").string() +
                                        " for uploading - the file is the algorithm file the script names."))
            << r.output;
        // No command ran, and the simulated pod never kept a flash of its own.
        EXPECT_FALSE(r.has_text("CMD>")) << r.output;
        EXPECT_FALSE(dir.exists("flash.bin")) << r.output;
        EXPECT_EQ(dir.read("A2.12P"), dir.read("KEEP.12P"));
    }
}

// Every value word of a PB or PW line is checked before any is programmed: a word that is no number, or
// has more hexadecimal digits than a byte (a word) holds, ends the line with 39 and a line that names
// it, and nothing of the line is programmed.
TEST(ChalbrookProgramOnce, PbAndPwValueWordsThatAreNoValueEndTheLine) {
    struct Case {
        const char* line;
        const char* word;
        std::uint32_t at; // erased afterwards
        const char* kind = "byte";
    };
    const std::vector<Case> cases = {
        {"PB C1000 1122", "1122", 0xC1000},
        {"PB C2000 111", "111", 0xC2000},
        {"PW F8020 12345678", "12345678", 0xF8020, "word"},
        {"PW F8020 11 12345", "12345", 0xF8020, "word"},
        {"PB C1000 $11", "$11", 0xC1000},
        {"PB C1000 0x11", "0x11", 0xC1000},
        {"PB C1000 11,22", "11,22", 0xC1000},
        {"PB F8020 FFF 12", "FFF", 0xF8021},
        {"PB C1000 11 22 X", "X", 0xC1000},
        {"PB C1000 5A- 5Q", "5Q", 0xC1000},
    };
    std::vector<std::unique_ptr<OnceFolder>> dirs;
    for (std::size_t i = 0; i < cases.size(); ++i)
        dirs.push_back(std::make_unique<OnceFolder>());
    const std::vector<e2e::RunResult> results = run_each(cases.size(), [&](std::size_t i) {
        return dirs[i]->run_script(std::string("CM DEMO_TF.12P\nEM\n") + cases[i].line + "\n");
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.line);
        const e2e::RunResult& r = results[i];
        EXPECT_EQ(r.exit_code, 39) << r.output;
        EXPECT_TRUE(r.has_line(std::string("Error - Value ") + c.word + " is not a hexadecimal " + c.kind +
                               " (Bad command parameter)."))
            << r.output;
        EXPECT_FALSE(r.has_text("All programming steps completed.")) << r.output;
        EXPECT_EQ(dirs[i]->flash(c.at, 2), Bytes(2, 0xFF)) << r.output;
        EXPECT_TRUE(dirs[i]->nothing_programmed_twice()) << dirs[i]->record();
    }
    // Values with a direction after them are values.
    OnceFolder dir;
    const auto r = dir.run_script("CM DEMO_TF.12P\nEM\nPB C1000 5A- 5B\nPW C2000 1234 ABCD=\n");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(dir.flash(0xC0FFF, 2), Bytes({0x5B, 0x5A}));
    EXPECT_EQ(dir.flash(0xC2000, 4), Bytes({0x12, 0x34, 0xAB, 0xCD}));
}

// ---- Seeded scripts: what EM foresees against what the runs write -------------------------------------

// A small world the model below knows whole. EM's algorithm KEEP.12P preserves "SN01" at $0FFF00 in its
// unit (8 bytes on the mailbox path, 32 KiB with table functions) and has three commands of its own: XV
// (no value; a table function), XW (a value $00-$FF) and XU (no value), the last two without a table
// function, and XU failing on the running kind. OTHER.12P is another algorithm of the same kind with the
// other path's units, a MOVE_ADDRESSES= row that moves $500000-$5003FF to $0FFE00, a preserved range of
// its own at $0FFF06-$0FFF07 and the demo's own XU. Each writer has flash of its own (32 KiB apart, so no
// two share a unit on either path), and every byte it gives in the serial's unit is the one value the
// script holds for that address. Files are S-records and Intel HEX, one with a hard link, and one whose
// records only OTHER.12P moves into the module; uploads copy the serial's unit into the object file,
// another file or the link; CMs name EM's algorithm by other paths or a copy, or choose OTHER.12P, after
// RE or GO too, with a command of the algorithm's own between; serial numbers go into a unit of their own
// or into the serial's; the algorithm's own commands run, fail, or are refused their value; and commands
// between the runs read the flash (every check, upload, SC and SM) or fail on their words or files.
using ByteMap = std::map<std::uint32_t, std::uint8_t>;

struct SeededLine {
    enum class Op {
        choose,
        program,
        entry,
        upload, // UR of the serial's unit into a file
        read,   // UM into a file no line reads, SC, SM
        keep,
        other,
        serial_file,
        serial,
        verify, // VM, VR of the serial's unit, VC
        crc,    // VV of a value the module does not give
        blank,
        user, // the algorithm's own command: `file` is its line
        reset,
        go,
        fail,
        nothing // EM, DE
    };
    Op op = Op::nothing;
    std::string file = "";   // choose, upload, serial_file, user
    std::uint32_t low = 0;   // program: its range starts here (PM: the module's start)
    ByteMap entries = {};    // entry: address and value of each byte typed
    ByteMap number = {};     // serial: where the number goes
    std::uint32_t first = 0; // blank, read, verify: the span checked or read
    std::uint32_t last = 0;
    int code = 0; // fail: the code it ends with; verify: the code of a verify that fails
};

struct SeededScript {
    std::string text;
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, std::string>> links; // (link, file)
    std::vector<SeededLine> lines;                          // every script line, EM's among them
    std::size_t first_after_em = 0;                         // index of the line after EM
    std::string selected;                                   // chosen before EM
    std::map<std::string, ByteMap> content;                 // object files as they are before the run
};

SeededScript seeded_script(std::uint32_t seed, bool table_functions) {
    std::mt19937 rng(seed);
    auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    SeededScript s;
    std::uint8_t value_at[4]; // the bytes the script gives $0FFF04-$0FFF07
    for (std::uint8_t& v : value_at)
        v = static_cast<std::uint8_t>(0x80 + pick(0x7F));
    std::vector<std::uint32_t> slots = {0xC0000, 0xC8000, 0xD8000, 0xE0000, 0xE8000, 0xF0000};
    std::shuffle(slots.begin(), slots.end(), rng);
    std::size_t next_slot = 0;
    // Bytes of a writer of its own: a piece of a fresh slot and, maybe, some of the serial's unit.
    auto writer_bytes = [&](bool unit_too, std::uint32_t align) {
        ByteMap b;
        const std::uint32_t at = slots[next_slot++] + static_cast<std::uint32_t>(pick(0x40)) * align;
        const std::uint32_t n = (1 + static_cast<std::uint32_t>(pick(12))) * align;
        for (std::uint32_t k = 0; k < n; ++k)
            b[at + k] = static_cast<std::uint8_t>(rng());
        if (unit_too)
            for (std::uint32_t k = 0; k < 4; ++k)
                if (pick(2)) b[0xFFF04 + k] = value_at[k];
        return b;
    };
    auto s19 = [](const ByteMap& b) {
        std::string t;
        for (const auto& [a, v] : b)
            t += s2(a, {v});
        return t;
    };
    auto hex = [](const ByteMap& b) {
        std::string t;
        for (const auto& [a, v] : b)
            t += ihex(4, 0, {0x00, static_cast<std::uint8_t>(a >> 16)}) +
                 ihex(0, static_cast<std::uint16_t>(a), {v});
        return t + ihex(1, 0, {});
    };
    s.content["f0.s19"] = writer_bytes(true, 1);
    s.content["f1.hex"] = writer_bytes(true, 1);
    s.content["f2.s19"] = writer_bytes(pick(2), 1);
    s.content["hl.s19"] = s.content["f0.s19"];
    s.links.push_back({"hl.s19", "f0.s19"});
    // Records OTHER.12P moves into the serial's unit and, maybe, to $0FFE00: outside EM's module.
    for (std::uint32_t k = 0; k < 4; ++k)
        if (pick(2)) s.content["mv.s19"][0x500104 + k] = value_at[k];
    if (pick(2)) s.content["mv.s19"][0x500000] = 0x5A;
    if (s.content["mv.s19"].empty()) s.content["mv.s19"][0x500105] = value_at[1];
    s.files["f0.s19"] = s19(s.content["f0.s19"]);
    s.files["f1.hex"] = hex(s.content["f1.hex"]);
    s.files["f2.s19"] = s19(s.content["f2.s19"]);
    s.files["mv.s19"] = s19(s.content["mv.s19"]);
    s.files["su.ser"] = "02000FFF04FF4100FF4200"; // a number in the serial's unit
    auto slot_of = [](const std::string& name) { return name == "hl.s19" ? std::string("f0.s19") : name; };

    auto shell_hex = [](std::uint32_t a) {
        char t[16];
        std::snprintf(t, sizeof t, "%X", a);
        return std::string(t);
    };
    auto add = [&s](const std::string& text, SeededLine l) {
        s.text += text + "\n";
        s.lines.push_back(std::move(l));
    };
    add("CM KEEP.12P", {SeededLine::Op::keep});
    const std::string first_files[] = {"f0.s19", "f1.hex", "f2.s19", "hl.s19"};
    std::string selected;
    if (pick(2)) {
        selected = first_files[pick(4)];
        add("SS " + selected, {SeededLine::Op::choose, selected});
        s.selected = selected;
    }
    add("EM", {SeededLine::Op::nothing});
    s.first_after_em = s.lines.size();
    std::map<std::string, bool> exists = {
        {"f0.s19", true}, {"f1.hex", true}, {"f2.s19", true}, {"hl.s19", true}, {"mv.s19", true}};
    std::map<std::string, bool> replaced;
    std::map<std::string, bool> programmed; // a file's own slot programmed already
    std::size_t checked = 0;                // checks and failing commands: two a script at most
    bool other_now = false;                 // OTHER.12P is the algorithm
    const char* const own_lines[] = {"XV", "XW 15", "XW 1FF", "XU"};
    // A CM of either algorithm (EM's by other paths or a copy).
    auto choose_algorithm = [&] {
        if (pick(3) == 0) {
            add("CM OTHER.12P", {SeededLine::Op::other});
            other_now = true;
            return;
        }
        const char* names[] = {"CM KEEP.12P", "CM ./KEEP.12P", "CM COPY.12P"};
        add(names[pick(3)], {SeededLine::Op::keep});
        other_now = false;
    };
    // A quarter of the scripts choose, right after EM, a file an upload has just written: EM's look
    // stops there, and every line after it is met by the runs as they come.
    if (!pick(4)) {
        add("UR FFF00 FFF07 u.s19", {SeededLine::Op::upload, "u.s19"});
        add("SS u.s19", {SeededLine::Op::choose, "u.s19"});
        replaced["u.s19"] = exists["u.s19"] = true;
        selected = "u.s19";
    }
    const std::size_t count = 4 + pick(6);
    for (std::size_t k = 0; k < count; ++k) {
        // Ten in twenty-two choose, program, type or upload; three a check, read or failing command (two
        // at most); the rest a CM, PS, the algorithm's own command, RE or GO.
        const std::size_t checks[] = {11, 12, 13, 14, 31, 32, 33};
        std::size_t what = pick(22);
        if (what == 11 || what == 12 || what == 21)
            what = checked >= 2 ? 20 : checks[pick(7)];
        else if (what == 16)
            what = 6; // bytes typed
        else if (what >= 13 && what <= 20)
            what += 4; // 17-24
        checked += (what >= 11 && what <= 14) || what >= 31 ? 1 : 0;
        switch (what) {
        case 0:
        case 1:
        case 2: { // choose a file
            // The file OTHER.12P moves into the module, seldom for EM's algorithm (its range check fails).
            const char* names[] = {"f0.s19", "f1.hex", "f2.s19", "hl.s19", "u.s19", "u.s19", "mv.s19"};
            const std::string name = names[pick(7)];
            if (!exists[name] || (name == "mv.s19" && !other_now && pick(4)))
                continue; // not there yet: SS would end the script
            selected = name;
            add("SS " + name, {SeededLine::Op::choose, name});
            break;
        }
        case 3:
        case 4:
        case 5: { // program it, whole or (table functions) as a range
            if (selected.empty() || (!replaced[selected] && programmed[slot_of(selected)])) continue;
            if (table_functions && pick(2)) {
                add("PR FFF04 FFFFF", {SeededLine::Op::program, "", 0xFFF04});
            } else {
                add("PM", {SeededLine::Op::program, "", kFlashStart});
            }
            if (!replaced[selected]) programmed[slot_of(selected)] = true;
            break;
        }
        case 6:
        case 7: { // bytes typed into a slot of their own, or beside the serial number
            SeededLine l{SeededLine::Op::entry};
            std::string line;
            if (!pick(3) && next_slot < slots.size()) {
                const ByteMap b = writer_bytes(false, 2);
                const bool words = table_functions && pick(2); // the mailbox demo offers no PW
                line = (words ? "PW " : "PB ") + shell_hex(b.begin()->first);
                for (auto it = b.begin(); it != b.end(); ++it) {
                    if (words) {
                        const auto hi = it++;
                        line += " " + e2e::hex_text({hi->second, it->second});
                    } else {
                        line += " " + e2e::hex_text({it->second});
                    }
                }
                l.entries = b;
            } else {
                const std::uint32_t k0 = static_cast<std::uint32_t>(pick(4));
                line = "PB " + shell_hex(0xFFF04 + k0);
                for (std::uint32_t j = k0; j < 4; ++j) {
                    line += " " + e2e::hex_text({value_at[j]});
                    l.entries[0xFFF04 + j] = value_at[j];
                }
            }
            add(line, l);
            break;
        }
        case 8:
        case 9:
        case 10: { // an upload of the serial's unit into a file
            // Often over the file chosen: the run that programs it next reads what the upload wrote.
            const char* names[] = {"f0.s19", "hl.s19", "u.s19"};
            std::string name = names[pick(3)];
            if ((selected == "f0.s19" || selected == "hl.s19") && pick(2)) name = selected;
            add("UR FFF00 FFF07 " + name, {SeededLine::Op::upload, name, 0, {}, {}, 0xFFF00, 0xFFF07});
            replaced[name] = true;
            exists[name] = true;
            break;
        }
        case 21:
            choose_algorithm();
            break;
        case 22:
            add("CM OTHER.12P", {SeededLine::Op::other});
            other_now = true;
            break;
        case 23: { // a serial number in a slot of its own, or in the serial's unit
            SeededLine l{SeededLine::Op::serial};
            std::string name = "su.ser";
            if (pick(3) && next_slot < slots.size()) {
                const std::uint32_t at = slots[next_slot++] + static_cast<std::uint32_t>(pick(0x100));
                name = "s" + std::to_string(k) + ".ser";
                const std::uint8_t a = static_cast<std::uint8_t>(0x41 + pick(20)),
                                   b = static_cast<std::uint8_t>(0x41 + pick(20));
                s.files[name] =
                    "02" +
                    e2e::hex_text({0, static_cast<std::uint8_t>(at >> 16), static_cast<std::uint8_t>(at >> 8),
                                   static_cast<std::uint8_t>(at)}) +
                    "FF" + e2e::hex_text({a}) + "00FF" + e2e::hex_text({b}) + "00";
                l.number = {{at, a}, {at + 1, b}};
            } else {
                l.number = {{0xFFF04, 'A'}, {0xFFF05, 'B'}};
            }
            add("CS " + name, {SeededLine::Op::serial_file, name});
            add("PS", l);
            break;
        }
        case 17:
        case 18: { // RE or GO, maybe a line of the algorithm's own command, and a CM
            const bool go = what == 18;
            add(go ? "GO" : "RE", {go ? SeededLine::Op::go : SeededLine::Op::reset});
            if (pick(2)) {
                const std::string line = own_lines[pick(4)];
                add(line, {SeededLine::Op::user, line});
            }
            choose_algorithm();
            break;
        }
        case 19: // the algorithm's own command
        case 20:
        case 24: {
            const std::string line = own_lines[pick(4)];
            add(line, {SeededLine::Op::user, line});
            break;
        }
        case 11: { // a verify of the chosen file: whole, the serial's unit, or its CRC (EM's algorithm)
            const std::size_t kind = other_now || selected == "mv.s19" ? 0 : pick(3);
            const char* texts[] = {"VM", "VR FFF04 FFF07", "VC"};
            SeededLine l{SeededLine::Op::verify};
            l.first = kind == 1 ? 0xFFF04 : 0;
            l.last = kind == 1 ? 0xFFF07 : 0xFFFFFFFF;
            l.code = kind == 2 ? 51 : 3;
            add(texts[kind], l);
            break;
        }
        case 12: // a blank check: of the module (the serial number is there), or of the serial's unit
            if (table_functions && pick(2)) { // the mailbox demo offers no BR
                SeededLine l{SeededLine::Op::blank};
                l.first = 0xFFF04;
                l.last = 0xFFF07;
                add("BR FFF04 FFF07", l);
            } else {
                SeededLine l{SeededLine::Op::blank};
                l.first = kFlashStart;
                l.last = kFlashStart + kModuleSize - 1;
                add("BM", l);
            }
            break;
        case 13: { // a byte typed over a preserved one of EM's algorithm
            SeededLine l{SeededLine::Op::entry};
            l.entries = {{0xFFF03, 0x00}};
            add("PB FFF03 00", l);
            break;
        }
        case 14: { // a command that cannot take its words or write its file
            const char* texts[] = {"VV zz", "PF DATESTR FFFF8", "UR C0000 C000F f2.s19/x.s19"};
            const int codes[] = {39, 19, 8};
            const std::size_t i = pick(3);
            SeededLine l{SeededLine::Op::fail};
            l.code = codes[i];
            add(texts[i], l);
            break;
        }
        case 31: // the module's CRC against a value it does not have
            add("VV 1234", {SeededLine::Op::crc});
            break;
        case 32: { // the module uploaded into a file no line reads, its CRC shown, or the serial's unit shown
            SeededLine l{SeededLine::Op::read};
            const std::size_t kind = pick(3);
            l.first = kind < 2 ? kFlashStart : 0xFFF00;
            l.last = kind < 2 ? kFlashStart + kModuleSize - 1 : 0xFFF07;
            const char* texts[] = {"UM up.s19", "SC", "SM FFF00 FFF07"};
            add(texts[kind], l);
            break;
        }
        case 33: // the serial's unit uploaded into a file no line reads
            add("UR FFF00 FFF07 up.s19", {SeededLine::Op::read, "", 0, {}, {}, 0xFFF00, 0xFFF07});
            break;
        default:
            add("DE 1", {SeededLine::Op::nothing});
            break;
        }
    }
    return s;
}

struct SeededWorld {
    bool table_functions = false;
    std::uint32_t keep_mask() const { return table_functions ? 0x7FFF : 0x7; }
    std::uint32_t other_mask() const { return table_functions ? 0x7 : 0x7FFF; }
    std::uint32_t em_first() const { return 0xFFF00 & ~keep_mask(); }
    std::uint32_t em_last() const { return 0xFFF00 | keep_mask(); }
    bool in_em_unit(std::uint32_t a) const { return a >= em_first() && a <= em_last(); }
    static bool preserved(bool other, std::uint32_t a) {
        return other ? a >= 0xFFF06 && a <= 0xFFF07 : a >= 0xFFF00 && a <= 0xFFF03;
    }
    // Where the algorithm puts a file's bytes over [low, $FFFFF]: `in_module` false when a record lies
    // outside the module (the range check refuses the file).
    static ByteMap placed(const ByteMap& file, bool other, std::uint32_t low, bool& in_module) {
        ByteMap p;
        in_module = true;
        for (const auto& [a0, v] : file) {
            const std::uint32_t a = other && a0 >= 0x500000 && a0 <= 0x5003FF ? a0 - 0x500000 + 0xFFE00 : a0;
            if (a < kFlashStart || a > kFlashStart + kModuleSize - 1) {
                in_module = false;
                continue;
            }
            if (a >= low && !preserved(other, a)) p[a] = v;
        }
        return p;
    }
    // What becomes of a line of the algorithm's own command, with OTHER.12P chosen or not, after RE or
    // GO (until a CM).
    enum class Own { remark, inactive, refused_value, no_function, runs, fails };
    Own own_command(const std::string& line, bool other, bool reset, bool gone) const {
        const std::string word = line.substr(0, 2);
        // After RE no command of an algorithm is there; OTHER.12P has only XU.
        if (reset || (other && word != "XU")) return Own::remark;
        if (gone) return Own::inactive;
        if (other) return Own::runs;
        if (line == "XW 1FF") return Own::refused_value;
        if (word == "XV") return Own::runs;
        if (table_functions) return Own::no_function;
        return word == "XU" ? Own::fails : Own::runs;
    }
    static int own_code(Own o) { return o == Own::inactive ? 33 : o == Own::refused_value ? 30 : 31; }
};

// The algorithm a line runs under: OTHER.12P or EM's, and whether RE or GO took it away (until a CM).
struct SeededAlgorithm {
    bool other = false, reset = false, gone = false;
    // Follows a line that changes it (true: a CM, RE or GO).
    bool follow(SeededLine::Op op) {
        switch (op) {
        case SeededLine::Op::keep:
        case SeededLine::Op::other:
            other = op == SeededLine::Op::other;
            reset = gone = false;
            return true;
        case SeededLine::Op::reset:
            reset = gone = true;
            return true;
        case SeededLine::Op::go:
            gone = true;
            return true;
        default:
            return false;
        }
    }
};

// The bytes of the verify (VM, VR, VC) of `file`: `in_module` false when a record lies outside it.
ByteMap seeded_verify_bytes(const SeededLine& l, const ByteMap& file, bool other, bool& in_module) {
    ByteMap b;
    for (const auto& [a, v] : SeededWorld::placed(file, other, 0, in_module))
        if (a >= l.first && a <= l.last) b[a] = v;
    return b;
}

// What EM's look makes of a seeded script, line by line, with the flash as the script has it at each
// line: the runs it writes into EM's unit (foreseen, up to the line the script surely ends at, `come`),
// or its refusal before the erase; `limit` is the first line it cannot see past (a file not there before
// the erase, or rewritten by an upload; a run into a unit an earlier run programs). After another
// algorithm's writes, or a line whose end cannot be known (the algorithm's own command that runs, a check
// of flash that code on the target or an upload may have changed), it writes no run: one into its unit
// then refuses EM. A check or read before a foreseen run that would find that run's bytes refuses EM too.
struct SeededLook {
    bool refused = false;
    std::size_t limit = 0;
    std::set<std::size_t> foreseen;
    ByteMap em; // EM's unit as EM writes it, "SN01" in place
};

SeededLook seeded_look(const SeededScript& p, const SeededWorld& world) {
    SeededLook look;
    look.limit = p.lines.size();
    for (std::uint32_t k = 0; k < 4; ++k)
        look.em[0xFFF00 + k] = static_cast<std::uint8_t>("SN01"[k]);
    ByteMap flash; // outside EM's unit, as the script has it
    std::vector<std::pair<std::uint32_t, std::uint32_t>> units;
    std::string selected = p.selected;
    std::map<std::string, bool> replaced;
    std::set<std::string> there = {"f0.s19", "f1.hex", "f2.s19", "hl.s19", "mv.s19"};
    SeededAlgorithm alg;
    bool unforeseen = false; // after another algorithm's writes or a line whose end cannot be known
    bool unknown = false;    // after code ran on the target: only what runs wrote since is known
    std::set<std::uint32_t> written_since;
    auto em_at = [&look](std::uint32_t a) { return look.em.count(a) ? look.em.at(a) : std::uint8_t{0xFF}; };
    auto at = [&](std::uint32_t a) {
        return world.in_em_unit(a) ? em_at(a) : flash.count(a) ? flash.at(a) : std::uint8_t{0xFF};
    };
    auto known = [&](std::uint32_t a) { return !unknown || written_since.count(a) != 0; };
    // The checks and reads that pass as the script has the flash: what each reads, and EM's unit then.
    struct Read {
        SeededLine::Op op;
        ByteMap expected; // verify, entry
        std::uint32_t first = 0, last = 0;
        ByteMap em;
    };
    std::vector<Read> reads;
    enum class Run { written, ends, refused };
    auto run = [&](std::size_t i, const ByteMap& placed, bool serial) {
        const bool foreseeable = !alg.other && !unforeseen && !serial;
        const std::uint32_t mask = alg.other ? world.other_mask() : world.keep_mask();
        std::vector<std::pair<std::uint32_t, std::uint32_t>> mine;
        for (const auto& [a, v] : placed) {
            if (world.in_em_unit(a)) {
                // Left out, the run's bytes there must be the ones EM writes.
                if (!foreseeable && em_at(a) != v) return Run::refused;
                continue;
            }
            const std::pair<std::uint32_t, std::uint32_t> u = {a & ~mask, a | mask};
            if (u.first <= world.em_last() && world.em_first() <= u.second) return Run::refused;
            if (mine.empty() || mine.back() != u) mine.push_back(u);
        }
        for (const auto& u : mine)
            for (const auto& w : units)
                if (u.first <= w.second && w.first <= u.second) return Run::ends;
        units.insert(units.end(), mine.begin(), mine.end());
        for (const auto& [a, v] : placed) {
            if (world.in_em_unit(a)) {
                if (foreseeable) {
                    look.em[a] = v;
                    look.foreseen.insert(i);
                }
                continue;
            }
            flash[a] = v;
            if (unknown) written_since.insert(a);
        }
        unforeseen = unforeseen || alg.other;
        return Run::written;
    };
    for (std::size_t i = p.first_after_em; i < p.lines.size(); ++i) {
        const SeededLine& l = p.lines[i];
        if (alg.follow(l.op)) {
            if (l.op == SeededLine::Op::go) { // the target's code ran
                unknown = true;
                written_since.clear();
            }
            continue;
        }
        const bool other = alg.other;
        bool in_module = true;
        bool ends = false; // the script surely ends at this line
        switch (l.op) {
        case SeededLine::Op::choose:
            if (!there.count(l.file)) { // not there before the erase
                look.limit = i;
                break;
            }
            selected = l.file;
            break;
        case SeededLine::Op::upload:
            reads.push_back({l.op, {}, l.first, l.last, look.em});
            replaced[l.file] = true;
            break;
        case SeededLine::Op::read:
            reads.push_back({l.op, {}, l.first, l.last, look.em});
            break;
        case SeededLine::Op::user:
            switch (world.own_command(l.file, other, alg.reset, alg.gone)) {
            case SeededWorld::Own::remark:
                break;
            case SeededWorld::Own::runs:
            case SeededWorld::Own::fails:
                unforeseen = unknown = true;
                written_since.clear();
                break;
            default:
                ends = true;
                break;
            }
            break;
        case SeededLine::Op::program: {
            if (replaced[selected]) {
                look.limit = i;
                break;
            }
            const ByteMap placed = SeededWorld::placed(p.content.at(selected), other, l.low, in_module);
            if (!in_module || placed.empty()) {
                ends = true;
                break;
            }
            const Run r = run(i, placed, false);
            if (r == Run::refused) return look.refused = true, look;
            if (r == Run::ends) look.limit = i;
            break;
        }
        case SeededLine::Op::serial: {
            const Run r = run(i, l.number, true);
            if (r == Run::refused) return look.refused = true, look;
            if (r == Run::ends) look.limit = i;
            break;
        }
        case SeededLine::Op::entry: {
            ByteMap placed;
            for (const auto& [a, v] : l.entries)
                if (!SeededWorld::preserved(other, a)) placed[a] = v;
            if (!placed.empty()) {
                const Run r = run(i, placed, false);
                if (r == Run::refused) return look.refused = true, look;
                if (r == Run::ends) {
                    look.limit = i;
                    break;
                }
            }
            // The read-back.
            if (!std::all_of(l.entries.begin(), l.entries.end(),
                             [&](const auto& e) { return known(e.first); })) {
                unforeseen = true;
                break;
            }
            for (const auto& [a, v] : l.entries)
                ends = ends || at(a) != v;
            if (!ends) reads.push_back({l.op, l.entries, 0, 0, look.em});
            break;
        }
        case SeededLine::Op::verify: {
            if (selected.empty()) {
                ends = true;
                break;
            }
            if (replaced[selected]) { // the file an upload wrote: what it compares is not known now
                unforeseen = true;
                break;
            }
            const ByteMap compared = seeded_verify_bytes(l, p.content.at(selected), other, in_module);
            if (!in_module || compared.empty()) {
                ends = true;
                break;
            }
            if (!std::all_of(compared.begin(), compared.end(),
                             [&](const auto& e) { return known(e.first); })) {
                unforeseen = true;
                break;
            }
            for (const auto& [a, v] : compared)
                ends = ends || at(a) != v;
            if (!ends) reads.push_back({l.op, compared, 0, 0, look.em});
            break;
        }
        case SeededLine::Op::crc:
            // No module gives that value; after code ran on the target nothing of it is known.
            if (unknown)
                unforeseen = true;
            else
                ends = true;
            break;
        case SeededLine::Op::blank: {
            bool all_known = true;
            for (std::uint32_t a = l.first; a <= l.last && all_known; ++a)
                all_known = known(a);
            if (!all_known) {
                unforeseen = true;
                break;
            }
            for (const auto& [a, v] : flash)
                ends = ends || (a >= l.first && a <= l.last && v != 0xFF);
            for (const auto& [a, v] : look.em)
                ends = ends || (a >= l.first && a <= l.last && v != 0xFF);
            if (!ends) reads.push_back({l.op, {}, l.first, l.last, look.em});
            break;
        }
        case SeededLine::Op::fail:
            ends = true;
            break;
        default:
            break;
        }
        if (ends || look.limit == i) break;
    }
    // EM writes the runs it foresaw before any line comes: a check or read before one of them that would
    // find its bytes, where the script has not written them yet, refuses EM.
    for (const Read& r : reads)
        for (const auto& [a, v] : look.em) {
            const std::uint8_t then = r.em.count(a) ? r.em.at(a) : std::uint8_t{0xFF};
            if (v == then) continue;
            const bool found = r.op == SeededLine::Op::verify || r.op == SeededLine::Op::entry
                                   ? r.expected.count(a) && r.expected.at(a) != v
                                   : a >= r.first && a <= r.last;
            if (found) return look.refused = true, look;
        }
    return look;
}

// What becomes of a seeded script when EM writes `em` into its unit for the runs `foreseen` (line
// indexes): the line it ends at (0: none), its code, whether it was refused for the unit EM wrote, and
// the module afterwards. Every line finds the flash as it is.
struct SeededEnd {
    std::size_t line = 0; // index of the line the script ends at; 0: it runs to its end
    int code = 0;
    bool refused = false;
    std::size_t remarks = 0; // lines before it the runner takes for remarks
    ByteMap module;          // bytes other than erased
};

SeededEnd run_seeded(const SeededScript& p, const SeededWorld& world, const ByteMap& em,
                     const std::set<std::size_t>& foreseen) {
    SeededEnd end;
    ByteMap& flash = end.module;
    flash = em;
    auto at = [&flash](std::uint32_t a) { return flash.count(a) ? flash.at(a) : std::uint8_t{0xFF}; };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> units = {{world.em_first(), world.em_last()}};
    std::map<std::string, ByteMap> content = p.content;
    std::string selected = p.selected;
    SeededAlgorithm alg;
    auto stop = [&end](std::size_t i, int code, bool refused = false) {
        end.line = i;
        end.code = code;
        end.refused = refused;
        return end;
    };
    // A run: its bytes in EM's unit left out (a run EM did not foresee must give the bytes there), the
    // units of the others programmed once.
    auto run = [&](std::size_t i, const ByteMap& placed) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> mine;
        const std::uint32_t mask = alg.other ? world.other_mask() : world.keep_mask();
        for (const auto& [a, v] : placed) {
            if (world.in_em_unit(a)) {
                if (!foreseen.count(i) && at(a) != v) return false;
                continue;
            }
            const std::pair<std::uint32_t, std::uint32_t> u = {a & ~mask, a | mask};
            if (mine.empty() || mine.back() != u) mine.push_back(u);
        }
        for (const auto& u : mine)
            for (const auto& w : units)
                if (u.first <= w.second && w.first <= u.second) return false;
        units.insert(units.end(), mine.begin(), mine.end());
        for (const auto& [a, v] : placed)
            if (!world.in_em_unit(a)) flash[a] = v;
        return true;
    };
    for (std::size_t i = p.first_after_em; i < p.lines.size(); ++i) {
        const SeededLine& l = p.lines[i];
        if (alg.follow(l.op)) continue;
        const bool other = alg.other;
        bool in_module = true;
        switch (l.op) {
        case SeededLine::Op::choose:
            selected = l.file;
            break;
        case SeededLine::Op::user: {
            const SeededWorld::Own o = world.own_command(l.file, other, alg.reset, alg.gone);
            end.remarks += o == SeededWorld::Own::remark ? 1 : 0;
            if (o != SeededWorld::Own::remark && o != SeededWorld::Own::runs)
                return stop(i, SeededWorld::own_code(o));
            break;
        }
        case SeededLine::Op::upload: {
            ByteMap b;
            for (std::uint32_t a = 0xFFF00; a <= 0xFFF07; ++a)
                b[a] = at(a);
            content[l.file] = b;
            break;
        }
        case SeededLine::Op::program: {
            const ByteMap placed = SeededWorld::placed(content.at(selected), other, l.low, in_module);
            if (!in_module) return stop(i, 53);
            if (placed.empty()) return stop(i, 18); // "No data to program."
            if (!run(i, placed)) return stop(i, 18, true);
            break;
        }
        case SeededLine::Op::entry: {
            ByteMap placed;
            for (const auto& [a, v] : l.entries)
                if (!SeededWorld::preserved(other, a)) placed[a] = v;
            if (!placed.empty() && !run(i, placed)) return stop(i, 18, true);
            for (const auto& [a, v] : l.entries)
                if (at(a) != v) return stop(i, 20); // the read-back
            break;
        }
        case SeededLine::Op::serial:
            if (!run(i, l.number)) return stop(i, 18, true);
            break;
        case SeededLine::Op::verify: {
            if (selected.empty()) return stop(i, 5);
            const ByteMap compared = seeded_verify_bytes(l, content.at(selected), other, in_module);
            if (!in_module) return stop(i, 53);
            if (compared.empty()) return stop(i, 3); // "No data to verify."
            for (const auto& [a, v] : compared)
                if (at(a) != v) return stop(i, l.code);
            break;
        }
        case SeededLine::Op::crc:
            return stop(i, 61);
        case SeededLine::Op::blank:
            for (auto b = flash.lower_bound(l.first); b != flash.end() && b->first <= l.last; ++b)
                if (b->second != 0xFF) return stop(i, 25);
            break;
        case SeededLine::Op::fail:
            return stop(i, l.code);
        default:
            break;
        }
    }
    return end;
}

// What the model says of a seeded script: refused before the erase, or how it ends when EM writes its
// unit with the bytes of the runs it foresees.
struct SeededOutcome {
    bool refused_before_erase = false;
    SeededEnd end;
    std::size_t limit = 0;          // the first line EM's look cannot see past
    std::set<std::size_t> foreseen; // the runs EM writes bytes for
};

SeededOutcome seeded_outcome(const SeededScript& p, const SeededWorld& world) {
    const SeededLook look = seeded_look(p, world);
    SeededOutcome o;
    o.refused_before_erase = look.refused;
    o.limit = look.limit;
    o.foreseen = look.foreseen;
    if (!look.refused) o.end = run_seeded(p, world, look.em, look.foreseen);
    return o;
}

// A few dozen seeded scripts on both algorithm paths, each checked against the model: it ends with 0 and
// the module it asks for; or it is refused before the erase (18, "Nothing was erased.", the module as it
// was) where its end is known before it; or it ends at the line the model names with that line's code,
// after EM's look stopped when it is refused for the unit EM wrote, and the module holds only what the
// commands that ran wrote: EM wrote the bytes of no run after that line. Nothing is programmed twice.
TEST(ChalbrookProgramOnce, SeededScriptsProgramAsEmForesawThem) {
    const std::size_t scripts = 72;
    std::vector<SeededScript> plan;
    std::vector<SeededOutcome> model;
    std::vector<std::unique_ptr<UnitFolder>> dirs;
    for (std::size_t i = 0; i < scripts; ++i) {
        const bool table = i % 2 == 1;
        plan.push_back(seeded_script(static_cast<std::uint32_t>(4000 + i), table));
        SeededWorld world;
        world.table_functions = table;
        model.push_back(seeded_outcome(plan.back(), world));
        // XU fails on the running kind (its slot, 21, is the command's code).
        dirs.push_back(
            std::make_unique<UnitFolder>(kUnitPaths[table ? 5 : 0], "[algorithm]\nfail = 21\n", kUserLines));
        UnitFolder& dir = *dirs.back();
        dir.write("COPY.12P", dir.read("KEEP.12P"));
        dir.algorithm_with("OTHER.12P", table ? "DEMO_TF.12P" : "DEMO_MB.12P",
                           std::string("BLOCKING_MASK=") + (table ? "00000007" : "00007FFF") +
                               "/\r\nMOVE_ADDRESSES=00500000/005003FF/000FFE00/\r\nPRESERVE_RANGE=0003FF06/"
                               "0003FF07/\r\n");
        for (const auto& [name, text] : plan.back().files)
            dir.write(name, text);
        for (const auto& [link, file] : plan.back().links)
            std::filesystem::create_hard_link(dir.path / file, dir.path / link);
    }
    const std::vector<e2e::RunResult> results =
        run_each(scripts, [&](std::size_t i) { return dirs[i]->run_script(plan[i].text); });
    std::size_t programs = 0, refused_before = 0, ended = 0, refused_after = 0;
    for (std::size_t i = 0; i < scripts; ++i) {
        const SeededScript& p = plan[i];
        const SeededOutcome& m = model[i];
        SCOPED_TRACE("seed " + std::to_string(4000 + i) + ":\n" + p.text);
        const e2e::RunResult& r = results[i];
        const UnitFolder& dir = *dirs[i];
        EXPECT_TRUE(dir.nothing_programmed_twice()) << dir.record();
        if (m.refused_before_erase) {
            ++refused_before;
            EXPECT_EQ(r.exit_code, 18) << r.output;
            EXPECT_TRUE(r.has_text(" holds preserved data, and ")) << r.output;
            EXPECT_TRUE(r.has_text(". Nothing was erased.")) << r.output;
            EXPECT_FALSE(r.has_text("Erasing.")) << r.output;
            EXPECT_EQ(dir.flash(kMarker, 1), Bytes{0x00}) << r.output;
            continue;
        }
        Bytes module(kModuleSize, 0xFF);
        for (const auto& [a, v] : m.end.module)
            module[a - kFlashStart] = v;
        EXPECT_TRUE(dir.flash(kFlashStart, kModuleSize) == module) << r.output;
        EXPECT_EQ(r.exit_code, m.end.code) << r.output;
        if (m.end.line == 0) {
            ++programs;
            continue;
        }
        // The script ends at the line the model names: EM wrote the bytes of no run after it, and a
        // refusal for the unit EM wrote comes only after the line EM's look stopped at.
        ++(m.end.refused ? refused_after : ended);
        EXPECT_TRUE(m.foreseen.empty() || *m.foreseen.rbegin() <= m.end.line);
        if (m.end.refused) {
            EXPECT_GE(m.end.line, m.limit);
            EXPECT_TRUE(r.has_text(" was programmed with the preserved data after the last erase"))
                << r.output;
        }
        std::size_t cmd_lines = 0;
        for (const std::string& l : r.lines)
            if (l.rfind("CMD>", 0) == 0) ++cmd_lines;
        EXPECT_EQ(cmd_lines, m.end.line + 1 - m.end.remarks) << r.output;
    }
    // The seeds reach every end: scripts that program, scripts refused before the erase, scripts that end
    // at a command that fails, and scripts refused after EM's look stopped.
    EXPECT_GE(programs, scripts / 8);
    EXPECT_GE(refused_before, 3u);
    EXPECT_GE(ended, scripts / 8);
    EXPECT_GE(refused_after, 2u);
}

} // namespace
