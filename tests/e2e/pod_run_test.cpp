// chalbrook against the simulated pod library: a whole programming script, and the same script with the
// faults a real run meets, each ending with its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>

#include "e2e_helpers.h"
#include "tests/support/alg_file.h"
#include "tests/support/bytes_read.h"
#include "tests/support/elf_image.h"
#include "tests/support/script_blanks.h"
#include "tests/support/unreadable.h"

namespace {

namespace fs = std::filesystem;

using e2e::full_script;
using e2e::ProgramFolder;

// A program folder with the simulated pod library, the demo algorithm and image beside the program.
struct PodFolder : ProgramFolder {
    explicit PodFolder(const std::string& scenario_extra = "") {
        copy_from_bin("libvkusbv1.so");
        copy_from_bin("DEMO_MB.12P");
        copy_from_bin("demo.s19");
        write("scenario.ini", "[pod]\nflash_file = " + (path / "flash.bin").string() + "\n" + scenario_extra);
    }
    // `as` goes before the program (testsupport::unprivileged_prefix: run as another user).
    e2e::RunResult run_script(const std::string& script, std::vector<std::string> extra = {},
                              bool display = false, const std::string& as = "") const {
        write("s.cfg", script);
        std::vector<std::string> args = {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, "HALBROOK_PODSIM=" + e2e::quote((path / "scenario.ini").string()) + " " + as, 120,
                   display);
    }
    // srec_cmp of the demo image with a file, inside the image's address ranges only.
    bool same_as_image(const std::string& file_args, const std::string& image = "demo.s19") const {
        return e2e::run_tool(path, "srec_cmp " + image + " " + file_args + " -crop -within " + image) == 0;
    }
    bool flash_holds_image(const std::string& image = "demo.s19") const {
        return same_as_image("flash.bin -binary -offset 0xC0000", image);
    }
};

// The demo algorithm with another keyword line in place of one of its own, the CRC made right again.
void write_algorithm_variant(const PodFolder& dir, const std::string& from, const std::string& to) {
    dir.write("DEMO_MB.12P", testsupport::patch_alg_file(dir.read("DEMO_MB.12P"), [&](std::string& text) {
                  testsupport::replace_alg_text(text, from, to);
              }));
}

std::string crlf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(ChalbrookPod, ScriptProgramsVerifiesAndReadsBack) {
    for (const bool windows_lines : {false, true}) {
        SCOPED_TRACE(windows_lines ? "CR LF script" : "LF script");
        PodFolder dir;
        const auto r = dir.run_script(windows_lines ? crlf(full_script) : full_script);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
        EXPECT_TRUE(r.has_text("Module has been erased.")) << r.output;
        EXPECT_TRUE(r.has_text("Verified.")) << r.output;
        EXPECT_EQ(r.output.find('\r'), std::string::npos);
        // The image is in the simulated flash, and what UR read back equals it.
        EXPECT_TRUE(dir.flash_holds_image());
        ASSERT_TRUE(dir.exists("readback.s19"));
        EXPECT_TRUE(dir.same_as_image("readback.s19"));
    }
}

TEST(ChalbrookPod, ParametersAndRangesFromTheCommandLine) {
    PodFolder dir;
    const std::string script = "CM DEMO_MB.12P\n"
                               "SS %PARAM1\n"
                               "EM\n"
                               "PM\n"
                               "VR FE000 FE7FF\n"
                               "UR FE000 FE7FF /PARAM2\n"
                               "UR FC000 BFFFF out.s19\n";
    const auto r = dir.run_script(script, {"/PARAM1=demo.s19", "/PARAM2=range.s19"});
    EXPECT_EQ(r.exit_code, 7) << r.output;
    EXPECT_TRUE(r.has_text("Ending address is not in module or is less than starting address.")) << r.output;
    ASSERT_TRUE(dir.exists("range.s19")) << r.output;
    EXPECT_EQ(e2e::run_tool(dir.path, "srec_cmp '(' demo.s19 -crop 0xFE000 0xFE800 ')' range.s19"), 0);
    EXPECT_FALSE(dir.exists("out.s19"));
}

// An upload writes the file its line names: the rest of the line up to a ";" comment, blanks and all, as
// SS and CS take theirs. Never a file named by the text before the first blank (here an unrelated
// My.S19 beside the folder "My Files") or before a ";" that a /PARAMd value holds (out.S19, My Files.S19):
// a line that names no file, or whose comment cut falls inside a value, is refused.
TEST(ChalbrookPod, UploadWritesTheFileItsLineNames) {
    struct Case {
        const char* name;
        std::string script; // "DIR" stands for the program folder
        std::vector<std::string> options;
        int code;
        std::string written; // relative to the folder; empty: none
        std::string refusal; // the line that refuses the upload, when none is written
    };
    std::ifstream shipped(std::filesystem::path(e2e::bin_dir()) / "demo.cfg", std::ios::binary);
    const std::string demo((std::istreambuf_iterator<char>(shipped)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(demo.empty());
    const std::vector<Case> cases = {
        {"the shipped demo script",
         demo,
         {"/PARAM1=demo.s19", "/PARAM2=DIR/My Files/readback.s19"},
         0,
         "My Files/readback.s19",
         ""},
        {"UM with a comment",
         "CM DEMO_MB.12P\nSS demo.s19\nPM\nUM DIR/My Files/whole.s19   ; all of it\n",
         {},
         0,
         "My Files/whole.s19",
         ""},
        {"UR that names no file",
         "CM DEMO_MB.12P\nUR FC000 FC0FF   ; no name\n",
         {},
         8,
         "",
         "Unable to open file  for uploading."},
        {"the shipped demo script, a ; in the file name",
         demo,
         {"/PARAM1=demo.s19", "/PARAM2=out;1.s19"},
         43,
         "",
         "Error - Invalid command line parameter (/PARAM2=out;1.s19)."},
        {"the shipped demo script, a ; in a folder name",
         demo,
         {"/PARAM1=demo.s19", "/PARAM2=DIR/My Files;v2/readback.s19"},
         43,
         "",
         "Error - Invalid command line parameter (/PARAM2=DIR/My Files;v2/readback.s19)."},
    };
    const std::vector<std::string> unrelated = {"My.S19", "out.S19", "My Files.S19"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PodFolder dir;
        std::filesystem::create_directory(dir.path / "My Files");
        for (const auto& f : unrelated)
            dir.write(f, "an unrelated file");
        auto in_dir = [&](std::string text) {
            for (std::size_t at; (at = text.find("DIR")) != std::string::npos;)
                text.replace(at, 3, dir.path.string());
            return text;
        };
        std::vector<std::string> options;
        for (const auto& o : c.options)
            options.push_back(in_dir(o));
        const auto r = dir.run_script(in_dir(c.script), options);
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        for (const auto& f : unrelated)
            EXPECT_EQ(dir.read(f), "an unrelated file") << f;
        if (c.written.empty()) {
            EXPECT_TRUE(r.has_text(in_dir(c.refusal))) << r.output;
            EXPECT_TRUE(r.has_line("ERROR " + std::to_string(c.code) + " during script!")) << r.output;
            EXPECT_FALSE(r.has_text("Uploaded.")) << r.output;
            EXPECT_TRUE(std::filesystem::is_empty(dir.path / "My Files"));
        } else {
            EXPECT_TRUE(r.has_text("Uploaded.")) << r.output;
            ASSERT_TRUE(dir.exists(c.written)) << r.output;
            EXPECT_TRUE(dir.same_as_image(e2e::quote(c.written)));
        }
    }
}

TEST(ChalbrookPod, RangeCommandsOnTheTableFunctionAlgorithm) {
    // BR, PR and VR through the engine: only the first part of the image is programmed, the rest of the
    // module stays erased, and a blank check over the programmed bytes ends with 25.
    PodFolder dir;
    dir.copy_from_bin("DEMO_TF.12P");
    const auto r = dir.run_script("CM DEMO_TF.12P\nSS demo.s19\nEM\nBR FC000 FFFFF\nPR FC000 FDFFF\n"
                                  "VR FC000 FDFFF\nBR FE000 FFFFF\nBR FC000 FC0FF\nVM\n");
    EXPECT_EQ(r.exit_code, 25) << r.output;
    EXPECT_TRUE(r.has_text("Verified.")) << r.output;
    EXPECT_TRUE(r.has_line("Module word not erased at address $0FC000 word is $CF3F.")) << r.output;
    EXPECT_FALSE(r.has_text("CMD>VM")) << r.output;
    const std::string flash = dir.read("flash.bin");
    ASSERT_EQ(flash.size(), 0x40000u);
    EXPECT_EQ(flash.substr(0x3C000, 2), "\xCF\x3F");
    EXPECT_EQ(flash.substr(0x3E000, 0x800), std::string(0x800, '\xFF'));
}

TEST(ChalbrookPod, ByteThatCannotBeProgrammedFailsPm) {
    // Flash bytes already programmed to 00 where the image wants other values (programming only clears
    // bits): the block holding them fails in the algorithm, wherever it lies in the list, on both kinds
    // of algorithm. With two mailbox slots the next block must not be posted over the failed one.
    for (const char* alg : {"DEMO_MB.12P", "DEMO_TF.12P"}) {
        for (const char* at : {"0xFC010", "0xFE400", "0xFFFF0"}) {
            SCOPED_TRACE(std::string(alg) + " " + at);
            PodFolder dir(std::string("flash = ") + at + " 00\n");
            dir.copy_from_bin("DEMO_TF.12P");
            const auto r = dir.run_script("CM " + std::string(alg) + "\nSS demo.s19\nPM\n");
            EXPECT_EQ(r.exit_code, 18) << r.output;
            EXPECT_TRUE(r.has_text("Error during programming.")) << r.output;
            EXPECT_FALSE(r.has_text("Programmed.")) << r.output;
        }
    }
}

TEST(ChalbrookPod, ScriptOutcomes) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> options;
        int code;
        std::string present, absent;
    };
    const std::vector<Case> cases = {
        {"QU ends at once with 0", "CM DEMO_MB.12P\nQU\nEM\n", {"!"}, 0, "CMD>QU", "Erasing."},
        // Recognised in any case, and run by its handler.
        {"user command of the algorithm, any case",
         "CM DEMO_MB.12P\nxu\n",
         {},
         0,
         "CMD>xu",
         "is not available in this version."},
        {"VR without an object file",
         "CM DEMO_MB.12P\nVR FC000 FC010\n",
         {"?"},
         5,
         "Error - S record file not selected.",
         "Verified."},
        {"command before CM is inactive", "PM\n", {}, 33, "Command is inactive for this .12P file.", ""},
        {"missing algorithm file", "CM NOSUCH.12P\n", {"!"}, 41, ".12P file does not exist.", ""},
        {"missing object file", "CM DEMO_MB.12P\nSS nosuch.s19\nPM\n", {}, 16, "not found", "Programmed."},
        {"bad delay", "DE x\n", {}, 44, "Error specifying decimal delay in milliseconds.", ""},
        {"indented lower-case lines with tabs and comments",
         "   cm\tDEMO_MB.12P   ; a\n\tss   demo.s19 ; o\npm\nvm\n",
         {},
         0,
         "Verified.",
         "not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PodFolder dir;
        // Without a display "?" and "!" keep nothing open: every run ends with its code.
        const auto r = dir.run_script(c.script, c.options);
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        if (!c.present.empty()) {
            EXPECT_TRUE(r.has_text(c.present)) << r.output;
        }
        if (!c.absent.empty()) {
            EXPECT_FALSE(r.has_text(c.absent)) << r.output;
        }
    }
}

TEST(ChalbrookPod, ExceptionOfAReaderEndsTheRunWith96) {
    PodFolder dir;
    // An ELF file cut short: the reader raises its own exception out of the command.
    const std::string build = "m68hc11-as -m68hcs12 -o demo.o " +
                              e2e::quote(e2e::source_dir() + "/data/demo.asm") +
                              " && m68hc11-ld -m m68hc12elf -Ttext 0xc000 -e _start -o demo.elf demo.o" +
                              " && head -c 200 demo.elf > cut.elf";
    ASSERT_EQ(e2e::run_tool(dir.path, build), 0);
    const auto r = dir.run_script("CM DEMO_MB.12P\nSS cut.elf\nPM\nVM\n");
    EXPECT_EQ(r.exit_code, 96) << r.output;
    EXPECT_TRUE(r.has_line("WARNING!!!! = Elf Load Error...")) << r.output;
    EXPECT_TRUE(r.has_line("ERROR 96 during script!")) << r.output;
    EXPECT_FALSE(r.has_text("CMD>VM")) << r.output;
}

TEST(ChalbrookPod, WindowedRunEndsWithItsCode) {
    // With a display the small window shows the run; without "?" or "!" it closes with the run's code.
    // With HIDEAPP there is no window: the status lines go to standard output.
    struct {
        std::string script;
        bool hidden;
        int code;
        std::string last;
    } cases[] = {{full_script, false, 0, "All programming steps completed."},
                 {"CM DEMO_MB.12P\nPM\n", false, 5, "ERROR 5 during script!"},
                 {"CM DEMO_MB.12P\nPM\n", true, 5, "ERROR 5 during script!"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hidden ? "HIDEAPP" : "window");
        PodFolder dir;
        std::vector<std::string> options = {"/LOGFILE", "log.txt"};
        if (c.hidden) options.push_back("HIDEAPP");
        const auto r = dir.run_script(c.script, options, true);
        EXPECT_EQ(r.exit_code, c.code) << r.output << dir.read("log.txt");
        EXPECT_NE(dir.read("log.txt").find(c.last), std::string::npos) << dir.read("log.txt");
        EXPECT_EQ(r.has_text("CMD>CM"), c.hidden) << r.output;
    }
}

TEST(ChalbrookPod, UnreachableDisplayRunsWithoutWindows) {
    // DISPLAY names a server that is not there: the run goes on without windows, on standard output.
    PodFolder dir;
    dir.write("s.cfg", "CM DEMO_MB.12P\nSS demo.s19\nEM\nPM\nVM\n");
    const auto r =
        dir.run({"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"},
                "DISPLAY=:54321 HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()));
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
    EXPECT_TRUE(dir.flash_holds_image());
}

TEST(ChalbrookPod, FaultsEndWithTheirCodes) {
    struct Case {
        const char* name;
        std::string scenario;
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"erase fails in the algorithm", "[algorithm]\nfail = 9\n", 24, "Module could not be erased."},
        {"programming fails in the algorithm", "[algorithm]\nfail = 10\n", 18, ""},
        {"the algorithm's sync answer is wrong", "[algorithm]\nsync_proof = 0x12345678\n", 45,
         "Error communicating to target processor - try a RESET."},
        {"pod answers nothing from the start", "[fault]\nkind = no_ack\ncount = 0\n", 45,
         "Could not contact Velkor BDM interface. Check Power and Connections."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PodFolder dir(c.scenario);
        const auto r = dir.run_script(full_script);
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        if (!c.text.empty()) {
            EXPECT_TRUE(r.has_text(c.text)) << r.output;
        }
        EXPECT_TRUE(r.has_line("ERROR " + std::to_string(c.code) + " during script!")) << r.output;
        EXPECT_FALSE(dir.flash_holds_image());
    }
}

TEST(ChalbrookPod, LinkLostWhileProgrammingEndsWith45) {
    // A 64 KiB image takes some sixty block writes to program; the pod disappears at about the middle
    // of them, whatever the few block writes of the algorithm load and erase before it.
    PodFolder dir("[fault]\nkind = unplug\nmatch = 07 04\nskip = 50\n");
    ASSERT_EQ(e2e::run_tool(dir.path,
                            "srec_cat -generate 0xC0000 0xD0000 -repeat-string 'Halbrook link test ' "
                            "-o big.s19"),
              0);
    const auto r = dir.run_script("CM DEMO_MB.12P\nSS big.s19\nEM\nPM\nVM\n");
    EXPECT_EQ(r.exit_code, 45) << r.output;
    EXPECT_TRUE(r.has_line("ERROR 45 during script!")) << r.output;
    EXPECT_TRUE(r.has_text("Programming Address $0C")) << r.output;
    EXPECT_FALSE(r.has_text("Programmed.")) << r.output;
    EXPECT_FALSE(r.has_text("CMD>VM")) << r.output;
    EXPECT_FALSE(dir.flash_holds_image("big.s19"));
}

TEST(ChalbrookPod, QuestionsWithoutADisplayAreAnsweredByPolicy) {
    // The algorithm asks before the first image byte (0xCF at $0FC000) is programmed; without a display
    // the question takes its stop answer (No), programming stops and the run ends with 18.
    PodFolder dir;
    write_algorithm_variant(dir, "RUNNING_TIMEOUT_IN_SEC=00000010/",
                            "RUNNING_TIMEOUT_IN_SEC=00000010/\r\n"
                            "TEST_VALUE=00/000FC000/000000FF/000000CF/03/003/007/Reset vector byte/");
    const auto r = dir.run_script(full_script);
    EXPECT_EQ(r.exit_code, 18) << r.output;
    EXPECT_TRUE(r.has_text("(Address=0x000FC000 Data=0xCF) Reset vector byte")) << r.output;
    EXPECT_TRUE(r.has_line("ERROR 18 during script!")) << r.output;
    EXPECT_FALSE(r.has_text("CMD>VM")) << r.output;
    EXPECT_FALSE(dir.flash_holds_image());
}

TEST(ChalbrookPod, AlgorithmRowsThatCannotWorkFailCm) {
    // The demo module is 256 KiB with a mailbox of $400 bytes. Each row below would make EM erase data
    // it was told to keep, or programming send blocks that overlap: CM refuses the file, EM never runs.
    struct Case {
        const char* name;
        std::string row;
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"preserved range larger than the module", "PRESERVE_RANGE=00000000/00040000/", 14,
         "(PRESERVE_RANGE= $00000000-$00040000 is larger than the module)"},
        {"preserved range ending before it starts", "PRESERVE_RANGE=00001000/00000FFF/", 36,
         "Invalid algorithm line : PRESERVE_RANGE=00001000/00000FFF/"},
        // EM could neither read nor restore a preserved byte outside the module's memory: it would erase it.
        {"preserved range in a gap between address ranges",
         "ADDR_RANGE=00000000/0000FFFF/\r\n"
         "ADDR_RANGE=00011000/0003FFFF/\r\n"
         "PRESERVE_RANGE=00010000/0001000F/",
         14, "(PRESERVE_RANGE= $00010000-$0001000F is not in the module's memory)"},
        {"preserved range reaching into a gap",
         "ADDR_RANGE=00000000/0000FFFF/\r\n"
         "ADDR_RANGE=00010008/0003FFFF/\r\n"
         "PRESERVE_RANGE=0000FFF8/00010009/",
         14, "(PRESERVE_RANGE= $0000FFF8-$00010009 is not in the module's memory)"},
        {"preserved range past the address ranges",
         "ADDR_RANGE=00000000/0000FFFF/\r\nPRESERVE_RANGE=0000FFF0/0001000F/", 14,
         "(PRESERVE_RANGE= $0000FFF0-$0001000F is not in the module's memory)"},
        {"preserved range past the module's end", "PRESERVE_RANGE=0003FFF0/0004000F/", 14,
         "(PRESERVE_RANGE= $0003FFF0-$0004000F is not in the module's memory)"},
        {"blocking unit larger than the mailbox, not a multiple", "BLOCKING_MASK=000005FF/", 14,
         "(BLOCKING_MASK= $000005FF does not fit buffer size $00000400)"},
        {"blocking unit smaller than the mailbox, not a divisor", "BLOCKING_MASK=0000017F/", 14,
         "(BLOCKING_MASK= $0000017F does not fit buffer size $00000400)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PodFolder dir;
        write_algorithm_variant(dir, "RUNNING_TIMEOUT_IN_SEC=00000010/",
                                "RUNNING_TIMEOUT_IN_SEC=00000010/\r\n" + c.row);
        const auto r = dir.run_script("CM DEMO_MB.12P\nEM\n");
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        EXPECT_TRUE(r.has_text(c.text)) << r.output;
        EXPECT_TRUE(r.has_line("ERROR " + std::to_string(c.code) + " during script!")) << r.output;
        EXPECT_FALSE(r.has_text("CMD>EM")) << r.output;
    }
    // Units that nest with the mailbox either way load, and so does a preserved range over address ranges
    // that meet.
    for (const char* row : {"BLOCKING_MASK=000000FF/", "BLOCKING_MASK=000007FF/",
                            "ADDR_RANGE=00000000/0000FFFF/\r\nADDR_RANGE=00010000/0003FFFF/\r\n"
                            "PRESERVE_RANGE=0000FFF8/00010007/"}) {
        SCOPED_TRACE(row);
        PodFolder dir;
        write_algorithm_variant(dir, "RUNNING_TIMEOUT_IN_SEC=00000010/",
                                std::string("RUNNING_TIMEOUT_IN_SEC=00000010/\r\n") + row);
        const auto r = dir.run_script("CM DEMO_MB.12P\n");
        EXPECT_EQ(r.exit_code, 0) << r.output;
    }
}

// The flash holds calibration bytes that the algorithm's PRESERVE_RANGE= line keeps through EM. Written
// flush left the line keeps them; indented, or after a control or an invisible format character, it does
// not read whole: CM ends the run with 36 and names the line, before EM erases anything. Taken for a
// header line, it was left out and the run ended 0 with the bytes erased. Both kinds of algorithm.
TEST(ChalbrookPod, APreserveRangeLineThatDoesNotReadWholeEndsTheRunBeforeTheErase) {
    const std::string keep = "PRESERVE_RANGE=00030000/0003001F/";
    std::string calibration;
    for (int i = 0; i < 32; ++i)
        calibration += static_cast<char>(0x40 + i);
    struct Row {
        const char* name;
        std::string before;
        int code;
    };
    const std::vector<Row> rows = {
        {"flush left", "", 0},
        {"indented", " ", 36},
        {"after ^A", "\x01", 36},
        {"after U+00AD", "\xC2\xAD", 36},
    };
    for (const char* algorithm : {"DEMO_TF.12P", "DEMO_MB.12P"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(algorithm) + ", " + row.name);
            PodFolder dir;
            dir.copy_from_bin(algorithm);
            std::string flash(0x40000, '\xFF');
            flash.replace(0x30000, calibration.size(), calibration);
            dir.write("flash.bin", flash);
            dir.write(algorithm, testsupport::patch_alg_file(dir.read(algorithm), [&](std::string& text) {
                          testsupport::insert_before_keyword(text,
                                                             "ADDRESS_PAGING=", row.before + keep + "\r\n");
                      }));
            const auto r = dir.run_script("CM " + std::string(algorithm) + "\nSS demo.s19\nEM\nPM\nVM\n");
            EXPECT_EQ(r.exit_code, row.code) << r.output;
            EXPECT_EQ(dir.read("flash.bin").substr(0x30000, calibration.size()), calibration);
            if (row.code == 0) {
                EXPECT_TRUE(dir.flash_holds_image());
                continue;
            }
            EXPECT_TRUE(r.has_text("Invalid algorithm line : ")) << r.output;
            EXPECT_TRUE(r.has_text(keep)) << r.output;
            EXPECT_FALSE(r.has_text("CMD>EM")) << r.output;
        }
    }
}

// The text of an algorithm file ends at its first 0x1A, and its CRC follows. A 0x1A put in by mistake
// before the PRESERVE_RANGE= line that keeps the calibration bytes ended the text there: the line was left
// out with nothing but the CRC warning, and EM erased the bytes (exit 0). CM now ends the run with 12,
// naming the file and the lines, before anything is erased. Both kinds of algorithm.
TEST(ChalbrookPod, AKeywordLineAfterAStrayEndOfTextMarkEndsTheRunBeforeTheErase) {
    std::string calibration;
    for (int i = 0; i < 32; ++i)
        calibration += static_cast<char>(0x40 + i);
    for (const char* algorithm : {"DEMO_TF.12P", "DEMO_MB.12P"}) {
        SCOPED_TRACE(algorithm);
        PodFolder dir;
        dir.copy_from_bin(algorithm);
        std::string flash(0x40000, '\xFF');
        flash.replace(0x30000, calibration.size(), calibration);
        dir.write("flash.bin", flash);
        std::size_t lines = 0;
        dir.write(algorithm, testsupport::patch_alg_file(dir.read(algorithm), [&](std::string& text) {
                      lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
                      text += "\x1APRESERVE_RANGE=00030000/0003001F/\r\n";
                  }));
        const auto r = dir.run_script("CM " + std::string(algorithm) + "\nSS demo.s19\nEM\nPM\nVM\n");
        EXPECT_EQ(r.exit_code, 12) << r.output;
        EXPECT_EQ(dir.read("flash.bin").substr(0x30000, calibration.size()), calibration);
        EXPECT_TRUE(r.has_text("Error reading .12P file : " + std::string(algorithm) +
                               " (the end-of-text mark 0x1A on line " + std::to_string(lines + 1) +
                               " ends the text before the keyword on its line)"))
            << r.output;
        EXPECT_FALSE(r.has_text("CMD>EM")) << r.output;
    }
}

// What a run rewrites: the file, the script, the options, and the code and text of its refusal.
struct Writer {
    const char* name;
    const char* file;
    std::string script;
    std::vector<std::string> args;
    int code;
    std::string text;
};

// No temporary file is left (a hidden one beside the file or the link's end).
void expect_no_temporary_file(const PodFolder& dir) {
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name[0] != '.' || name == ".run" || name == ".config") << name;
    }
}

