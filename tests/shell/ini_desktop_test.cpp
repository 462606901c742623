/*
 * Tests the INI access layer and the desktop's window settings built on it. Strings, integers and
 * booleans are read and written under upper-cased section and key names, and bare file names
 * resolve to the program folder, or to a per-user folder when that folder is read-only. Window
 * layouts are saved and loaded through `DesktopWindow` objects. `FakeWindow` stands in for each
 * window and records how `apply_layout` was called. `make_layout` and `same_geometry` build and
 * compare layouts, and every `ShellTest` gets a fresh temporary program folder plus the status
 * lines via `lines()`.
 */
#include "shell_fixture.h"

#include "shell/ini_access.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unreadable.h"

#include <sys/stat.h>

using namespace shell;
using shelltest::read_file;
using shelltest::write_file;

namespace {

// Each test gets the `ShellTest` setup: fresh shell modules, an empty temporary program folder in
// `dir`, and status lines readable through `lines()`.
class IniAccess : public shelltest::ShellTest {};

// These are globals because `debugout_set_hook` takes a plain function pointer, so the hook cannot
// capture test state.
int trace_lines = 0;
std::string last_trace;
// Counts each trace line and keeps the last one, so a test can check both that nothing was traced
// and the exact text of a trace.
void count_trace(const char* line) {
    ++trace_lines;
    last_trace = line;
}

// A window with a geometry the desktop reads and sets.
class FakeWindow : public DesktopWindow {
public:
    WindowLayout layout;
    bool ascii = false;
    int applied = 0;
    bool visible_applied = false;
    WindowLayout current_layout() const override { return layout; }
    // When `apply_visible` is false, the previous visible flag is kept. This lets a test tell a
    // load that sets visibility from one that leaves it alone. `applied` counts the calls so each
    // window can be checked to be applied exactly once.
    void apply_layout(const WindowLayout& l, bool apply_visible) override {
        const bool keep = layout.visible;
        layout = l;
        if (!apply_visible) layout.visible = keep;
        visible_applied = apply_visible;
        ++applied;
    }
    bool show_ascii() const override { return ascii; }
};

// The fields are spread from one base so each one is distinct. For example, base 10 gives left 10,
// width 11, top 12 and height 13, the numbers expected in the STATUS section of
// `WindowSettingsRoundTrip`. `data1` is always 7.
WindowLayout make_layout(int base, int state, bool visible) {
    WindowLayout l;
    l.left = base;
    l.width = base + 1;
    l.top = base + 2;
    l.height = base + 3;
    l.state = state;
    l.visible = visible;
    l.data1 = 7;
    return l;
}

// Compares position, size and state only; visibility and the data fields are checked separately
// where they matter.
bool same_geometry(const WindowLayout& a, const WindowLayout& b) {
    return a.left == b.left && a.width == b.width && a.top == b.top && a.height == b.height &&
           a.state == b.state;
}

} // namespace

// The working directory is moved to a separate temporary folder, so finding the file at
// `path("Halbrook.dsk")` shows that a bare name means the program folder, not the working
// directory.
TEST_F(IniAccess, BareNamesMeanTheProgramFolderAndNamesAreUpperCased) {
    char tmpl[] = "/tmp/halbrook-cwd-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    program_state.working_directory = tmpl;
    PUT_INI_STRING("Halbrook.dsk", "Settings", "Default_Source_Path", "/src");
    const std::string text = read_file(path("Halbrook.dsk"));
    EXPECT_NE(text.find("[SETTINGS]"), std::string::npos) << text;
    EXPECT_NE(text.find("DEFAULT_SOURCE_PATH=/src"), std::string::npos) << text;
    // Lower-case section and key names find the upper-cased entries, so lookups do not depend on
    // case.
    EXPECT_EQ(GET_INI_STRING("Halbrook.dsk", "settings", "default_source_path", "x"), "/src");
    EXPECT_EQ(GET_INI_STRING(path("Halbrook.dsk"), "SETTINGS", "MISSING", "dflt"), "dflt");
    EXPECT_EQ(ini_path("a/b.dsk"), "a/b.dsk");
    // A backslash in a name is turned into a slash.
    EXPECT_EQ(ini_path("a\\b.dsk"), "a/b.dsk");
    std::filesystem::remove_all(tmpl);
}

