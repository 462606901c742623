/*
 * Looks up a pod family's firmware updater and supplies the PodUpdater defaults that most families
 * share. Each lookup, whether from a key, a family pointer, the last identification or the open
 * port's traits, ends in one search of a fixed key table. A key the table lacks gets a static
 * updater that updates nothing. The defaults report no hardware kind, no region bootloader, no
 * announcement and no FPGA design. They reuse the region picture on the whole-firmware path and
 * search only pattern A for images, so a family overrides just the virtuals where it differs.
 */
#include "firmware/pod_updater.h"

#include "firmware/image_files.h"
#include "firmware/progress_window.h"
#include "firmware/region_update.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "platform/paths.h"
#include "shell/strings.h"

namespace firmware {

namespace {

using targetlink::FirmwareUpdater;

// A family nothing updates.
class NoUpdater : public PodUpdater {
public:
    // restart_pod_link returns at once when this is false, so no boot selection or link restart
    // happens for such a family.
    bool updates() const override { return false; }
    bool update_firmware() const override { return false; }
};

// Stores the accessor's address rather than an updater, so the table stays a constant expression
// and an accessor is called only when its key is looked up.
struct TableEntry {
    FirmwareUpdater key;
    const PodUpdater& (*updater)();
};
constexpr TableEntry kUpdaters[] = {
    {FirmwareUpdater::parallel_pod, &parallel_pod_updater},
    {FirmwareUpdater::usb_pod, &usb_pod_updater},
    {FirmwareUpdater::osbdm_board, &osbdm_board_updater},
    {FirmwareUpdater::stand_alone, &stand_alone_updater},
};

} // namespace

// A linear search where the first matching entry wins. A key with no entry, such as
// FirmwareUpdater::none, falls through to the do-nothing updater.
const PodUpdater& pod_updater(FirmwareUpdater key) {
    for (const TableEntry& e : kUpdaters)
        if (e.key == key) return e.updater();
    // A function-local static, so the returned reference stays valid for the whole run and every
    // miss shares the same object.
    static const NoUpdater none;
    return none;
}

const PodUpdater& pod_updater(const targetlink::FirmwareFamily* family) {
    // A null family maps to the none key, so callers get the do-nothing updater instead of having
    // to check for null.
    return pod_updater(family ? family->updater : FirmwareUpdater::none);
}

const targetlink::FirmwareFamily* identified_family() {
    return targetlink::firmware_handoff().family;
}
const PodUpdater& identified_updater() {
    return pod_updater(identified_family());
}
const targetlink::FirmwareFamily& open_family() {
    // Returns a reference, never null, which lets open_updater pass its address straight to the
    // pointer overload.
    return targetlink::link_driver().traits->firmware;
}
const PodUpdater& open_updater() {
    return pod_updater(&open_family());
}

// Translates the descriptor's enum into the window's byte codes. UpdatePicture::none and any value
// outside the four families reach the default and give PICTURE_NONE.
std::uint8_t picture_of(targetlink::UpdatePicture picture) {
    switch (picture) {
    case targetlink::UpdatePicture::parallel_pod:
        return PICTURE_PARALLEL;
    case targetlink::UpdatePicture::usb_pod:
        return PICTURE_USB;
    case targetlink::UpdatePicture::osbdm_board:
        return PICTURE_OSBDM;
    case targetlink::UpdatePicture::stand_alone:
        return PICTURE_STAND_ALONE;
    default:
        return PICTURE_NONE;
    }
}

// The folders are dropped first and the rest is trimmed, so a pattern that is only spaces comes
// out as "" and counts as no pattern.
std::string pattern_name(const std::string& pattern) {
    return shell::Trim(platform::base_name(pattern));
}

// ---- what most families share ----

std::uint32_t PodUpdater::hardware_kind(const PodFacts&, UpdateProcedures&) const {
    return 0;
}
std::uint8_t PodUpdater::whole_firmware_picture(const PodFacts& pod, std::uint32_t, std::uint8_t) const {
    // Ignores the hardware kind and the picture already shown, so the whole-firmware path shows
    // the same picture as the region path.
    return region_picture(pod);
}
std::uint8_t PodUpdater::region_picture(const PodFacts& pod) const {
    // A pod with no family gets PICTURE_NONE by way of picture_of's default.
    return picture_of(pod.family ? pod.family->picture : targetlink::UpdatePicture::none);
}
void PodUpdater::find_images(const PodFacts& pod, ChosenImage& chosen) const {
    // With no pattern name, `chosen` is left untouched, so its version stays at whatever it held
    // (0, meaning no image, for a fresh ChosenImage).
    if (pattern_name(pod.pattern_a).empty()) return;
    const ImageSearch a = search_image_pattern(pod.pattern_a);
    // Only the pattern-A version and file are set. The _b and _c images and the kernel stem are
    // left to families that override this.
    chosen.version = a.version;
    chosen.file = a.file;
}
bool PodUpdater::announces_update(const PodFacts&, std::uint32_t) const {
    return false;
}

bool PodUpdater::has_region_bootloader() const {
    return false;
}
std::uint32_t PodUpdater::region_hardware_kind(UpdateProcedures&) const {
    return 0;
}
std::uint32_t PodUpdater::region_selector(const PodFacts&, std::uint32_t) const {
    return 0;
}
bool PodUpdater::update_regions(const PodFacts&, UpdateProcedures&, const RegionRun&) const {
    return false;
}

void PodUpdater::select_boot(std::uint8_t) const {}
std::uint32_t PodUpdater::application_start() const {
    return kOtherApplicationStart;
}
std::uint32_t PodUpdater::region_version(int region) const {
    return targetlink::read_numeric_firmware_version(region);
}
bool PodUpdater::region_crc_over_image() const {
    return false;
}
bool PodUpdater::region_logic_device(int) const {
    return false;
}
bool PodUpdater::kit_attaches(const targetlink::FirmwareFamily& family) const {
    // By default the family descriptor's kit_attached flag decides.
    return family.kit_attached;
}
const char* PodUpdater::replug_question() const {
    return "Please unplug the USB cable from the Corvex hardware, wait 3 seconds, then reconnect the USB "
           "cable. Click Ok. ";
}
bool PodUpdater::writes_pod_words() const {
    return true;
}
bool PodUpdater::runs_firmware() const {
    return true;
}
bool PodUpdater::fpga_design_offered() const {
    return false;
}
bool PodUpdater::update_fpga_design() const {
    return false;
}
bool PodUpdater::runs_bootloader() const {
    return true;
}
const char* PodUpdater::session_firmware_name() const {
    return "main firmware";
}

} // namespace firmware
