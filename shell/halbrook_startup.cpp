#include "shell/halbrook_startup.h"

#include <cstdio>
#include <exception>

#include "shell/desktop.h"
#include "shell/dialogs.h"
#include "shell/instance_guard.h"
#include "shell/program_state.h"
#include "shell/strings.h"

namespace shell {

namespace {

bool terminating() {
    return program_state.program_terminating;
}

// A creation or start-up step; the termination exception ends the start quietly.
// Any other failure is shown (the start cannot go on) and ends the start the same way.
template <class F> void guarded_step(HalbrookFormFactory& forms, F&& step) {
    try {
        step();
    } catch (const CommandException&) {
        program_state.program_terminating = true;
    } catch (const std::exception& e) {
        program_state.program_terminating = true;
        forms.show_exception(e.what());
    }
}

} // namespace

const char* halbrook_form_name(HalbrookForm form) {
    switch (form) {
    case HalbrookForm::MainWin1:
        return "TMainWin1";
    case HalbrookForm::ChangeColor1:
        return "TChangeColor1";
    case HalbrookForm::ChipSelectDiagnosticsForm:
        return "TChipSelectDiagnosticsForm";
    case HalbrookForm::AboutBox:
        return "TAboutBox";
    case HalbrookForm::Algorithm_Source_window:
        return "TAlgorithm_Source_window";
    case HalbrookForm::TrimCenterFrequencyForm:
        return "TTrimCenterFrequencyForm";
    case HalbrookForm::IPForm1:
        return "TIPForm1";
    case HalbrookForm::status1:
        return "Tstatus1";
    case HalbrookForm::lptaddrform:
        return "Tlptaddrform";
    case HalbrookForm::connectiondialog2:
        return "Tconnectiondialog2";
    case HalbrookForm::askupdate_bdmcorvex1:
        return "Taskupdate_bdmcorvex1";
    case HalbrookForm::PickList1:
        return "TPickList1";
    case HalbrookForm::PickWIndow1:
        return "TPickWIndow1";
    case HalbrookForm::Dialog1:
        return "TDialog1";
    case HalbrookForm::Prog_Status:
        return "TProg_Status";
    case HalbrookForm::MemWin:
        return "TMemWin";
    }
    return "";
}

std::string instance_marker_name(const std::string& exe_path) {
    std::string name = ForceExtension(exe_path, "RUN");
    for (auto& c : name)
        if (c == '\\') c = 'K';
    if (name.size() > 255) name.resize(255);
    return name;
}

std::string instance_message_name(const std::string& exe_path, const std::string& program_name,
                                  const std::string& version_text) {
    std::string name = exe_path + " " + program_name + " " + version_text;
    if (name.size() > 255) name.resize(255);
    return UpCaseStr(name);
}

std::uint16_t register_window_message(const std::string& name) {
    if (name.empty()) return 0;
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) {
        h ^= c;
        h *= 16777619u;
    }
    return static_cast<std::uint16_t>(0xC000u | (h & 0x3FFFu));
}

int halbrook_program_main(HalbrookFormFactory& forms, const HalbrookStartSteps& steps) {
    auto& msgs = program_state.registered_messages;
    msgs[0] = register_window_message(
        instance_message_name(exe_path(), "Halbrook Programmer", program_state.version_text));
    msgs[1] = register_window_message(kMaximizeIdeMessage);
    msgs[2] = register_window_message(kCloseDownMessage);
    msgs[3] = register_window_message(kALaMaximizeMessage);

    if (OtherInstanceRunning()) {
        // The first instance comes to the front; this one ends without a window of its own.
        if (instance_guard.failure.empty()) {
            send_activate_to_first_instance();
            return 0;
        }
        // Without its marker this start cannot tell whether another one drives the pod: it says why
        // and does not run.
        const std::string text = instance_refusal_text("Halbrook");
        std::fputs((text + "\n").c_str(), stderr);
        safe_message_dlg(text, mtError, mbOK, 0);
        return kInstanceRefusedExitCode;
    }
    program_state.program_terminating = false;

    const HalbrookForm first_group[] = {
        HalbrookForm::MainWin1,
        HalbrookForm::ChangeColor1,
        HalbrookForm::ChipSelectDiagnosticsForm,
        HalbrookForm::AboutBox,
        HalbrookForm::Algorithm_Source_window,
        HalbrookForm::TrimCenterFrequencyForm,
        HalbrookForm::IPForm1,
    };
    // A termination inside the main window's creation (missing default desktop) leaves the others
    // as forms that exist but did nothing; the status window and everything after it are not made.
    for (HalbrookForm f : first_group)
        guarded_step(forms, [&] { forms.create(f); });
    if (!terminating()) guarded_step(forms, [&] { forms.create(HalbrookForm::status1); });
    for (HalbrookForm f :
         {HalbrookForm::lptaddrform, HalbrookForm::connectiondialog2, HalbrookForm::askupdate_bdmcorvex1})
        if (!terminating()) guarded_step(forms, [&] { forms.create(f); });
    if (!terminating()) guarded_step(forms, [&] { forms.repaint(HalbrookForm::AboutBox); });
    for (HalbrookForm f : {HalbrookForm::PickList1, HalbrookForm::PickWIndow1, HalbrookForm::Dialog1,
                           HalbrookForm::Prog_Status, HalbrookForm::MemWin})
        if (!terminating()) guarded_step(forms, [&] { forms.create(f); });

    guarded_step(forms, [&] {
        if (!terminating()) forms.repaint(HalbrookForm::MainWin1);
        // The about box stands over the making of the windows only: the start-up's first dialog (the
        // connection manager) must not come up half covered by it.
        if (!terminating()) forms.hide_about_box();
        if (!terminating() && steps.programmer_startup) steps.programmer_startup();
        if (!terminating() && steps.start_command_loop) steps.start_command_loop();
    });

    if (!terminating()) {
        guarded_step(forms, [&] { forms.enable_start_timer(); });
        if (!terminating()) forms.run_message_loop();
    }

    forms.destroy_forms();
    return program_state.exit_code_set ? program_state.exit_code : 0;
}

} // namespace shell