TEST_F(IniAccess, IntegersAndBooleans) {
    // `HEX` and `DOLLAR` show the 0x and $ prefixes being accepted. `TRAIL` and `HTRAIL` (an H
    // suffix), `BAD`, `EMPTY` and `MISSING` all fall back to the default 99.
    write_file(
        path("t.ini"),
        "[S]\nHEX=0x1F\nDOLLAR=$10\nBAD=abc\nNEG=-5\nFIVE=5\nZERO=0\nEMPTY=\nTRAIL=10h\nHTRAIL=$1FH\n");
    struct Case {
        const char* key;
        std::int32_t value;
    } ints[] = {{"HEX", 31},     {"DOLLAR", 16}, {"BAD", 99},   {"NEG", -5},
                {"MISSING", 99}, {"EMPTY", 99},  {"TRAIL", 99}, {"HTRAIL", 99}};
    for (const auto& c : ints)
        EXPECT_EQ(GET_INI_INTEGER("t.ini", "S", c.key, 99), c.value) << c.key;
    EXPECT_TRUE(GET_INI_BOOLEAN("t.ini", "S", "FIVE", false));
    EXPECT_FALSE(GET_INI_BOOLEAN("t.ini", "S", "ZERO", true));
    // `BAD` is not a number, and it reads as true when the default is true.
    EXPECT_TRUE(GET_INI_BOOLEAN("t.ini", "S", "BAD", true));
    PUT_INI_BOOLEAN("t.ini", "S", "ON", true);
    PUT_INI_INTEGER("t.ini", "S", "N", -42);
    const std::string text = read_file(path("t.ini"));
    EXPECT_NE(text.find("ON=1"), std::string::npos);
    EXPECT_NE(text.find("N=-42"), std::string::npos);
    EXPECT_EQ(GET_INI_INTEGER("t.ini", "S", "N", 0), -42);
    // Values cannot add lines to the file.
    PUT_INI_STRING("t.ini", "S", "NAME", std::string("a\r\nb\0c", 6));
    // The value was passed with an explicit length of 6 so the NUL byte is included. It comes back
    // as "abc", with the CR, LF and NUL dropped.
    EXPECT_EQ(GET_INI_STRING("t.ini", "S", "NAME", ""), "abc");
    EXPECT_EQ(GET_INI_STRING("t.ini", "S", "NAME", "").find('\n'), std::string::npos);
    // A saved path comes back whole, however long.
    const std::string long_path = "/data/" + std::string(300, 'd') + "/image.s19";
    PUT_INI_STRING("t.ini", "SAVESETTINGS", "S19FILENAME", long_path);
    EXPECT_EQ(GET_INI_STRING("t.ini", "SAVESETTINGS", "S19FILENAME", ""), long_path);
}

// An empty section or key returns the default and touches nothing: no trace line, and no file is
// created.
TEST_F(IniAccess, EmptySectionOrKeyTouchesNothing) {
    debugout_set_hook(&count_trace);
    trace_lines = 0;
    EXPECT_EQ(GET_INI_INTEGER("none.ini", "S", "", 12), 12);
    EXPECT_EQ(GET_INI_STRING("none.ini", "", "K", "d"), "d");
    PUT_INI_STRING("none.ini", "", "K", "v");
    PUT_INI_BOOLEAN("none.ini", "S", "", true);
    EXPECT_EQ(trace_lines, 0);
    EXPECT_FALSE(std::filesystem::exists(path("none.ini")));
    EXPECT_EQ(GET_INI_STRING("none.ini", "SETTINGS", "DEFAULT_SOURCE_PATH", ""), "");
    // A real lookup in a missing file is traced with the full path, the default and the empty
    // result.
    EXPECT_EQ(last_trace, "Halbrook:GET_INI_STRING(" + path("none.ini") + ",SETTINGS,DEFAULT_SOURCE_PATH,)=");
    debugout_set_hook(nullptr);
}

// Each of the four calls (two reads, one write, one window read) adds one "Error reading from INI
// File" line. The layout is left as it was, and the directory is not replaced.
TEST_F(IniAccess, UnreadableFileGivesDefaultAndStatusLine) {
    // A folder where the file should be cannot be read (also not by root).
    std::filesystem::create_directory(path("locked.ini"));
    EXPECT_EQ(GET_INI_INTEGER("locked.ini", "S", "K", 7), 7);
    EXPECT_EQ(GET_INI_STRING("locked.ini", "S", "K", "d"), "d");
    PUT_INI_INTEGER("locked.ini", "S", "K", 2);
    WindowLayout l = make_layout(3, 0, true);
    read_window_settings("locked.ini", "STATUS", l);
    EXPECT_TRUE(same_geometry(l, make_layout(3, 0, true)));
    EXPECT_EQ(lines(), std::vector<std::string>(4, "Error reading from INI File"));
    EXPECT_TRUE(std::filesystem::is_directory(path("locked.ini")));
}

