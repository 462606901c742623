#include "firmware/region_update.h"

#include "engine/image_walk.h"
#include "firmware/bootloader.h"
#include "firmware/image_check.h"
#include "firmware/logic_device.h"
#include "firmware/pod_updater.h"
#include "firmware/procedures.h"
#include "link/bdm.h"
#include "link/pod.h"
#include "link/transports/osbdm.h"
#include "objfiles/object_records.h"
#include "shell/status.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace firmware {

namespace {

constexpr const char* kBanner = "Velkor interface firmware update";
constexpr std::size_t kRegionBufferSize = 2 * 1024 * 1024 + 1;
constexpr std::uint32_t kSectorStep = 0x1000;
constexpr std::uint32_t kEmmcWindow[2][2] = {{0x8000000, 0x80F7FFF}, {0x9000000, 0x90F7FFF}};
constexpr std::uint32_t kOsbdmEraseBlock = 0x200;

void status(const std::string& text) {
    show_update_status(text);
}

struct Window {
    std::uint32_t start = 0;
    std::uint32_t end = 0; // last byte
};

// The updater of the family identification found: what its region bootloader takes.
const PodUpdater& updater() {
    return identified_updater();
}

std::uint32_t application_start() {
    return updater().application_start();
}

Window region_window(int region) {
    if (region == 5 || region == 6) return {kEmmcWindow[region - 5][0], kEmmcWindow[region - 5][1]};
    return {application_start(), kApplicationEnd};
}

// Copies every record that starts inside the window into buf (at address - window start); answers
// the image end, the end of the last record copied (the window start when none is).
std::uint32_t fill_from_image(const Window& w, std::vector<std::uint8_t>& buf) {
    std::fill(buf.begin(), buf.end(), std::uint8_t(0xFF));
    std::uint32_t end = w.start;
    for_each_image_record([&](std::uint32_t address, const std::uint8_t* data, std::uint16_t length) {
        if (address < w.start || address > w.end) return;
        const std::size_t at = address - w.start;
        std::copy_n(data, std::min<std::size_t>(length, buf.size() - at), buf.begin() + std::ptrdiff_t(at));
        end = address + length;
    });
    return end;
}

void put_le32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool record_in_osbdm_window(std::uint32_t address, std::uint16_t length) {
    return address >= kOsbdmFlashFirst && std::uint64_t{address} + length - 1 <= kOsbdmFlashLast &&
           length > 0;
}

// The FX pod's application region carries its logic device's configuration too (programmed after it).
bool with_logic_device(int region) {
    return updater().region_logic_device(region);
}

// A region image must hold data for the region (and on the FX pod for its logic device); records of
// other regions in the same file are passed over, but none may reach over the region's edge. The pod
// takes the region's version from the firmware header at its start, which must name the version the
// file name offers, and acts on the region the header names (an application runs, a bootloader updater
// replaces the bootloader): that must be the region the image is written to.
ImageRule region_rule(int region, std::uint16_t offered) {
    const Window w = region_window(region);
    ImageRule rule{{{w.start, w.end}}, true};
    if (with_logic_device(region)) rule.windows.push_back({kLogicImageFirst, kLogicImageLast});
    rule.version = firmware_header_at(w.start, offered, region);
    return rule;
}

// The board's firmware image: its data only inside the board's flash window, and the firmware header
// at the window's start, from which the board takes its version; the board has no regions, so its
// header names none.
ImageRule osbdm_rule(std::uint16_t offered) {
    ImageRule rule{{{kOsbdmFlashFirst, kOsbdmFlashLast}}, true};
    rule.version = firmware_header_at(kOsbdmFlashFirst, offered, kNoRegion);
    return rule;
}

// The line that says why the image was not taken.
std::string refusal_text(const std::string& file, const ImageCheck& check) {
    return check.problem == ImageProblem::unreadable ? "Cant find Update file." : refusal_line(file, check);
}

// Fails the update with that line.
bool refuse(const std::string& file, const ImageCheck& check) {
    return fail_update(refusal_text(file, check));
}

// Tries `attempt` (first, or after the first OK) and asks the box while it fails, until the user
// cancels (the board is closed and the link marked lost); at most kReplugQuestions times, so that no
// run waits on it for ever.
void ask_until(const std::string& question, bool try_first, const std::function<bool()>& attempt) {
    if (try_first && attempt()) return;
    for (int i = 0; i < kReplugQuestions; ++i) {
        if (update_message_box(question, shell::mtConfirmation, shell::mbOKCancel) != shell::mrOk) {
            targetlink::osbdm_close_device();
            targetlink::bdm_state().HS_ERROR = 0;
            return;
        }
        if (attempt()) return;
    }
}

} // namespace