// The folder and the run's own folders belong to the user who runs the program (nobody, when the tests
// run as root); the files in it stay readable.
void hand_over(const PodFolder& dir) {
    if (testsupport::running_as_root()) {
        ASSERT_EQ(std::system(("chown -R 65534:65534 " + e2e::quote(dir.path.string())).c_str()), 0);
    }
}

// Every file a run rewrites (an upload, the port listing, the user's desktop) replaces only a regular file:
// a FIFO, a folder or a link to a FIFO in its place is refused before anything is written, with the
// writer's error and exit code, and stays what it was; no temporary file is left, and a FIFO never
// blocks the run.
TEST(ChalbrookPod, OnlyARegularFileIsRewritten) {
    const std::vector<Writer> writers = {
        {"upload", "up.s19", "CM DEMO_MB.12P\nUR FC000 FC0FF up.s19\n", {}, 8, "up.s19 for uploading."},
        {"port listing", "ports.txt", "BM\n", {"SHOWPORTS=ports.txt"}, 76, "Unable to write port list file "},
        {"desktop", "CHalbrook.dsk", "BM\n", {}, 97, "Error in desktop files. Halting."},
    };
    struct Kind {
        const char* name;
        mode_t mode;
        bool link;
    };
    for (const Writer& w : writers) {
        for (const Kind& k : {Kind{"fifo", S_IFIFO, false}, Kind{"folder", S_IFDIR, false},
                              Kind{"link to a fifo", S_IFIFO, true}}) {
            SCOPED_TRACE(std::string(w.name) + ", " + k.name);
            PodFolder dir;
            const std::string at = (dir.path / w.file).string();
            const std::string thing = k.link ? (dir.path / "elsewhere").string() : at;
            ASSERT_EQ(k.mode == S_IFIFO ? ::mkfifo(thing.c_str(), 0600) : ::mkdir(thing.c_str(), 0700), 0);
            if (k.link) {
                ASSERT_EQ(::symlink("elsewhere", at.c_str()), 0);
            }
            const auto r = dir.run_script(w.script, w.args);
            EXPECT_EQ(r.exit_code, w.code) << r.output;
            EXPECT_TRUE(r.has_line("ERROR " + std::to_string(w.code) + " during script!")) << r.output;
            EXPECT_TRUE(r.has_text(w.text)) << r.output;
            struct stat st {};
            ASSERT_EQ(::lstat(at.c_str(), &st), 0);
            EXPECT_EQ(S_ISLNK(st.st_mode), k.link);
            ASSERT_EQ(::stat(at.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, k.mode);
            expect_no_temporary_file(dir);
        }
    }
}

// A read-only file of another user is never replaced by a rewrite (an upload, the .SER file after PS, the
// port listing, the user's desktop): it is refused with the writer's error and code as a plain rewrite
// would be, before anything is written (PS before the number is programmed), and stays as it was. Run
// as another user than the file's owner (nobody, when the tests run as root), in a folder that user
// owns: the rename over the file would succeed there.
TEST(ChalbrookPod, AFileTheUserMayNotWriteIsNotReplaced) {
    const std::string serial = "01000C8000FF2000";
    const std::vector<Writer> writers = {
        {"upload", "up.s19", "CM DEMO_MB.12P\nUR FC000 FC0FF up.s19\n", {}, 8, "up.s19 for uploading."},
        {"serial number", "n.ser", "CM DEMO_MB.12P\nCS n.ser\nPS\n", {}, 54, "Error writing Serial File "},
        {"port listing", "ports.txt", "BM\n", {"SHOWPORTS=ports.txt"}, 76, "Unable to write port list file "},
        {"desktop", "CHalbrook.dsk", "BM\n", {}, 97, "Error in desktop files. Halting."},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        PodFolder dir;
        hand_over(dir);
        const std::string at = (dir.path / w.file).string();
        const std::string kept = w.file == std::string("n.ser") ? serial : "kept as it was";
        dir.write(w.file, kept);
        ASSERT_EQ(::chmod(at.c_str(), 0444), 0);
        struct stat before {};
        ASSERT_EQ(::stat(at.c_str(), &before), 0);
        const auto r = dir.run_script(w.script, w.args, false, testsupport::unprivileged_prefix());
        EXPECT_EQ(r.exit_code, w.code) << r.output;
        EXPECT_TRUE(r.has_line("ERROR " + std::to_string(w.code) + " during script!")) << r.output;
        EXPECT_TRUE(r.has_text(w.text)) << r.output;
        EXPECT_EQ(dir.read(w.file), kept);
        struct stat after {};
        ASSERT_EQ(::stat(at.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode & 07777, 0444u);
        expect_no_temporary_file(dir);
        // The number was not programmed: it stays for this board.
        if (w.code == 54) {
            EXPECT_FALSE(r.has_text("Programming serial number")) << r.output;
        }
    }
}

// The two serial bytes of the demo module's .SER files below, at $000FFF00 (flash.bin starts at $C0000).
std::string serial_in_flash(const PodFolder& dir) {
    const std::string flash = dir.read("flash.bin");
    return flash.size() < 0x3FF02
               ? ""
               : e2e::hex_text({std::uint8_t(flash[0x3FF00]), std::uint8_t(flash[0x3FF01])});
}

bool can_bind_mount(const PodFolder& dir) {
    if (!testsupport::running_as_root()) return false;
    dir.write("probe.a", "a");
    dir.write("probe.b", "b");
    const bool ok = e2e::run_tool(dir.path, "mount --bind probe.a probe.b") == 0;
    if (ok) e2e::run_tool(dir.path, "umount probe.b");
    fs::remove(dir.path / "probe.a");
    fs::remove(dir.path / "probe.b");
    return ok;
}

// One .SER file reached by two names, the counter of a line whose boards are programmed through either:
// a hard link from another station's folder, a symbolic link, a single-file bind mount (as a container's
// `-v file:file` makes one; a rename over it is refused), and another user's file (nobody:nogroup, mode
// 664, counted up by this one). Each board gets its own number, every name reads the next one, and the
// file stays the file it was, with its owner, group and mode.
TEST(ChalbrookPod, EveryNameOfASerialFileCountsOneNumber) {
    struct Kind {
        const char* name;
        // Makes the second name of s/a.ser (from the folder); empty: not on this machine.
        std::function<std::string(const PodFolder&)> second;
    };
    const std::vector<Kind> kinds = {
        {"hard link",
         [](const PodFolder& d) {
             EXPECT_EQ(::link((d.path / "s/a.ser").c_str(), (d.path / "t/b.ser").c_str()), 0);
             return std::string("t/b.ser");
         }},
        {"symbolic link",
         [](const PodFolder& d) {
             EXPECT_EQ(::symlink("../s/a.ser", (d.path / "t/b.ser").c_str()), 0);
             return std::string("t/b.ser");
         }},
        {"single-file bind mount",
         [](const PodFolder& d) -> std::string {
             if (!can_bind_mount(d)) return "";
             d.write("t/x.ser", "");
             return e2e::run_tool(d.path, "mount --bind s/a.ser t/x.ser") == 0 ? "t/x.ser" : "";
         }},
        {"another user's file",
         [](const PodFolder& d) -> std::string {
             if (!testsupport::running_as_root()) return "";
             EXPECT_EQ(::chown((d.path / "s/a.ser").c_str(), testsupport::kNobody, testsupport::kNobody), 0);
             EXPECT_EQ(::chmod((d.path / "s/a.ser").c_str(), 0664), 0);
             return std::string("s/a.ser");
         }},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        PodFolder dir;
        fs::create_directories(dir.path / "s");
        fs::create_directories(dir.path / "t");
        const std::string file = dir.write("s/a.ser", "02000FFF00FF1200FF3400");
        // A mount made for the kind is undone however the case ends.
        struct Unmount {
            const PodFolder& d;
            ~Unmount() {
                if (fs::exists(d.path / "t/x.ser")) e2e::run_tool(d.path, "umount t/x.ser");
            }
        } unmount{dir};
        const std::string second = k.second(dir);
        if (second.empty()) continue; // the in-process table stands for it (a rename refused)
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        std::vector<std::string> boards;
        for (const std::string& name : {std::string("s/a.ser"), second}) {
            const auto r = dir.run_script("CM DEMO_MB.12P\nCS " + name + "\nEM\nPS\n");
            EXPECT_EQ(r.exit_code, 0) << r.output;
            EXPECT_TRUE(r.has_text(" Success.")) << r.output;
            boards.push_back(serial_in_flash(dir));
        }
        EXPECT_EQ(boards, (std::vector<std::string>{"1234", "1235"}));
        for (const std::string& name : {std::string("s/a.ser"), second})
            EXPECT_EQ(dir.read(name), "02000FFF00FF1200FF3600") << name;
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        for (const char* d : {"s", "t"})
            for (const auto& e : fs::directory_iterator(dir.path / d))
                EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
}

// Two stations, each with its program folder and pod, program from one .SER file by its full path at
// once. Each holds the file from its read of the number to its count-up: the one that comes second says
// it waits, programs nothing meanwhile, and then programs the number the first left. To make sure both
// meet, a third holder (the test) has the file when they start and lets it go once both wait.
TEST(ChalbrookPod, TwoStationsOnOneSerialFileProgramTwoNumbers) {
    PodFolder first, second;
    e2e::ProgramFolder shared;
    const std::string file = shared.write("shared.ser", "02000FFF00FF1200FF3400");
    const int held = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::vector<e2e::Child> runs;
    for (const PodFolder* d : {&first, &second}) {
        d->write("s.cfg", "CM DEMO_MB.12P\nCS " + file + "\nEM\nPS\n");
        runs.push_back(e2e::start_chalbrook(*d, {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"}));
        ASSERT_GT(runs.back().pid, 0);
    }
    const std::string waiting = "Waiting for Serial File " + file + ": another station is using it.";
    for (e2e::Child& c : runs)
        EXPECT_TRUE(e2e::read_until(c, waiting)) << c.output;
    for (const e2e::Child& c : runs)
        EXPECT_EQ(c.output.find("Programming serial number"), std::string::npos) << c.output;
    ::close(held);
    std::vector<std::string> boards;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(e2e::finish(runs[i]), 0) << runs[i].output;
        EXPECT_NE(runs[i].output.find(" Success."), std::string::npos) << runs[i].output;
        boards.push_back(serial_in_flash(i == 0 ? first : second));
    }
    std::sort(boards.begin(), boards.end());
    EXPECT_EQ(boards, (std::vector<std::string>{"1234", "1235"}));
    EXPECT_EQ(shared.read("shared.ser"), "02000FFF00FF1200FF3600");
}

// A name of the longest length the file system takes (255 bytes) is written as any other, and no
// temporary file is left beside it.
TEST(ChalbrookPod, TheLongestNameIsWritten) {
    const std::string name = std::string(251, 'n') + ".s19";
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"upload", "CM DEMO_MB.12P\nSS demo.s19\nPM\nUR FC000 FFFFF " + name + "\n", {}},
        {"port listing", "BM\n", {"SHOWPORTS=" + name}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PodFolder dir;
        const auto r = dir.run_script(c.script, c.args);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        ASSERT_TRUE(dir.exists(name)) << r.output;
        if (c.args.empty()) {
            EXPECT_TRUE(dir.same_as_image(e2e::quote(name)));
        } else {
            EXPECT_NE(dir.read(name).find("USB"), std::string::npos) << dir.read(name);
        }
        expect_no_temporary_file(dir);
    }
}

// The text as UTF-16 or UTF-32 (`width` bytes a character) after its byte-order mark, as some editors
// save "Unicode".
std::string wide_text(const std::string& ascii, int width, bool big_endian) {
    std::string out;
    auto put = [&](std::uint32_t ch) {
        for (int i = 0; i < width; ++i)
            out += static_cast<char>((ch >> (8 * (big_endian ? width - 1 - i : i))) & 0xFF);
    };
    put(0xFEFF);
    for (char c : ascii)
        put(static_cast<unsigned char>(c));
    return out;
}

// A script the run cannot take is refused before anything runs, with a line that says why, and stays as
// it was: a capture log that is the script file, however named (it would be emptied before the script
// is read); a script that is not 8-bit text (its lines would all be remarks); a script the user may not
// read (mode 0600 of another user: run as nobody when the tests run as root).
TEST(ChalbrookPod, AScriptThatCannotBeTakenIsRefusedBeforeAnythingRuns) {
    const std::string script = "CM DEMO_MB.12P\nSS demo.s19\nEM\nPM\nVM\n";
    const std::string log_is_script = ") - the log file is the script file.";
    const std::string not_text = "Error (s.cfg) : Configuration file is not 8-bit text (";
    struct Case {
        const char* name;
        std::string file;              // the script; link.cfg (symbolic) and hard.cfg (hard) name it too
        std::string text;              // what it holds
        std::vector<std::string> args; // PORT, INTERFACE and HIDEAPP follow
        int code;
        std::string line;
        bool unreadable = false;
        bool absent = false; // the script is not there: the log must not become it
    };
    const std::vector<Case> cases = {
        {"log named as the script",
         "s.cfg",
         script,
         {"s.cfg", "/LOGFILE", "s.cfg"},
         43,
         "Error in logfile name on command line.(s.cfg" + log_is_script},
        {"log named before the script",
         "s.cfg",
         script,
         {"/LOGFILE", "s.cfg", "s.cfg"},
         43,
         "Error in logfile name on command line.(s.cfg" + log_is_script},
        {"log named by another path",
         "s.cfg",
         script,
         {"s.cfg", "/LOGFILE", "./s.cfg"},
         43,
         "Error in logfile name on command line.(./s.cfg" + log_is_script},
        {"log through a symbolic link",
         "s.cfg",
         script,
         {"s.cfg", "/LOGFILE", "link.cfg"},
         43,
         "Error in logfile name on command line.(link.cfg" + log_is_script},
        {"log as a hard link",
         "s.cfg",
         script,
         {"/LOGFILE", "hard.cfg", "s.cfg"},
         43,
         "Error in logfile name on command line.(hard.cfg" + log_is_script},
        {"log named as the default script",
         "prog.cfg",
         script,
         {"/LOGFILE", "prog.cfg"},
         43,
         "Error in logfile name on command line.(prog.cfg" + log_is_script},
        {"log named as the default script, which is not there",
         "prog.cfg",
         "",
         {"/LOGFILE", "./prog.cfg"},
         43,
         "Error in logfile name on command line.(./prog.cfg" + log_is_script,
         false,
         true},
        {"UTF-16, little-endian",
         "s.cfg",
         wide_text(crlf(script), 2, false),
         {"s.cfg"},
         40,
         not_text + "UTF-16 byte-order mark)."},
        {"UTF-16, big-endian",
         "s.cfg",
         wide_text(crlf(script), 2, true),
         {"s.cfg"},
         40,
         not_text + "UTF-16 byte-order mark)."},
        {"UTF-32, little-endian",
         "s.cfg",
         wide_text(script, 4, false),
         {"s.cfg"},
         40,
         not_text + "UTF-32 byte-order mark)."},
        {"UTF-32, big-endian",
         "s.cfg",
         wide_text(script, 4, true),
         {"s.cfg"},
         40,
         not_text + "UTF-32 byte-order mark)."},
        {"NUL bytes",
         "s.cfg",
         "CM DEMO_MB.12P\r\nSS demo.s19\r\nEM" + std::string(2, '\0') + "\r\nPM\r\n",
         {"s.cfg"},
         40,
         not_text + "NUL byte on line 3)."},
        {"unreadable",
         "s.cfg",
         script,
         {"s.cfg"},
         40,
         "Error (s.cfg) : Configuration file cannot be read: Permission denied.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PodFolder dir;
        if (c.unreadable) hand_over(dir);
        const std::string at = (dir.path / c.file).string();
        if (!c.absent) {
            dir.write(c.file, c.text);
            ASSERT_EQ(::symlink(c.file.c_str(), (dir.path / "link.cfg").c_str()), 0);
            ASSERT_EQ(::link(at.c_str(), (dir.path / "hard.cfg").c_str()), 0);
        }
        if (c.unreadable) {
            // Another user's file, 0600; without root the user's own file that not even its owner may read.
            if (testsupport::running_as_root()) {
                ASSERT_EQ(::chown(at.c_str(), 0, 0), 0);
                ASSERT_EQ(::chmod(at.c_str(), 0600), 0);
            } else {
                ASSERT_EQ(::chmod(at.c_str(), 0), 0);
            }
        }
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"PORT=USB1", "INTERFACE=USBCORVEX", "HIDEAPP"});
        const auto r = dir.run(args, "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()) +
                                         " " + (c.unreadable ? testsupport::unprivileged_prefix() : ""));
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        EXPECT_TRUE(r.has_line(c.line)) << r.output;
        EXPECT_TRUE(r.has_line("ERROR " + std::to_string(c.code) + " during script!")) << r.output;
        for (const char* absent : {"All programming steps completed.", "Erasing.", "Programmed."}) {
            EXPECT_FALSE(r.has_text(absent)) << absent << "\n" << r.output;
        }
        EXPECT_FALSE(dir.flash_holds_image());
        if (c.absent) {
            EXPECT_FALSE(dir.exists(c.file)) << dir.read(c.file);
            continue;
        }
        ASSERT_EQ(::chmod(at.c_str(), 0644), 0);
        EXPECT_EQ(dir.read(c.file), c.text);
    }
}

// PS behind an invisible character. A format character is a blank: PS runs, programs the serial number
// and counts it. A control character is refused before anything runs (40, naming the file and the line):
// taken for part of the command word, it made PS a remark, and the run ended 0 with no serial number in
// the flash and the counter not counted.
TEST(ChalbrookPod, PsBehindAnInvisibleCharacterRunsOrIsRefusedBeforeAnythingRuns) {
    const std::string serial = "04000C9000FF4100FF4200FF4300FF4400";
    struct Row {
        const char* name;
        std::string before;
        int code;
    };
    for (const Row& row : {Row{"U+200C", "\xE2\x80\x8C", 0}, Row{"^A", "\x01", 40}}) {
        SCOPED_TRACE(row.name);
        PodFolder dir;
        dir.write("flash.bin", std::string(0x40000, '\xFF'));
        dir.write("SN.SER", serial);
        const auto r = dir.run_script("CM DEMO_MB.12P\nCS SN.SER\n" + row.before + "PS\n");
        EXPECT_EQ(r.exit_code, row.code) << r.output;
        const bool programmed = dir.read("flash.bin").substr(0x9000, 4) == "ABCD";
        if (row.code == 0) {
            EXPECT_TRUE(programmed) << r.output;
            EXPECT_EQ(dir.read("SN.SER"), "04000C9000FF4100FF4200FF4300FF4500");
            continue;
        }
        EXPECT_TRUE(
            r.has_line("Error (s.cfg) : Configuration file has a control character (^A) before or in the "
                       "first word of line 3."))
            << r.output;
        EXPECT_FALSE(r.has_text("All programming steps completed.")) << r.output;
        EXPECT_FALSE(programmed);
        EXPECT_EQ(dir.read("SN.SER"), serial);
    }
}

// A large file of other data (a sparse one of NUL bytes, as a disk image or a file whose data never
// reached the disk reads) is turned away by its first bytes, as the script and as the object file, in a
// run whose address space is held far below the file's size: it used to be read whole first, at every
// load (EM's look at the runs after it too), for tens of seconds, or the run ended in "std::bad_alloc".
// The bytes the run reads tell a whole read, however busy the machine.
TEST(ChalbrookPod, LargeFileOfOtherDataIsRefusedByItsFirstBytes) {
    constexpr off_t kFileSize = off_t{512} << 20;
    // What the run may read of the large file beyond what it reads of a small one: its first pieces.
    constexpr std::uint64_t kFirstBytes = std::uint64_t{4} << 20;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves its shadow in the address space, so no limit can be put on that here: the
    // bytes read alone tell a whole read.
    const std::string limit;
#else
    const std::string limit = "prlimit --as=" + std::to_string(256u << 20);
#endif
    const std::string preserved = "BLOCKING_MASK=00000007/\r\nPRESERVE_RANGE=0003FF00/0003FF03/\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string script;
        std::string row; // added to the algorithm file
        int code;
        std::string text;
        bool by_first_bytes = true; // refused after reading about what a small file's run reads
    };
    const std::string unknown = "big) : File not found -or- Unknown file type.";
    const std::vector<Case> cases = {
        {"the script",
         {"big"},
         "",
         "",
         40,
         "Error (big) : Configuration file is not 8-bit text (NUL byte on line 1)."},
        {"VM's object file", {"s.cfg"}, "CM DEMO_MB.12P\nSS big\nVM\n", "", 2, unknown},
        {"PM's object file after EM", {"s.cfg"}, "CM DEMO_MB.12P\nSS big\nEM\nPM\n", "", 2, unknown},
        // Read line by line as PM walks it, through to its end (no reader tells its kind): a file of one
        // line costs what a line is cut to, though reading it takes its time.
        {"PM's object file after EM, sorting off",
         {"s.cfg", "NOSORT"},
         "CM DEMO_MB.12P\nSS big\nEM\nPM\n",
         "",
         18,
         "No data to program.",
         false},
        {"PM's object file after EM with preserved data",
         {"s.cfg"},
         "CM DEMO_MB.12P\nSS big\nEM\nPM\n",
         preserved,
         2,
         unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PodFolder dir;
        if (!c.row.empty())
            write_algorithm_variant(dir, "RUNNING_TIMEOUT_IN_SEC=00000010/",
                                    "RUNNING_TIMEOUT_IN_SEC=00000010/\r\n" + c.row);
        dir.write("s.cfg", c.script);
        // The same run with a file of the same kind that is small, for what the run itself reads (the
        // program's files, the pod's, the small file whole).
        auto run_with = [&](off_t size, std::uint64_t& bytes) {
            const std::string big = (dir.path / "big").string();
            dir.write("big", "");
            EXPECT_EQ(::truncate(big.c_str(), size), 0);
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"PORT=USB1", "INTERFACE=USBCORVEX", "HIDEAPP"});
            const std::uint64_t before = testsupport::bytes_read();
            const auto r = dir.run(
                args, "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()) + " " + limit);
            bytes = testsupport::bytes_read() - before;
            std::filesystem::remove(big);
            return r;
        };
        std::uint64_t small_bytes = 0, bytes = 0;
        const auto small = run_with(4096, small_bytes);
        EXPECT_EQ(small.exit_code, c.code) << small.output;
        EXPECT_GT(small_bytes, 4096u) << "the run's reads are not counted";
        const auto r = run_with(kFileSize, bytes);
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        EXPECT_TRUE(r.has_text(c.text)) << r.output;
        EXPECT_TRUE(r.has_line("ERROR " + std::to_string(c.code) + " during script!")) << r.output;
        for (const char* absent : {"out of memory", "bad_alloc", "Programmed.", "Verified."})
            EXPECT_FALSE(r.has_text(absent)) << absent << "\n" << r.output;
        // A whole read, or one at each load, reads the file's size or more.
        if (c.by_first_bytes) {
            EXPECT_LT(bytes, small_bytes + kFirstBytes) << small_bytes << " bytes read with 4 KiB\n"
                                                        << r.output;
        }
    }
}

// A script of many short lines costs about its size: each empty line took 32 bytes, so that 16 MiB of line
// ends ended in "std::bad_alloc" (96) in an address space of 256 MiB, and would need gigabytes past that.
TEST(ChalbrookPod, AScriptOfManyShortLinesCostsAboutItsSize) {
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit; // AddressSanitizer's shadow takes the address space: no limit can be put
#else
    const std::string limit = "prlimit --as=" + std::to_string(256u << 20);
#endif
    PodFolder dir;
    // QU first: the run ends once the whole script has been read and pre-processed.
    dir.write("s.cfg", ":DEVICEPOWER 50\nQU\n" + std::string(std::size_t{16} << 20, '\n') + "PM\n");
    const auto r =
        dir.run({"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX", "HIDEAPP"},
                "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()) + " " + limit);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_line("Pre-processed line 1 Ok ::DEVICEPOWER 50")) << r.output;
    for (const char* absent : {"bad_alloc", "WARNING!!!!", "Programmed."})
        EXPECT_FALSE(r.has_text(absent)) << absent << "\n" << r.output;
}

// A whole run with a blank pasted from a document where a space was: each command runs, the upload's file
// is the one the line names (never one whose name ends in the blank), and a directive after the blank is
// applied or refused, not taken for a remark. (The runner's own test takes every blank in every place.)
TEST(ChalbrookPod, UnicodeBlanksSeparateAsASpaceDoes) {
    const std::vector<std::string> kinds = {"U+000B", "U+0085", "U+00A0", "U+2003", "U+2007",
                                            "U+2060", "U+202F", "U+3000", "U+FEFF", "A0 alone"};
    for (const testsupport::ScriptBlank& blank : testsupport::script_blanks()) {
        const std::string name = blank.name;
        if (std::none_of(kinds.begin(), kinds.end(),
                         [&](const std::string& k) { return name.rfind(k, 0) == 0; }))
            continue;
        SCOPED_TRACE(blank.name);
        const std::string x = blank.bytes;
        PodFolder dir;
        dir.write("back.s19", "old\n");
        const auto r = dir.run_script("REM\n" + x + ":DEVICEPOWER" + x + "50" + x + "\nCM DEMO_MB.12P" + x +
                                      "\nSS" + x + "demo.s19" + x + "\nEM\nPM" + x + "\nVM" + x +
                                      ";verify\nUR" + x + "FC000" + x + "FFFFF" + x + "back.s19" + x + "\n");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(r.has_text("Pre-processed line 2 Ok")) << r.output;
        EXPECT_TRUE(r.has_text("Verified.")) << r.output;
        EXPECT_FALSE(r.has_text("REM>VM")) << r.output;
        EXPECT_TRUE(dir.flash_holds_image()) << r.output;
        EXPECT_TRUE(dir.same_as_image("back.s19")) << dir.read("back.s19");
        for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
            EXPECT_EQ(e.path().filename().string().find(x), std::string::npos) << e.path();
        }

        const auto bad = dir.run_script(x + ":DEVICEPOWER 33\nCM DEMO_MB.12P\n");
        EXPECT_EQ(bad.exit_code, 47) << bad.output;
        EXPECT_TRUE(bad.has_text("Pre-Processing Error on line 1 of script.")) << bad.output;
    }
}

// The demo image without its count record (most tools write none), each record after another blank
// pasted from a document where a space was, as S-records and as Intel HEX (with blanks inside the records
// too): the whole image is programmed and verified, sorted and with NOSORT. A line after a no-break space
// was passed over: "Verified." and 0 with its bytes not in the flash (and with NOSORT after a space too).
TEST(ChalbrookPod, ObjectFileRecordsAfterEveryBlankAreProgrammed) {
    PodFolder dir;
    ASSERT_EQ(e2e::run_tool(dir.path, "srec_cat demo.s19 -o demo.hex -intel"), 0);
    const auto& blanks = testsupport::script_blanks();
    for (const std::string name : {"demo.s19", "demo.hex"}) {
        std::istringstream in(dir.read(name));
        std::string text;
        std::size_t records = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("S5", 0) == 0) continue;
            const bool data = (line[0] == 'S' && line[1] >= '1' && line[1] <= '3') ||
                              (line[0] == ':' && line.compare(7, 2, "00") == 0);
            if (data) {
                const testsupport::ScriptBlank& b = blanks[records++ % blanks.size()];
                if (line[0] == ':' && !b.ends_line) line.insert(3, b.bytes);
                line = b.bytes + line + b.bytes;
            }
            text += line + "\n";
        }
        ASSERT_GT(records, 2 * blanks.size()) << name;
        dir.write("fw" + name.substr(4), text);
    }
    for (const std::string object : {"fw.s19", "fw.hex"}) {
        for (const bool sorted : {true, false}) {
            SCOPED_TRACE(object + (sorted ? "" : " NOSORT"));
            const auto r =
                dir.run_script("CM DEMO_MB.12P\nSS " + object + "\nEM\nPM\nVM\n",
                               sorted ? std::vector<std::string>{} : std::vector<std::string>{"NOSORT"});
            EXPECT_EQ(r.exit_code, 0) << r.output;
            EXPECT_TRUE(r.has_text("Verified.")) << r.output;
            EXPECT_TRUE(dir.flash_holds_image()) << r.output;
        }
    }
}

