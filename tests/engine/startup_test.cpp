// Programmer start-up on the link without a pod: option errors, SHOWPORTS, the CHalbrook port and
// script rules, a port that does not open, and the programmer settings of the desktop file.
#include "engine_fixture.h"

#include "engine/engine_link.h"
#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/target_cache.h"
#include "link/transports/usbkit.h"
#include "platform/text_lines.h"
#include "shell/ini_access.h"

#include <fcntl.h>
#include <unistd.h>

namespace enginetest {
namespace {

using engine::eng;

std::vector<std::string>* opened_scripts = nullptr;

class StartupTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        link_up();
    }
    void link_up() {
        link.stop();
        link.start(shell::program_state.program_kind, "target cache", "connection settings");
        engine::install_engine_link();
        scripts.clear();
        opened_scripts = &scripts;
        engine::hooks.choose_and_open_script = [](const std::string& s) { opened_scripts->push_back(s); };
    }
    void TearDown() override {
        link.stop();
        EngineTest::TearDown();
    }
    int run(shell::ProgramKind kind, std::vector<std::string> args) {
        if (kind != shell::program_state.program_kind) {
            start(kind);
            link_up();
        }
        args.insert(args.begin(), "halbrook");
        args.insert(args.begin() + 1, "NOSCAN"); // no network scan from a test
        engine::set_command_line(args);
        return halt_of([] { engine::programmer_startup(); });
    }
    std::vector<std::string> scripts;
    engine::ModuleRun link;
};

TEST_F(StartupTest, OptionErrorsWriteTheirLineShowTheBoxAndHalt) {
    EXPECT_EQ(run(shell::ProgramKind::halbrook, {"BOGUS"}), 43);
    EXPECT_TRUE(status_has("Command Line :halbrook NOSCAN BOGUS"));
    EXPECT_TRUE(status_has("Error - Invalid command line parameter(BOGUS)."));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Error - Invalid command line parameter(BOGUS).");
    EXPECT_EQ(dialogs.shown[0].buttons, shell::mbAbort);

    start(shell::ProgramKind::halbrook);
    link_up();
    dialogs.shown.clear();
    EXPECT_EQ(run(shell::ProgramKind::halbrook, {"HS_ERROR", "1"}), 42);
    EXPECT_TRUE(dialogs.shown.empty());

    start(shell::ProgramKind::halbrook);
    link_up();
    EXPECT_EQ(run(shell::ProgramKind::halbrook, {"USBX"}), 54);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Error in Port setting in scriptfile.");
}

TEST_F(StartupTest, ShowPortsWritesTheListAndEnds) {
    EXPECT_EQ(run(shell::ProgramKind::halbrook, {"SHOWPORTS=list.txt"}), 0);
    EXPECT_TRUE(status_has("Ports available for connection :"));
    EXPECT_TRUE(std::filesystem::exists(dir / "list.txt"));
}

TEST_F(StartupTest, LogFileIsOpened) {
    run(shell::ProgramKind::halbrook, {"/LOGFILE", (dir / "cap.log").string(), "/PARAM2=abc"});
    EXPECT_TRUE(shell::program_state.gui_status.logfile_open);
    EXPECT_EQ(eng.param_values[2], "abc");
    shell::close_capture_log();
    std::string log;
    ASSERT_TRUE(platform::read_file((dir / "cap.log").string(), log));
    EXPECT_NE(log.find("/PARAM2 = abc"), std::string::npos);
}

TEST_F(StartupTest, DebugTimeoutsReachTheUsbKitChannel) {
    run(shell::ProgramKind::halbrook, {"USB1"});
    EXPECT_EQ(targetlink::wdusb_write_timeout(), 5000u);
    run(shell::ProgramKind::halbrook, {"/DEBUGTIMEOUTS", "USB1"});
    EXPECT_EQ(targetlink::wdusb_write_timeout(), 5'000'000u);
    EXPECT_EQ(targetlink::wdusb_identification_timeout(), 5'000'000u);
}

TEST_F(StartupTest, ResetDelayOfTheCommandLineIsBoundedLikeTheDesktopOne) {
    run(shell::ProgramKind::halbrook, {"USB1", "RESET_DELAY", "65535"});
    EXPECT_EQ(targetlink::bdm_state().RESET_DELAY, targetlink::kLongestTargetWaitMs);
}

