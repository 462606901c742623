#include <gtest/gtest.h>
#include <algorithm>

#include "fake_host.h"
#include "platform/script_blanks.h"
#include "tests/support/script_blanks.h"

using clitest::FakeHost;
using clitest::TempDir;

namespace {

struct ScriptCase {
    const char* name;
    std::string script;
    int exit_code;
    std::vector<std::string> ran;        // handlers that ran, in order
    std::vector<std::string> lines;      // status lines that must be there
    std::vector<std::string> calls = {}; // range cores
    std::function<void(FakeHost&)> setup = nullptr;
};

// A handler that fails the way the engine's command-line variants do.
std::function<void()> halts(int code) {
    return [code] { cli::internal_prog_halt(code); };
}

TEST(ScriptRunner, TableOfScripts) {
    const std::vector<ScriptCase> cases = {
        {"empty script", "", 0, {}, {"All programming steps completed."}},
        {"commands in order, any case",
         "CM alg.12p 1000\nss demo.s19\nEM\nBM\npm\nVM\n",
         0,
         {"CM", "SS", "EM", "BM", "PM", "VM"},
         {"CMD>\x01"
          "CM alg.12p 1000",
          "All programming steps completed."}},
        {"remarks are echoed",
         "this is a remark\nPMX\nP\n\nBM\n",
         0,
         {"BM"},
         {"REM>\x01this is a remark", "REM>\x01PMX", "REM>\x01P", "REM>\x01"}},
        {"comment after a command is cut",
         "BM   ; blank check\n",
         0,
         {"BM"},
         {"CMD>\x01"
          "BM   ; blank check"}},
        {"inactive command ends with 33",
         "BM\nuc 1\nPM\n",
         33,
         {"BM"},
         {"Command is inactive for this .12P file.", "ERROR 33 during script!"}},
        {"command failure ends with its code",
         "EM\nPM\nVM\n",
         18,
         {"EM", "PM"},
         {"ERROR 18 during script!"},
         {},
         [](FakeHost& h) { h.handlers["PM"] = halts(18); }},
        {"QU ends with 0 at once", "BM\nQU\nPM\n", 0, {"BM"}, {}},
        {"HE writes its help line", "HE\n", 0, {}, {"Look at file chalb.doc for program information."}},
        {"SA does nothing", "SA\n", 0, {}, {"All programming steps completed."}},
        {"byte-order mark before a command",
         "\xEF\xBB\xBF"
         "BM\r\nPM\r\n",
         0,
         {"BM", "PM"},
         {"CMD>\x01"
          "BM"}},
        {"byte-order mark before a directive",
         "\xEF\xBB\xBF:DEVICEPOWER 50\nBM\n",
         0,
         {"BM"},
         {"Pre-processed line 1 Ok :\x01:DEVICEPOWER 50"}},
        {"directive echoed as remark",
         ":DEVICEPOWER 50\nBM\n",
         0,
         {"BM"},
         {"Pre-processed line 1 Ok :\x01:DEVICEPOWER 50", "REM>\x01:DEVICEPOWER 50"}},
        {"unknown directive ends with 47",
         "BM\n:NOSUCH 1\n",
         47,
         {},
         {"Pre-Processing Error on line 2 of script.(':NOSUCH 1')", "ERROR 47 during script!"}},
        {"directive without its number ends with 47",
         ":DEVICEPOWER\n",
         47,
         {},
         {"Pre-Processing Error on line 1 of script.(':DEVICEPOWER')"}},
        {"negative delay refused", ":POWERUPDELAY -5\n", 47, {}, {}},
        {"bad voltage ends with 47",
         ":DEVICEPOWER 33\nBM\n",
         47,
         {},
         {"Error specify voltage. Allowed values are 20 (for 2.0v), 30 (for 3.0v), or 50 (for 5.0v).",
          "Pre-Processing Error on line 1 of script.(':DEVICEPOWER 33')", "ERROR 47 during script!"}},
        {"UR inside the module", "UR 1000 17FF\n", 0, {}, {}, {"upload 1000 17FF"}},
        {"UR end below start",
         "UR 1000 0FFF\n",
         7,
         {},
         {"Ending address is not in module or is less than starting address.\a"}},
        {"UR start outside", "UR 0FFF 1800\n", 6, {}, {"Starting address is not in module.\a"}},
        {"UR end past the module", "UR 1000 2000\n", 7, {}, {}},
        {"UR with one parameter",
         "UR 1000\n",
         39,
         {},
         {"Error converting hexadecimal command number (Bad command parameter)."}},
        {"UR with a bad number", "UR 10G0 1100\n", 39, {}, {}},
        {"PR programs the range", "PR 1100 11ff ; part\n", 0, {}, {}, {"program 1100 11FF"}},
        {"BR translates to algorithm addresses", "BR 1100 11FF\n", 0, {}, {}, {"blank 8100 100"}},
        {"VR without object file ends with 5",
         "VR 1000 1100\n",
         5,
         {},
         {"Error - S record file not selected.\a"},
         {},
         [](FakeHost& h) { h.object_chosen = false; }},
        {"VR checks then verifies", "VR 1000 1100\n", 0, {}, {}, {"check 1000 1100", "verify 1000 1100"}},
        {"VR out of module", "VR 0F00 1100\n", 6, {}, {}, {"check F00 1100"}},
        {"link lost after a command ends with 45, after the line that says what was lost",
         "BM\nPM\n",
         45,
         {"BM"},
         {"Link lost on COM1 (/dev/ttyS0): no answer from the device.", "ERROR 45 during script!"},
         {},
         [](FakeHost& h) { h.link_results = {cli::LinkCheck::link_lost}; }},
        {"failed resync ends with 45 after its line",
         "BM\nPM\n",
         45,
         {"BM"},
         {"Error communicating to target processor - try a RESET.", "ERROR 45 during script!"},
         {},
         [](FakeHost& h) { h.link_results = {cli::LinkCheck::resync_failed}; }},
        {"GO is not followed by a link check",
         "GO\nBM\n",
         0,
         {"GO", "BM"},
         {},
         {},
         [](FakeHost& h) {
             h.link_results = {cli::LinkCheck::ok, cli::LinkCheck::link_lost};
         }},
        {"unexpected exception ends with 96",
         "BM\nPM\n",
         96,
         {"BM"},
         {"WARNING!!!! = Elf Load Error...", "ERROR 96 during script!"},
         {},
         [](FakeHost& h) { h.handlers["BM"] = [] { throw std::runtime_error("Elf Load Error..."); }; }},
        {"abort wins over a later failure code",
         "DE 100\n",
         1,
         {"DE"},
         {"ERROR 1 during script!"},
         {},
         [](FakeHost& h) {
             h.handlers["DE"] = [&h] {
                 h.aborted = true;
                 cli::internal_prog_halt(44);
             };
         }},
        {"abort between commands stops the run",
         "BM\nPM\nVM\n",
         1,
         {"BM"},
         {"Canceled by user.", "ERROR 1 during script!"},
         {},
         [](FakeHost& h) { h.on_poll = [&h] { h.aborted = !h.ran.empty(); }; }},
        // A signal the last command did not look at (a kit pod's waits look at none): the end of the
        // script is no success.
        {"abort after the last command stops the run before the script's end",
         "BM\n; done\n",
         1,
         {"BM"},
         {"Canceled by user.", "ERROR 1 during script!"},
         {},
         [](FakeHost& h) { h.on_poll = [&h] { h.aborted = !h.ran.empty(); }; }},
        {"user command matches whatever its case",
         "Er 5\n",
         0,
         {"eR"},
         {},
         {},
         [](FakeHost& h) {
             h.mnemonics[19] = "eR";
             h.enabled[19] = true;
         }},
        {"CR alone ends a line too", "BM\rUR 1000 1001\r", 0, {"BM"}, {}, {"upload 1000 1001"}},
        {"CR LF script runs like LF",
         "BM\r\nUR 1000 1001\r\n\r\n",
         0,
         {"BM"},
         {"CMD>\x01"
          "BM"},
         {"upload 1000 1001"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeHost host;
        if (c.setup) c.setup(host);
        const int code = clitest::run_script(host, dir.write("s.cfg", c.script));
        EXPECT_EQ(code, c.exit_code) << host.dump();
        EXPECT_EQ(host.ran, c.ran) << host.dump();
        EXPECT_EQ(host.calls, c.calls) << host.dump();
        // The "CMD>" echo stays partial until the command's first status line completes it.
        for (const auto& l : c.lines)
            EXPECT_TRUE(host.has_line_containing(l)) << "missing line: " << l << "\n" << host.dump();
        for (const auto& l : host.lines)
            EXPECT_EQ(l.find('\r'), std::string::npos) << l;
    }
}

TEST(ScriptRunner, EveryCommandButQuRunsThroughTheCommandStep) {
    // The step sets the busy flag, refuses a disabled command and marks the memory cache stale: the
    // commands the runner carries out itself go through it too.
    TempDir dir;
    FakeHost host;
    const std::string script =
        "BM\nUR 1000 17FF\nPR 1100 11FF\nBR 1100 11FF\nVR 1000 1100\nHE\nSA\nDE 5\nQU\n";
    EXPECT_EQ(clitest::run_script(host, dir.write("s.cfg", script)), 0) << host.dump();
    EXPECT_EQ(host.commands, (std::vector<std::string>{"BM", "UR", "PR", "BR", "VR", "HE", "SA", "DE"}));
    EXPECT_EQ(host.ran, (std::vector<std::string>{"BM", "DE"})); // the engine's own handlers
    EXPECT_EQ(host.calls.size(), 5u) << host.dump();             // VR checks, then verifies
    EXPECT_EQ(host.cores_outside_command, 0);
    EXPECT_FALSE(host.in_command);
}

TEST(ScriptRunner, HelpTextIsALineOfItsOwn) {
    TempDir dir;
    FakeHost host;
    EXPECT_EQ(clitest::run_script(host, dir.write("s.cfg", "HE\n")), 0);
    EXPECT_TRUE(host.has_line("CMD>\x01HE")) << host.dump();
    EXPECT_TRUE(host.has_line("Look at file chalb.doc for program information.")) << host.dump();
}

TEST(ScriptRunner, DirectivesWriteTheirSettings) {
    struct {
        const char* line;
        std::vector<std::string> settings;
    } cases[] = {
        {":POWERDOWNDELAY 250", {"down=250"}},
        {":POWERUPDELAY $20", {"up=20"}}, // "$" separates: the value is decimal 20
        {":DEVICEPOWER 20", {"voltage=0"}},
        {":DEVICEPOWER 3", {"voltage=128"}},
        {":devicepower=1", {"voltage=255"}},
        {":POWEROFFONEXIT 0", {"poweroff=1"}},
        {":POWEROFFONEXIT 1", {"poweroff=0"}},
        {":PROVIDEPOWER", {"relays=1"}},
        {":USEPRORELAY 0", {"relays=0"}},
        {":USEPRORELAY x", {"relays=1"}},
        {":DEVICE HCS12", {}},
        {":DUMMYCOMMAND ; nothing", {}},
    };
    for (auto& c : cases) {
        TempDir dir;
        FakeHost host;
        EXPECT_EQ(clitest::run_script(host, dir.write("s.cfg", std::string(c.line) + "\n")), 0) << c.line;
        EXPECT_EQ(host.settings, c.settings) << c.line << "\n" << host.dump();
    }
}

TEST(ScriptRunner, DirectivesFailWithoutTheTable) {
    // The table is loaded when the status window is created; a run without it fails every directive.
    TempDir dir;
    FakeHost host;
    cli::init_script_tokenizer();
    cli::set_script_host(&host);
    cli::init_script_runner();
    EXPECT_THROW(cli::choose_and_open_script(dir.write("s.cfg", ":DEVICE\n")), clitest::Exiting);
    EXPECT_EQ(host.exit_code, 47);
}

TEST(ScriptRunner, ParameterSubstitution) {
    struct {
        const char* name;
        std::string line;
        std::string expected;
        std::function<void(FakeHost&)> setup;
    } cases[] = {
        {"percent mark", "DE %PARAM1", "DE 3000   ; [Script Line = DE %PARAM1]",
         [](FakeHost& h) { h.params[1] = "3000"; }},
        {"closing percent stays", "DE %param1%", "DE 3000%   ; [Script Line = DE %param1%]",
         [](FakeHost& h) { h.params[1] = "3000"; }},
        {"slash mark when given", "SS /PARAM2", "SS a.s19   ; [Script Line = SS /PARAM2]",
         [](FakeHost& h) {
             h.params[2] = "a.s19";
             h.given[2] = true;
         }},
        {"slash in a path stays", "SS /data/param2/x.s19", "SS /data/param2/x.s19", nullptr},
        {"no digit: unchanged", "DE %PARAMX", "DE %PARAMX", nullptr},
        {"later mark after a bad one", "X %PARAMX %PARAM3",
         "X %PARAMX c   ; [Script Line = X %PARAMX %PARAM3]", [](FakeHost& h) { h.params[3] = "c"; }},
        {"two marks", "X %PARAM1 %PARAM2", "X a b   ; [Script Line = X %PARAM1 %PARAM2]",
         [](FakeHost& h) {
             h.params[1] = "a";
             h.params[2] = "b";
         }},
    };
    for (auto& c : cases) {
        FakeHost host;
        if (c.setup) c.setup(host);
        cli::set_script_host(&host);
        cli::init_script_runner();
        EXPECT_EQ(cli::substitute_script_params(c.line), c.expected) << c.name;
    }
}

// A ";" that a /PARAMd value brings into a command or directive line is no comment: the line is refused
// (43, naming the parameter) instead of running cut short at it, whoever reads the line (the runner,
// the pre-processor, EM's look at the next programming run). A ";" the script wrote stays a comment.
TEST(ScriptRunner, ParameterValueHoldingACommentMark) {
    struct Case {
        const char* name;
        std::string script;
        std::array<std::string, 10> params;
        int code;
        std::vector<std::string> ran;
        std::vector<std::string> uploads = {}; // the file names the uploads got
        std::vector<std::string> settings = {};
        std::string refused = {}; // the parameter the error line names; empty: no refusal
        bool next_run = false;    // the look at the next programming run from the start finds one
    };
    auto p = [](int d, const std::string& v) {
        std::array<std::string, 10> a{};
        a[d] = v;
        return a;
    };
    std::array<std::string, 10> nested{};
    nested[1] = "%PARAM2";
    nested[2] = "x;y.s19";
    const std::vector<Case> cases = {
        {"upload after a value holding ;",
         "BM\nUR 1000 17FF %PARAM2 ; read back\n",
         p(2, "out;1.s19"),
         43,
         {"BM"},
         {},
         {},
         "/PARAM2=out;1.s19"},
        {"slash mark, a folder name holding ;",
         "UR 1000 17FF /PARAM2\n",
         p(2, "My Files;v2/readback.s19"),
         43,
         {},
         {},
         {},
         "/PARAM2=My Files;v2/readback.s19"},
        {"value brought in by another value",
         "UR 1000 17FF %PARAM1\n",
         nested,
         43,
         {},
         {},
         {},
         "/PARAM2=x;y.s19"},
        {"object file of a programming run",
         "SS %PARAM1\nPM\n",
         p(1, "a;b.s19"),
         43,
         {},
         {},
         {},
         "/PARAM1=a;b.s19"},
        {"directive value holding ;",
         ":POWERUPDELAY %PARAM1\nBM\n",
         p(1, "100;5"),
         43,
         {},
         {},
         {},
         "/PARAM1=100;5"},
        {"value without ;, the script's comment after it",
         "UR 1000 17FF %PARAM2 ; read back\n",
         p(2, "My Files/out.s19"),
         0,
         {},
         {"My Files/out.s19"}},
        {"the script's ; before a value holding one",
         "UR 1000 17FF out.s19 ; copy of %PARAM2\n",
         p(2, "a;b"),
         0,
         {},
         {"out.s19"}},
        {"directive with the script's comment after the value",
         ":POWERUPDELAY %PARAM1 ; ms\nBM\n",
         p(1, "100"),
         0,
         {"BM"},
         {},
         {"up=100"}},
        {"remark holding a value with ;", "note %PARAM1\nBM\n", p(1, "a;b"), 0, {"BM"}},
        {"programming run named whole",
         "SS %PARAM1 ; the image\nPM\n",
         p(1, "a.s19"),
         0,
         {"SS", "PM"},
         {},
         {},
         "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeHost host;
        host.params = c.params;
        host.given.fill(true);
        const std::string script = dir.write("s.cfg", c.script);
        EXPECT_EQ(clitest::run_script(host, script), c.code) << host.dump();
        EXPECT_EQ(host.ran, c.ran) << host.dump();
        EXPECT_EQ(host.upload_names, c.uploads) << host.dump();
        EXPECT_EQ(host.settings, c.settings) << host.dump();
        if (!c.refused.empty()) {
            EXPECT_TRUE(host.has_line("Error - Invalid command line parameter (" + c.refused + ")."))
                << host.dump();
            EXPECT_TRUE(host.has_line("ERROR 43 during script!")) << host.dump();
        }
        // What EM would program with the preserved data: nothing from a line the runner refuses.
        FakeHost look;
        look.params = c.params;
        look.given.fill(true);
        cli::set_script_host(&look);
        cli::init_script_runner();
        ASSERT_TRUE(cli::open_script(script));
        const std::vector<cli::UpcomingCommand> ahead = cli::upcoming_commands();
        const bool pm_ahead = std::any_of(ahead.begin(), ahead.end(), [](const cli::UpcomingCommand& u) {
            return u.slot == engine::CMD_PM;
        });
        EXPECT_EQ(pm_ahead, c.next_run);
        for (const cli::UpcomingCommand& u : ahead) {
            if (u.slot == engine::CMD_SS) {
                EXPECT_EQ(u.rest, "a.s19");
            }
        }
    }
}

TEST(ScriptRunner, SelfReferringParameterEnds) {
    FakeHost host;
    host.params[1] = "%PARAM1%PARAM1";
    cli::set_script_host(&host);
    cli::init_script_runner();
    const std::string out = cli::substitute_script_params("%PARAM1");
    // Bounded by the replacement limit: each of the 64 replacements adds one mark.
    std::string marks = "%PARAM1";
    for (int i = 0; i < 64; ++i)
        marks += "%PARAM1";
    EXPECT_EQ(out, marks + "   ; [Script Line = %PARAM1]");
}

TEST(ScriptRunner, LongLinesAndLongParametersArriveWhole) {
    // A path past 255 characters, written in the script or given as a parameter, reaches the command
    // whole: a cut path would name another file.
    const std::string dir(300, 'd');
    const std::string path = "/tmp/" + dir + "/readback.s19";
    FakeHost host;
    host.params[2] = path;
    cli::set_script_host(&host);
    cli::init_script_runner();
    EXPECT_EQ(cli::substitute_script_params("UR FC000 FFFFF %PARAM2"),
              "UR FC000 FFFFF " + path + "   ; [Script Line = UR FC000 FFFFF %PARAM2]");

    TempDir tmp;
    FakeHost run;
    std::vector<std::string> seen;
    run.handlers["SS"] = [&] { seen.push_back(cli::next_script_word()); };
    EXPECT_EQ(clitest::run_script(run, tmp.write("s.cfg", "SS " + path + "\n")), 0) << run.dump();
    EXPECT_EQ(seen, (std::vector<std::string>{path}));
}

TEST(ScriptRunner, ReplacementsPerLineAreBounded) {
    // Each pass finds the mark again in the value it put in: 64 replacements, then the line stands.
    FakeHost host;
    host.params[1] = "%PARAM1x";
    cli::set_script_host(&host);
    cli::init_script_runner();
    EXPECT_EQ(cli::substitute_script_params("%PARAM1"),
              "%PARAM1" + std::string(64, 'x') + "   ; [Script Line = %PARAM1]");
    EXPECT_EQ(host.param_reads, 64);
}

TEST(ScriptRunner, MissingScriptEndsWith40) {
    FakeHost host;
    TempDir dir;
    setenv("HALBROOK_HOME", dir.path.c_str(), 1);
    EXPECT_EQ(clitest::run_script(host, ""), 40);
    EXPECT_TRUE(host.has_line("Configuration file not specified and file prog.cfg does not exist."))
        << host.dump();
    // prog.cfg in the program folder is the default script.
    FakeHost host2;
    dir.write("prog.cfg", "BM\n");
    EXPECT_EQ(clitest::run_script(host2, ""), 0);
    EXPECT_EQ(host2.ran, std::vector<std::string>{"BM"});
    unsetenv("HALBROOK_HOME");
}

TEST(ScriptRunner, KeepOpenFlags) {
    struct {
        bool window, always, on_error;
        std::string script;
        bool keeps_open;
        int pending;
    } cases[] = {
        {true, false, true, "PM\n", true, 18}, // "!" and a failure: kept open
        {true, false, true, "BM\n", false, 0}, // "!" and success: ends
        {true, true, false, "BM\n", true, 0},  // "?": always kept
        {true, true, false, "QU\n", false, 0}, // QU ends in every case
        {true, true, true, "BM\nQU\nPM\n", false, 0},
        {false, true, true, "PM\n", false, 18}, // no window: nothing is kept open
    };
    for (auto& c : cases) {
        TempDir dir;
        FakeHost host;
        host.window = c.window;
        host.handlers["PM"] = halts(18);
        cli::init_script_tokenizer();
        cli::set_script_host(&host);
        cli::init_script_runner();
        cli::set_keep_open(c.always, c.on_error);
        cli::load_script_directives();
        cli::choose_and_open_script(dir.write("s.cfg", c.script));
        cli::run_script_guarded();
        EXPECT_EQ(host.quit_button, c.keeps_open) << c.script;
        EXPECT_EQ(host.exit_code, c.keeps_open ? -1 : c.pending) << c.script;
        EXPECT_EQ(host.pending, c.pending) << c.script;
    }
}

TEST(ScriptRunner, WordReadersFollowTheScanPosition) {
    TempDir dir;
    FakeHost host;
    std::vector<std::string> seen;
    host.handlers["CM"] = [&] {
        seen.push_back(cli::script_line_rest());
        seen.push_back(cli::next_script_word());
        seen.push_back(std::to_string(cli::next_script_hex_param()));
        seen.push_back(cli::next_script_word());
    };
    // Tabs separate words; the rest is read from the scan position, not from a fixed column.
    EXPECT_EQ(clitest::run_script(host, dir.write("s.cfg", "  cm\tdir/alg.12p \t 1F ; base\n")), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"dir/alg.12p \t 1F", "dir/alg.12p", "31", ""}));
}

// Every blank (each Unicode White_Space character, the zero-width ones, A0 and 85 alone in 8-bit text) is a
// blank in every place where the reader takes a space: before and after the command word, between words,
// after a file name, before a comment, before a directive and between its words. The runner and EM's look
// at the lines ahead read a line alike. A file name keeps its inner bytes; a character that only holds the
// byte A0 is no blank.
TEST(ScriptRunner, EveryBlankIsABlankWhereverTheReaderTakesOne) {
    struct Place {
        const char* name;
        std::string line;              // "#" stands for the blank
        std::string ran;               // the command that runs (empty: none, a directive line)
        std::vector<std::string> seen; // what its handler reads: the rest, then for CM two words and the rest
        std::string ahead = "";        // the rest the look-ahead takes, when it differs from seen[0]
        std::vector<std::string> lines = {};
        int code = 0;
        std::vector<std::string> settings = {};
    };
    const std::vector<Place> places = {
        {"before the command word", "#SS new.s19", "SS", {"new.s19"}},
        {"after the command word", "SS#new.s19", "SS", {"new.s19"}},
        {"two after the command word", "SS##new.s19", "SS", {"new.s19"}},
        {"at the end of a line", "PM#", "PM", {""}},
        {"before a comment", "VM#;verify", "VM", {""}},
        {"after a file name", "SS new.s19#", "SS", {"new.s19"}},
        {"after a file name, before a comment", "SS new.s19##; the image", "SS", {"new.s19"}},
        {"between words",
         "CM#FC000#FFFFF#back.s19#",
         "CM",
         {"FC000#FFFFF#back.s19", "FC000", "1048575", "back.s19"}},
        {"inside a file name", "SS new#file.s19", "SS", {"new#file.s19"}},
        {"before a directive",
         "#:DEVICEPOWER 30\nPM",
         "PM",
         {""},
         "",
         {"Pre-processed line 2 Ok :\x01#:DEVICEPOWER 30"},
         0,
         {"voltage=128"}},
        {"before a directive with a bad value",
         "#:DEVICEPOWER 33\nPM",
         "",
         {},
         "",
         {"Pre-Processing Error on line 2 of script.('#:DEVICEPOWER 33')"},
         47},
        {"before a directive that is none",
         "#:BOGUS 1\nPM",
         "",
         {},
         "",
         {"Pre-Processing Error on line 2 of script.('#:BOGUS 1')"},
         47},
        {"between a directive's words", ":DEVICEPOWER#50#\nPM", "PM", {""}, "", {}, 0, {"voltage=255"}},
    };
    for (const testsupport::ScriptBlank& blank : testsupport::script_blanks()) {
        if (blank.ends_line) continue;
        for (const Place& p : places) {
            SCOPED_TRACE(std::string(blank.name) + ", " + p.name);
            const auto put = [&blank](std::string text) {
                for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at))
                    text.replace(at, 1, blank.bytes);
                return text;
            };
            TempDir dir;
            FakeHost host;
            std::vector<std::string> seen;
            for (const char* m : {"SS", "PM", "VM"})
                host.handlers[m] = [&seen] { seen.push_back(cli::script_line_rest()); };
            host.handlers["CM"] = [&seen] {
                seen.push_back(cli::script_line_rest());
                seen.push_back(cli::next_script_word());
                seen.push_back(std::to_string(cli::next_script_hex_param()));
                seen.push_back(cli::script_line_rest());
            };
            // Behind a first line: a U+FEFF that began the file would be taken for its byte-order mark.
            const std::string script = dir.write("s.cfg", "REM\n" + put(p.line) + "\n");
            EXPECT_EQ(clitest::run_script(host, script), p.code) << host.dump();
            EXPECT_EQ(host.ran, p.ran.empty() ? std::vector<std::string>{} : std::vector<std::string>{p.ran})
                << host.dump();
            std::vector<std::string> want;
            for (const std::string& w : p.seen)
                want.push_back(put(w));
            EXPECT_EQ(seen, want) << host.dump();
            for (const std::string& l : p.lines)
                EXPECT_TRUE(host.has_line(put(l))) << put(l) << "\n" << host.dump();
            for (const std::string& setting : p.settings)
                EXPECT_NE(std::find(host.settings.begin(), host.settings.end(), setting), host.settings.end())
                    << setting;
            if (p.code != 0) continue;

            FakeHost look;
            cli::set_script_host(&look);
            cli::init_script_runner();
            ASSERT_TRUE(cli::open_script(script));
            const std::vector<cli::UpcomingCommand> ahead = cli::upcoming_commands();
            EXPECT_EQ(ahead.size(), 1u);
            if (ahead.size() != 1) continue;
            EXPECT_EQ(look.mnemonics[ahead[0].slot], p.ran);
            EXPECT_EQ(ahead[0].rest, put(p.ahead.empty() ? p.seen[0] : p.ahead));
        }
    }
    // Bytes that are a character's own are no blank: the line is a remark, or the name keeps them.
    struct Remark {
        const char* name;
        std::string line;
    };
    for (const Remark& r : std::vector<Remark>{{"A0 ending U+00E0", "P\xC3\xA0"},
                                               {"A0 ending U+2020", "PM\xE2\x80\xA0"},
                                               {"85 ending U+0105", "PM\xC4\x85"},
                                               {"a word of three characters", "PMX\xC2\xA0"}}) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        FakeHost host;
        EXPECT_EQ(clitest::run_script(host, dir.write("s.cfg", r.line + "\n")), 0) << host.dump();
        EXPECT_TRUE(host.ran.empty()) << host.dump();
    }
}

