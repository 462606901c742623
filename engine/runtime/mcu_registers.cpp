#include "engine/runtime/mcu_registers.h"

namespace engine {
namespace {
McuRegisterState g_state;
TMCURegisters g_instance;
} // namespace

McuRegisterState& mcu_state() {
    return g_state;
}
TMCURegisters& mcu_registers() {
    return g_instance;
}

void init_mcu_registers() {
    g_state = McuRegisterState{};
}
void shutdown_mcu_registers() {
    g_state = McuRegisterState{};
}

std::uint8_t TMCURegisters::GetCCR() const {
    const McuRegisterState& s = g_state;
    return static_cast<std::uint8_t>((s.flag_S << 7) | (s.flag_X << 6) | (s.flag_H << 5) | (s.flag_I << 4) |
                                     (s.flag_N << 3) | (s.flag_Z << 2) | (s.flag_V << 1) | (s.flag_C << 0));
}

void TMCURegisters::SetCCR(std::uint8_t v) {
    McuRegisterState& s = g_state;
    // Any nonzero masked bit converts to true.
    s.flag_S = v & 0x80;
    s.flag_X = v & 0x40;
    s.flag_H = v & 0x20;
    s.flag_I = v & 0x10;
    s.flag_N = v & 0x08;
    s.flag_Z = v & 0x04;
    s.flag_V = v & 0x02;
    s.flag_C = v & 0x01;
}

static bool in_page_window(std::uint32_t pc) {
    return pc >= 0x8000 && pc <= 0xBFFF;
}

std::uint32_t TMCURegisters::GetPC() const {
    // With paging on, page 3 and PC 0x9000 give 0x39000; outside the window the page is left out.
    if (g_state.paging_enabled && in_page_window(g_state.PC))
        return (static_cast<std::uint32_t>(g_state.page) << 16) + g_state.PC;
    return g_state.PC;
}

void TMCURegisters::SetPC(std::uint32_t value) {
    g_state.PC = static_cast<std::uint16_t>(value & 0xFFFF);
    // The window is tested on the new 16-bit PC; SetPC(0x39000) sets PC 0x9000 and page 3, while a
    // PC outside the window keeps the old page.
    if (g_state.paging_enabled && in_page_window(g_state.PC))
        g_state.page = static_cast<std::uint8_t>((value >> 16) & 0xFF);
}

bool TMCURegisters::PagingEnabled() const {
    return g_state.paging_enabled;
}
void TMCURegisters::SetPaging(bool enabled) {
    g_state.paging_enabled = enabled;
}
std::uint16_t TMCURegisters::PageRegisterAddress() const {
    return g_state.page_register_address;
}
void TMCURegisters::SetPageRegisterAddress(std::uint16_t address) {
    g_state.page_register_address = address;
}
std::uint8_t TMCURegisters::GetPage() const {
    return g_state.page;
}
void TMCURegisters::SetPage(std::uint8_t page) {
    g_state.page = page;
}

} // namespace engine