// The demo image without its count record, a line of it that holds data damaged as an editor or a copy
// damages one: a control character before the record, two records joined by a blank, an IEEE-695 module
// cut after a load record's count byte. Each ended 0 with "Verified." and the line's bytes not in the flash
// (with NOSORT too); each is now refused before anything is programmed, with a line that names it.
TEST(ChalbrookPod, ObjectFileLinesThatHoldDataAreNeverPassedOver) {
    PodFolder dir;
    std::string demo;
    {
        std::istringstream in(dir.read("demo.s19"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("S5", 0) != 0) demo += line + "\n";
    }
    // The start of line n (1-based) of the text.
    auto line_start = [](const std::string& text, int n) {
        std::size_t at = 0;
        for (int i = 1; i < n; ++i)
            at = text.find('\n', at) + 1;
        return at;
    };
    std::string control = demo;
    control.insert(line_start(control, 11), "\x01");
    std::string joined = demo;
    joined.replace(line_start(joined, 11) - 1, 1, "\xC2\xA0"); // line 10, a no-break space, line 11
    dir.write("control.s19", control);
    dir.write("joined.s19", joined);
    ASSERT_EQ(e2e::run_tool(dir.path, "srec_cat demo.s19 -o demo.hex -intel"), 0);
    std::string hex = dir.read("demo.hex");
    hex.replace(line_start(hex, 11) - 1, 1, "\xE2\x80\xA8"); // U+2028 between lines 10 and 11
    dir.write("joined.hex", hex);
    ASSERT_EQ(
        e2e::run_tool(dir.path, e2e::quote(e2e::bin_dir() + "/ieee695gen") +
                                    " -o cut.695 FC000:0102030405 FFFF0:F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF"),
        0);
    std::string module = dir.read("cut.695");
    module.erase(module.rfind(std::string("\xED\x10", 2)) + 2); // right after the last count byte
    dir.write("cut.695", module);

    struct Case {
        const char* file;
        bool sorted;
        std::string line;
    };
    const Case cases[] = {
        {"control.s19", true, "ERROR - Control character in line 11 of S-Record file "},
        {"control.s19", false, "ERROR - Control character in line 11 of S-Record file "},
        {"joined.s19", false, "ERROR - Text after the record in line 10 of S-Record file "},
        {"joined.hex", true, "ERROR - Text after the record in line 10 of file "},
        {"cut.695", true, "ERROR - Invalid 695 file Section Address."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.sorted ? "" : " NOSORT"));
        const auto r =
            dir.run_script(std::string("CM DEMO_MB.12P\nSS ") + c.file + "\nEM\nPM\nVM\n",
                           c.sorted ? std::vector<std::string>{} : std::vector<std::string>{"NOSORT"});
        EXPECT_NE(r.exit_code, 0) << r.output;
        EXPECT_TRUE(r.has_text(c.line)) << r.output;
        EXPECT_FALSE(r.has_text("Verified.")) << r.output;
        EXPECT_FALSE(r.has_text("Programmed.")) << r.output;
    }
}