TEST_F(StartupTest, PortThatDoesNotOpenEndsTheProgramWithoutADialog) {
    // No pod on USB port 21: the driver does not load, and without the connection manager the program
    // ends as its Cancel does (no halt code).
    EXPECT_EQ(run(shell::ProgramKind::halbrook, {"FREQ", "8000000", "ACTIVATECOMMAND=26", "LPTADDR", "3BC",
                                                 "USB1", "IO_DELAY_CNT", "9", "BDM_SPEED", "6", "RESET_DELAY",
                                                 "250", "HS_ERROR", "100", "$30", "/VERBOSE", "NOSORT", "V"}),
              -1);
    // Every option reached the module that owns its setting.
    for (auto f : targetlink::connection_settings().user_frequencies)
        EXPECT_EQ(f, 6u);
    EXPECT_EQ(targetlink::bdm_state().RESET_DELAY, 250u);
    EXPECT_EQ(targetlink::bdm_state().hs_error_reload, 100);
    EXPECT_EQ(targetlink::bdm_state().lpt_handshake_count, 0x30);
    EXPECT_EQ(targetlink::hub_state().cmdline_lpt_address, 0x3BCu);
    EXPECT_TRUE(targetlink::hub_state().cmdline_lpt_address_given);
    EXPECT_TRUE(eng.verbose);
    EXPECT_FALSE(eng.sort_enabled);
    EXPECT_TRUE(eng.range_check_skip);
    EXPECT_TRUE(shell::program_state.application_terminate_requested);
    EXPECT_EQ(eng.bus_frequency_hz, 8'000'000u);
    EXPECT_TRUE(eng.bus_frequency_given);
    EXPECT_TRUE(engine::cmdtab.defaults[26].offered);
    EXPECT_EQ(targetlink::bdm_state().IO_DELAY_CNT, 9);
    EXPECT_TRUE(targetlink::bdm_state().IO_DELAY_SET);
}

TEST_F(StartupTest, ChalbrookNeedsAPortAndOpensItsScript) {
    EXPECT_EQ(run(shell::ProgramKind::chalbrook, {"!", "script.cfg"}), 43); // no such file: not a script
    EXPECT_TRUE(status_has("Error - Invalid command line parameter (script.cfg)."));
    EXPECT_TRUE(dialogs.shown.empty());

    start(shell::ProgramKind::chalbrook);
    link_up();
    write_file("job.cfg", "HE\n");
    EXPECT_EQ(run(shell::ProgramKind::chalbrook, {(dir / "job.cfg").string()}), 71);
    EXPECT_TRUE(status_has("Error - Please specify the PORT and INTERFACE on the command line."));
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], (dir / "job.cfg").string());

    start(shell::ProgramKind::chalbrook);
    link_up();
    EXPECT_EQ(run(shell::ProgramKind::chalbrook, {"INTERFACE=USBCORVEX", "PORT=USB7"}), 32);
    EXPECT_TRUE(status_has("Error - Specified port not found. Specify INTERFACE and PORT. (Port=USB7)"));
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], ""); // none named: the runner looks for prog.cfg
}