// Every character class in every place of a line's first word and of a directive. A blank, or an invisible
// format character, before or after the command word or a directive is a blank; a control character before
// or in the first word, or in a directive, is refused as a NUL byte is (40, naming the file and the line)
// before anything runs: taken for part of the word, it made the command a remark, and the run ended 0
// without it; in a directive's number it split the number and set another value. In a remark's text after
// its first word every character is the remark's own.
TEST(ScriptRunner, EveryCharacterClassInEveryPlaceOfALinesFirstWord) {
    using testsupport::CharClass;
    struct Place {
        const char* name;
        std::string line; // "#" stands for the character
        std::string ran;  // what runs when the line is read (empty: nothing, a remark or a directive)
        const char* refused_at = "before or in the first word"; // a control character there (nullptr: read)
        bool controls_only = false;
    };
    const char* in_directive = "in the directive";
    const std::vector<Place> places = {
        {"before the command word", "#PS", "PS"},
        {"after the command word", "PS#", "PS"},
        {"between the command word and its parameter", "SS#new.s19", "SS"},
        {"before a directive", "#:DEVICEPOWER 50", ""},
        {"after a directive's value", ":DEVICEPOWER 50#", "", in_directive},
        {"inside a directive's value", ":DEVICEPOWER 5#0", "", in_directive, true},
        {"before a remark", "#a remark", ""},
        {"in a remark's text", "a remark#", "", nullptr},
    };
    testsupport::for_each_class_character([&](CharClass cls, const testsupport::ScriptBlank& c, std::size_t) {
        const bool control = cls == CharClass::control;
        for (const Place& p : places) {
            if (p.controls_only && !control) continue; // a blank there separates two words
            SCOPED_TRACE(std::string(c.name) + ", " + p.name);
            TempDir dir;
            FakeHost host;
            // Behind a first line: a U+FEFF that began the file would be taken for its byte-order mark.
            const std::string script =
                dir.write("s.cfg", "REM\n" + testsupport::put_character(p.line, c) + "\nBM\n");
            // A NUL byte ends the reading wherever it stands.
            const bool nul = c.bytes == std::string(1, '\0');
            const bool refused = control && (p.refused_at || nul);
            EXPECT_EQ(clitest::run_script(host, script), refused ? 40 : 0) << host.dump();
            if (refused) {
                EXPECT_TRUE(host.ran.empty()) << host.dump();
                const std::string why = nul ? "is not 8-bit text (NUL byte on line 2)."
                                            : "has a control character (" +
                                                  testsupport::control_shown_name(c) + ") " + p.refused_at +
                                                  " of line 2.";
                EXPECT_TRUE(host.has_line("Error (" + script + ") : Configuration file " + why))
                    << host.dump();
                continue;
            }
            std::vector<std::string> want;
            if (!p.ran.empty()) want.push_back(p.ran);
            want.push_back("BM");
            EXPECT_EQ(host.ran, want) << host.dump();
            if (p.line[0] == ':') {
                EXPECT_EQ(host.settings, std::vector<std::string>{"voltage=255"}) << host.dump();
            }
        }
    });
}