TEST(ChalbrookPod, AlgorithmThatNeverCompletesTimesOut) {
    PodFolder dir("[algorithm]\nhang = 9\n");
    write_algorithm_variant(dir, "RUNNING_TIMEOUT_IN_SEC=00000010/", "RUNNING_TIMEOUT_IN_SEC=00000001/");
    const auto r = dir.run_script(full_script);
    EXPECT_EQ(r.exit_code, 72) << r.output;
    EXPECT_TRUE(r.has_text("Erase Module timed out")) << r.output;
    EXPECT_FALSE(r.has_text("has been modified")) << r.output;
}

// ---- Object files of every format on the simulated pod ---------------------------------------------------

std::string bytes_text(const testsupport::Bytes& b) {
    return std::string(b.begin(), b.end());
}

// A pattern of n bytes that holds a line end followed by ":" and "S1", as a text reader would misread.
testsupport::Bytes object_pattern(std::size_t n, std::uint8_t seed) {
    testsupport::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + 7 * i);
    const std::uint8_t text[] = {0x0A, ':', 'Z', 0x0D, 0x0A, 'S', '1', 'Q'};
    std::copy(std::begin(text), std::end(text), b.begin() + 4);
    return b;
}

// PM and VM of an ELF and of an IEEE-695 file: the bytes land in the simulated flash and verify.
TEST(ChalbrookPod, ProgramsAndVerifiesElfAndIeee695Files) {
    const testsupport::Bytes low = object_pattern(0x40, 0x11), high = object_pattern(0x30, 0x5A);
    for (const std::string kind : {"elf", "695"}) {
        SCOPED_TRACE(kind);
        PodFolder dir;
        const std::string file = "image." + kind;
        if (kind == "elf") {
            testsupport::ElfLayout layout;
            layout.segments = {{1, 0xFC000, 0xFC000, low}, {1, 0xFE100, 0xFE100, high}};
            dir.write(file, bytes_text(testsupport::build_elf(layout)));
        } else {
            ASSERT_EQ(e2e::run_tool(dir.path, e2e::quote(e2e::bin_dir() + "/ieee695gen") + " -o " + file +
                                                  " FC000:" + e2e::hex_text(low) +
                                                  " FE100:" + e2e::hex_text(high)),
                      0);
        }
        const auto r = dir.run_script("CM DEMO_MB.12P\nSS " + file + "\nEM\nPM\nVM\n");
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_TRUE(r.has_text("Checked.")) << r.output;
        EXPECT_TRUE(r.has_text("Programmed.")) << r.output;
        EXPECT_TRUE(r.has_text("Verified.")) << r.output;
        const std::string flash = dir.read("flash.bin");
        ASSERT_EQ(flash.size(), 0x40000u);
        EXPECT_EQ(flash.substr(0x3C000, low.size()), bytes_text(low));
        EXPECT_EQ(flash.substr(0x3E100, high.size()), bytes_text(high));
    }
}