TEST_F(StartupTest, ProgrammerSettingsRoundTrip) {
    const std::string prg = write_file("flash.12P", "x");
    const std::string s19 = write_file("app.s19", "x");
    const std::string ser = write_file("units.ser", "x");
    eng.PRG_FILE_NAME = prg;
    eng.algorithm_loaded = true;
    eng.object_file_name = s19;
    eng.object_file_selected = true;
    eng.serial_file_name = ser;
    engine::runtime.prg_file_path = dir.string();
    engine::save_programmer_settings();

    const std::string dsk = shell::program_state.desktop_file_name;
    EXPECT_EQ(shell::GET_INI_STRING(dsk, "SAVESETTINGS", "PRGFILENAME", "?"), prg);
    EXPECT_EQ(shell::GET_INI_STRING(dsk, "SAVESETTINGS", "S19FILENAME", "?"), s19);

    static int serial_reads = 0;
    serial_reads = 0;
    engine::hooks.restore_serial_file = [] {
        ++serial_reads;
        return true;
    };
    engine::init_engine_state();
    std::filesystem::remove(s19); // a file that is gone is skipped; the others are restored
    engine::load_programmer_settings();
    EXPECT_EQ(eng.PRG_FILE_NAME, prg);
    EXPECT_TRUE(eng.prg_file_name_saved);
    EXPECT_FALSE(eng.object_file_selected);
    EXPECT_EQ(eng.object_file_name, "none");
    EXPECT_EQ(eng.serial_file_name, ser);
    EXPECT_EQ(serial_reads, 1);
    // Restored, not chosen: the commands that use them name them first.
    EXPECT_TRUE(eng.serial_file_loaded && eng.serial_file_restored);
    EXPECT_FALSE(eng.object_file_restored);
    EXPECT_EQ(engine::runtime.prg_file_path, dir.string());

    // Nothing loaded, no object file: empty names are written.
    eng.algorithm_loaded = false;
    engine::save_programmer_settings();
    EXPECT_EQ(shell::GET_INI_STRING(dsk, "SAVESETTINGS", "PRGFILENAME", "?"), "");
    EXPECT_EQ(shell::GET_INI_STRING(dsk, "SAVESETTINGS", "S19FILENAME", "?"), "");
}

// The working folder a chain of folders whose path is longer than the system gives; back where it was at
// the end, the chain removed.
class DeepWorkingFolder {
public:
    explicit DeepWorkingFolder(const std::filesystem::path& base)
        : back_(::open(".", O_RDONLY | O_DIRECTORY)) {
        EXPECT_EQ(::chdir(base.c_str()), 0);
        for (std::size_t length = base.string().size(); length <= 4200;
             length += kPart.size() + 1, ++depth_) {
            EXPECT_EQ(::mkdir(kPart.c_str(), 0700), 0);
            EXPECT_EQ(::chdir(kPart.c_str()), 0);
        }
    }
    ~DeepWorkingFolder() {
        for (; depth_ > 0; --depth_) {
            EXPECT_EQ(::chdir(".."), 0);
            EXPECT_EQ(::rmdir(kPart.c_str()), 0);
        }
        EXPECT_EQ(::fchdir(back_), 0);
        ::close(back_);
    }

private:
    const std::string kPart = std::string(250, 'd');
    int back_;
    int depth_ = 0;
};

// A file chosen is remembered, in both programs, by an absolute path the desktop file keeps as it is, or
// not at all: from a working folder whose path is longer than the system gives, the name was kept as
// typed and named another folder's file in a later run, and a name that ends in a blank or holds a line
// end came back as another.
TEST_F(StartupTest, ANameThatCannotBeKeptAsTheFileChosenIsNotRemembered) {
    const auto remembered = [](const char* key) {
        return shell::GET_INI_STRING(shell::program_state.desktop_file_name, "SAVESETTINGS", key, "?");
    };
    for (const shell::ProgramKind kind : {shell::ProgramKind::halbrook, shell::ProgramKind::chalbrook}) {
        start(kind);
        eng.object_file_selected = true;
        {
            DeepWorkingFolder deep(dir);
            eng.object_file_name = "fw.s19";
            eng.serial_file_name = "x.ser";
            engine::save_programmer_settings();
        }
        EXPECT_EQ(remembered("S19FILENAME"), "");
        EXPECT_EQ(remembered("SERIALFILENAME"), "");
        for (const std::string& odd :
             {std::string("fw.s19\xC2\xA0"), std::string("fw.s19 "), std::string("f\nw.s19")}) {
            SCOPED_TRACE(odd);
            eng.object_file_name = (dir / odd).string();
            eng.serial_file_name = (dir / ("x" + odd)).string();
            engine::save_programmer_settings();
            EXPECT_EQ(remembered("S19FILENAME"), "");
            EXPECT_EQ(remembered("SERIALFILENAME"), "");
        }
        eng.object_file_name = (dir / "f\xC2\xA0w.s19").string();
        engine::save_programmer_settings();
        EXPECT_EQ(remembered("S19FILENAME"), eng.object_file_name);
    }
}

} // namespace
} // namespace enginetest
