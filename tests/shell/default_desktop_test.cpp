/*
 * Tests check_default_desktop, which keeps the user's desktop INI file present and suited to the
 * screen. It reads a definition file (HLBVIDMD.DEF, or CHLBVIDM.DEF for chalbrook) to pick a
 * default desktop for the screen set by set_screen_info. It copies that default into the user's
 * file when the file is missing, names another default in SCREENTYPE FILENAME, or is older than
 * the default's INIFILEVERSION. Halbrook reports through message boxes and ends with
 * ExitingApplication; chalbrook writes status lines and calls the installed halt routine with a
 * code, which record_halt captures.
 */
#include "shell_fixture.h"

#include "shell/ini_access.h"

using namespace shell;
using shelltest::read_file;
using shelltest::write_file;

namespace {

// The code passed to the last halt; -1 means none was made.
std::int32_t halted_with = -1;
// Installed as the halt routine: stores the code, then throws HaltingScript so the check does not
// go on past the halt.
void record_halt(std::int32_t code) {
    halted_with = code;
    throw HaltingScript();
}

class DefaultDesktop : public shelltest::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        halted_with = -1;
        install_halt_routine(&record_halt);
    }

    // A default desktop file naming itself, with a version and one window entry.
    void make_default(const std::string& name, int version, const std::string& extra = "") {
        // MAINWIN_LEFT gets the name's first four characters, for example "new." for new.dsk, so a
        // test can tell which default was copied.
        write_file(path(name), "[SCREENTYPE]\nFILENAME=" + name +
                                   "\n[SETTINGS]\nINIFILEVERSION=" + std::to_string(version) +
                                   "\n[MAINWIN]\nMAINWIN_LEFT=" + name.substr(0, 4) + "\n" + extra);
    }

    // The user's desktop records which default it came from in SCREENTYPE FILENAME.
    std::string user_source() { return GET_INI_STRING("Halbrook.dsk", "SCREENTYPE", "FILENAME", ""); }

    // Gives the texts of every box the fake showed, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& s : dialogs.shown)
            out.push_back(s.text);
        return out;
    }
};

// A screen (width, height, pixels per inch), the definition file's text, and the default the
// user's file must then name.
struct LookupCase {
    ScreenInfo screen;
    const char* definition;
    const char* chosen;
};

} // namespace

TEST_F(DefaultDesktop, PicksTheDefaultForTheScreen) {
    for (const char* f : {"A.dsk", "B.dsk", "C.dsk", "D.dsk"})
        make_default(f, 1);
    // In these cases, the 1152 by 864 and 1280 by 800 screens fall back to the [1024] section,
    // 1600 by 1200 to [1280] and 800 by 600 to [800]. The 72 ppi 640 by 480 screen matches no
    // section, so [DEFAULT] decides.
    const LookupCase cases[] = {
        // lookup 1 (width, pixels per inch) before lookup 2 (width, DEFAULT)
        {{1280, 1024, 96}, "[1280]\n96=A.dsk\nDEFAULT=B.dsk\n", "A.dsk"},
        {{1280, 1024, 96}, "[1280]\nDEFAULT=B.dsk\n[DEFAULT]\nDEFAULT=D.dsk\n", "B.dsk"},
        // lookup 3: the screen type
        {{1152, 864, 96}, "[1024]\nDEFAULT=C.dsk\n[DEFAULT]\nDEFAULT=D.dsk\n", "C.dsk"},
        {{1280, 800, 96}, "[1024]\nDEFAULT=C.dsk\n[1280]\n120=A.dsk\n", "C.dsk"},
        {{1600, 1200, 96}, "[1280]\nDEFAULT=B.dsk\n[1024]\nDEFAULT=C.dsk\n", "B.dsk"},
        {{800, 600, 96}, "[800]\nDEFAULT=A.dsk\n[1024]\nDEFAULT=C.dsk\n", "A.dsk"},
        // lookup 4
        {{640, 480, 72}, "[1024]\nDEFAULT=C.dsk\n[DEFAULT]\nDEFAULT=D.dsk\n", "D.dsk"},
    };
    for (const auto& c : cases) {
        // Removing the user's desktop each round makes every check a fresh copy.
        std::filesystem::remove(path("Halbrook.dsk"));
        write_file(path("HLBVIDMD.DEF"), c.definition);
        set_screen_info(c.screen);
        check_default_desktop("Halbrook.dsk");
        EXPECT_EQ(user_source(), c.chosen) << c.definition;
    }
    EXPECT_TRUE(dialogs.shown.empty()); // a missing desktop is copied without a message
}