// Object files that must never program: each run ends with a non-zero code and neither "Programmed."
// nor "Verified.".
TEST(ChalbrookPod, DamagedObjectFilesNeverProgram) {
    struct Case {
        const char* name;
        const char* file;
        std::function<bool(const PodFolder&)> make;
        int code;
        std::string line;
    };
    auto demo_with = [](const PodFolder& dir, const std::function<void(std::string&)>& edit) {
        std::string text = dir.read("demo.s19");
        edit(text);
        dir.write("bad.s19", text);
        return true;
    };
    const std::vector<Case> cases = {
        {"ELF with a segment past the module", "out.elf",
         [](const PodFolder& dir) {
             testsupport::ElfLayout layout;
             layout.segments = {{1, 0xFC000, 0xFC000, object_pattern(0x20, 1)},
                                {1, 0x100000, 0x100000, object_pattern(0x10, 2)}};
             dir.write("out.elf", bytes_text(testsupport::build_elf(layout)));
             return true;
         },
         53, "Invalid addresses in srecord block from $00100000 to $0010000F."},
        {"IEEE-695 with a damaged second section", "bad.695",
         [](const PodFolder& dir) {
             if (e2e::run_tool(dir.path, e2e::quote(e2e::bin_dir() + "/ieee695gen") +
                                             " -o bad.695 FC000:0102030405 FE000:A1A2A3") != 0)
                 return false;
             std::string b = dir.read("bad.695");
             // The second load record's count byte (0xED, 3, A1 A2 A3) becomes 0.
             const auto at = b.rfind(std::string("\xED\x03\xA1", 3));
             if (at == std::string::npos) return false;
             b[at + 1] = 0;
             dir.write("bad.695", b);
             return true;
         },
         2, "ERROR - Invalid 695 file Section Address."},
        {"S-record with a hit S", "bad.s19",
         [&](const PodFolder& dir) {
             return demo_with(dir, [](std::string& t) { t[t.find("\nS2") + 1] = 'X'; });
         },
         2, "ERROR - Damaged record line in S-Record file."},
        {"S-record whose count record disagrees", "bad.s19",
         [&](const PodFolder& dir) {
             return demo_with(dir, [](std::string& t) {
                 // One data line lost; the file's S5 record still counts it.
                 const auto first = t.find("\nS2") + 1;
                 t.erase(first, t.find('\n', first) + 1 - first);
             });
         },
         2, "ERROR - S-Record count record does not match the data records read."},
        {"S-record lines that overlap with other bytes", "bad.s19",
         [&](const PodFolder& dir) {
             return demo_with(dir, [](std::string& t) {
                 // After the file's count record, which counts the lines before it.
                 const auto count = t.find("\nS5") + 1;
                 t.insert(t.find('\n', count) + 1, "S2060FC001010226\n"); // 0FC001: 01 02
             });
         },
         2, "Error - Overlapping records hold different data at address $000FC001."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PodFolder dir;
        ASSERT_TRUE(c.make(dir));
        const auto r = dir.run_script("CM DEMO_MB.12P\nSS " + std::string(c.file) + "\nEM\nPM\nVM\n");
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        EXPECT_TRUE(r.has_line(c.line)) << r.output;
        EXPECT_FALSE(r.has_text("Programmed.")) << r.output;
        EXPECT_FALSE(r.has_text("Verified.")) << r.output;
    }
}

// An object file its user may not read (run as nobody when the tests run as root) ends every command that
// reads it with that command's read error, as an empty file does, and says why; no reader takes it for an
// empty file of its own kind.
TEST(ChalbrookPod, UnreadableObjectFileEndsWithTheReadError) {
    struct Case {
        std::string command;
        std::vector<std::string> options;
        int code;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"VM", {}, 2, "Error reading S record file."},
        {"VR FC000 FC0FF", {}, 2, "Error while loading S-record file."},
        {"PM", {}, 2, "Error reading S record file."},
        {"PM", {"NOSORT"}, 2, "Error reading S record file."},
        {"VC", {}, 5, "Error while loading S-record file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + (c.options.empty() ? "" : " " + c.options[0]));
        PodFolder dir;
        dir.write("s.cfg", "CM DEMO_MB.12P\nSS demo.s19\n" + c.command + "\n");
        if (testsupport::running_as_root()) {
            ASSERT_EQ(std::system(("chown -R 65534:65534 " + e2e::quote(dir.path.string())).c_str()), 0);
        }
        std::filesystem::permissions(dir.path / "demo.s19", std::filesystem::perms::none);
        std::vector<std::string> args = {"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = dir.run(args, "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()) +
                                         " " + testsupport::unprivileged_prefix());
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        EXPECT_TRUE(r.has_line("Error (demo.s19) : File cannot be read: Permission denied.")) << r.output;
        EXPECT_TRUE(r.has_line(c.line)) << r.output;
        EXPECT_TRUE(r.has_line("ERROR " + std::to_string(c.code) + " during script!")) << r.output;
        for (const char* absent :
             {"Memory allocation", "unknown error", "Checked.", "No data to", "Verified.", "Programmed."}) {
            EXPECT_FALSE(r.has_text(absent)) << absent << "\n" << r.output;
        }
    }
}

