#include "firmware/sap_update.h"

#include "engine/image_walk.h"
#include "firmware/bootloader.h"
#include "firmware/image_check.h"
#include "firmware/image_files.h"
#include "firmware/pod_updater.h"
#include "firmware/procedures.h"
#include "firmware/progress_window.h"
#include "firmware/region_update.h"
#include "link/bdm.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/transports/sap.h"
#include "link/transports/channels.h"
#include "shell/status.h"
#include "shell/strings.h"
#include "shell/trace.h"

#include <array>
#include <utility>
#include <vector>

namespace firmware {

namespace {

constexpr int kResetWaitMs = 5500;
constexpr std::size_t kTextMax = 255;
// Unlock codes of the device's flash regions and its erase-block indexes.
constexpr std::uint8_t kUnlockPrimary = 2, kUnlockIntermediate = 3, kUnlockFirmware = 4;
constexpr std::uint8_t kPrimaryBlocks[2] = {8, 15};
constexpr std::uint8_t kMainKernelBlocks[2] = {16, 23};
constexpr std::uint8_t kFirmwareBlocks[2] = {11, 23};
constexpr std::uint8_t kMainRecordBlock = 23;
// The first block of the main area (the main firmware's second window, then the main kernel's blocks).
constexpr std::uint8_t kMainAreaFirstBlock = kFirmwareBlocks[0];
constexpr std::uint32_t kSegmentWindowEnd = 0xF010FF00;

struct SapUpdateState {
    // A block of the main area was erased in the running update: the main firmware is gone.
    bool main_area_erased = false;
};
SapUpdateState g_sap;

void status(const std::string& text) {
    show_update_status(text);
}

bool reset_and_identify();

// Fails the update with its text, showing the failure result once: some procedures show it
// themselves before their caller fails too. An update that failed once the main area was erased
// restarts the device first, so that identification finds what it now runs (a device without main
// firmware cannot carry a session). A device that does not answer its identification after such a
// failure, or after a step it left unanswered, is gone (its power lost, unplugged): a reset and a new
// identification would only wait for it again, so its link is left lost for the run to report at once.
bool left_lost() {
    targetlink::bdm_state().HS_ERROR = 0;
    show_update_failure_result();
    return false;
}

bool fail(const std::string& text) {
    if (!text.empty()) status(text);
    if (progress_window().result_state == RESULT_FAILURE) return false;
    const bool erased = std::exchange(g_sap.main_area_erased, false);
    if ((erased || targetlink::sap_state().last_exchange_failed) &&
        targetlink::sap_identify_device() != targetlink::SAP_OK)
        return left_lost();
    if (erased) reset_and_identify();
    show_update_failure();
    return false;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

bool program(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    return targetlink::sap_program_block(address, static_cast<std::uint16_t>(bytes.size()), bytes.data());
}

// The length-and-CRC record: both most significant byte first.
bool write_length_and_crc(std::uint32_t address, std::uint32_t length, std::uint32_t crc) {
    std::vector<std::uint8_t> record;
    put_be32(record, length);
    put_be32(record, crc);
    return program(address, record);
}

bool erase_blocks(const std::uint8_t (&range)[2]) {
    for (int index = range[0]; index <= range[1]; ++index) {
        if (!targetlink::sap_command_5_with_index(static_cast<std::uint8_t>(index))) return false;
        if (index >= kMainAreaFirstBlock) g_sap.main_area_erased = true;
    }
    return true;
}

// The kernel the device runs, upper-cased.
std::string kernel_text() {
    std::string text;
    targetlink::sap_command_47_read_text(text);
    return shell::UpCaseStr(text);
}

// The device runs the kernel a kernel update puts in its main area while it replaces the primary one:
// it has no main firmware then, whatever version that kernel reports.
bool runs_intermediate_kernel() {
    return kernel_text() == "INTERMEDIATE";
}

// Only a stand-alone programmer has the kernels.
bool on_intermediate_kernel(const targetlink::FirmwareFamily* family) {
    return family && family->by_hardware_kind && runs_intermediate_kernel();
}

bool reset_and_identify() {
    status("Reseting device (may take up to 45 seconds).");
    targetlink::sap_reset_device(kResetWaitMs);
    return targetlink::sap_identify_device() == targetlink::SAP_OK;
}

// The windows of image addresses each image may fill: the area below its length-and-CRC record (the
// flash path's trailer is the main kernel's record), and for the main firmware of the kernel path the
// two windows of its segments (planned below). The device checks each by a CRC over one unbroken run
// from +0x400 of the length written, so the records must make that run as they are walked: an image
// that writes a byte twice, leaves a hole or has data below the run would pass our sums and leave the
// device without firmware. The segment path's run restarts at its second segment. The device starts
// its main area as the main firmware only when the header there names the application's region, and
// as a kernel otherwise: a kernel image's header, where it has one, names no region.
ImageRule kernel_rule(ImageRule area) {
    area.version = kernel_header_at(kImageCheckOffset, kNoRegion);
    return area;
}
const ImageRule kMainAreaRule{{{0, kMainRecord - kMainBase - 1}}, false, true, kImageCheckOffset};
const ImageRule kPrimaryKernelRule =
    kernel_rule({{{0, kPrimaryKernelRecord - kPrimaryKernelBase - 1}}, false, true, kImageCheckOffset});
const ImageRule kMainKernelRule = kernel_rule(kMainAreaRule);
const ImageRule kSegmentPathRule{{{0, kSegmentPathLimit - 1}}, false, true, kImageCheckOffset, true};

// Loads an image the update writes, checked whole and only from a file no one else may write; false
// with the line that says why. `missing` is the procedure's own text for a file it cannot take.
bool load_image(const std::string& name, const ImageRule& rule, const std::string& missing) {
    const std::string file = find_image_file(name);
    std::string reason;
    if (!image_file_is_safe(file, reason)) {
        if (shell::debugout_enabled()) shell::debugout_writeln(reason);
        status(reason);
        status(missing);
        return false;
    }
    const ImageCheck check = load_checked_image(file, ImageEncoding::scrambled, rule);
    if (check.ok()) return true;
    if (check.problem == ImageProblem::unreadable) {
        status(missing);
        return false;
    }
    if (check.problem == ImageProblem::outside_window || check.problem == ImageProblem::too_long)
        status("Firmware is too big for current updating mechanism.");
    status(refusal_line(file, check));
    return false;
}

// The line names the file found, in its own case.
bool load_kernel(const std::string& path, const ImageRule& rule) {
    status_and_trace("Firmware update from " + find_image_file(path) + ".");
    return load_image(path, rule, "Error: Required Kernel image does not exist");
}

// The version in the firmware header of the image in the store, at the start of the run the device
// checks; 0 when it has none.
std::uint16_t loaded_header_version() {
    std::array<std::uint8_t, kFirmwareHeaderLength> header{};
    std::uint32_t found = 0;
    for_each_image_record([&](std::uint32_t address, const std::uint8_t* data, std::uint16_t length) {
        for (std::uint16_t i = 0; i < length; ++i) {
            const std::uint64_t at = std::uint64_t{address} + i;
            if (at < kImageCheckOffset || at >= kImageCheckOffset + kFirmwareHeaderLength) continue;
            header[at - kImageCheckOffset] = data[i];
            ++found;
        }
    });
    if (found != kFirmwareHeaderLength) return 0;
    return firmware_header_version(header.data()).value_or(0);
}

// An image the device runs as its main firmware: the header at the start of its checked run must name
// the version its file name offers, or the device would run another version (a downgrade the next run
// repeats) or none, and the application's region, or the device would start it as a kernel.
ImageRule main_firmware_rule(const ImageRule& area, std::uint16_t offered) {
    ImageRule rule = area;
    rule.version = firmware_header_at(kImageCheckOffset, offered, kApplicationRegion);
    return rule;
}

// The version in the header of a kernel image the update may take; 0 when there is no such file or the
// image would be refused (its own load says why, when the kernels are taken).
std::uint16_t kernel_version(const std::string& name, const ImageRule& rule) {
    const std::string file = find_image_file(name);
    std::string reason;
    if (!image_file_is_safe(file, reason) || !load_checked_image(file, ImageEncoding::scrambled, rule).ok())
        return 0;
    return loaded_header_version();
}

struct Written {
    std::uint32_t crc = 0;
    std::uint32_t total = 0;
};

// Writes every record at base + its address; false at the first refused write.
bool write_records(std::uint32_t base, const std::string& progress, Written& written) {
    bool ok = true;
    for_each_image_record([&](std::uint32_t address, const std::uint8_t* data, std::uint16_t length) {
        if (!ok) return;
        written.crc = crc32_update(data, length, written.crc);
        written.total += length;
        status(progress);
        ok = targetlink::sap_program_block(base + address, length, data);
    });
    return ok;
}

// Shows why a procedure stopped; its caller shows the failure result.
bool stop(const std::string& text) {
    status(text);
    return false;
}

// A kernel's records at its base, then its length-and-CRC record (a refused record goes on: the
// device then keeps its old kernel, which the caller's checks find).
bool program_kernel(const char* heading, std::uint32_t base, const char* progress, std::uint32_t record,
                    Written& written) {
    status(heading);
    if (!write_records(base, progress, written)) return stop("Error occured during programming firmware.");
    status("Done.");
    if (!write_length_and_crc(record, written.total, written.crc))
        status("Failed!");
    else
        status("Transferred " + std::to_string(written.total) + " bytes");
    return true;
}

// The device's CRC over an area's checked bytes equals the one written there.
bool device_crc_holds(std::uint32_t base, std::uint32_t length, std::uint32_t crc) {
    return targetlink::sap_read_crc(base + kImageCheckOffset, length) == crc &&
           !targetlink::sap_state().last_exchange_failed;
}

// The kernel path's two kernels: the intermediate one first, then the primary one.
bool update_kernels(bool unlock_first) {
    return update_main_kernel(unlock_first) && update_primary_kernel();
}

// The main firmware the device runs after its restart must be the one just written: a device whose
// new image does not hold keeps its old firmware, and one that started a kernel from its main area
// reports that kernel's version; either would otherwise be reported updated, and updated again by
// every run.
bool runs_version(std::uint16_t version) {
    std::string text;
    std::uint8_t major = 0, minor = 0;
    return targetlink::read_sap_version(text, major, minor) && major * 100u + minor == version &&
           !on_intermediate_kernel(&open_family());
}

// The main area up to its segment table, then the window below it.
constexpr std::uint32_t kSegmentWindows[2][2] = {{kMainBase, kSegmentWindowEnd},
                                                 {kSecondWindowStart, kMainBase}};

struct Placement {
    std::uint32_t address = 0; // on the device
    std::size_t segment = 0;
};

enum class Plan { fits, too_big, hole };

// Where each record of the loaded main firmware goes, in walk order: in the first window at its
// address; the first record that does not fit there whole starts the second segment, and it and the
// records after it go into the second window at their distance from it (one that only started inside
// a window would run over the segment table or the other segment). too_big when a record fits neither;
// hole when a record does not go on where its segment has come to: the device checks each segment as
// one run (the first from +0x400, which the image check holds to).
Plan plan_segments(std::vector<Placement>& plan) {
    plan.clear();
    std::size_t segment = 0;
    std::uint32_t base = 0;
    std::uint64_t end = kImageCheckOffset; // where the segment has come to
    Plan result = Plan::fits;
    for_each_image_record([&](std::uint32_t address, const std::uint8_t*, std::uint16_t length) {
        if (result != Plan::fits) return;
        const auto fits = [&] {
            const std::uint32_t* w = kSegmentWindows[segment];
            return address >= base && std::uint64_t{w[0]} + (address - base) + length <= w[1];
        };
        if (!fits() && segment == 0) {
            segment = 1;
            base = address;
            end = address;
        }
        if (!fits())
            result = Plan::too_big;
        else if (address != end)
            result = Plan::hole;
        else
            plan.push_back({kSegmentWindows[segment][0] + (address - base), segment});
        end = std::uint64_t{address} + length;
    });
    return result;
}

// The main firmware of the kernel path (the second family's image), loaded and checked whole with its
// segments planned; false with the line that says why.
bool load_main_firmware() {
    const ChosenImage& image = chosen_image();
    const char* const missing =
        "Unable to locate upgrade firmware files or upgrade firmware files support different format.";
    if (image.file_c.empty()) return stop(missing);
    if (!load_image(image.file_c, main_firmware_rule(kSegmentPathRule, image.version_c), missing))
        return false;
    std::vector<Placement> plan;
    switch (plan_segments(plan)) {
    case Plan::fits:
        return true;
    case Plan::too_big:
        status("Firmware is too big for current updating mechanism.");
        return stop(
            refusal_line(image.file_c, {ImageProblem::outside_window,
                                        "its records do not fit the two windows of the main firmware", 0}));
    case Plan::hole:
        break;
    }
    return stop(
        refusal_line(image.file_c, {ImageProblem::hole,
                                    "its data leaves a hole inside a segment of the main firmware", 0}));
}

// The FPGA design's parameter that a stand-alone programmer's kernel path gives by its hardware kind.
std::uint8_t kernel_path_fpga_parameter(std::uint32_t h) {
    return (h == 11 || h == 12) ? 2 : 1;
}

// Kernel path: kernels by the kernel table, the manufacturing image, then the main firmware. Every
// image it writes is checked before the first of them is erased: a damaged one found later would leave
// the device with new kernels and no firmware.
bool kernel_path(std::uint8_t& fpga_parameter) {
    // A version that did not come whole would choose the wrong row of the kernel table.
    std::string text;
    std::uint8_t major = 0, minor = 0;
    if (!targetlink::read_sap_version(text, major, minor))
        return fail("Error. Check Port, Power, and Connections.");
    const std::uint32_t h = device_hardware_kind();
    KernelUpdate k = KernelUpdate::none;
    const std::string& stem = chosen_image().kernel_stem;
    if (open_family().by_hardware_kind) {
        fpga_parameter = kernel_path_fpga_parameter(h);
        // A device that reports the version of a kernel being installed runs the kernels that a run cut
        // short left on it.
        const std::vector<std::uint16_t> kernels = {kernel_version(stem + ".002", kMainKernelRule),
                                                    kernel_version(stem + ".001", kPrimaryKernelRule)};
        k = kernel_update_for(h, text.substr(0, 4), kernels);
        // Its kernels lock their blocks: only the unlocking branch finishes it.
        if (runs_intermediate_kernel()) k = KernelUpdate::with_unlock;
    }
    if (k != KernelUpdate::none &&
        (!load_image(stem + ".002", kMainKernelRule, "Error: Required Kernel image does not exist") ||
         !load_image(stem + ".001", kPrimaryKernelRule, "Error: Required Kernel image does not exist")))
        return fail("");
    if (!load_main_firmware()) return fail("");
    if (update_cancelled()) return false;
    if (k != KernelUpdate::none && !update_kernels(k == KernelUpdate::with_unlock)) return fail("");
    std::uint32_t expected_crc = 0, length = 0;
    targetlink::sap_command_41_read_two_longs(expected_crc, length);
    if (!device_crc_holds(kPrimaryKernelBase, length, expected_crc))
        return fail("Corrupted manufacturing image, please contact Velkor");
    if (!update_vortan_main_firmware()) return fail("");
    if (targetlink::sap_identify_device() != targetlink::SAP_OK)
        return fail("Failure after resetting device.");
    targetlink::reinitialize_link();
    return true;
}

// Flash path: the image at 0xF0090000 + its addresses, closed by the length-and-CRC trailer.
bool flash_path() {
    const ChosenImage& image = chosen_image();
    // A record past the main area would overwrite the trailer and what lies beyond: the image is
    // checked whole before anything is erased.
    if (!load_image(image.file, main_firmware_rule(kMainAreaRule, image.version), "Cant find Update file."))
        return fail("");
    status("Success.");
    if (update_cancelled()) return false;

    status("Erasing MCU Firmware \"update\" block ... ");
    if (!erase_blocks(kMainKernelBlocks)) return fail("Could not erase upgrade blocks.");
    Written written;
    if (!write_records(kMainBase, "Updating Main Firmware ...", written))
        return fail("Updating Main Firmware : ERROR!!!");
    status("Programming MCU Flash ... Success.");
    status("");
    // The device checks its firmware itself at its restart (the trailer below): nothing is verified,
    // keyed or summed here, and no line claims it was.
    status("Verifying MCU Flash ... skipped.");
    status("Programming MCU key in flash ... skipped.");
    status("Calculating MCU checksum ... skipped.");
    status("Verifying MCU checksum in flash ... skipped.");

    status("Programming Checksum/Length ... ");
    if (!write_length_and_crc(kMainRecord, written.total, written.crc))
        return fail("Error. Check LPT/USB port, POWER, Connections.");
    status("Success. Length = " + std::to_string(written.total) + " bytes, CRC = $" + hex8_text(written.crc));
    if (!reset_and_identify()) return fail("Failure after resetting device.");
    targetlink::reinitialize_link();
    return true;
}

// A design text; false when the device did not answer.
bool read_fpga(int (*read)(std::string&, std::size_t), std::string& text) {
    text.clear();
    return read(text, kTextMax) == targetlink::SAP_OK;
}

// A device that left the design's step unanswered is reset only when it answers its identification: one
// that lost its power there is gone, and its reset would only wait for it (and then ask for it again).
bool fpga_failed() {
    status("Failed Updating FPGA design, resetting device.  Please try again.");
    if (progress_window().result_state != RESULT_FAILURE && targetlink::sap_state().last_exchange_failed &&
        targetlink::sap_identify_device() != targetlink::SAP_OK)
        return left_lost();
    targetlink::sap_reset_device(kResetWaitMs);
    return fail("");
}

// The design the device holds and the one it offers; false when it did not answer both.
bool read_fpga_texts(std::string& current, std::string& available) {
    return read_fpga(&targetlink::sap_command_31_read_text, current) &&
           read_fpga(&targetlink::sap_command_36_read_text, available);
}

// The FPGA design is updated only to a newer one than the device holds.
bool update_fpga(std::uint8_t parameter) {
    status("Checking FPGA Version ... ");
    std::string current, available;
    // Without an answer the design was not checked: that is no completed update.
    if (!read_fpga_texts(current, available)) return fail("Error. Check Port, Power, and Connections.");
    status("FPGA Version is " + current);
    if (compare_version_texts(available, current) <= 0) return true;
    status("Updating FPGA version from " + current + " to " + available +
           ", please wait up to 60 seconds...");
    if (!targetlink::sap_command_31_with_param(parameter)) return fpga_failed();
    if (!reset_and_identify()) return fail("Failure after resetting device.");
    std::string now, offered;
    if (!read_fpga(&targetlink::sap_command_31_read_text, now) ||
        !read_fpga(&targetlink::sap_command_36_read_text, offered) || now != offered)
        return fpga_failed();
    status("Successfully upgraded the FPGA design.");
    return true;
}

} // namespace

KernelUpdate kernel_update_for(std::uint32_t h, const std::string& text,
                               const std::vector<std::uint16_t>& kernel_versions) {
    struct Row {
        const char* unlock[2];
        const char* limit;
    };
    static constexpr std::array<Row, 3> rows = {{
        {{"8.15", "8.16"}, "8.16"},
        {{"7.51", "7.52"}, "7.52"},
        {{"1.15", "1.16"}, "1.16"},
    }};
    const Row& row = rows[h < 2 ? h : 2];
    if (text == row.unlock[0] || text == row.unlock[1]) return KernelUpdate::with_unlock;
    // The version of a kernel being installed: a run stopped inside the kernels left the device on the
    // intermediate one, which locks its blocks, whatever version it carries.
    for (const std::uint16_t v : kernel_versions)
        if (v != 0 && compare_version_texts(text, version_text(v)) == 0) return KernelUpdate::with_unlock;
    // A text below every firmware the table names is no main firmware: a run left the device part way
    // through its kernels, reporting the intermediate kernel's own version, or with its main firmware
    // erased ("0.00"). The kernels it runs lock their blocks, so only the unlocking branch can finish.
    if (compare_version_texts(text, rows[2].unlock[0]) < 0) return KernelUpdate::with_unlock;
    // Compared as version numbers: "10.0" is newer than "8.16" and must not get the old kernels.
    if (compare_version_texts(text, row.limit) <= 0) return KernelUpdate::without_unlock;
    return KernelUpdate::none;
}

bool update_primary_kernel() {
    if (!runs_intermediate_kernel()) return stop("Failed to program into secondary region, try again.");
    const std::string file = chosen_image().kernel_stem + ".001";
    status("Looking for kernel file: " + file);
    if (!load_kernel(file, kPrimaryKernelRule)) return false;
    status("Successful");
    if (!load_kernel(file, kPrimaryKernelRule)) return false;
    status("Erasing PRIMARY firmware block...  ");
    if (!targetlink::sap_erase_block(kUnlockPrimary))
        return stop("Unable to unlock Primary Plus Kernel firmware block.");
    if (!erase_blocks(kPrimaryBlocks)) return stop("Failed Erasing Primary Plus Kernel.");
    status("Done.");
    Written written;
    if (!program_kernel("Programming firmware...  ", kPrimaryKernelBase, "Updating PRIMARY firmware ...",
                        kPrimaryKernelRecord, written))
        return false;
    if (!device_crc_holds(kPrimaryKernelBase, written.total, written.crc))
        return stop("Failed on verifying the CRC of the primary image");
    if (!targetlink::sap_erase_block(kUnlockFirmware)) return stop("Unable to unlock firmware block.");
    if (!targetlink::sap_command_5_with_index(kMainRecordBlock))
        return stop("Unable to erase firmware block.");
    // Marks the main area empty, so that the device starts its new primary kernel.
    if (!program(kMainRecord, {0, 0, 0, 1, 0, 0, 0, 1})) status("Failed!");
    if (!reset_and_identify()) return stop("Failure after resetting device.");
    if (kernel_text() != "PRIMARY") return stop("Failed to program into primary region, try again.");
    return true;
}

bool update_main_kernel(bool unlock_first) {
    const std::string file = chosen_image().kernel_stem + ".002";
    status("Looking for kernel file: " + file);
    if (!load_kernel(file, kMainKernelRule)) return false;
    status("Successful");
    status("Erasing main kernel firmware block...  ");
    if (unlock_first && !targetlink::sap_erase_block(kUnlockIntermediate))
        return stop("Unable to unlock Intermediate Kernel firmware block.");
    if (!erase_blocks(kMainKernelBlocks)) return stop("Failed Erasing Main Kernel Firmware.");
    status("Done.");
    Written written;
    if (!program_kernel("Programming kernel firmware...  ", kMainBase, "Updating main kernel firmware ...",
                        kMainRecord, written))
        return false;
    if (!reset_and_identify()) return stop("Failure after resetting device.");
    if (!device_crc_holds(kMainBase, written.total, written.crc))
        return stop("Failed on verifying the CRC of firmware");
    return true;
}

bool update_vortan_main_firmware() {
    status("Looking for update files... ");
    if (!load_main_firmware()) return false;
    status("Success.");
    std::vector<Placement> plan;
    plan_segments(plan);

    status("Erasing upgrade firmware block ... ");
    if (!targetlink::sap_erase_block(kUnlockFirmware)) return stop("Can't unlock firmware block.");
    if (!erase_blocks(kFirmwareBlocks)) return stop("Cant Erase Main Kernel Image firmware block.");

    status("Transmitting firmware to target ... ");
    struct Segment {
        std::uint32_t crc = 0, length = 0, next = 0, reserved = 0;
    };
    std::vector<Segment> segments(plan.empty() ? 1 : plan.back().segment + 1);
    if (segments.size() > 1) segments[0].next = kSegmentWindows[1][0];
    std::uint32_t total = 0;
    std::size_t number = 0;
    std::string shown;
    bool ok = true;
    for_each_image_record([&](std::uint32_t, const std::uint8_t* data, std::uint16_t length) {
        if (!ok || number >= plan.size()) return;
        const Placement& at = plan[number++];
        Segment& seg = segments[at.segment];
        seg.crc = crc32_update(data, length, seg.crc);
        seg.length += length;
        total += length;
        const std::string text = "Updating main firmware " + std::to_string(number * 100 / plan.size()) + "%";
        if (text != shown) status(shown = text);
        if (!targetlink::sap_program_block(at.address, length, data)) {
            ok = false;
            status("Error occured during programming firmware.");
        }
    });
    if (!ok) return false;
    status("Done.");
    const Segment second = segments.size() > 1 ? segments[1] : Segment{};
    if (targetlink::sap_read_crc(kMainBase + kImageCheckOffset, segments[0].length) != segments[0].crc ||
        targetlink::sap_read_crc(segments[0].next, second.length) != second.crc ||
        targetlink::sap_state().last_exchange_failed)
        return stop("Failed on verifying the CRC of the main firmware.");
    std::vector<std::uint32_t> words;
    for (const Segment& seg : segments)
        words.insert(words.end(), {seg.crc, seg.length, seg.next, seg.reserved});
    std::vector<std::uint8_t> table;
    for (auto it = words.rbegin(); it != words.rend(); ++it)
        put_be32(table, *it);
    if (!program(kSegmentTableEnd - static_cast<std::uint32_t>(table.size()), table))
        return stop("Failed writing CRC!");
    status("Transferred " + std::to_string(total) + " bytes");
    if (!reset_and_identify()) return stop("Failure after resetting device.");
    return true;
}

bool fpga_design_offered() {
    std::string current, available;
    return read_fpga_texts(current, available) && compare_version_texts(available, current) > 0;
}

bool update_fpga_design() {
    g_sap = SapUpdateState{};
    show_update_window();
    status(" ");
    if (targetlink::sap_identify_device() != targetlink::SAP_OK)
        return fail("Error. Check Port, Power, and Connections.");
    // The parameter the kernel path would give: a stand-alone programmer's by its hardware kind.
    const std::uint8_t parameter =
        open_family().by_hardware_kind ? kernel_path_fpga_parameter(device_hardware_kind()) : 0;
    if (!update_fpga(parameter)) return false;
    status(" ");
    status("All steps completed successfully.");
    show_update_success();
    return true;
}

std::uint32_t device_hardware_kind() {
    targetlink::SapLayer* layer = targetlink::sap_layer();
    return layer ? layer->read_hardware_kind() : 0;
}

bool update_stand_alone_firmware() {
    const ChosenImage& image = chosen_image();
    if (image.version == 0) return false;
    g_sap = SapUpdateState{};
    show_update_window();
    status(" ");
    if (targetlink::sap_identify_device() != targetlink::SAP_OK)
        return fail("Error. Check Port, Power, and Connections.");
    status("");
    status("Loading new Firmware data ...");
    std::uint8_t fpga_parameter = 0;
    // The second family's image (vortanproen2) goes through the kernels, the main family's through the
    // flash path.
    if (image.version == image.version_c) {
        if (!kernel_path(fpga_parameter)) return false;
    } else if (image.version == image.version_b) {
        if (!flash_path()) return false;
    } else {
        return fail("Updating mechanism not supported.");
    }
    if (!runs_version(image.version)) return fail("Error: the device did not start the new firmware.");
    g_sap.main_area_erased = false; // the new main firmware runs
    status("Success.");
    status(" ");
    if (!update_fpga(fpga_parameter)) return false;
    status(" ");
    status("All steps completed successfully.");
    show_update_success();
    return true;
}

namespace {

// The progress window's picture of a stand-alone programmer by its hardware kind; kinds 2 and 3 keep
// the one shown.
std::uint8_t stand_alone_picture(std::uint32_t hardware_kind, std::uint8_t shown) {
    if (hardware_kind == 0 || hardware_kind > 3) return PICTURE_STAND_ALONE;
    if (hardware_kind == 1) return PICTURE_STAND_ALONE_LARGE;
    return shown;
}

// The devices of the stand-alone programmers' command layer: the two image families (the second one
// with its kernels), the regions of the region bootloader, the FPGA design.
class StandAloneUpdater : public PodUpdater {
public:
    std::uint32_t hardware_kind(const PodFacts& pod, UpdateProcedures& procs) const override {
        return by_hardware_kind(pod) ? procs.sap_hardware_kind() : 0;
    }
    std::uint8_t whole_firmware_picture(const PodFacts& pod, std::uint32_t hardware_kind,
                                        std::uint8_t shown) const override {
        return by_hardware_kind(pod) ? stand_alone_picture(hardware_kind, shown) : region_picture(pod);
    }
    // The best of each image family; the second family's wins when it has one.
    void find_images(const PodFacts& pod, ChosenImage& chosen) const override {
        const ImageSearch b =
            pattern_name(pod.pattern_b).empty() ? ImageSearch{} : search_image_pattern(pod.pattern_b);
        const ImageSearch c =
            pattern_name(pod.pattern_c).empty() ? ImageSearch{} : search_image_pattern(pod.pattern_c);
        chosen.version_b = b.version;
        chosen.file_b = b.file;
        chosen.version_c = c.version;
        chosen.file_c = c.file;
        const ImageSearch& pick = c.version > 0 ? c : b;
        chosen.version = pick.version;
        chosen.file = pick.file;
    }
    bool announces_update(const PodFacts& pod, std::uint32_t hardware_kind) const override {
        return by_hardware_kind(pod) && hardware_kind >= 4;
    }

