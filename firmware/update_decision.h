// The firmware update decision: at the pod's first identification it compares the pod's firmware with
// the newest image file in the program folder and runs the update procedures when the file is newer;
// it asks again after a failure and keeps a declined retry. What differs between the pod families
// (pictures, images, regions) is their updaters' (pod_updater.h).
#pragma once

#include <cstdint>
#include <string>

namespace targetlink {
struct FirmwareFamily;
}

namespace firmware {

// What identification tells the decision about the pod (read from the link by pod_facts_from_link).
struct PodFacts {
    // The pod family's update descriptor (its traits'), which chooses its updater; null: no pod.
    const targetlink::FirmwareFamily* family = nullptr;
    std::uint8_t pod_variant = 0; // USB pods: 1 the FS kind, 2 the FX kind
    std::uint8_t version_major = 0, version_minor = 0;
    std::uint16_t pod_version_number = 0;
    std::string pattern_a, pattern_b, pattern_c, kernel_stem; // each program folder + pattern
    bool region_bootloader = false;
};
PodFacts pod_facts_from_link();
// The pod of the running (or last) check.
const PodFacts& current_pod_facts();

// The dormant override of the image (off; nothing turns it on).
struct ImageOverride {
    bool enabled = false;
    std::string file;
};
ImageOverride& image_override();

// Region path search: the pattern of the region for this pod; "" when there is none.
std::string region_pattern(const PodFacts& pod, int region, std::uint32_t hardware_kind);
bool find_update_file(int region);
// Whole-firmware path search (patterns A, B, C).
bool find_update_files();

// The check itself; the result is the last update's (false when none ran).
bool check_interface_firmware_update(const PodFacts& pod, const std::string& current_text);
// The entry from identification: the pod as the link describes it.
void check_interface_firmware_update(const std::string& current_text);

bool updates_declined();
// Called at every status line of the progress window: a cancel that comes once an update is past the
// point where it could stop is written once as a line of its own (the update runs to its end first).
void note_cancel_during_update();
// The nested-call guard (the link's flag: identification consults it too).
bool update_in_progress();

// Installs the hook that identification calls, and the module's fresh state.
void init_firmware_update();
void shutdown_firmware_update();

} // namespace firmware