// An algorithm file its user may not read ends CM with the open error and its code, before the target is
// touched: no "modified" warning over a CRC of nothing, no other pass's error.
TEST(ChalbrookPod, UnreadableAlgorithmFileEndsWithTheOpenError) {
    for (const char* alg : {"DEMO_MB.12P", "DEMO_TF.12P"}) {
        SCOPED_TRACE(alg);
        PodFolder dir;
        dir.copy_from_bin("DEMO_TF.12P");
        dir.write("s.cfg", std::string("CM ") + alg + "\nEM\n");
        if (testsupport::running_as_root()) {
            ASSERT_EQ(std::system(("chown -R 65534:65534 " + e2e::quote(dir.path.string())).c_str()), 0);
        }
        std::filesystem::permissions(dir.path / alg, std::filesystem::perms::none);
        const auto r = dir.run({"s.cfg", "PORT=USB1", "INTERFACE=USBCORVEX"},
                               "HALBROOK_PODSIM=" + e2e::quote((dir.path / "scenario.ini").string()) + " " +
                                   testsupport::unprivileged_prefix());
        EXPECT_EQ(r.exit_code, 11) << r.output;
        EXPECT_TRUE(r.has_line(std::string("Error opening file: ") + alg)) << r.output;
        EXPECT_TRUE(r.has_line("ERROR 11 during script!")) << r.output;
        for (const char* absent : {"modified", "Initializing.", "Error reading", "CMD>EM"})
            EXPECT_FALSE(r.has_text(absent)) << absent << "\n" << r.output;
    }
}

