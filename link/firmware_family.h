// What the firmware updater needs to know of a pod family, kept with the family's traits
// (PodTraits::firmware): its image files, its region bootloader, the progress window's picture, and
// which of the updaters serves it. The updaters themselves live in firmware/ (one per key of
// FirmwareUpdater, chosen by a table there), above the link.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace targetlink {

// The updater that serves a family.
enum class FirmwareUpdater : std::uint8_t {
    none,         // nothing updates it
    parallel_pod, // the parallel pod: original and updated firmware, the 16 KB update block
    usb_pod,      // the USB pods: the same over USB, the region bootloader, the FX pod's logic device
    osbdm_board,  // the OSBDM/OSJTAG boards, through the board library's bootloader calls
    stand_alone,  // the devices of the stand-alone programmers' command layer: kernels, segments, FPGA
};

// The picture the progress window shows of the family.
enum class UpdatePicture : std::uint8_t { none, parallel_pod, usb_pod, osbdm_board, stand_alone };

// The image pattern of a bootloader region (1..6) for a selector: the pod variant of a USB pod, the
// hardware kind of a stand-alone programmer.
struct RegionImage {
    std::uint8_t region;
    std::uint32_t selector;
    const char* pattern;
};

struct FirmwareFamily {
    FirmwareUpdater updater = FirmwareUpdater::none;
    // The pod's firmware file pattern; zero_version: its version counts as 0.00.
    std::string (*firmware_pattern)(bool& zero_version) = nullptr;
    // Every pattern firmware_pattern gives, whatever the pod.
    std::span<const char* const> firmware_patterns = {};
    // The further image patterns and the kernel stem of the stand-alone programmers; null: none.
    const char* image_pattern_b = nullptr;
    const char* image_pattern_c = nullptr;
    const char* kernel_stem = nullptr;
    bool region_bootloader = false; // in its bootloader it takes the updater's region commands
    std::span<const RegionImage> region_images = {};
    bool version_from_text = false; // the update check reads the version characters the pod sent
    UpdatePicture picture = UpdatePicture::none;
    // The pod keeps its original firmware's version at C058: the window shows it beside the update,
    // and a ROM 5.xx below 5.33 restarts into that firmware through a routine in pod RAM.
    bool original_firmware_rom = false;
    // The pod reaches the host through the USB kit: after a restart the kit attaches it again, and a
    // switch between its firmwares takes 2 s.
    bool kit_attached = false;
    // The FX variant carries a logic device, programmed from the firmware image after the firmware.
    bool logic_device = false;
    // A stand-alone programmer proper: its hardware kind chooses the picture, the kernels, the FPGA
    // design's parameter and whether the device is told of the update (not so the trace pods and the
    // OpenSDA boards on the same command layer).
    bool by_hardware_kind = false;
};

// The pattern of a region for a selector in a family's list; "" when there is none.
inline std::string region_image_pattern(const FirmwareFamily& family, int region, std::uint32_t selector) {
    for (const RegionImage& r : family.region_images)
        if (r.region == region && r.selector == selector) return r.pattern;
    return "";
}

// The image patterns of every family (firmware, further images, kernels, regions), each once: the files in
// the program folder that an update may read.
std::vector<std::string> firmware_image_patterns();

} // namespace targetlink
