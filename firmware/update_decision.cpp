#include "firmware/update_decision.h"

#include "engine/runtime/exit_codes.h"
#include "engine/runtime/runtime.h"
#include "firmware/image_files.h"
#include "firmware/lattice.h"
#include "firmware/pod_updater.h"
#include "firmware/procedures.h"
#include "firmware/progress_window.h"
#include "link/bdm.h"
#include "link/link_hooks.h"
#include "link/pod.h"
#include "link/ports.h"
#include "platform/paths.h"
#include "platform/program_folder.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "shell/strings.h"
#include "shell/trace.h"

namespace firmware {

namespace {

struct DecisionState {
    ChosenImage chosen;
    UpdateTexts texts;
    PodFacts pod;
    ImageOverride override_image;
    bool updates_declined = false;
    bool update_ran = false; // in the running check
    // The running attempt: past the point where it could stop for a cancel, and that cancel noted.
    bool past_cancel_point = false;
    bool cancel_noted = false;
    // The running attempt completes the one before it, which was past its cancel point: it has none.
    bool completes_update = false;
    UpdateProcedures* procedures = nullptr;
};
DecisionState g;

class LinkFirmwareHook : public targetlink::FirmwareUpdateHook {
public:
    void check_interface_firmware_update(const std::string& version_text) override {
        firmware::check_interface_firmware_update(version_text);
    }
    // Without procedures nothing can be read from the pod, and nothing is flashed either.
    bool pod_firmware_is_valid() override { return !g.procedures || g.procedures->pod_firmware_is_valid(); }
    std::vector<std::string> image_files() override { return program_folder_images(); }
};
LinkFirmwareHook g_hook;

bool& in_progress_flag() {
    return targetlink::firmware_handoff().update_in_progress;
}

// Set while a check runs and cleared on every way out, exceptions included.
class InProgressGuard {
public:
    InProgressGuard() { in_progress_flag() = true; }
    ~InProgressGuard() { in_progress_flag() = false; }
    InProgressGuard(const InProgressGuard&) = delete;
    InProgressGuard& operator=(const InProgressGuard&) = delete;
};

constexpr std::uint16_t OVERRIDE_VERSION = 9999;
constexpr std::uint16_t kOriginalRomVersion = 0xC058;

// The dormant override: an existing, non-blank file taken as version 9999.
bool take_override() {
    const ImageOverride& o = g.override_image;
    if (!o.enabled || shell::Trim(o.file).empty() || !platform::file_exists(o.file)) return false;
    g.chosen.version = OVERRIDE_VERSION;
    g.chosen.file = o.file;
    return true;
}

void clear_chosen() {
    g.chosen = ChosenImage{};
    g.chosen.kernel_stem = g.pod.kernel_stem;
}

// Every update names the file and version it flashes, on the status lines and in the trace log.
void announce_image() {
    status_and_trace("Firmware update from " + g.chosen.file + ", version " + version_text(g.chosen.version) +
                     ".");
}

// A cancel asked for: ESC, the abort button or a signal (a cancel's flag), or the program told to end.
bool cancel_requested() {
    return shell::program_state.abort_requested || shell::program_state.application_terminate_requested;
}

// An attempt that the end of the run cuts short failed too, and says so (once) before the run ends.
void attempt_cut_short() {
    if (progress_window().result_state == RESULT_NORMAL) show_update_failure_result();
}

// The link recovery while an update runs. chalbrook's recovery ends the run at once (exit code 45),
// after which nothing more is written: the update says it failed before it hands over.
class UpdateLinkRecovery : public targetlink::LinkRecovery {
public:
    UpdateLinkRecovery() : inner_(targetlink::link_recovery()) { targetlink::set_link_recovery(this); }
    ~UpdateLinkRecovery() override { targetlink::set_link_recovery(&inner_); }
    UpdateLinkRecovery(const UpdateLinkRecovery&) = delete;
    UpdateLinkRecovery& operator=(const UpdateLinkRecovery&) = delete;