// The same pod on the parallel port: the scenario puts it there, and the kernel's ppdev is played by the
// preloaded simulator (LD_PRELOAD), so chalbrook reaches it through /dev/parport0 as on a real machine.
struct ParallelFolder : PodFolder {
    explicit ParallelFolder(const std::string& extra = "") : PodFolder("lpt_base = 0x378\n" + extra) {
        copy_from_bin("libppdevsim.so");
    }
    e2e::RunResult run_parallel(const std::string& script) const {
        write("s.cfg", script);
        return run({"s.cfg", "PORT=1"},
                   "LD_PRELOAD=" + e2e::quote((path / "libppdevsim.so").string()) +
                       // In a sanitizer build the preloaded library comes before the runtime the
                       // program links; that order is what this test wants.
                       " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" +
                       " HALBROOK_PODSIM=" + e2e::quote((path / "scenario.ini").string()),
                   120);
    }
};

TEST(ChalbrookParallelPod, ScriptProgramsVerifiesAndReadsBack) {
    ParallelFolder dir;
    const auto r = dir.run_parallel(full_script);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(r.has_text("BDM CORVEX detected - Flash Version 5.07") ||
                r.has_text("detected - Flash Version 5.07"))
        << r.output;
    EXPECT_TRUE(r.has_line("All programming steps completed.")) << r.output;
    EXPECT_TRUE(r.has_text("Module has been erased.")) << r.output;
    EXPECT_TRUE(r.has_text("Verified.")) << r.output;
    EXPECT_TRUE(dir.flash_holds_image());
    ASSERT_TRUE(dir.exists("readback.s19"));
    EXPECT_TRUE(dir.same_as_image("readback.s19"));
}

TEST(ChalbrookParallelPod, PodThatStopsAcknowledgingEndsWith45) {
    ParallelFolder dir("[fault]\nkind = unplug\nmatch = C8\nskip = 300\n");
    const auto r = dir.run_parallel("CM DEMO_MB.12P\nSS demo.s19\nEM\nPM\nVM\n");
    EXPECT_EQ(r.exit_code, 45) << r.output;
    EXPECT_TRUE(r.has_line("ERROR 45 during script!")) << r.output;
    EXPECT_FALSE(r.has_text("CMD>VM")) << r.output;
    EXPECT_FALSE(dir.flash_holds_image());
}

} // namespace
