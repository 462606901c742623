// A pod family's firmware updater: one implementation per key of targetlink::FirmwareUpdater (the
// parallel pod, the USB pods, the OSBDM boards, the stand-alone programmers), chosen by the table in
// pod_updater.cpp from the family's descriptor on its traits. The decision asks it what differs
// between the families (pictures, images, regions); the update procedures call it for the steps of
// their family. Nothing here asks which interface the pod is on.
#pragma once

#include "firmware/procedures.h"
#include "firmware/update_decision.h"
#include "link/firmware_family.h"

#include <cstdint>
#include <functional>
#include <string>

namespace firmware {

class PodUpdater {
public:
    virtual ~PodUpdater() = default;

    // False only for families nothing updates (and for no pod).
    virtual bool updates() const { return true; }

    // ---- what the decision asks; the pod is reached through the procedures ----

    // The device's hardware kind that the whole-firmware path goes by, read once per check; 0: none.
    virtual std::uint32_t hardware_kind(const PodFacts& pod, UpdateProcedures& procs) const;
    // The progress window's picture (PICTURE_*) on the whole-firmware path; `shown`: the one it has.
    virtual std::uint8_t whole_firmware_picture(const PodFacts& pod, std::uint32_t hardware_kind,
                                                std::uint8_t shown) const;
    // ... and on the region path.
    virtual std::uint8_t region_picture(const PodFacts& pod) const;
    // The newest whole-firmware images into `chosen` (pattern A).
    virtual void find_images(const PodFacts& pod, ChosenImage& chosen) const;
    // The device is told of the update before each attempt and after the last.
    virtual bool announces_update(const PodFacts& pod, std::uint32_t hardware_kind) const;

    // The region bootloader: whether the family has one, what its region images are selected by, and
    // the regions it updates, in their order; `run` updates one region from the image found last.
    // `follows`: the update completes the one run before it (the application a bootloader update left the
    // pod without), and a cancel that came once that one was past its cancel point waits for it too.
    using RegionRun = std::function<bool(int region, std::uint32_t current, bool follows)>;
    virtual bool has_region_bootloader() const;
    virtual std::uint32_t region_hardware_kind(UpdateProcedures& procs) const;
    virtual std::uint32_t region_selector(const PodFacts& pod, std::uint32_t hardware_kind) const;
    virtual bool update_regions(const PodFacts& pod, UpdateProcedures& procs, const RegionRun& run) const;

    // ---- the procedures over the link ----

    // The whole-firmware update with the chosen image.
    virtual bool update_firmware() const = 0;
    // Before the link is restarted after an update's result (the parallel pod's boot selection).
    virtual void select_boot(std::uint8_t boot_select) const;
    // The region update: where the application region starts, the version a region reports after
    // its update, whether the region's CRC covers the written image (else the whole application
    // window), and whether the region carries the FX pod's logic device.
    virtual std::uint32_t application_start() const;
    virtual std::uint32_t region_version(int region) const;
    virtual bool region_crc_over_image() const;
    virtual bool region_logic_device(int region) const;
    // The bootloader commands: whether the USB kit attaches the restarted pod again, the question
    // that asks the user to re-plug it, and whether the pod memory takes word writes.
    virtual bool kit_attaches(const targetlink::FirmwareFamily& family) const;
    virtual const char* replug_question() const;
    virtual bool writes_pod_words() const;
    // The pod, as identification read it last, runs firmware that can carry a session (a failed update
    // may have left a device without any, on a kernel between two, or in its bootloader).
    virtual bool runs_firmware() const;
    // The FPGA design: the one the device offers is newer than the one it holds (false without one); its
    // update alone, for a device whose firmware is current, showing its own result.
    virtual bool fpga_design_offered() const;
    virtual bool update_fpga_design() const;
    // The pod runs its region bootloader, which alone erases a region (asked after the restart that
    // precedes a region's erase); true for a family that cannot tell.
    virtual bool runs_bootloader() const;
    // That firmware as the line that finds it missing names it.
    virtual const char* session_firmware_name() const;
};

// The updater of a key; of none: one that updates nothing.
const PodUpdater& pod_updater(targetlink::FirmwareUpdater key);
// The updater of a family; null: none.
const PodUpdater& pod_updater(const targetlink::FirmwareFamily* family);

// The family identification found last (null before any), which the decision checks, and its updater.
const targetlink::FirmwareFamily* identified_family();
const PodUpdater& identified_updater();
// The family of the open port (with none open, the link's first of its interface), and its updater.
const targetlink::FirmwareFamily& open_family();
const PodUpdater& open_updater();

// The four updaters (pod_update.cpp, region_update.cpp, sap_update.cpp).
const PodUpdater& parallel_pod_updater();
const PodUpdater& usb_pod_updater();
const PodUpdater& osbdm_board_updater();
const PodUpdater& stand_alone_updater();

// The progress window's picture of a family's descriptor.
std::uint8_t picture_of(targetlink::UpdatePicture picture);
// The file name part of an image pattern, trimmed; "" for none.
std::string pattern_name(const std::string& pattern);

} // namespace firmware