    targetlink::RecoveryChoice link_lost() override {
        if (shell::program_state.program_kind == shell::ProgramKind::chalbrook) attempt_cut_short();
        return inner_.link_lost();
    }
    bool reopen_loop_enabled() override { return inner_.reopen_loop_enabled(); }

private:
    targetlink::LinkRecovery& inner_;
};

// One update attempt inside the updater's catch-all: an error ends the attempt as a failure shown
// as "Error."; the end of the program or of a chalbrook run passes through. The attempt holds the run's
// end and defers the key polls' aborts: a signal or the close box only asks it to cancel, which the
// procedure takes before its first change on the pod (update_cancelled) or after its end.
template <typename Update> bool guarded_attempt(Update update, bool completes_update = false) {
    g.update_ran = true;
    g.completes_update = completes_update;
    if (!completes_update) g.past_cancel_point = g.cancel_noted = false;
    progress_window().result_state = RESULT_NORMAL;
    UpdateLinkRecovery recovery;
    shell::RunEndHold hold;
    engine::AbortDeferral deferral;
    try {
        return update();
    } catch (const shell::RunEnding&) {
        attempt_cut_short();
        throw;
    } catch (...) {
        if (shell::program_state.program_terminating) {
            attempt_cut_short();
            throw;
        }
    }
    show_update_status("Error.");
    show_update_failure();
    return false;
}

bool ask_retry() {
    // A cancelled update is not tried again.
    if (shell::program_state.program_terminating || cancel_requested()) return false;
    const std::string text = progress_window().last_status_line + " Firmware update failed. Retry?";
    const bool retry = update_message_box(text, shell::mtWarning, shell::mbYesNo,
                                          shell::DialogPurpose::retry_question) == shell::mrYes;
    // chalbrook's answering policy writes question and answer itself; halbrook keeps the No too.
    if (!retry && shell::program_state.program_kind != shell::ProgramKind::chalbrook) {
        shell::writeln_status(text);
        shell::writeln_status("Answer: No");
    }
    return retry;
}

// chalbrook cannot go on with a pod that a failed update left unusable: its script would fail at the
// target's side ("Cannot enter background mode. Check connections.") and point the user at the wrong
// thing. It ends with the code of a lost link to the pod instead.
void end_run_when_pod_unusable(UpdateProcedures& procs) {
    if (shell::program_state.program_kind != shell::ProgramKind::chalbrook || procs.pod_usable()) return;
    procs.report_link_loss();
    status_and_trace("The Velkor interface cannot be used after its failed firmware update.");
    shell::run_halt_routine(engine::exit_link_lost);
}

// A pod that the check leaves without firmware that can program (a stand-alone programmer on its
// intermediate kernel, or without its main firmware; a region pod in its bootloader, without its
// application) takes no session in either program: its target side may answer, but no programming it
// starts would be done. Says so; true when refused. A pod whose link is lost is not asked: that loss is
// what the run reports.
bool refuse_pod_without_firmware(UpdateProcedures& procs, const PodUpdater& updater) {
    if (!procs.link_up() || procs.pod_runs_firmware()) return false;
    targetlink::bdm_state().pod_without_firmware = true;
    status_and_trace(std::string("The Velkor interface has no ") + updater.session_firmware_name() +
                     ": it cannot program a target until its firmware is updated.");
    return true;
}

// A cancel that came during an update ends the chalbrook run once the update has ended, after its
// result (the run would otherwise go on to the target and only stop at its first command). A signal
// that came after the update last looked (while the pod restarted after its result) is one too: the
// events are looked at first.
void end_run_when_cancelled() {
    if (shell::program_state.program_kind != shell::ProgramKind::chalbrook) return;
    shell::application_hooks().process_messages();
    if (!cancel_requested()) return;
    shell::writeln_status("Canceled by user.");
    shell::run_halt_routine(engine::exit_canceled);
}

// The attempts of a whole-firmware update until one succeeds or the retry question is answered No; a
// device told of updates is told before each attempt and after the last.
template <typename Update>
bool attempts_until_done(UpdateProcedures& procs, bool bracket, std::uint32_t hardware_kind, Update update) {
    bool ok = false;
    for (;;) {
        if (bracket && procs.link_up())
            procs.sap_command_60_announce_update(static_cast<std::uint8_t>(hardware_kind));
        ok = guarded_attempt(update);
        if (ok) break;
        if (!ask_retry()) {
            g.updates_declined = true;
            break;
        }
    }
    if (bracket && procs.link_up()) procs.sap_command_61_end_update();
    return ok;
}

// A device whose firmware is current still has its FPGA design compared with the one it offers (a design
// update that failed after its firmware went in is tried again by the next run); the result is the
// design update's, false when none ran.
bool design_update(UpdateProcedures& procs, const PodUpdater& updater, std::uint32_t hardware_kind,
                   const std::string& current_text) {
    // Only the firmware a device runs updates its design.
    if (!procs.fpga_design_offered() || !procs.pod_runs_firmware()) return false;
    g.texts = UpdateTexts{};
    g.texts.current_text = current_text;
    g.texts.update_text = current_text;
    return attempts_until_done(procs, updater.announces_update(g.pod, hardware_kind), hardware_kind,
                               [&] { return procs.update_fpga_design(); });
}

bool whole_firmware_path(UpdateProcedures& procs, const PodUpdater& updater,
                         const std::string& current_text) {
    const PodFacts& pod = g.pod;
    // No update starts once the run is cancelled.
    if (g.updates_declined || !updater.updates() || cancel_requested()) return false;
    ProgressWindowModel& window = progress_window();
    const std::uint32_t hardware_kind = updater.hardware_kind(pod, procs);
    window.update_picture = updater.whole_firmware_picture(pod, hardware_kind, window.update_picture);
    // A pod without firmware that can program (a stand-alone programmer left on its intermediate kernel
    // reports that kernel's version, whatever it is) takes the image whatever version it reports.
    const bool found = find_update_files();
    if (!found || (g.chosen.version <= pod.pod_version_number && procs.pod_runs_firmware()))
        return design_update(procs, updater, hardware_kind, current_text);

    g.texts = UpdateTexts{};
    if (pod.family->original_firmware_rom) {
        const PodRomVersion rom = procs.read_pod_rom_version(kOriginalRomVersion);
        g.texts.rom_version_text = std::to_string(rom.major) + "." + std::to_string(rom.minor);
    }
    g.texts.current_text = current_text;
    g.texts.update_text = version_text(g.chosen.version);
    announce_image();
    return attempts_until_done(procs, updater.announces_update(pod, hardware_kind), hardware_kind,
                               [&] { return procs.update_interface_firmware(); });
}

// `follows`: the update completes the one before it. When that one went past its cancel point, a cancel
// does not stop this one either: the two are one update (a bootloader update leaves the pod without its
// application until the application update after it has run).
bool run_region(UpdateProcedures& procs, int region, std::uint32_t current_version, bool follows) {
    const bool completes = follows && g.past_cancel_point;
    if (cancel_requested() && !completes) return false;
    g.texts = UpdateTexts{};
    g.texts.current_text =
        version_text(static_cast<std::uint16_t>(current_version > 0xFFFF ? 0xFFFF : current_version));
    g.texts.update_text = version_text(g.chosen.version);
    announce_image();
    return guarded_attempt([&] { return procs.update_region(region); }, completes);
}

bool region_path(UpdateProcedures& procs, const PodUpdater& updater) {
    if (g.updates_declined) return false;
    progress_window().update_picture = updater.region_picture(g.pod);
    g.past_cancel_point = false;
    const bool ok =
        updater.update_regions(g.pod, procs, [&](int region, std::uint32_t current_version, bool follows) {
            return run_region(procs, region, current_version, follows);
        });
    g.completes_update = false;
    return ok;
}

} // namespace

ChosenImage& chosen_image() {
    return g.chosen;
}
UpdateTexts& update_texts() {
    return g.texts;
}
const PodFacts& current_pod_facts() {
    return g.pod;
}
ImageOverride& image_override() {
    return g.override_image;
}

void set_update_procedures(UpdateProcedures* procedures) {
    g.procedures = procedures;
}
UpdateProcedures* update_procedures() {
    return g.procedures;
}

bool updates_declined() {
    return g.updates_declined;
}
bool update_in_progress() {
    return in_progress_flag();
}

PodFacts pod_facts_from_link() {
    const targetlink::FirmwareHandoff& h = targetlink::firmware_handoff();
    const targetlink::PortHubState& hub = targetlink::hub_state();
    PodFacts p;
    p.family = h.family;
    p.pod_variant = hub.pod_variant;
    p.version_major = h.version_major;
    p.version_minor = h.version_minor;
    p.pod_version_number = h.pod_version_number;
    p.pattern_a = h.firmware_file_pattern;
    p.pattern_b = h.image_pattern_b;
    p.pattern_c = h.image_pattern_c;
    p.kernel_stem = h.kernel_stem;
    p.region_bootloader = h.region_bootloader;
    return p;
}

std::string region_pattern(const PodFacts& pod, int region, std::uint32_t hardware_kind) {
    if (!pod.family) return "";
    const std::uint32_t selector = pod_updater(pod.family).region_selector(pod, hardware_kind);
    return targetlink::region_image_pattern(*pod.family, region, selector);
}

bool find_update_file(int region) {
    clear_chosen();
    if (region == 4 && take_override()) return true;
    const std::uint32_t hardware_kind =
        g.procedures ? pod_updater(g.pod.family).region_hardware_kind(*g.procedures) : 0;
    const std::string pattern = region_pattern(g.pod, region, hardware_kind);
    if (pattern.empty()) return false;
    const ImageSearch found = search_image_pattern(platform::join(platform::program_folder(), pattern));
    g.chosen.version = found.version;
    g.chosen.file = found.file;
    return g.chosen.version > 0;
}

bool find_update_files() {
    clear_chosen();
    if (take_override()) return true;
    const PodFacts& pod = g.pod;
    const std::string name_a = pattern_name(pod.pattern_a), name_c = pattern_name(pod.pattern_c);
    if ((name_a.empty() && name_c.empty()) || (name_a == "0.00" && name_c == "0.00")) return false;
    pod_updater(pod.family).find_images(pod, g.chosen);
    return g.chosen.version > 0;
}

bool check_interface_firmware_update(const PodFacts& pod, const std::string& current_text) {
    if (in_progress_flag()) return false;
    InProgressGuard guard;
    g.pod = pod;
    UpdateProcedures* procs = g.procedures;
    if (!procs) return false;
    const PodUpdater& updater = pod_updater(pod.family);
    const bool regions = pod.region_bootloader && updater.has_region_bootloader();
    g.update_ran = false;
    targetlink::bdm_state().pod_without_firmware = false;
    bool ok = false, refused = false;
    {
        // The run's end is held between the updates too (an update that completes another still runs
        // when a cancel came during the first one), and until what the pod lacks is said.
        shell::RunEndHold hold;
        engine::AbortDeferral deferral;
        ok = regions ? region_path(*procs, updater) : whole_firmware_path(*procs, updater, current_text);
        // What the pod lacks is said before a run ends for a failed update that left it so.
        refused = !ok && refuse_pod_without_firmware(*procs, updater);
    }
    if (g.update_ran && !ok) end_run_when_pod_unusable(*procs);
    if (g.update_ran) end_run_when_cancelled();
    // chalbrook ends with the code of a lost pod.
    if (refused && shell::program_state.program_kind == shell::ProgramKind::chalbrook)
        shell::run_halt_routine(engine::exit_link_lost);
    return ok;
}

void check_interface_firmware_update(const std::string& current_text) {
    check_interface_firmware_update(pod_facts_from_link(), current_text);
}

bool update_cancelled() {
    shell::application_hooks().process_messages();
    if (!cancel_requested() || g.completes_update) {
        g.past_cancel_point = true;
        return false;
    }
    show_update_cancelled();
    return true;
}

void note_cancel_during_update() {
    if (!g.past_cancel_point || g.cancel_noted || progress_window().result_state != RESULT_NORMAL ||
        !cancel_requested())
        return;
    g.cancel_noted = true;
    shell::writeln_status(
        "Cancel noted: the update runs to its end first, as stopping it now would leave the "
        "interface without firmware.");
}

std::int32_t update_message_box(const std::string& text, shell::MsgDlgType type, shell::MsgDlgButtons buttons,
                                shell::DialogPurpose purpose) {
    shell::DialogContext context;
    context.purpose = purpose;
    if (shell::program_state.program_kind == shell::ProgramKind::chalbrook) {
        shell::HeadlessDialogs policy;
        return policy.message_dlg(text, type, buttons, 0, context);
    }
    return shell::safe_message_dlg(text, type, buttons, 0, context);
}

void init_firmware_update() {
    UpdateProcedures* installed = g.procedures; // installed by the program, kept across a restart
    g = DecisionState{};
    g.procedures = installed;
    reset_skipped_image_reports();
    init_progress_window();
    init_lattice();
    targetlink::set_firmware_update_hook(&g_hook);
}

void shutdown_firmware_update() {
    targetlink::set_firmware_update_hook(nullptr);
    shutdown_lattice();
    shutdown_progress_window();
    g = DecisionState{};
}

} // namespace firmware
