// The update procedures and pod commands of the seam, carried out over the link: what the programs
// install with set_update_procedures at start-up.
#pragma once
#include "firmware/procedures.h"

namespace firmware {

class LinkUpdateProcedures : public UpdateProcedures {
public:
    bool update_interface_firmware() override;
    bool update_region(int region) override;
    std::string region_image_refusal(int region) override;
    std::uint16_t read_pod_firmware_version() override;
    PodRomVersion read_pod_rom_version(std::uint16_t address) override;
    std::uint16_t read_numeric_firmware_version(int region) override;
    std::uint32_t read_region_version(int region) override;
    bool pod_command_a3_is_set() override;
    std::uint32_t sap_hardware_kind() override;
    void sap_command_60_announce_update(std::uint8_t hardware_kind) override;
    void sap_command_61_end_update() override;
    bool link_up() override;
    bool pod_firmware_is_valid() override;
    bool pod_usable() override;
    bool pod_runs_firmware() override;
    bool fpga_design_offered() override;
    bool update_fpga_design() override;
    void report_link_loss() override;
    void reinitialize_link() override;
};

// The one instance the programs install.
LinkUpdateProcedures& link_update_procedures();

} // namespace firmware
