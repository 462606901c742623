// The firmware tests' fixture: a fresh program folder, the modules up to the dialogs, captured status
// lines, scripted dialogs and a fake of the update procedures.
#pragma once

#include "engine/module_order.h"
#include "firmware/procedures.h"
#include "firmware/progress_window.h"
#include "firmware/update_decision.h"
#include "link/pod_driver.h"
#include "platform/program_folder.h"
#include "shell/dialogs.h"
#include "shell/program_state.h"
#include "shell/status.h"
#include "tests/support/status_capture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fwtest {

// The firmware update descriptor of a row of the pod driver table, by the row's name.
inline const targetlink::FirmwareFamily* row_family(const char* name) {
    for (const targetlink::PodDriver* d : targetlink::pod_drivers())
        if (std::strcmp(d->name, name) == 0) return &d->traits->firmware;
    // When no row has that name, the test records a failure but keeps running, and the caller gets
    // nullptr as the family.
    ADD_FAILURE() << "no row " << name;
    return nullptr;
}

// The fake logs calls that change or probe the pod as strings in calls, in call order, and answers
// each read from a public field the test sets beforehand.
struct FakeProcedures : firmware::UpdateProcedures {
    std::vector<std::string> calls;
    std::deque<bool> update_results; // one per update; empty: false
    std::function<bool()> on_update; // replaces the result queue when set
    std::vector<firmware::ChosenImage> chosen_at_update;
    std::uint16_t numeric_version = 0;
    std::map<int, std::uint32_t> region_versions;
    bool a3 = false;
    std::uint32_t hardware_kind = 0;
    bool up = true;
    bool valid = true;                   // pod_firmware_is_valid
    bool usable = true;                  // pod_usable
    std::map<int, std::string> refusals; // region_image_refusal by region; none: the image is taken
    firmware::PodRomVersion rom{5, 3};

    // Every update call stores the image chosen at that moment, before any result is picked.
    // on_update, when set, decides the result; otherwise the queue does. With nothing scripted,
    // the update fails.
    bool next_result() {
        chosen_at_update.push_back(firmware::chosen_image());
        if (on_update) return on_update();
        if (update_results.empty()) return false;
        const bool r = update_results.front();
        update_results.pop_front();
        return r;
    }
    // Logged as "update", so tests can tell an interface update from a region update.
    bool update_interface_firmware() override {
        calls.push_back("update");
        return next_result();
    }
    // Logged as "region " plus the number, for example "region 2".
    bool update_region(int region) override {
        calls.push_back("region " + std::to_string(region));
        return next_result();
    }
    std::string region_image_refusal(int region) override {
        const auto found = refusals.find(region);
        return found == refusals.end() ? std::string() : found->second;
    }
    // Always answers 0, whatever the test sets.
    std::uint16_t read_pod_firmware_version() override { return 0; }
    // Logs the address, for example "rom 4096", and returns the same rom value for every address.
    firmware::PodRomVersion read_pod_rom_version(std::uint16_t address) override {
        calls.push_back("rom " + std::to_string(address));
        return rom;
    }
    std::uint16_t read_numeric_firmware_version(int) override { return numeric_version; }
    // operator[] inserts a zero entry for a region the test never set, so unset regions read as
    // version 0.
    std::uint32_t read_region_version(int region) override { return region_versions[region]; }
    bool pod_command_a3_is_set() override { return a3; }
    std::uint32_t sap_hardware_kind() override { return hardware_kind; }
    void sap_command_60_announce_update(std::uint8_t kind) override {
        calls.push_back("announce " + std::to_string(kind));
    }
    void sap_command_61_end_update() override { calls.push_back("end update"); }
    bool link_up() override { return up; }
    // Logged as "valid?", so tests can count how often validity was checked.
    bool pod_firmware_is_valid() override {
        calls.push_back("valid?");
        return valid;
    }
    bool pod_usable() override { return usable; }
    void reinitialize_link() override { calls.push_back("reinit"); }

    // Counts only exact matches. For calls {"update", "region 1", "update"}, count("update") gives
    // 2 and count("region") gives 0.
    int count(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls)
            n += c == call;
        return n;
    }
};

class FirmwareFixture : public ::testing::Test {
protected:
    // Modules start through "dialogs" before the folder exists. If the folder cannot be made,
    // ASSERT_FALSE returns from start and skips every later hook. The procedures are installed
    // only after init_firmware_update.
    void start(shell::ProgramKind kind) {
        modules_.start_through(kind, "dialogs");
        folder_ = testsupport::make_temp_folder("fwtest");
        ASSERT_FALSE(folder_.empty());
        platform::set_program_folder(folder_);
        shell::add_status_sink(&status_);
        shell::set_dialog_impl(&dialogs_);
        firmware::init_firmware_update();
        firmware::set_update_procedures(&procs_);
    }
    // Every test starts as halbrook unless it calls start itself.
    void SetUp() override { start(shell::ProgramKind::halbrook); }
    // Undoes start in reverse order: the procedures are detached before shutdown, and the modules
    // stop before the folder is removed.
    void TearDown() override {
        firmware::set_update_procedures(nullptr);
        firmware::shutdown_firmware_update();
        shell::set_dialog_impl(nullptr);
        shell::remove_status_sink(&status_);
        platform::set_program_folder("");
        modules_.stop();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }

    // Writes one fixed S-record line into the folder. mode lets a test make the file unreadable or
    // otherwise restricted. Returns the full path.
    std::string file(const std::string& name, mode_t mode = 0644) {
        const std::string path = folder_ + "/" + name;
        std::ofstream(path) << "S9030000FC\n";
        ::chmod(path.c_str(), mode);
        return path;
    }
    firmware::PodFacts parallel_pod(std::uint16_t version) {
        firmware::PodFacts p;
        p.family = row_family("LPT");
        // The decimal version splits into two parts: 305 gives major 3 and minor 5, and
        // pod_version_number keeps 305.
        p.version_major = static_cast<std::uint8_t>(version / 100);
        p.version_minor = static_cast<std::uint8_t>(version % 100);
        p.pod_version_number = version;
        p.pattern_a = folder_ + "/corvexens.???";
        return p;
    }

    // A stand-alone programmer with the image patterns identification gives it.
    firmware::PodFacts stand_alone_pod(std::uint16_t version) {
        // Reuses the parallel pod's version fields; only the family and the image patterns change.
        firmware::PodFacts p = parallel_pod(version);
        p.family = row_family("COM");
        p.pattern_a = p.pattern_b = folder_ + "/vortanproens.???";
        p.pattern_c = folder_ + "/vortanproen2.???";
        p.kernel_stem = folder_ + "/prokernelen2";
        return p;
    }
    // The maker's USB pod of a variant (1 FS, 2 FX).
    firmware::PodFacts usb_pod(std::uint8_t variant, std::uint16_t version, bool region_bootloader) {
        firmware::PodFacts p = parallel_pod(version);
        p.family = row_family("USB kit");
        p.pod_variant = variant;
        p.region_bootloader = region_bootloader;
        // Variant 2 takes the fx pattern; any other variant takes the fs pattern.
        p.pattern_a = folder_ + (variant == 2 ? "/usbcxfx20bdmens.???" : "/usbcxfs20bdmens.???");
        return p;
    }

    engine::ModuleRun modules_;
    std::string folder_;
    testsupport::StatusCapture status_;
    shell::ScriptedDialogs dialogs_;
    FakeProcedures procs_;
};

} // namespace fwtest