// The ^Z that DOS editors write at a file's end is its end-of-file mark: the commands before it run, the
// last one too where the ^Z stands right after it on its line (such a script was refused). A ^Z line with
// a command after it holds that command back, and is refused as any other control character; in a
// remark's text with lines after it, a ^Z is the remark's own.
TEST(ScriptRunner, ALastLineOfCtrlZIsTheEndOfFileMark) {
    struct Case {
        const char* name;
        std::string text;
        int code;
        std::vector<std::string> ran;
        int refused_line = 2;
    };
    const std::vector<Case> cases = {
        {"^Z at the end", "PS\nBM\n\x1A", 0, {"PS", "BM"}},
        {"^Z and its line end", "PS\nBM\n\x1A\r\n", 0, {"PS", "BM"}},
        {"two ^Z and empty lines", "PS\nBM\n\x1A\x1A\n\n\n", 0, {"PS", "BM"}},
        {"^Z right after the last command", "PS\r\nBM\x1A", 0, {"PS", "BM"}},
        {"^Z after the last command's parameter and a blank",
         "PS\nSS new.s19 \x1A\r\n\x1A \n",
         0,
         {"PS", "SS"}},
        {"^Z with a blank after it", "PS\nBM\n\x1A \n", 0, {"PS", "BM"}},
        {"^Z in a remark's text, a command after it", "PS\nREM the end\x1A\nBM\n", 0, {"PS", "BM"}},
        {"a command after the ^Z", "PS\n\x1A\nBM\n", 40, {}},
        {"a remark after the ^Z", "PS\n\x1A\nREM\n", 40, {}},
        {"^Z before a command on its line",
         "PS\n\x1A"
         "BM\n",
         40,
         {}},
        {"^Z right after a command, a command after it", "PS\nBM\x1A\nVM\n", 40, {}},
        {"^Z on a line after a remark's ^Z, a command after it", "PS\nREM x\x1A\n\x1A\nBM\n", 40, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeHost host;
        const std::string script = dir.write("s.cfg", c.text);
        EXPECT_EQ(clitest::run_script(host, script), c.code) << host.dump();
        EXPECT_EQ(host.ran, c.ran) << host.dump();
        if (c.code != 0) {
            EXPECT_TRUE(host.has_line("Error (" + script +
                                      ") : Configuration file has a control character (^Z) before or in the "
                                      "first word of line " +
                                      std::to_string(c.refused_line) + "."))
                << host.dump();
        }
    }
}

// A command word with an invisible character inside it ("P<U+00AD>S") looks like the command, but the line
// was read as a remark and the run ended 0 without the command. Where the word read as it looks is a
// command, the script is refused before anything runs (40, naming the character and the line); a command
// that a CM in the script brings is refused where the line comes. A remark is free text: a word that is
// no command as it looks stays a remark, and an invisible character before or after the word is a blank.
TEST(ScriptRunner, AnInvisibleCharacterInsideACommandWordIsRefused) {
    struct Case {
        const char* name;
        std::string line; // "#" stands for the character, between "PS" and "BM"
        int code;
        std::vector<std::string> ran;
    };
    const std::vector<Case> cases = {
        {"inside the command word", "P#S", 40, {}},
        {"inside a command word with a parameter", "S#S new.s19", 40, {}},
        {"twice inside a command word", "V#M#", 40, {}},
        {"inside a word that is no command", "P#Sx", 0, {"PS", "BM"}},
        {"inside a remark's first word", "Not#es PS", 0, {"PS", "BM"}},
        {"before the command word", "#VM", 0, {"PS", "VM", "BM"}},
        {"after the command word", "VM#", 0, {"PS", "VM", "BM"}},
        {"between the command word and its parameter", "SS#new.s19", 0, {"PS", "SS", "BM"}},
    };
    std::vector<testsupport::ScriptBlank> invisible = testsupport::format_blanks();
    for (const auto& b : testsupport::script_blanks_named({"U+200B", "U+2060", "U+FEFF"}))
        invisible.push_back(b);
    for (const testsupport::ScriptBlank& c : invisible) {
        for (const Case& row : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + row.name);
            TempDir dir;
            FakeHost host;
            const std::string script =
                dir.write("s.cfg", "PS\n" + testsupport::put_character(row.line, c) + "\nBM\n");
            EXPECT_EQ(clitest::run_script(host, script), row.code) << host.dump();
            EXPECT_EQ(host.ran, row.ran) << host.dump();
            if (row.code == 0) continue;
            const std::size_t at = testsupport::put_character(row.line, c).find(c.bytes);
            EXPECT_TRUE(host.has_line("Error (" + script +
                                      ") : Configuration file has an invisible character (" +
                                      platform::code_point_name(testsupport::put_character(row.line, c), at) +
                                      ") in the command word of line 2."))
                << host.dump();
        }
    }
    // A user command of the algorithm a CM in the script chooses: no command when the script is read.
    TempDir dir;
    FakeHost host;
    host.handlers["CM"] = [&host] {
        host.mnemonics[19] = "XU";
        host.enabled[19] = true;
    };
    const std::string script = dir.write("s.cfg", "CM demo.12P\nX\xC2\xADU\nBM\n");
    EXPECT_EQ(clitest::run_script(host, script), 40) << host.dump();
    EXPECT_EQ(host.ran, std::vector<std::string>{"CM"}) << host.dump();
    EXPECT_TRUE(host.has_line("Error - Script has an invisible character (U+00AD) in the command word on "
                              "line 2."))
        << host.dump();
}