// An installation whose folder the user cannot write keeps the user's desktop in the per-user folder,
// and that copy is the one read from then on; other files still mean the program folder.
TEST_F(IniAccess, DesktopLivesPerUserWhenTheProgramFolderIsReadOnly) {
    // This folder stands in for `XDG_CONFIG_HOME`. Mode 0777 lets the unprivileged child create
    // the halbrook folder in it.
    const std::string config = testsupport::make_temp_folder("halbrook-cfg");
    ASSERT_FALSE(config.empty());
    ASSERT_EQ(::chmod(config.c_str(), 0777), 0);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    write_file(path("t.ini"), "[S]\nK=shipped\n");
    // The program folder is made read-only, and the body runs unprivileged so that root's
    // permission bypass cannot hide the read-only folder.
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    const std::string per_user = config + "/halbrook/Halbrook.dsk";
    EXPECT_TRUE(testsupport::run_unprivileged([&] {
        PUT_INI_STRING("Halbrook.dsk", "Settings", "Default_Source_Path", "/home/me/src");
        // The desktop resolves to the per-user copy and reads back from it. `t.ini` is still read
        // from the program folder, and no status line shows an error.
        return ini_path("Halbrook.dsk") == per_user &&
               GET_INI_STRING("Halbrook.dsk", "SETTINGS", "DEFAULT_SOURCE_PATH", "") == "/home/me/src" &&
               GET_INI_STRING("t.ini", "S", "K", "") == "shipped" && status_line_count() == 0;
    }));
    // Write permission is restored first, so the checks below and the fixture's cleanup can reach
    // the folder.
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    EXPECT_FALSE(std::filesystem::exists(path("Halbrook.dsk")));
    EXPECT_NE(read_file(per_user).find("DEFAULT_SOURCE_PATH=/home/me/src"), std::string::npos);
    // Found there first, also once the program folder can be written.
    EXPECT_EQ(GET_INI_STRING("Halbrook.dsk", "SETTINGS", "DEFAULT_SOURCE_PATH", ""), "/home/me/src");
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(config);
}

// A geometry from a damaged desktop file is brought inside the area before it is applied.
TEST(FitLayout, WindowsStayInsideTheArea) {
    // The area's left, top, width and height are 10, 20, 1000 and 700, judging by the far right
    // case. A 300-wide window at `INT32_MAX` moves to 10+1000-300 = 710, and its top moves to
    // 20+700-200 = 520.
    const LayoutArea area{10, 20, 1000, 700};
    struct Case {
        const char* name;
        std::int32_t left, top, width, height;
        std::int32_t want_left, want_top, want_width, want_height;
    } cases[] = {
        {"inside", 100, 120, 300, 200, 100, 120, 300, 200},
        {"huge", 0, 0, 2000000000, 2000000000, 10, 20, 1000, 700},
        {"far left and up", -2000000000, -2000000000, 300, 200, 10, 20, 300, 200},
        {"far right and down", 2147483647, 2147483647, 300, 200, 710, 520, 300, 200},
        {"too small", 50, 50, 0, -5, 50, 50, kMinWindowWidth, kMinWindowHeight},
        {"negative extremes", INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 10, 20, kMinWindowWidth,
         kMinWindowHeight},
    };
    for (const auto& c : cases) {
        WindowLayout in;
        in.left = c.left;
        in.top = c.top;
        in.width = c.width;
        in.height = c.height;
        in.state = 2;
        in.visible = true;
        // The `INT32_MIN` and near-`INT32_MAX` inputs check that the edge arithmetic does not
        // overflow.
        const WindowLayout out = fit_layout(in, area);
        EXPECT_EQ(out.left, c.want_left) << c.name;
        EXPECT_EQ(out.top, c.want_top) << c.name;
        EXPECT_EQ(out.width, c.want_width) << c.name;
        EXPECT_EQ(out.height, c.want_height) << c.name;
        // Only position and size are fitted; the state passes through unchanged.
        EXPECT_EQ(out.state, 2) << c.name;
    }
    // An area smaller than the minimum still gives the minimum size, at the area's corner.
    WindowLayout in;
    in.left = 500;
    in.width = 500;
    // The area here is 50 by 30, narrower than the minimum width.
    const WindowLayout tiny = fit_layout(in, LayoutArea{0, 0, 50, 30});
    EXPECT_EQ(tiny.width, kMinWindowWidth);
    EXPECT_EQ(tiny.left, 0);
}