    bool has_region_bootloader() const override { return true; }
    std::uint32_t region_hardware_kind(UpdateProcedures& procs) const override {
        return procs.sap_hardware_kind();
    }
    std::uint32_t region_selector(const PodFacts&, std::uint32_t hardware_kind) const override {
        return hardware_kind;
    }
    // BootloaderPP, eMMCBoot1, Bootstrap, each against its own version.
    bool update_regions(const PodFacts&, UpdateProcedures& procs, const RegionRun& run) const override {
        bool result = false;
        for (const int region : {2, 5, 3}) {
            const std::uint32_t v = procs.read_region_version(region);
            if (find_update_file(region) && chosen_image().version > v) result = run(region, v, false);
        }
        return result;
    }

    bool update_firmware() const override { return update_stand_alone_firmware(); }
    bool fpga_design_offered() const override { return firmware::fpga_design_offered(); }
    bool update_fpga_design() const override { return firmware::update_fpga_design(); }
    // A region's version comes as a record of its own; its CRC covers the written image.
    std::uint32_t region_version(int region) const override {
        return targetlink::read_firmware_version_number(region);
    }
    bool region_crc_over_image() const override { return true; }
    // Only a device on the USB medium is attached again by the kit.
    bool kit_attaches(const targetlink::FirmwareFamily&) const override {
        const targetlink::SapState& sap = targetlink::sap_state();
        return sap.open && sap.link_kind == targetlink::SAP_USB;
    }
    const char* replug_question() const override {
        return "Please unplug power to the Vortan hardware, wait 3 seconds, and then reconnect power. "
               "Click Ok. ";
    }
    // The command layer has no pod memory writes.
    bool writes_pod_words() const override { return false; }
    // A device without its main firmware reports 0.00, or runs its intermediate kernel (left there by
    // an update stopped between its kernels) and reports that kernel's version: a kernel alone cannot
    // program a target.
    bool runs_firmware() const override {
        const targetlink::BdmState& b = targetlink::bdm_state();
        if (b.pod_firmware_major == 0 && b.pod_firmware_minor == 0) return false;
        return !on_intermediate_kernel(identified_family());
    }

private:
    static bool by_hardware_kind(const PodFacts& pod) { return pod.family && pod.family->by_hardware_kind; }
};

} // namespace

const PodUpdater& stand_alone_updater() {
    static const StandAloneUpdater updater;
    return updater;
}

} // namespace firmware