TEST_F(DefaultDesktop, VersionsAndSourceDecideTheCopy) {
    write_file(path("HLBVIDMD.DEF"), "[DEFAULT]\nDEFAULT=new.dsk\n");
    // The same source with a newer default version is an upgrade. An equal or older default, or a
    // default version of 0, leaves the file alone. Another or an empty source counts as a video
    // mode change and is copied whatever the versions. " NEW.DSK " shows that the source is
    // compared ignoring case and surrounding spaces.
    struct Case {
        const char* user_source;
        int user_version;
        int default_version;
        const char* message; // nullptr: untouched
    } cases[] = {
        {"new.dsk", 3, 4,
         "The default desktop files have been upgraded to a newer version. Loading default desktop file."},
        {" NEW.DSK ", 3, 4,
         "The default desktop files have been upgraded to a newer version. Loading default desktop file."},
        {"new.dsk", 3, 3, nullptr},
        {"new.dsk", 5, 4, nullptr},
        {"new.dsk", 3, 0, nullptr},
        {"old.dsk", 3, 0, "Video mode has Changed. Loading default desktop file."},
        {"old.dsk", 9, 1, "Video mode has Changed. Loading default desktop file."},
        {"", 0, 1, "Video mode has Changed. Loading default desktop file."},
    };
    for (const auto& c : cases) {
        // The default is rewritten each round so that its version matches the case.
        make_default("new.dsk", c.default_version);
        write_file(path("Halbrook.dsk"),
                   std::string("[SCREENTYPE]\nFILENAME=") + c.user_source + "\n[SETTINGS]\nINIFILEVERSION=" +
                       std::to_string(c.user_version) + "\nOWN=kept\n[MAINWIN]\nMAINWIN_LEFT=mine\n");
        dialogs.shown.clear();
        check_default_desktop("Halbrook.dsk");
        // MAINWIN_LEFT tells a copy ("new.") from the untouched file ("mine").
        const std::string left = GET_INI_STRING("Halbrook.dsk", "MAINWIN", "MAINWIN_LEFT", "");
        if (c.message) {
            EXPECT_EQ(messages(), std::vector<std::string>{c.message}) << c.user_source;
            EXPECT_EQ(dialogs.shown[0].type, mtInformation);
            EXPECT_EQ(left, "new.");
            EXPECT_EQ(user_source(), "new.dsk");
            // After a copy the version is the default's, yet OWN, found only in the user's file,
            // remains, so the copy merges into the file rather than replacing it.
            EXPECT_EQ(GET_INI_INTEGER("Halbrook.dsk", "SETTINGS", "INIFILEVERSION", -1), c.default_version);
            EXPECT_EQ(GET_INI_STRING("Halbrook.dsk", "SETTINGS", "OWN", ""),
                      "kept"); // user's own entry survives
        } else {
            EXPECT_TRUE(dialogs.shown.empty()) << c.user_source << c.default_version;
            EXPECT_EQ(left, "mine");
        }
    }
}

TEST_F(DefaultDesktop, MissingFilesEndHalbrook) {
    // Each ending shows one error box, throws ExitingApplication and sets program_terminating;
    // both flags are cleared so that the next call runs.
    auto expect_end = [&](const char* message) {
        dialogs.shown.clear();
        EXPECT_THROW(check_default_desktop("Halbrook.dsk"), ExitingApplication);
        EXPECT_EQ(messages(), std::vector<std::string>{message});
        EXPECT_EQ(dialogs.shown[0].type, mtError);
        EXPECT_TRUE(program_state.program_terminating);
        program_state.program_terminating = false;
        program_state.application_terminate_requested = false;
    };
    // With no definition file at all, the message is prefixed with the program's name.
    expect_end("Halbrook Programmer Error - Can't find default desktop files. Halting.");
    // A definition file without a [DEFAULT] section, or one whose default file is missing, gives
    // the shorter message.
    write_file(path("HLBVIDMD.DEF"), "[OTHER]\nDEFAULT=x.dsk\n");
    expect_end("Can't find default desktop files. Halting.");
    write_file(path("HLBVIDMD.DEF"), "[DEFAULT]\nDEFAULT=missing.dsk\n");
    expect_end("Can't find default desktop files. Halting.");
    // The user's desktop cannot be written: an input/output error.
    make_default("d.dsk", 1);
    write_file(path("HLBVIDMD.DEF"), "[DEFAULT]\nDEFAULT=d.dsk\n");
    dialogs.shown.clear();
    // The user's file lies in a missing folder, so writing the copy fails with a CommandException.
    EXPECT_THROW(check_default_desktop(path("no-such-dir/Halbrook.dsk")), CommandException);
    EXPECT_EQ(messages(), std::vector<std::string>{"Error in desktop files. Halting."});
}

