// Host-side image of the target CPU's registers. The BDM layer fills it from the target and writes it
// back; the engine reads and changes it in between (arguments and results of algorithm calls).
#pragma once
#include <cstdint>

namespace engine {

// Plain registers beside the class: A and B are the halves of D.
struct McuRegisterState {
    std::uint32_t reg_A = 0;
    std::uint32_t reg_B = 0;
    std::uint32_t reg_X = 0;
    std::uint32_t reg_Y = 0;
    std::uint32_t reg_SP = 0;
    // Condition codes, bit 7 (S) to bit 0 (C).
    bool flag_S = false, flag_X = false, flag_H = false, flag_I = true;
    bool flag_N = false, flag_Z = false, flag_V = false, flag_C = false;
    std::uint16_t PC = 0;
    std::uint8_t page = 0;
    // The device has a program page register; the engine says so when it selects a module.
    bool paging_enabled = false;
    // Where that register sits in the target's register block (PPAGE).
    std::uint16_t page_register_address = 0x0030;
};

McuRegisterState& mcu_state();

class TMCURegisters {
public:
    std::uint8_t GetCCR() const;
    void SetCCR(std::uint8_t value);
    // With paging, a PC in the page window 0x8000-0xBFFF carries its page in bits 16-23.
    std::uint32_t GetPC() const;
    void SetPC(std::uint32_t value);

    bool PagingEnabled() const;
    void SetPaging(bool enabled);
    std::uint16_t PageRegisterAddress() const;
    void SetPageRegisterAddress(std::uint16_t address);
    std::uint8_t GetPage() const;
    void SetPage(std::uint8_t page);
};

// The one instance everybody uses.
TMCURegisters& mcu_registers();

void init_mcu_registers();
void shutdown_mcu_registers();

} // namespace engine