void for_each_image_record(
    const std::function<void(std::uint32_t, const std::uint8_t*, std::uint16_t)>& visit) {
    std::vector<std::uint8_t> data(0x10000);
    std::uint32_t address = 0;
    std::uint16_t length = 0;
    objfiles::rewind_object_records();
    while (objfiles::next_object_record(address, length, data.data(), data.size()))
        visit(address, data.data(), length);
}

bool fail_update(const std::string& text) {
    status(text);
    show_update_failure();
    return false;
}

std::string region_name(int region) {
    switch (region) {
    case 1:
        return "Bootloader";
    case 2:
        return "BootloaderPP";
    case 3:
        return "Bootstrap";
    case 5:
        return "eMMCBoot1";
    default:
        return "Application";
    }
}

bool update_region(int r) {
    const ChosenImage& image = chosen_image();
    if (image.version == 0) return false;
    const std::string name = region_name(r);
    show_update_window();
    status(kBanner);
    status(" ");

    status("Loading srec from " + image.file);
    const ImageCheck check =
        load_checked_image(image.file, ImageEncoding::scrambled_with_header, region_rule(r, image.version));
    if (!check.ok()) return refuse(image.file, check);
    status("Successfully found " + image.file);
    if (update_cancelled()) return false;

    status("Erasing internal application checksum ... ");
    pod_flash_begin();
    bool checksum_erased = true;
    if (r >= 1 && r <= 4)
        checksum_erased = pod_erase_sector(r, kRegionChecksumAddress);
    else if (r == 5)
        checksum_erased = pod_erase_sector(5, 1);
    pod_flash_end();
    // Only a pod whose checksum is gone starts its bootloader, which alone takes the region's erase: the
    // erase is not sent to a pod whose state was not confirmed.
    if (!checksum_erased)
        return fail_update("Error erasing the application checksum: the pod did not confirm it. Nothing "
                           "else was erased.");

    if (r != 3 && r != 5) {
        status("Rebooting ... ");
        if (!pod_reboot(5000)) return fail_update("Error rebooting.");
        if (!updater().runs_bootloader())
            return fail_update("Error: the pod did not restart into its bootloader. Nothing was erased.");
    }

    const std::uint32_t app_start = application_start();
    if (r != 5) {
        status("Erasing " + name + " region ... ");
        pod_flash_begin();
        for (std::uint32_t a = app_start; a < kApplicationEnd; a += kSectorStep)
            pod_erase_sector(r, a);
        pod_flash_end();
        status("Blank checking " + name + " region ... ");
        if (!pod_blank_check(kApplicationEnd - app_start + 1, app_start))
            return fail_update("Error during blank check.");
    }

    const Window w = region_window(r);
    std::vector<std::uint8_t> buffer(kRegionBufferSize);
    const std::uint32_t image_end = fill_from_image(w, buffer);
    engine::set_image_end_address(image_end);
    const std::uint32_t image_length = image_end - w.start;

    pod_flash_begin();
    const std::string programming = "Programming " + name + " firmware ...";
    const std::string programming_error = "Programming " + name + " firmware : ERROR!!!";
    status(programming);
    const std::uint32_t block = targetlink::transfer_block_size();
    const std::uint32_t blocks = image_length / block + (image_length % block != 0 ? 1 : 0);
    for (std::uint32_t i = 0; i <= blocks && std::uint64_t{i + 1} * block <= buffer.size(); ++i) {
        const std::uint8_t* data = buffer.data() + std::size_t{i} * block;
        if (!block_has_data(data, block)) continue;
        if (!pod_write_block(r, block, w.start + i * block, data) || link_failed()) {
            // The sequence is closed before the failure result restarts the link.
            pod_flash_end();
            return fail_update(programming_error);
        }
    }
    pod_flash_end();

    if (with_logic_device(r) && !update_fx_logic_arrays_scrambled()) {
        show_update_failure();
        return false;
    }

    std::uint32_t crc = 0;
    if (updater().region_crc_over_image()) {
        crc = crc32_update(buffer.data(), image_length, 0);
    } else {
        const Window usb{kUsbApplicationStart, kApplicationEnd};
        std::vector<std::uint8_t> whole(usb.end - usb.start + 1);
        fill_from_image(usb, whole);
        crc = crc32_update(whole.data(), whole.size(), 0);
    }

    if (r >= 1 && r <= 4) {
        std::uint8_t checksum[8];
        put_le32(checksum, crc);
        put_le32(checksum + 4, image_length);
        pod_flash_begin();
        const bool written = pod_write_block(r, 8, kRegionChecksumAddress, checksum) && !link_failed();
        pod_flash_end();
        if (!written) return fail_update(programming_error);
    } else if (r == 5 || r == 6) {
        if (!pod_check_region_crc(r, image_length, crc)) {
            shell::writeln_status("CRC after reading back from eMMC failed");
            show_update_failure();
            return false;
        }
        shell::writeln_status("CRC after reading back from eMMC passed");
    }

    status("Rebooting ... ");
    if (!pod_reboot(15000)) return fail_update("Error rebooting.");
    // The pod checks the region at its start and falls back to its bootloader when the check fails:
    // only the version it now reports for the region shows that the new firmware is in place.
    if (updater().region_version(r) != image.version)
        return fail_update("Error: the pod did not start the new firmware.");

    status(" ");
    status("All steps completed successfully.");
    show_update_success();
    return true;
}

