#include "firmware/pod_update.h"

#include "engine/image_walk.h"
#include "firmware/bootloader.h"
#include "firmware/fw_keys.h"
#include "firmware/image_check.h"
#include "firmware/image_files.h"
#include "firmware/logic_device.h"
#include "firmware/pld_step.h"
#include "firmware/pod_updater.h"
#include "firmware/procedures.h"
#include "firmware/region_update.h"
#include "link/bdm.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/transports/serial_channel.h"

#include <algorithm>
#include <string>
#include <vector>

namespace firmware {

namespace {

constexpr std::uint8_t kPodCommand = 0x07;
constexpr std::uint8_t kErase = 0x11, kEraseRange = 0x12, kWrite = 0x10;
// No base is added to these two, and they have no reply.
constexpr std::uint8_t kSequenceOpen = 0x85, kSequenceClose = 0x86;
constexpr std::uint16_t kFirstSector = 0x40, kLastSector = 0x5F;
constexpr int kSectorAttempts = 3;
constexpr int kSectorReplyMs = 2000;
constexpr std::size_t kPiece = 64;
constexpr std::size_t kKeyOffset = kUpdateBlockSize - 2;
constexpr std::uint16_t kLptUpdatedVersion = 0x8058, kUsbUpdatedVersion = 0x4058, kOriginalVersion = 0xC058;
// Where in the update block the firmware keeps its version characters.
constexpr std::uint32_t kVersionCharactersOffset = 0x58;
constexpr std::uint16_t kBlockProtect = 0xFF7E;
constexpr std::uint8_t kBlockProtectValue = 0x80;
constexpr std::uint8_t kBootUpdated = 0xAA, kBootOriginal = 0x00;
constexpr std::uint16_t kOriginalHandshakes = 0xA0, kUpdatedHandshakes = 0x20;
constexpr std::uint8_t kFxVariant = 2;

using Block = std::vector<std::uint8_t>;

void status(const std::string& text) {
    show_update_status(text);
}

bool fail(const std::string& text) {
    return fail_update(text);
}

std::uint8_t plus_base(std::uint8_t sub) {
    return static_cast<std::uint8_t>(targetlink::firmware_handoff().pod_subcommand_base + sub);
}

// 07, the sub-command and its parameters, the last byte executing it; the reply word (0: success).
std::uint16_t pod_command(std::uint8_t sub, const std::vector<std::uint8_t>& params, int reply_ms = 0) {
    targetlink::bdm_put_byte(kPodCommand);
    std::vector<std::uint8_t> bytes{sub};
    bytes.insert(bytes.end(), params.begin(), params.end());
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        targetlink::bdm_put_byte(bytes[i]);
    if (reply_ms > 0)
        targetlink::bdm_transport_exchange(bytes.back(), reply_ms);
    else
        targetlink::bdm_send_and_execute_slow(bytes.back());
    targetlink::bdm_read_reply_word();
    return static_cast<std::uint16_t>(read_result_register() & 0xFFFF);
}

void usb_sequence(bool open) {
    targetlink::bdm_put_byte(kPodCommand);
    targetlink::bdm_send_and_execute_slow(open ? kSequenceOpen : kSequenceClose);
}

std::vector<std::uint8_t> be(std::uint32_t v, int bytes) {
    std::vector<std::uint8_t> out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

// Restarts the pod through the progress window's link restart (the parallel pod's boot selection).
void restart_link(std::uint8_t boot_select) {
    restart_pod_link(boot_select);
}

// A lost link reads as a difference, never as a verified block.
bool verified(bool same) {
    if (!same || link_failed()) return fail("Verifying Firmware : ERROR!!!");
    status("Verifying MCU Flash ... ");
    status("Success.");
    return true;
}

bool record_inside(std::uint32_t address, std::uint16_t length, std::uint32_t first) {
    return length > 0 && address >= first && std::uint64_t{address} + length <= first + kUpdateBlockSize;
}

// The update of a pod with an original and an updated firmware, in the steps both pods take; what
// differs between the parallel pod and the USB pod is theirs.
class UpdateBlockPod : public PodUpdater {
public:
    bool update_firmware() const override;

protected:
    // Where the image addresses the update block, and where the updated firmware keeps its version.
    virtual std::uint32_t block_first() const = 0;
    virtual std::uint16_t updated_version_at() const = 0;
    // Where the image may write besides the update block.
    virtual void add_image_windows(ImageRule&) const {}
    // The parameters of a flash write before its data.
    virtual std::vector<std::uint8_t> write_parameters(std::uint32_t address, std::size_t n) const = 0;
    // Around the restart into the original and into the updated firmware.
    virtual void before_original_restart() const {}
    virtual void after_original_restart() const {}
    virtual bool before_updated_restart() const { return true; }
    virtual void after_updated_restart() const {}
    virtual bool erase_block() const = 0;
    // Around a run of flash writes.
    virtual void write_sequence(bool) const {}
    virtual bool verify_block(Block& block) const = 0;
    // The key byte and the checksum: written, the block read back, the stored checksum's word.
    virtual bool write_key() const = 0;
    virtual void read_block(Block& block) const = 0;
    virtual bool write_checksum(std::uint8_t checksum) const = 0;
    virtual std::uint16_t stored_checksum_at() const = 0;
    // After the new firmware runs.
    virtual bool after_update() const = 0;

    // A write of pod flash: its parameters, then the data.
    bool write_flash(std::uint32_t address, const std::uint8_t* data, std::size_t n) const {
        std::vector<std::uint8_t> params = write_parameters(address, n);
        params.insert(params.end(), data, data + n);
        const std::uint16_t reply = pod_command(plus_base(kWrite), params);
        return reply == 0 && !link_failed();
    }

private:
    std::string version_characters_text() const {
        std::string updated, original;
        for (std::uint16_t a = 0; a < 4; a += 2) {
            const std::uint16_t u = read_pod_word(static_cast<std::uint16_t>(updated_version_at() + a));
            const std::uint16_t o = read_pod_word(static_cast<std::uint16_t>(kOriginalVersion + a));
            updated += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
            original += {static_cast<char>(o >> 8), static_cast<char>(o & 0xFF)};
        }
        return "Corvex Cable Rom Versions - " + updated + "(Updated)/" + original + "(Original)";
    }

    // The image is read and checked whole before the pod is touched: a damaged or empty one would leave
    // the pod with an erased block, and one whose version characters do not name the version its file
    // name offers would run as another version, which the next run would replace again. A refused image
    // changes nothing on the pod, so the failure result leaves the link as it is (its restart would
    // start a parallel pod's original firmware).
    bool load_image() const {
        const ChosenImage& image = chosen_image();
        const std::uint32_t first = block_first();
        ImageRule rule{{{first, first + static_cast<std::uint32_t>(kUpdateBlockSize) - 1}}};
        add_image_windows(rule);
        rule.version = {first + kVersionCharactersOffset, 4, &carried_version_characters,
                        "version characters", image.version};
        const ImageCheck check = load_checked_image(image.file, ImageEncoding::scrambled, rule);
        if (check.ok()) return true;
        if (check.problem == ImageProblem::unreadable) {
            status("Cant find Update file.");
        } else {
            if (check.problem == ImageProblem::outside_window)
                status("The Update File contains invalid data.");
            status(refusal_line(image.file, check));
        }
        show_update_failure_result();
        return false;
    }

    bool boot_to_original() const {
        status("Booting Corvex to original firmware (please wait) ... ");
        before_original_restart();
        set_handshake_values(0xFFFF, kOriginalHandshakes);
        restart_link(kBootOriginal);
        after_original_restart();
        if (link_failed()) return fail("Error. Check Port, Power, and Connections.");
        const std::uint16_t version = read_pod_firmware_version();
        status("Success. Version is " + std::to_string(version) + ".");
        status(version_characters_text());
        return true;
    }

    // Copies the records of the update block into the block buffer (the load checked that every other
    // record lies in the FX pod's logic-device window).
    void fill_block(Block& block) const {
        std::fill(block.begin(), block.end(), std::uint8_t(0xFF));
        const std::uint32_t first = block_first();
        for_each_image_record([&](std::uint32_t address, const std::uint8_t* data, std::uint16_t length) {
            if (record_inside(address, length, first))
                std::copy_n(data, length, block.begin() + std::ptrdiff_t(address - first));
        });
    }

    bool program_block(const Block& block) const {
        const std::uint32_t first = block_first();
        write_sequence(true);
        for (std::size_t at = 0; at < kUpdateBlockSize; at += kPiece) {
            if (!write_flash(first + static_cast<std::uint32_t>(at), block.data() + at, kPiece)) {
                write_sequence(false);
                return fail("Updating Corvex Firmware : ERROR!!!");
            }
            status("Updating Corvex Firmware ...");
        }
        write_sequence(false);
        status("Programming MCU Flash ... Success.");
        status("");
        return true;
    }

    bool program_key_and_checksum(Block& block) const {
        status("Programming MCU key in flash ... ");
        if (!write_key()) return fail("Failure.");
        status("Success.");

        status("Calculating MCU checksum ...");
        read_block(block);
        if (link_failed()) return fail("Failure.");
        const std::uint8_t checksum = update_block_checksum(block.data());
        status(" ($" + hex2_text(checksum) + ") ... Success. ");
        status("Programming MCU checksum to flash ... ");
        if (!write_checksum(checksum)) return fail("Failure.");
        status("Success.");

        status("Verifying MCU checksum in flash ... ");
        const std::uint16_t stored = read_pod_word(stored_checksum_at());
        if (link_failed() || (stored & 0xFF) != checksum) return fail("Failure.");
        status("Success.");
        return true;
    }

    bool boot_to_updated() const {
        if (!before_updated_restart()) return false;
        status(" ");
        status("Resetting Corvex to updated firmware ... ");
        restart_link(kBootUpdated);
        after_updated_restart();
        const std::uint16_t running = read_pod_firmware_version();
        if (link_failed()) return fail("Error. Check LPT/USB port, POWER, Connections.");
        // A pod whose new block does not hold (key or checksum) stays on its original firmware: only the
        // version it now runs shows that the new firmware started.
        if (running != chosen_image().version) return fail("Error: the pod did not start the new firmware.");
        status("Success.");
        status(version_characters_text());
        return true;
    }
};

bool UpdateBlockPod::update_firmware() const {
    if (chosen_image().version == 0) return false;
    show_update_window();
    status(" ");
    status("Loading new Firmware data ...");
    if (!load_image()) return false;
    status("Success.");
    if (update_cancelled() || !boot_to_original()) return false;
    status("");

    status("Erasing MCU Firmware \"update\" block ... ");
    if (!erase_block()) return false;
    Block block(kUpdateBlockSize);
    fill_block(block);
    if (!program_block(block) || !verify_block(block) || !program_key_and_checksum(block) ||
        !boot_to_updated())
        return false;
    status("Success.");
    status(" ");
    if (!after_update()) return false;

    status(" ");
    status("All steps completed successfully.");
    show_update_success();
    return true;
}

// The parallel pod: its block read and written as words over the handshake, the block-protect
// register, the boot selection at the restart.
class ParallelPodUpdater : public UpdateBlockPod {
public:
    void select_boot(std::uint8_t boot_select) const override {
        targetlink::pod_state().pod_boot_select = boot_select;
    }

protected:
    std::uint32_t block_first() const override { return kLptUpdateBlock; }
    std::uint16_t updated_version_at() const override { return kLptUpdatedVersion; }
    // Address (2) and length (2).
    std::vector<std::uint8_t> write_parameters(std::uint32_t address, std::size_t n) const override {
        std::vector<std::uint8_t> params = be(address, 2);
        const std::vector<std::uint8_t> length = be(static_cast<std::uint32_t>(n), 2);
        params.insert(params.end(), length.begin(), length.end());
        return params;
    }
    void before_original_restart() const override { targetlink::pod_state().pod_boot_select = kBootOriginal; }
    bool before_updated_restart() const override { return protect_block(); }

    bool erase_block() const override {
        const std::uint16_t reply = pod_command(plus_base(kErase), {});
        if (link_failed() || reply != 0) return fail("Flash Erase Failed. Result = $" + hex4_text(reply));
        status("Success.");
        set_handshake_values(0xFFFF, kUpdatedHandshakes);
        return true;
    }

    bool verify_block(Block&) const override {
        bool same = true;
        for_each_image_record([&](std::uint32_t address, const std::uint8_t* data, std::uint16_t length) {
            if (!same) return;
            status("Verifying Firmware ...");
            for (std::size_t k = 0; k < length && same; k += 2) {
                const std::uint16_t w = read_pod_word(static_cast<std::uint16_t>(address + k));
                same = (w >> 8) == data[k] && (k + 1 >= length || (w & 0xFF) == data[k + 1]);
            }
        });
        return verified(same);
    }

    bool write_key() const override {
        const std::uint8_t key = kUpdateBlockKey;
        return write_flash(kLptUpdateBlock + kKeyOffset, &key, 1);
    }
    // The block, read as words.
    void read_block(Block& block) const override {
        for (std::size_t at = 0; at < kUpdateBlockSize; at += 2) {
            const std::uint16_t w = read_pod_word(static_cast<std::uint16_t>(kLptUpdateBlock + at));
            block[at] = static_cast<std::uint8_t>(w >> 8);
            block[at + 1] = static_cast<std::uint8_t>(w & 0xFF);
        }
    }
    bool write_checksum(std::uint8_t checksum) const override {
        return write_flash(kLptUpdateBlock + kKeyOffset + 1, &checksum, 1);
    }
    std::uint16_t stored_checksum_at() const override {
        return static_cast<std::uint16_t>(kLptUpdateBlock + kKeyOffset);
    }

    // The parallel pod's logic device: a dormant step, nothing happens while its switch is off.
    bool after_update() const override {
        if (run_pld_step_if_enabled()) return true;
        show_update_failure();
        return false;
    }

private:
    bool protect_block() const {
        const auto protect_byte = [] { return static_cast<std::uint8_t>(read_pod_word(kBlockProtect) >> 8); };
        if (protect_byte() == kBlockProtectValue) return true;
        status("Programming MCU block protect register ... ");
        if (!write_flash(kBlockProtect, &kBlockProtectValue, 1)) return fail("Failure.");
        status("Success.");
        status("Verifying MCU block protect register ... ");
        if (link_failed() || protect_byte() != kBlockProtectValue) return fail("Failure.");
        status("Success.");
        return true;
    }
};

// The USB pods: the block in sectors inside a write sequence, read through the pod memory's view; the
// region bootloader; the FX pod's logic device after the firmware.
class UsbPodUpdater : public UpdateBlockPod {
public:
    bool has_region_bootloader() const override { return true; }
    std::uint32_t region_selector(const PodFacts& pod, std::uint32_t) const override {
        return pod.pod_variant;
    }
    // The bootloader region when its image is newer and an application image is there to follow it,
    // then the application when the pod runs its bootloader or the image is newer. The application that
    // follows a bootloader update is part of that update.
    bool update_regions(const PodFacts& pod, UpdateProcedures& procs, const RegionRun& run) const override {
        bool result = false;
        const std::uint32_t app_version = pod.version_major * 100u + pod.version_minor;
        // A pod found in its bootloader has no application to keep: it takes the image beside it.
        const bool found_in_bootloader = procs.pod_command_a3_is_set();
        const std::uint32_t boot_version = procs.read_numeric_firmware_version(1);
        bool bootloader_ran = false;
        if (find_update_file(1) && chosen_image().version > boot_version &&
            application_follows(pod, procs, found_in_bootloader ? 0 : app_version)) {
            result = run(1, boot_version, false);
            bootloader_ran = true;
        }
        if (procs.pod_command_a3_is_set() && find_update_file(4))
            result = run(4, app_version, bootloader_ran);
        else if (find_update_file(4) && chosen_image().version > app_version)
            result = run(4, app_version, bootloader_ran);
        return result;
    }
    std::uint32_t application_start() const override { return kUsbApplicationStart; }
    // A region pod that runs its bootloader has no application, whatever its flash still holds (a
    // bootloader update leaves it so until its application follows): the bootloader cannot program
    // a target.
    bool runs_firmware() const override {
        return !targetlink::firmware_handoff().region_bootloader || !targetlink::pod_command_a3_is_set();
    }
    bool runs_bootloader() const override { return targetlink::pod_command_a3_is_set(); }
    const char* session_firmware_name() const override { return "application"; }
    // The FX pod's application region carries its logic device's configuration too.
    bool region_logic_device(int region) const override {
        return targetlink::hub_state().pod_variant == kFxVariant && region == 4;
    }

protected:
    std::uint32_t block_first() const override { return kUsbUpdateBlock; }
    std::uint16_t updated_version_at() const override { return kUsbUpdatedVersion; }
    // The FX pod's logic device's window, which must hold data when the pod programs its logic device
    // from it.
    void add_image_windows(ImageRule& rule) const override {
        if (fx_pod()) rule.windows.push_back({kLogicImageFirst, kLogicImageLast, open_family().logic_device});
    }
    // Length (3) and address (3).
    std::vector<std::uint8_t> write_parameters(std::uint32_t address, std::size_t n) const override {
        std::vector<std::uint8_t> params = be(static_cast<std::uint32_t>(n), 3);
        const std::vector<std::uint8_t> at = be(address, 3);
        params.insert(params.end(), at.begin(), at.end());
        return params;
    }
    void after_original_restart() const override { boot_pod_original_firmware(); }
    void after_updated_restart() const override { boot_pod_updated_firmware(); }
    void write_sequence(bool open) const override { usb_sequence(open); }

    bool erase_block() const override {
        usb_sequence(true);
        for (std::uint16_t sector = kFirstSector; sector <= kLastSector; ++sector) {
            std::uint16_t reply = 0;
            bool erased = false;
            for (int attempt = 0; attempt < kSectorAttempts && !erased; ++attempt) {
                reply = pod_command(plus_base(kErase), be(sector, 2), kSectorReplyMs);
                erased = !link_failed() && reply == 0;
                if (!erased) {
                    set_handshake_values(0xFFFF, kOriginalHandshakes);
                    restart_link(kBootOriginal);
                }
            }
            if (!erased) {
                usb_sequence(false);
                return fail("Flash Erase Failed. Result = $" + hex4_text(reply));
            }
        }
        usb_sequence(false);
        status("Success.");
        const std::uint16_t reply = pod_command(plus_base(kEraseRange), {0x00, 0x40, 0x00, 0x0F, 0x80, 0x00});
        if (link_failed() || reply != 0) return fail("Flash Erase Failed.");
        status("Flash Erase Success.");
        set_handshake_values(0xFFFF, kUpdatedHandshakes);
        return true;
    }

    bool verify_block(Block& block) const override {
        bool same = true;
        status("Verifying MCU Flash ... ");
        read_block(block);
        for_each_image_record([&](std::uint32_t address, const std::uint8_t* data, std::uint16_t length) {
            if (!same || !record_inside(address, length, kUsbUpdateBlock)) return;
            status("Verifying Firmware ...");
            same = std::equal(data, data + length, block.begin() + std::ptrdiff_t(address - kUsbUpdateBlock));
        });
        return verified(same);
    }

    // The key goes with an erased byte; the checksum comes with the key again.
    bool write_key() const override {
        const std::uint8_t key_only[2] = {kUpdateBlockKey, 0xFF};
        return sequenced_write(key_only);
    }
    // The block as the pod memory's reads show it, 64 bytes at a time.
    void read_block(Block& block) const override {
        std::fill(block.begin(), block.end(), std::uint8_t(0xFF));
        for (std::size_t at = 0; at < kUpdateBlockSize; at += kPiece)
            read_pod_bytes(static_cast<std::uint16_t>(kUsbUpdateBlockView + at), kPiece, block.data() + at);
    }
    bool write_checksum(std::uint8_t checksum) const override {
        const std::uint8_t key_and_sum[2] = {kUpdateBlockKey, checksum};
        return sequenced_write(key_and_sum);
    }
    std::uint16_t stored_checksum_at() const override {
        return static_cast<std::uint16_t>(kUsbUpdateBlockView + kKeyOffset);
    }

    // The FX pod's logic device is programmed after its firmware; a failure leaves the logic-device
    // step's own text on the status line.
    bool after_update() const override {
        if (!open_family().logic_device || !fx_pod() || update_fx_logic_arrays()) return true;
        show_update_failure();
        return false;
    }

private:
    static bool fx_pod() { return targetlink::hub_state().pod_variant == kFxVariant; }

    // The bootloader updater leaves the pod in its bootloader without an application, which cannot
    // program a target: it starts only when an application image that the update takes is there to
    // follow it, and one not older than the application the pod runs (`running`; 0: none), which the
    // pod in its bootloader would otherwise take whatever its version. Otherwise a line says why and
    // the pod is left as it is. The bootloader's image stays the chosen one.
    static bool application_follows(const PodFacts& pod, UpdateProcedures& procs, std::uint32_t running) {
        const ChosenImage bootloader = chosen_image();
        std::string missing, older;
        if (!find_update_file(4)) {
            missing = "no application image (" + pattern_name(region_pattern(pod, 4, 0)) +
                      ") is there to follow it";
        } else if (const std::string refused = procs.region_image_refusal(4); !refused.empty()) {
            status_and_trace(refused);
            missing = "its application image is refused";
        } else if (chosen_image().version < running) {
            older = "the application image " + chosen_image().file + " that would follow it, version " +
                    version_text(chosen_image().version) + ", is older than the application " +
                    version_text(static_cast<std::uint16_t>(running)) + " the interface runs";
        }
        chosen_image() = bootloader;
        if (missing.empty() && older.empty()) return true;
        status_and_trace("Bootloader update from " + bootloader.file + " not started: " + missing + older +
                         ".");
        if (!missing.empty())
            status_and_trace(
                "Without an application the Velkor interface would be left in its bootloader, unable "
                "to program a target.");
        return false;
    }

    bool sequenced_write(const std::uint8_t (&bytes)[2]) const {
        usb_sequence(true);
        const bool written = write_flash(kUsbUpdateBlock + kKeyOffset, bytes, 2);
        usb_sequence(false);
        return written;
    }
};

} // namespace

std::uint8_t update_block_checksum(const std::uint8_t* block) {
    // The same CRC-8 as the serial frames', fed one byte at a time from the top of the block down.
    std::uint8_t crc = 0;
    for (std::size_t i = kKeyOffset + 1; i-- > 0;)
        targetlink::crc8_update(block + i, 1, crc);
    return crc;
}

const PodUpdater& parallel_pod_updater() {
    static const ParallelPodUpdater updater;
    return updater;
}

const PodUpdater& usb_pod_updater() {
    static const UsbPodUpdater updater;
    return updater;
}

} // namespace firmware
