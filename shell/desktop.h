// The desktop file: window layouts, the screen values, the default-desktop check, the file chooser
// and the file-existence test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class IniFile;
}

namespace shell {

// Full path of the program file (in the program folder).
std::string exe_path();
// The file exists and the name holds neither "*" nor "?".
bool is_existing_file(const std::string& name);

// Screen values written under "VIDEO MODE" and used by the default-desktop check. The Qt shell sets
// the real ones; headless a 1280 x 1024 screen at 96 pixels per inch is assumed.
struct ScreenInfo {
    std::int32_t width = 1280;
    std::int32_t height = 1024;
    std::int32_t pixels_per_inch = 96;
};
void set_screen_info(const ScreenInfo& info);
ScreenInfo screen_info();

// One window's layout record (section NAME, keys NAME_LEFT ... NAME_DATA3).
struct WindowLayout {
    std::int32_t left = 0;
    std::int32_t width = 0;
    std::int32_t top = 0;
    std::int32_t height = 0;
    std::int32_t state = 0; // 0 normal, 1 minimised, 2 maximised
    bool visible = false;
    std::int32_t data1 = 0;
    std::int32_t data2 = 0;
    std::int32_t data3 = 0;
};

// The area a window may take (the screen's available part, or the MDI area), and the smallest size a
// window is given so that it can still be seen and grabbed.
struct LayoutArea {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
constexpr std::int32_t kMinWindowWidth = 120;
constexpr std::int32_t kMinWindowHeight = 60;
// A stored geometry brought inside the area: the size between the minimum and the area's, the window
// moved so that it lies wholly inside (a size or position from a damaged file never makes a window that
// cannot paint or cannot be reached). State, visibility and data stay.
WindowLayout fit_layout(const WindowLayout& layout, const LayoutArea& area);

void write_window_settings(const std::string& file, const std::string& name, const WindowLayout& layout);
// Each value is replaced by the stored one; a missing key leaves it as it was.
void read_window_settings(const std::string& file, const std::string& name, WindowLayout& layout);

// What the desktop needs of a window: its geometry now, and applying a stored one.
class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;
    virtual WindowLayout current_layout() const = 0;
    // Apply state, left, width, top and height in this order; the visibility only when asked.
    virtual void apply_layout(const WindowLayout& layout, bool apply_visible) = 0;
    // Memory windows only: the show-ASCII choice, saved as SETTINGS SHOWASCII<n>.
    virtual bool show_ascii() const { return false; }
};

// The windows of the running program (nullptr: that window does not exist). chalbrook registers
// only status and main.
struct DesktopWindows {
    DesktopWindow* pick_list = nullptr;         // "PROGRAMMING_CHOICE_WINDOW"
    std::vector<DesktopWindow*> memory;         // "MEMORY1" ...
    DesktopWindow* programmer_status = nullptr; // "PROGRAMMER_STATUS"
    DesktopWindow* status = nullptr;            // "STATUS"
    DesktopWindow* main = nullptr;              // "MAINWIN"
};
void set_desktop_windows(const DesktopWindows& windows);
void save_desktop_windows(const std::string& file);
void load_desktop_windows(const std::string& file);

// Picks the default desktop for the screen from "HLBVIDMD.DEF" (chalbrook: "CHLBVIDM.DEF") and
// copies it into the user's desktop file when that is missing, made from another default desktop or
// older. Ends the program (terminate_program, or the halt routine with 99/98/97 in chalbrook) when
// the files are missing or unreadable, or when the desktop file is a link to a file in use
// (settings_write_refusal; 97).
void check_default_desktop(const std::string& desktop);
// The settings files the program reads: the default-desktop definition and the default desktop that
// check_default_desktop chose, the other default desktops the definition names (a start on another
// screen copies one), the user's desktop file and the per-user store.
std::vector<std::string> settings_files();
// A file a program reads, and what it is to the program ("the program chalbrook").
struct UsedFile {
    std::string path;
    std::string what;
    // The name a script line gives it, which the line finds whatever its case (platform::found_case_blind):
    // while no file has that name exactly, a file written in its folder under a name that differs only in
    // case is the one the line reads. Empty for a file named otherwise.
    std::string typed = "";
};
// What the other program of the pair runs from and reads at its start in the folder both share: its
// program, its default-desktop definition and every default desktop that names, its desktop file wherever
// it would find it, and chalbrook's default script. An output of this one over them would stop the
// other's next start or change its run.
std::vector<UsedFile> other_program_files();

// The files no write of the program's own settings files (the desktop file, the per-user store) may
// replace, as the engine knows them: what both programs run from and read besides those settings files,
// and the files the run uses. Installed by the engine's start-up; without it nothing is refused.
void set_settings_write_guard(std::vector<UsedFile> (*files_in_use)());
// Why a write of the settings file at `path` must not be made: the settings folder it is in is not the
// user's own (platform::own_folder_refusal), or its path goes through a link or a folder, or ends at a file,
// that another user put in a shared folder (platform::entry_of_another_user); or it would destroy a file in
// use: a link in its place names one of those files (or a name a script line finds whatever its case),
// which the rewrite would replace (it keeps the link). Written under its own name the file
// is only itself, and a hard link of a file in use is not that file either: the rewrite puts a new file
// in its place and the other name keeps the old one. The program's own settings files may share one
// file: each write keeps every section it does not set. Nothing when the write may go ahead.
std::optional<std::string> settings_write_refusal(const std::string& path);
// Writes the desktop file back, or refuses with a status line saying why (settings_write_refusal), which
// leaves the file it names as it was; false when refused or the write failed.
bool save_settings_file(const platform::IniFile& ini);

// File chooser (see the desktop module). Default directory is in/out. Any failure gives false;
// CommandException passes through.
extern bool force_file_dialog;
bool choose_file(std::string& name, const std::string& title, const std::string& filter,
                 std::string& default_directory, bool remember_directory);
std::string filter_default_extension(const std::string& filter);
std::string complete_chosen_name(const std::string& name, const std::string& filter);

void init_desktop();
void shutdown_desktop();

} // namespace shell
