/*
 * Drives one process-wide progress-window model and the optional view installed for it.
 * show_update_window fills the texts from the current pod and the shared update texts. Status
 * lines reopen a hidden window. The success, failure and cancel results colour the model, hand it
 * to the view and then hide it. After success or failure, restart_pod_link selects boot 0xAA or
 * 0x00 through the pod's updater and re-identifies the link. Each change to the model is passed to
 * the view, then messages are processed and a cancel is noted. StatusLineProgressView writes the
 * same model as status lines and drops repeated lines.
 */
#include "firmware/progress_window.h"

#include "firmware/pod_updater.h"
#include "firmware/procedures.h"
#include "firmware/update_decision.h"
#include "shell/program_state.h"
#include "shell/status.h"

namespace firmware {

namespace {

struct WindowState {
    ProgressWindowModel model;
    ProgressView* view = nullptr;
};
// The single window state, shared by every function here. It is reset by init_progress_window and
// shutdown_progress_window.
WindowState w;

// PICTURE_USB shows the FX pod picture when pod_variant is 2, otherwise the USB pod picture.
// PICTURE_NONE and any unknown byte show no picture.
VisiblePicture picture_for(std::uint8_t update_picture, const PodFacts& pod) {
    switch (update_picture) {
    case PICTURE_USB:
        if (pod.pod_variant == 2) return VisiblePicture::fx_pod;
        return VisiblePicture::usb_pod;
    case PICTURE_PARALLEL:
        return VisiblePicture::parallel_pod;
    case PICTURE_STAND_ALONE:
        return VisiblePicture::stand_alone;
    case PICTURE_STAND_ALONE_LARGE:
        return VisiblePicture::stand_alone_large;
    case PICTURE_OSBDM:
        return VisiblePicture::osbdm_board;
    default:
        return VisiblePicture::none;
    }
}

// Events are processed first, then note_cancel_during_update runs, so it runs after any input
// those events just delivered.
void pump() {
    shell::application_hooks().process_messages();
    note_cancel_during_update();
}

// The view sees the model while visible is still true. visible is cleared only afterwards, so the
// next status text calls window_shown again.
void show_result(std::uint8_t state, const char* label, const std::string& firmware_text) {
    ProgressWindowModel& m = w.model;
    m.result_state = state;
    m.interface_label = label;
    m.current_label = firmware_text;
    if (w.view) w.view->result_shown(m);
    pump();
    m.visible = false;
}

// A result in the failure colour with the pod's old firmware shown. The window closes with the update;
// the line stays where the user looks afterwards.
void show_failure_coloured_result(const char* label) {
    // Shows current_text, the pod's old firmware. That text is cleared for a 0.00 pod, so the
    // label is then empty.
    show_result(RESULT_FAILURE, label, update_texts().current_text);
    // StatusLineProgressView skips the label for failures, so this is the one line written for a
    // failure in either view.
    shell::writeln_status(w.model.interface_label);
}

} // namespace

ProgressWindowModel& progress_window() {
    return w.model;
}

void set_progress_view(ProgressView* view) {
    w.view = view;
}

void show_update_window() {
    ProgressWindowModel& m = w.model;
    const PodFacts& pod = current_pod_facts();
    UpdateTexts& texts = update_texts();
    m.result_state = RESULT_NORMAL;
    m.current_caption = "Current Firmware:";
    // A pod reporting 0.00 gets no current caption, and the shared current and ROM texts are
    // cleared too. A later cancel then says "the firmware it has.".
    if (pod.version_major == 0 && pod.version_minor == 0) {
        m.current_caption.clear();
        texts.current_text.clear();
        texts.rom_version_text.clear();
    }
    m.caption = "Updating firmware of Velkor Interface...";
    m.interface_label = "Interface hardware detected with old firmware. Updating...      (Please Wait)";
    m.current_label = texts.current_text;
    m.update_label = texts.update_text;
    m.original_label = texts.rom_version_text;
    // A null family hides the original-firmware line.
    m.original_visible = pod.family && pod.family->original_firmware_rom;
    // update_picture is not set here. It keeps whatever was stored in the model before the call,
    // which is PICTURE_USB after a reset.
    m.picture = picture_for(m.update_picture, pod);
    m.visible = true;
    if (w.view) w.view->window_shown(m);
}

void show_update_status(const std::string& text) {
    ProgressWindowModel& m = w.model;
    m.last_status_line = text;
    // After a result, or before any show_update_window, the window is shown first with the texts
    // it already holds.
    if (!m.visible) {
        m.visible = true;
        if (w.view) w.view->window_shown(m);
    }
    m.status_label = text;
    if (w.view) w.view->status_changed(m);
    pump();
}

void show_update_success() {
    show_result(RESULT_SUCCESS, "Firmware update successful.", update_texts().update_text);
    restart_pod_link(0xAA);
}

void show_update_failure_result() {
    show_failure_coloured_result("Firmware update failed.");
}

void show_update_cancelled() {
    const std::string& current = update_texts().current_text;
    // For example, current_text "3.10" gives "...keeps its firmware 3.10.", while an empty text
    // gives "...keeps the firmware it has.".
    show_update_status(
        "Nothing was erased or written: the interface keeps " +
        (current.empty() ? std::string("the firmware it has.") : "its firmware " + current + "."));
    // The status line comes before the result, so it is written and drawn before the window hides.
    show_failure_coloured_result("Firmware update canceled.");
}

void show_update_failure() {
    show_update_failure_result();
    restart_pod_link(0x00);
}

void restart_pod_link(std::uint8_t boot_select) {
    const PodUpdater& updater = pod_updater(current_pod_facts().family);
    // A family that nothing updates gets neither a boot selection nor a link restart.
    if (!updater.updates()) return;
    updater.select_boot(boot_select);
    // With no procedures installed, the boot selection still happens but the link is not
    // re-identified.
    if (UpdateProcedures* procs = update_procedures()) procs->reinitialize_link();
}

void StatusLineProgressView::window_shown(const ProgressWindowModel& m) {
    // Clearing the last line means the first status after a new window is written even when it
    // repeats the previous one.
    last_line_.clear();
    shell::writeln_status(m.caption);
    shell::writeln_status(m.interface_label);
    // The current-firmware line is skipped when its caption was cleared for a 0.00 pod. The update
    // line is always written.
    if (!m.current_caption.empty()) shell::writeln_status(m.current_caption + " " + m.current_label);
    shell::writeln_status(m.update_caption + " " + m.update_label);
    if (m.original_visible) shell::writeln_status(m.original_caption + " " + m.original_label);
}

void StatusLineProgressView::status_changed(const ProgressWindowModel& m) {
    // A text shown again in a row ("Updating Corvex Firmware ..." per piece) changes nothing on the
    // window: one line for it.
    if (m.status_label == last_line_ && m.status_label.find_first_not_of(' ') != std::string::npos) return;
    last_line_ = m.status_label;
    shell::writeln_status(m.status_label);
}

void StatusLineProgressView::result_shown(const ProgressWindowModel& m) {
    // Clearing here lets the same status text be written again after the next window opens.
    last_line_.clear();
    // A failure's line is written by the failure result itself, in both programs.
    if (m.result_state != RESULT_FAILURE) shell::writeln_status(m.interface_label);
}

void init_progress_window() {
    // The model is reset to its defaults while the program's view stays installed.
    // shutdown_progress_window drops the view as well.
    ProgressView* view = w.view; // installed by the program, kept across a restart
    w = WindowState{};
    w.view = view;
}

void shutdown_progress_window() {
    w = WindowState{};
}

} // namespace firmware
