// The interactive programmer's entry steps: the registered messages, the single-instance test, the
// forms in their fixed order, the engine's start inside the handler for the termination exception,
// the message loop and the orderly end. The forms come from a factory, so a test can watch the order
// without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace shell {

enum class HalbrookForm {
    MainWin1,
    ChangeColor1,
    ChipSelectDiagnosticsForm,
    AboutBox,
    Algorithm_Source_window,
    TrimCenterFrequencyForm,
    IPForm1,
    status1,
    lptaddrform,
    connectiondialog2,
    askupdate_bdmcorvex1,
    PickList1,
    PickWIndow1,
    Dialog1,
    Prog_Status,
    MemWin,
};
const char* halbrook_form_name(HalbrookForm form); // "TMainWin1", ...

// Makes and runs the windows. A creation may end the program (terminate_program raises
// CommandException): the entry then creates nothing more.
class HalbrookFormFactory {
public:
    virtual ~HalbrookFormFactory() = default;
    virtual void create(HalbrookForm form) = 0;
    virtual void repaint(HalbrookForm form) = 0;
    virtual void hide_about_box() = 0;
    virtual void enable_start_timer() = 0;
    virtual void run_message_loop() = 0;
    // Destroys every form made (the status window's destruction shuts the programmer down).
    virtual void destroy_forms() = 0;
    // A failure other than the termination stopped the start: the user is told.
    virtual void show_exception(const std::string& message) = 0;
};

// The engine's part of the start (programmer_startup, start_command_loop).
struct HalbrookStartSteps {
    std::function<void()> programmer_startup;
    std::function<void()> start_command_loop;
};

// Windows-style names, kept for the messages' identity: the marker name (path with "RUN" as its
// extension, every "\" replaced by "K") and the instance message name (path, program name, version,
// cut to 255 and upper-cased).
std::string instance_marker_name(const std::string& exe_path);
std::string instance_message_name(const std::string& exe_path, const std::string& program_name,
                                  const std::string& version_text);
// The same name always gives the same identifier (0xC000..0xFFFF); an empty name gives 0.
std::uint16_t register_window_message(const std::string& name);

inline constexpr const char* kMaximizeIdeMessage = "VELKOR LABS - MAXIMIZE IDE!";
inline constexpr const char* kCloseDownMessage = "VELKOR LABS - CLOSE DOWN APPLICATIONS!";
inline constexpr const char* kALaMaximizeMessage = "VELKOR LABS - A LA MAXIMIZE!";

// Steps 1 to 8 of the entry (the modules are initialised before and shut down after by the caller).
// Returns the process exit code: 0 unless terminate_program was given a code.
int halbrook_program_main(HalbrookFormFactory& forms, const HalbrookStartSteps& steps);

} // namespace shell