TEST_F(DefaultDesktop, ChalbrookHaltsWithCodesAndShowsNoBoxes) {
    // Chalbrook halts with a code and writes to the status lines instead of showing boxes.
    program_state.program_kind = ProgramKind::chalbrook;
    struct Case {
        const char* definition; // nullptr: no definition file
        std::string desktop;
        std::int32_t code;
        const char* line;
    } cases[] = {
        {nullptr, "CHalbrook.dsk", 99,
         "CHalbrook Programmer Error - Can't find default desktop files. Halting."},
        {"[DEFAULT]\nDEFAULT=gone.dsk\n", "CHalbrook.dsk", 98,
         "CHalbrook Programmer Error - Can't find default desktop files. Halting."},
        {"[DEFAULT]\nDEFAULT=c.dsk\n", path("no-such-dir/CHalbrook.dsk"), 97,
         "Error in desktop files. Halting."},
    };
    // The default c.dsk exists, so only the third case fails, on its unwritable path.
    make_default("c.dsk", 2);
    // The halbrook definition file is not chalbrook's.
    write_file(path("HLBVIDMD.DEF"), "[DEFAULT]\nDEFAULT=c.dsk\n");
    for (const auto& c : cases) {
        // Removed each round so the first case runs without a definition file. The codes 99, 98
        // and 97 mark a missing definition, a missing default and a failed write.
        std::filesystem::remove(path("CHLBVIDM.DEF"));
        if (c.definition) write_file(path("CHLBVIDM.DEF"), c.definition);
        halted_with = -1;
        EXPECT_THROW(check_default_desktop(c.desktop), CommandException);
        EXPECT_EQ(halted_with, c.code);
        // The last status line gives the reason.
        EXPECT_EQ(lines().back(), c.line);
    }
    // Video mode change: copied without a message.
    write_file(path("CHLBVIDM.DEF"), "[DEFAULT]\nDEFAULT=c.dsk\n");
    write_file(path("CHalbrook.dsk"), "[SCREENTYPE]\nFILENAME=other.dsk\n");
    check_default_desktop("CHalbrook.dsk");
    EXPECT_EQ(GET_INI_STRING("CHalbrook.dsk", "SCREENTYPE", "FILENAME", ""), "c.dsk");
    EXPECT_TRUE(dialogs.shown.empty());
}