TEST(ScriptRunner, ScanPositionPassesTheEndOfALongLine) {
    // The last word ends at character 255: the word after it is empty, not the line's first word again.
    TempDir dir;
    FakeHost host;
    std::vector<std::string> seen;
    host.handlers["CM"] = [&] {
        for (int i = 0; i < 3; ++i)
            seen.push_back(cli::next_script_word());
        seen.push_back(std::to_string(cli::scan_position()));
    };
    std::string line = "CM";
    line += std::string(255 - line.size() - 8, ' ') + "base 1F0";
    ASSERT_EQ(line.size(), 255u);
    EXPECT_EQ(clitest::run_script(host, dir.write("s.cfg", line + "\n")), 0) << host.dump();
    EXPECT_EQ(seen, (std::vector<std::string>{"base", "1F0", "", "256"}));
}

TEST(ScriptRunner, GuardedStepsNeverLetAnExceptionOut) {
    struct {
        const char* name;
        void (*step)();
        bool normal;
        int exit_code;
        std::string line;
    } cases[] = {
        {"normal end", [] {}, true, -1, ""},
        {"termination", [] { throw shell::ExitingApplication(); }, false, -1, ""},
        {"keep-open", [] { throw shell::HaltingScript(); }, false, -1, ""},
        {"the termination's text alone", [] { throw std::runtime_error("Exiting Application..."); }, false,
         96, "WARNING!!!! = Exiting Application..."},
        {"any other exception", [] { throw std::runtime_error("Elf Load Error..."); }, false, 96,
         "WARNING!!!! = Elf Load Error..."},
        {"not even a standard exception", [] { throw 5; }, false, 96, "WARNING!!!! = Unknown exception."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        cli::set_script_host(&host);
        cli::init_script_runner();
        host.write_status("Programming Address $"); // a partial line is ended before the warning
        EXPECT_EQ(cli::run_guarded(c.step), c.normal);
        EXPECT_EQ(host.exit_code, c.exit_code);
        if (c.line.empty()) {
            EXPECT_EQ(host.lines.size(), 1u) << host.dump();
        } else {
            EXPECT_TRUE(host.has_line(c.line)) << host.dump();
            EXPECT_TRUE(host.has_line("ERROR 96 during script!")) << host.dump();
        }
    }
}

TEST(ScriptRunner, ConfirmYesAlwaysAnswersYes) {
    EXPECT_TRUE(cli::confirm_yes("CONFIRM ERASE REQUEST", "Erase?"));
}

} // namespace