std::string region_image_refusal(int r) {
    const ChosenImage& image = chosen_image();
    const ImageCheck check =
        load_checked_image(image.file, ImageEncoding::scrambled_with_header, region_rule(r, image.version));
    return check.ok() ? std::string() : refusal_text(image.file, check);
}

// The board's image is read scrambled, else (a plain S-record file) as it stands; when neither reading
// holds, the one that got further says why.
ImageCheck load_osbdm_image(const std::string& file, std::uint16_t offered) {
    const ImageRule rule = osbdm_rule(offered);
    const ImageCheck scrambled = load_checked_image(file, ImageEncoding::scrambled, rule);
    if (scrambled.ok() || scrambled.problem == ImageProblem::unreadable) return scrambled;
    const ImageCheck plain = load_checked_image(file, ImageEncoding::plain, rule);
    return plain.ok() || plain.good_records > scrambled.good_records ? plain : scrambled;
}

bool refuse_osbdm_image(const std::string& file, const ImageCheck& check) {
    if (check.problem == ImageProblem::no_data_in_window) status("ERROR - No data to program!");
    return refuse(file, check);
}

bool update_osbdm_firmware() {
    const ChosenImage& image = chosen_image();
    if (image.version == 0) return false;
    // The image is checked before the user is asked to put the board into its bootloader: a refused one
    // leaves the board as it was.
    const ImageCheck check = load_osbdm_image(image.file, image.version);
    if (!check.ok()) {
        show_update_window();
        status(kBanner);
        return refuse_osbdm_image(image.file, check);
    }
    bool in_bootloader = false;
    ask_until(
        "Old OSJTAG/OSBDM firmware has been detected. The embedded firmware needs to be in bootloader mode "
        "to update. Please unplug the USB cable, insert a jumper on the 2-pin bootloader header (connecting "
        "JM60 IRQ to ground), and reconnect the USB cable.",
        true, [&] { return in_bootloader = targetlink::osbdm_bootloader_open_device_in_bootloader_mode(); });
    show_update_window();
    status(kBanner);
    if (!in_bootloader || link_failed()) return fail_update("Error. Check Port, Power, and Connections.");
    status(" ");
    status("Booting OSBDM to bootloader (please wait) ... ");
    status("Loading new Firmware data ...");
    status("Success.");
    // A cancel that came while the board was put into its bootloader stops here, before the erase.
    if (update_cancelled()) return false;

    status("Erasing MCU Firmware \"update\" block ... ");
    if (!targetlink::osbdm_bootloader_erase_flash_block(kOsbdmFlashFirst, 0x11FF))
        return fail_update("Flash Erase Failed.");
    for (std::uint32_t b = 0x1200; b <= 0xFA00; b += kOsbdmEraseBlock) {
        status("Erasing Address $" + hex8_text(b));
        if (!targetlink::osbdm_bootloader_erase_flash_block(b, b + kOsbdmEraseBlock - 1))
            return fail_update("Flash Erase Failed.");
    }
    status("Flash Erase Success.");

    // Each pass over the records that lie wholly in the board's flash window; false at the first failure.
    auto each_record = [](const std::string& step,
                          bool (*call)(std::uint32_t, std::uint32_t, const std::uint8_t*)) {
        bool ok = true;
        for_each_image_record([&](std::uint32_t address, const std::uint8_t* data, std::uint16_t length) {
            if (!ok || !record_in_osbdm_window(address, length)) return;
            ok = call(address, length, data);
            status(ok ? step + " ..." : step + " : ERROR!!!");
        });
        return ok;
    };
    if (!each_record("Updating OSBDM/OSJTAG firmware", &targetlink::osbdm_bootloader_program_flash_block)) {
        show_update_failure();
        return false;
    }
    status("Programming MCU Flash ... Success.");
    if (!each_record("Verifying OSBDM/OSJTAG firmware", &targetlink::osbdm_bootloader_verify_flash_block)) {
        show_update_failure();
        return false;
    }
    status("Verifying MCU Flash ... ");
    status("Success.");
    if (link_failed()) return fail_update("Error. Check Port, Power, and Connections.");

    // The board runs its new firmware only once it is out of its bootloader: the update is done when it
    // is open again in debug mode and reports the version it was given. A board still in its bootloader
    // cannot carry a session; its link is left lost, so that no restart takes it for the board it was.
    bool reopened = false;
    ask_until(
        "The embedded OSJTAG/OSBDM needs to enter run mode to start the debug/programming session. Please "
        "unplug the USB cable, remove the jumper from the 2-pin bootloader header, and reconnect the USB "
        "cable.",
        false,
        [&] { return reopened = targetlink::osbdm_bootloader_reopen_last_osbdm_device_in_debug_mode(); });
    if (!reopened) {
        targetlink::osbdm_close_device();
        targetlink::bdm_state().HS_ERROR = 0;
        status(
            "Error: the board did not come back from its bootloader, so it does not run the new firmware.");
        show_update_failure_result();
        return false;
    }
    targetlink::reinitialize_link();
    const targetlink::BdmState& b = targetlink::bdm_state();
    if (link_failed() || b.pod_firmware_major * 100u + b.pod_firmware_minor != image.version)
        return fail_update("Error: the board did not start the new firmware.");

    status(" ");
    status("All steps completed successfully.");
    show_update_success();
    return true;
}

namespace {

// The OSBDM/OSJTAG boards: the whole firmware through the board library's bootloader calls.
class OsbdmBoardUpdater : public PodUpdater {
public:
    bool update_firmware() const override { return update_osbdm_firmware(); }
};

} // namespace

const PodUpdater& osbdm_board_updater() {
    static const OsbdmBoardUpdater updater;
    return updater;
}

} // namespace firmware