// Writing a window also writes a VIDEO MODE section from `set_screen_info`. The window keys are
// the section name plus an underscore and the field name.
TEST_F(IniAccess, WindowSettingsRoundTrip) {
    set_screen_info({1600, 1200, 120});
    const WindowLayout l = make_layout(10, 2, true);
    write_window_settings("d.dsk", "STATUS", l);
    const std::string text = read_file(path("d.dsk"));
    EXPECT_NE(text.find("[VIDEO MODE]\nHEIGHT=1200\nWIDTH=1600\nFONTSIZE=120"), std::string::npos) << text;
    EXPECT_NE(
        text.find(
            "[STATUS]\nSTATUS_LEFT=10\nSTATUS_WIDTH=11\nSTATUS_TOP=12\nSTATUS_HEIGHT=13\nSTATUS_STATE=2\n"
            "STATUS_VISIBLE=1\nSTATUS_DATA1=7\nSTATUS_DATA2=0\nSTATUS_DATA3=0"),
        std::string::npos)
        << text;
    WindowLayout back = make_layout(0, 0, false);
    // Blanks around the section name are ignored when reading.
    read_window_settings("d.dsk", " STATUS ", back);
    EXPECT_TRUE(same_geometry(back, l));
    EXPECT_TRUE(back.visible);
    EXPECT_EQ(back.data1, 7);

    WindowLayout untouched = make_layout(55, 1, true);
    // A section that is not in the file leaves the layout exactly as passed in.
    read_window_settings("d.dsk", "MAINWIN", untouched);
    EXPECT_TRUE(same_geometry(untouched, make_layout(55, 1, true)));
}

// Saves every window into the desktop file, resets them, then loads again. The memory window's
// `ascii` flag is saved as `SHOWASCII1`, and `MAINWIN_DATA1` is written as 0 even though the
// layout's `data1` is 7.
TEST_F(IniAccess, SaveAndLoadEveryWindow) {
    FakeWindow pick, mem, panel, status, main;
    pick.layout = make_layout(100, 0, true);
    mem.layout = make_layout(200, 1, false);
    mem.ascii = true;
    panel.layout = make_layout(300, 0, true);
    status.layout = make_layout(400, 2, true);
    main.layout = make_layout(500, 0, true);
    DesktopWindows w;
    w.pick_list = &pick;
    w.memory = {&mem};
    w.programmer_status = &panel;
    w.status = &status;
    w.main = &main;
    set_desktop_windows(w);
    save_desktop_windows("Halbrook.dsk");
    EXPECT_TRUE(GET_INI_BOOLEAN("Halbrook.dsk", "SETTINGS", "SHOWASCII1", false));
    EXPECT_EQ(GET_INI_INTEGER("Halbrook.dsk", "MAINWIN", "MAINWIN_DATA1", -1), 0); // data written as 0

    const WindowLayout saved[] = {pick.layout, mem.layout, panel.layout, status.layout, main.layout};
    FakeWindow* all[] = {&pick, &mem, &panel, &status, &main};
    for (FakeWindow* f : all)
        f->layout = make_layout(1, 0, false);
    // The memory window was saved invisible, so setting it visible here shows whether the load
    // changes it.
    mem.layout.visible = true;
    load_desktop_windows("Halbrook.dsk");
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(same_geometry(all[i]->layout, saved[i])) << i;
        EXPECT_EQ(all[i]->applied, 1) << i;
    }
    EXPECT_TRUE(pick.layout.visible);
    EXPECT_TRUE(mem.layout.visible); // a memory window keeps its own visibility
    EXPECT_FALSE(mem.visible_applied);
    // The memory window is applied without visibility, while the main window's visibility is
    // applied.
    EXPECT_TRUE(main.visible_applied);
}

// For the chalbrook program, only the STATUS and MAINWIN sections are written; the pick list is
// skipped even though it is set.
TEST_F(IniAccess, ChalbrookHandlesOnlyStatusAndMain) {
    program_state.program_kind = ProgramKind::chalbrook;
    FakeWindow pick, status, main;
    DesktopWindows w;
    w.pick_list = &pick;
    w.status = &status;
    w.main = &main;
    set_desktop_windows(w);
    save_desktop_windows("CHalbrook.dsk");
    const std::string text = read_file(path("CHalbrook.dsk"));
    EXPECT_EQ(text.find("PROGRAMMING_CHOICE_WINDOW"), std::string::npos);
    EXPECT_NE(text.find("[STATUS]"), std::string::npos);
    EXPECT_NE(text.find("[MAINWIN]"), std::string::npos);
}