// The user's desktop, the default desktop or the definition file as text the INI reader cannot read whole
// (saved as UTF-16 by a Windows editor, a control character in it): the start ends with a line that names
// the file and says why (halbrook: the error box; chalbrook: 97), and the file stays as it is. Read as an
// empty file, the user's desktop was replaced by every default.
TEST_F(DefaultDesktop, AFileThatCannotBeReadWholeEndsTheStartAndStaysAsItIs) {
    // Encodes ASCII text as UTF-16 little-endian: the FF FE byte-order mark, then each character
    // followed by a zero byte.
    auto utf16 = [](const std::string& text) {
        std::string out = "\xFF\xFE";
        for (char c : text)
            out += std::string{c, '\0'};
        return out;
    };
    const std::string mine = "[SCREENTYPE]\nFILENAME=old.dsk\n[SAVESETTINGS]\nCORVEX_POWERUPDELAY=2345\n";
    struct Case {
        const char* name;
        const char* file; // made unreadable; the others are good
        std::string text;
        std::string line;
    };
    for (auto kind : {ProgramKind::halbrook, ProgramKind::chalbrook}) {
        const bool c = kind == ProgramKind::chalbrook;
        const std::string desktop = c ? "CHalbrook.dsk" : "Halbrook.dsk";
        const std::string definition = c ? "CHLBVIDM.DEF" : "HLBVIDMD.DEF";
        const std::vector<Case> cases = {
            {"user's desktop in UTF-16", desktop.c_str(), utf16(mine),
             "Desktop file " + path(desktop) + " cannot be read: UTF-16 byte-order mark."},
            {"user's desktop with a control character", desktop.c_str(), mine + "\x1B[0m\n",
             "Desktop file " + path(desktop) + " cannot be read: control character ^[ on line 5."},
            {"user's desktop with NEL line ends", desktop.c_str(),
             "[SAVESETTINGS]\x85"
             "CORVEX_POWERUPDELAY=2345\x85",
             "Desktop file " + path(desktop) + " cannot be read: text after the section name on line 1."},
            {"default desktop in UTF-16", "d.dsk", utf16("[SCREENTYPE]\nFILENAME=d.dsk\n"),
             "Default desktop file " + path("d.dsk") + " cannot be read: UTF-16 byte-order mark."},
            {"definition file with a line that is no entry", definition.c_str(), "[DEFAULT]\nDEFAULT d.dsk\n",
             "Definition file " + path(definition) +
                 " cannot be read: neither an entry nor a comment on line 2."},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(c ? "chalbrook, " : "halbrook, ") + k.name);
            program_state.program_kind = kind;
            // All three files are rewritten good before one is spoiled, so each case spoils just
            // one file.
            make_default("d.dsk", 2);
            write_file(path(definition), "[DEFAULT]\nDEFAULT=d.dsk\n");
            write_file(path(desktop), mine);
            write_file(path(k.file), k.text);
            dialogs.shown.clear();
            halted_with = -1;
            if (c) {
                EXPECT_THROW(check_default_desktop(desktop), CommandException);
                EXPECT_EQ(halted_with, 97);
                ASSERT_GE(lines().size(), 2u);
                // Chalbrook writes the reason, then the halt line, and halts with 97.
                EXPECT_EQ(lines()[lines().size() - 2], k.line);
                EXPECT_EQ(lines().back(), "Error in desktop files. Halting.");
                EXPECT_TRUE(dialogs.shown.empty());
            } else {
                EXPECT_THROW(check_default_desktop(desktop), ExitingApplication);
                // Halbrook shows one box: the reason with " Halting." appended.
                EXPECT_EQ(messages(), std::vector<std::string>{k.line + " Halting."});
                program_state.program_terminating = false;
                program_state.application_terminate_requested = false;
            }
            // The spoiled file is left byte for byte; when it is not the user's desktop, that file
            // is unchanged too.
            EXPECT_EQ(read_file(path(k.file)), k.text);
            if (std::string(k.file) != desktop) {
                EXPECT_EQ(read_file(path(desktop)), mine);
            }
        }
    }
}

TEST_F(DefaultDesktop, ShippedFilesWork) {
    // The definition files and default desktops of the program folder, for both programs and the
    // usual screens.
    const std::string data = std::string(HALBROOK_SOURCE_DIR) + "/data";
    for (const auto& e : std::filesystem::directory_iterator(data)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".DEF" || ext == ".dsk" || ext == ".DSK")
            std::filesystem::copy_file(e.path(), path(e.path().filename().string()));
    }
    const ScreenInfo screens[] = {
        {1920, 1080, 96}, {1280, 1024, 120}, {1024, 768, 96}, {800, 600, 96}, {3840, 2160, 192}};
    // For each program and screen, the user's file is made from scratch. It must name an existing
    // default and carry a positive version, main window width and status height.
    for (ProgramKind kind : {ProgramKind::halbrook, ProgramKind::chalbrook}) {
        program_state.program_kind = kind;
        const std::string user = kind == ProgramKind::halbrook ? "Halbrook.dsk" : "CHalbrook.dsk";
        for (const ScreenInfo& s : screens) {
            std::filesystem::remove(path(user));
            set_screen_info(s);
            ASSERT_NO_THROW(check_default_desktop(user)) << s.width;
            const std::string source = GET_INI_STRING(user, "SCREENTYPE", "FILENAME", "");
            EXPECT_TRUE(std::filesystem::exists(path(source))) << source;
            EXPECT_GT(GET_INI_INTEGER(user, "SETTINGS", "INIFILEVERSION", 0), 0);
            EXPECT_GT(GET_INI_INTEGER(user, "MAINWIN", "MAINWIN_WIDTH", 0), 0);
            EXPECT_GT(GET_INI_INTEGER(user, "STATUS", "STATUS_HEIGHT", 0), 0);
            // A second check with the same screen leaves the file alone.
            PUT_INI_STRING(user, "MAINWIN", "MAINWIN_LEFT", "77");
            check_default_desktop(user);
            EXPECT_EQ(GET_INI_INTEGER(user, "MAINWIN", "MAINWIN_LEFT", 0), 77);
        }
    }
    // None of these starts shows a box.
    EXPECT_TRUE(dialogs.shown.empty());
}
