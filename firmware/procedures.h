// The seam between the update decision and the update procedures. The decision (update_decision.*)
// chooses an image and calls the procedures through `UpdateProcedures`; the procedures read the chosen
// image and report through the progress window declared here. The programs install the link-backed
// implementation at start-up; tests install fakes. Additions are fine; keep what is here stable.
#pragma once

#include <cstdint>
#include <string>

#include "shell/dialogs.h"

namespace firmware {

// ---- what the decision chose (set by the searches, read by the procedures) ----

struct ChosenImage {
    std::uint16_t version = 0; // 0: no image
    std::string file;          // full path
    // Stand-alone programmers: the best of each of the two image families.
    std::uint16_t version_b = 0;
    std::string file_b;
    std::uint16_t version_c = 0;
    std::string file_c;
    std::string kernel_stem; // program folder + stem; the kernels are stem + ".001" / ".002"
};
ChosenImage& chosen_image();

// Texts shown in the progress window (rom_version_text, current_text, update_text).
struct UpdateTexts {
    std::string rom_version_text;
    std::string current_text;
    std::string update_text;
};
UpdateTexts& update_texts();

// ---- the pod commands and procedures the decision calls ----

struct PodRomVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
};

class UpdateProcedures {
public:
    virtual ~UpdateProcedures() = default;

    // Whole-firmware update of the pod behind the link (needs chosen_image().version above 0).
    virtual bool update_interface_firmware() = 0;
    // Region update of a pod with the region bootloader (regions 1..6).
    virtual bool update_region(int region) = 0;
    // The check that update_region makes of the chosen image before its first erase, with nothing sent
    // to the pod: "" when the image would be taken, else the line that says why not.
    virtual std::string region_image_refusal(int region) = 0;

    // Pod commands.
    virtual std::uint16_t read_pod_firmware_version() = 0;
    virtual PodRomVersion read_pod_rom_version(std::uint16_t address) = 0;
    virtual std::uint16_t read_numeric_firmware_version(int region) = 0;
    // A region's version on a device of the stand-alone programmers' command layer.
    virtual std::uint32_t read_region_version(int region) = 0;
    // The pod runs its bootloader (0x07 0xA3 answers 1).
    virtual bool pod_command_a3_is_set() = 0;
    // The first 32-bit field of the device's version information (sap_read_version_info).
    virtual std::uint32_t sap_hardware_kind() = 0;
    virtual void sap_command_60_announce_update(std::uint8_t hardware_kind) = 0;
    virtual void sap_command_61_end_update() = 0;
    // HS_ERROR is not 0.
    virtual bool link_up() = 0;
    // The validity check of a pod in its bootloader: its information blocks (07 B0, B1, B2) against the
    // digest the pod keeps of them. A pod that does not answer them whole is not valid.
    virtual bool pod_firmware_is_valid() = 0;
    // The pod can still carry a programming session: the link is up, its channel reports no error,
    // identification did not refuse the pod's firmware and the pod runs firmware.
    virtual bool pod_usable() = 0;
    // The pod, as identification read it last, runs firmware that can program a target: not a
    // stand-alone programmer without its main firmware (0.00, or on its intermediate kernel, whatever
    // version that kernel reports), nor a USB region pod in its bootloader, without its application.
    virtual bool pod_runs_firmware() { return true; }
    // The device's FPGA design: the one it offers is newer than the one it holds (false for a pod without
    // one); and its update alone, for a device whose firmware is current, with its own result shown.
    virtual bool fpga_design_offered() { return false; }
    virtual bool update_fpga_design() { return false; }
    // When the link is lost: the status line that names its port and what was lost (once per loss).
    virtual void report_link_loss() {}
    // reinitialize_link: identification again (its firmware check returns at once while one runs).
    virtual void reinitialize_link() = 0;
};

// nullptr: none installed; the check then finds nothing to do. The caller keeps ownership.
void set_update_procedures(UpdateProcedures* procedures);
UpdateProcedures* update_procedures();

// ---- the progress window (progress_window.*), used by both sides ----

void show_update_window();
void show_update_status(const std::string& text);
void show_update_success(); // then restart_pod_link(0xAA)
void show_update_failure(); // then restart_pod_link(0x00)
// The failure result alone, the link left as it is: for an update that changed nothing on the pod,
// and for one that the end of the run cuts short. Every failure result writes "Firmware update
// failed." to the status lines, in both programs.
void show_update_failure_result();
// Kind 0: pod_boot_select := boot_select and re-initialise the link; kinds 1 and 2: re-initialise.
void restart_pod_link(std::uint8_t boot_select);

// ---- the cancel of an update ----

// An update cut between its first erase and its last write would leave the pod without firmware: while
// one runs, key polls do not stop its steps and a request to end the run is a cancel. Each procedure asks
// here once, just before its first change on the pod (an erase, a write, a restart into other firmware):
// true when a cancel came (ESC, the abort button, a signal, the program told to end), with the cancel
// result shown, and the procedure then returns false at once; false otherwise, and from here on the
// update runs to its end and a cancel waits for it.
bool update_cancelled();
// The cancel result: the pod keeps its firmware, the window says "Firmware update canceled.".
void show_update_cancelled();

// ---- helpers both sides share ----

// A message box of the updater. chalbrook never waits on a box: the headless policy answers it there
// (a retry question No) and writes question and answer as status lines; halbrook shows it.
std::int32_t update_message_box(const std::string& text, shell::MsgDlgType type, shell::MsgDlgButtons buttons,
                                shell::DialogPurpose purpose = shell::DialogPurpose::plain);

// A file may be flashed only when the running user or root owns it, no one else may write it, and
// the same holds for its folder. On refusal `reason` names the file or folder.
bool image_file_is_safe(const std::string& path, std::string& reason);

// Version texts ("3.10", "10.0", "8.16a") compared part by part as numbers: <0, 0, >0.
int compare_version_texts(const std::string& a, const std::string& b);

} // namespace firmware
