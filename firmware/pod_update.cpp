#include "firmware/pod_update.h"

#include "engine/image_walk.h"
#include "firmware/bootloader.h"
#include "firmware/fw_keys.h"
#include "firmware/image_check.h"
#include "firmware/pld_step.h"
#include "firmware/logic_device.h"
#include "firmware/procedures.h"
#include "firmware/region_update.h"
#include "link/bdm.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/transports/serial_channel.h"
#include "link/transports/pod_kinds.h"

#include <algorithm>
#include <string>
#include <vector>

namespace firmware {

namespace {

constexpr std::uint8_t KIND_PARALLEL = 0, KIND_USB = 1;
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

// A write of pod flash: parallel pod address (2) and length (2); USB pod length (3) and address (3).
bool write_flash(std::uint8_t kind, std::uint32_t address, const std::uint8_t* data, std::size_t n) {
    std::vector<std::uint8_t> params =
        kind == KIND_PARALLEL ? be(address, 2) : be(static_cast<std::uint32_t>(n), 3);
    const std::vector<std::uint8_t> second =
        kind == KIND_PARALLEL ? be(static_cast<std::uint32_t>(n), 2) : be(address, 3);
    params.insert(params.end(), second.begin(), second.end());
    params.insert(params.end(), data, data + n);
    const std::uint16_t reply = pod_command(plus_base(kWrite), params);
    return reply == 0 && !link_failed();
}

// Kind 0 restarts a parallel pod through pod_boot_select; the others only re-initialise the link.
void restart_link(std::uint8_t boot_select) {
    restart_pod_link(boot_select);
}

std::string version_characters_text(std::uint8_t kind) {
    std::string updated, original;
    for (std::uint16_t a = 0; a < 4; a += 2) {
        const std::uint16_t u = read_pod_word(static_cast<std::uint16_t>(
            (kind == KIND_PARALLEL ? kLptUpdatedVersion : kUsbUpdatedVersion) + a));
        const std::uint16_t o = read_pod_word(static_cast<std::uint16_t>(kOriginalVersion + a));
        updated += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
        original += {static_cast<char>(o >> 8), static_cast<char>(o & 0xFF)};
    }
    return "Corvex Cable Rom Versions - " + updated + "(Updated)/" + original + "(Original)";
}

bool record_inside(std::uint32_t address, std::uint16_t length, std::uint32_t first) {
    return length > 0 && address >= first && std::uint64_t{address} + length <= first + kUpdateBlockSize;
}

bool fx_pod(std::uint8_t kind) {
    return kind == KIND_USB && targetlink::hub_state().pod_variant == kFxVariant;
}

// Where the image may write: the update block, and on the FX pod also its logic device's window, which
// must then hold data when the kit's FX pod programs its logic device from it.
ImageRule image_rule(std::uint8_t kind) {
    const std::uint32_t first = kind == KIND_PARALLEL ? kLptUpdateBlock : kUsbUpdateBlock;
    ImageRule rule{{{first, first + static_cast<std::uint32_t>(kUpdateBlockSize) - 1}}};
    if (fx_pod(kind))
        rule.windows.push_back(
            {kLogicImageFirst, kLogicImageLast, targetlink::hub_state().usb_subtype == targetlink::USB_KIT});
    return rule;
}

// The image is read and checked whole before the pod is touched: a damaged or empty one would leave
// the pod with an erased block. A refused image changes nothing on the pod, so the failure result
// leaves the link as it is (its restart would start a parallel pod's original firmware).
bool load_image(std::uint8_t kind) {
    const ChosenImage& image = chosen_image();
    const ImageCheck check = load_checked_image(image.file, ImageEncoding::scrambled, image_rule(kind));
    if (check.ok()) return true;
    if (check.problem == ImageProblem::unreadable) {
        status("Cant find Update file.");
    } else {
        if (check.problem == ImageProblem::outside_window) status("The Update File contains invalid data.");
        status(refusal_line(image.file, check));
    }
    show_update_failure_result();
    return false;
}

// The USB pod's block as its memory reads show it, 64 bytes at a time.
void read_usb_block(Block& block) {
    std::fill(block.begin(), block.end(), std::uint8_t(0xFF));
    for (std::size_t at = 0; at < kUpdateBlockSize; at += kPiece)
        read_pod_bytes(static_cast<std::uint16_t>(kUsbUpdateBlockView + at), kPiece, block.data() + at);
}

// The parallel pod's block, read as words.
void read_lpt_block(Block& block) {
    for (std::size_t at = 0; at < kUpdateBlockSize; at += 2) {
        const std::uint16_t w = read_pod_word(static_cast<std::uint16_t>(kLptUpdateBlock + at));
        block[at] = static_cast<std::uint8_t>(w >> 8);
        block[at + 1] = static_cast<std::uint8_t>(w & 0xFF);
    }
}

bool boot_to_original(std::uint8_t kind) {
    status("Booting Corvex to original firmware (please wait) ... ");
    if (kind == KIND_PARALLEL) targetlink::pod_state().pod_boot_select = kBootOriginal;
    set_handshake_values(0xFFFF, kOriginalHandshakes);
    restart_link(kBootOriginal);
    if (kind == KIND_USB) boot_pod_original_firmware();
    if (link_failed()) return fail("Error. Check Port, Power, and Connections.");
    const std::uint16_t version = read_pod_firmware_version();
    status("Success. Version is " + std::to_string(version) + ".");
    status(version_characters_text(kind));
    return true;
}

bool erase_block(std::uint8_t kind) {
    status("Erasing MCU Firmware \"update\" block ... ");
    if (kind == KIND_PARALLEL) {
        const std::uint16_t reply = pod_command(plus_base(kErase), {});
        if (link_failed() || reply != 0) return fail("Flash Erase Failed. Result = $" + hex4_text(reply));
        status("Success.");
        set_handshake_values(0xFFFF, kUpdatedHandshakes);
        return true;
    }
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

// Copies the records of the update block into the block buffer (the load checked that every other
// record lies in the FX pod's logic-device window).
void fill_block(std::uint8_t kind, Block& block) {
    std::fill(block.begin(), block.end(), std::uint8_t(0xFF));
    const std::uint32_t first = kind == KIND_PARALLEL ? kLptUpdateBlock : kUsbUpdateBlock;
    for_each_image_record([&](std::uint32_t address, const std::uint8_t* data, std::uint16_t length) {
        if (record_inside(address, length, first))
            std::copy_n(data, length, block.begin() + std::ptrdiff_t(address - first));
    });
}

bool program_block(std::uint8_t kind, const Block& block) {
    const std::uint32_t first = kind == KIND_PARALLEL ? kLptUpdateBlock : kUsbUpdateBlock;
    if (kind == KIND_USB) usb_sequence(true);
    for (std::size_t at = 0; at < kUpdateBlockSize; at += kPiece) {
        if (!write_flash(kind, first + static_cast<std::uint32_t>(at), block.data() + at, kPiece)) {
            if (kind == KIND_USB) usb_sequence(false);
            return fail("Updating Corvex Firmware : ERROR!!!");
        }
        status("Updating Corvex Firmware ...");
    }
    if (kind == KIND_USB) usb_sequence(false);
    status("Programming MCU Flash ... Success.");
    status("");
    return true;
}

bool verify_block(std::uint8_t kind, Block& block) {
    bool same = true;
    if (kind == KIND_PARALLEL) {
        for_each_image_record([&](std::uint32_t address, const std::uint8_t* data, std::uint16_t length) {
            if (!same) return;
            status("Verifying Firmware ...");
            for (std::size_t k = 0; k < length && same; k += 2) {
                const std::uint16_t w = read_pod_word(static_cast<std::uint16_t>(address + k));
                same = (w >> 8) == data[k] && (k + 1 >= length || (w & 0xFF) == data[k + 1]);
            }
        });
    } else {
        status("Verifying MCU Flash ... ");
        read_usb_block(block);
        for_each_image_record([&](std::uint32_t address, const std::uint8_t* data, std::uint16_t length) {
            if (!same || !record_inside(address, length, kUsbUpdateBlock)) return;
            status("Verifying Firmware ...");
            same = std::equal(data, data + length, block.begin() + std::ptrdiff_t(address - kUsbUpdateBlock));
        });
    }
    // A lost link reads as a difference, never as a verified block.
    if (!same || link_failed()) return fail("Verifying Firmware : ERROR!!!");
    status("Verifying MCU Flash ... ");
    status("Success.");
    return true;
}

bool program_key_and_checksum(std::uint8_t kind, Block& block) {
    status("Programming MCU key in flash ... ");
    const std::uint8_t key_only[2] = {kUpdateBlockKey, 0xFF};
    bool written = false;
    if (kind == KIND_PARALLEL) {
        written = write_flash(kind, kLptUpdateBlock + kKeyOffset, key_only, 1);
    } else {
        usb_sequence(true);
        written = write_flash(kind, kUsbUpdateBlock + kKeyOffset, key_only, 2);
        usb_sequence(false);
    }
    if (!written) return fail("Failure.");
    status("Success.");

    status("Calculating MCU checksum ...");
    if (kind == KIND_PARALLEL)
        read_lpt_block(block);
    else
        read_usb_block(block);
    if (link_failed()) return fail("Failure.");
    const std::uint8_t checksum = update_block_checksum(block.data());
    status(" ($" + hex2_text(checksum) + ") ... Success. ");
    status("Programming MCU checksum to flash ... ");
    if (kind == KIND_PARALLEL) {
        written = write_flash(kind, kLptUpdateBlock + kKeyOffset + 1, &checksum, 1);
    } else {
        const std::uint8_t key_and_sum[2] = {kUpdateBlockKey, checksum};
        usb_sequence(true);
        written = write_flash(kind, kUsbUpdateBlock + kKeyOffset, key_and_sum, 2);
        usb_sequence(false);
    }
    if (!written) return fail("Failure.");
    status("Success.");

    status("Verifying MCU checksum in flash ... ");
    const std::uint16_t stored =
        read_pod_word(kind == KIND_PARALLEL ? static_cast<std::uint16_t>(kLptUpdateBlock + kKeyOffset)
                                            : static_cast<std::uint16_t>(kUsbUpdateBlockView + kKeyOffset));
    if (link_failed() || (stored & 0xFF) != checksum) return fail("Failure.");
    status("Success.");
    return true;
}

bool protect_block() {
    const auto protect_byte = [] { return static_cast<std::uint8_t>(read_pod_word(kBlockProtect) >> 8); };
    if (protect_byte() == kBlockProtectValue) return true;
    status("Programming MCU block protect register ... ");
    if (!write_flash(KIND_PARALLEL, kBlockProtect, &kBlockProtectValue, 1)) return fail("Failure.");
    status("Success.");
    status("Verifying MCU block protect register ... ");
    if (link_failed() || protect_byte() != kBlockProtectValue) return fail("Failure.");
    status("Success.");
    return true;
}

bool boot_to_updated(std::uint8_t kind) {
    if (kind == KIND_PARALLEL && !protect_block()) return false;
    status(" ");
    status("Resetting Corvex to updated firmware ... ");
    restart_link(kBootUpdated);
    if (kind == KIND_USB) boot_pod_updated_firmware();
    const std::uint16_t running = read_pod_firmware_version();
    if (link_failed()) return fail("Error. Check LPT/USB port, POWER, Connections.");
    // A pod whose new block does not hold (key or checksum) stays on its original firmware: only the
    // version it now runs shows that the new firmware started.
    if (running != chosen_image().version) return fail("Error: the pod did not start the new firmware.");
    status("Success.");
    status(version_characters_text(kind));
    return true;
}

// The FX pod's logic device is programmed after its firmware; a failure leaves the logic-device step's
// own text on the status line.
bool update_logic_device() {
    if (update_fx_logic_arrays()) return true;
    show_update_failure();
    return false;
}

} // namespace

std::uint8_t update_block_checksum(const std::uint8_t* block) {
    // The same CRC-8 as the serial frames', fed one byte at a time from the top of the block down.
    std::uint8_t crc = 0;
    for (std::size_t i = kKeyOffset + 1; i-- > 0;)
        targetlink::crc8_update(block + i, 1, crc);
    return crc;
}

bool update_corvex_firmware() {
    const ChosenImage& image = chosen_image();
    if (image.version == 0) return false;
    const std::uint8_t kind = targetlink::firmware_handoff().update_interface_kind;
    if (kind != KIND_PARALLEL && kind != KIND_USB) return false;
    show_update_window();
    status(" ");
    status("Loading new Firmware data ...");
    if (!load_image(kind)) return false;
    status("Success.");
    if (!boot_to_original(kind)) return false;
    status("");

    if (!erase_block(kind)) return false;
    Block block(kUpdateBlockSize);
    fill_block(kind, block);
    if (!program_block(kind, block) || !verify_block(kind, block) || !program_key_and_checksum(kind, block) ||
        !boot_to_updated(kind))
        return false;
    status("Success.");
    status(" ");

    const targetlink::PortHubState& h = targetlink::hub_state();
    if (kind == KIND_USB && h.usb_subtype == targetlink::USB_KIT && h.pod_variant == kFxVariant &&
        !update_logic_device())
        return false;
    // The parallel pod's logic device: a dormant step, nothing happens while its switch is off.
    if (kind == KIND_PARALLEL && !run_pld_step_if_enabled()) {
        show_update_failure();
        return false;
    }

    status(" ");
    status("All steps completed successfully.");
    show_update_success();
    return true;
}

} // namespace firmware
