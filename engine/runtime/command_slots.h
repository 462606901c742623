// The command slot numbers: the engine's dispatcher and command table and chalbrook's script runner
// all name commands by these. Header only, so that the script runner needs no engine library.
#pragma once
#include <cstdint>

namespace engine {

inline constexpr int kCommandSlots = 70; // command numbers 1..70

// Well-known command slots.
enum CommandSlotNumber : std::uint16_t {
    CMD_BM = 1,
    CMD_BR,
    CMD_EB,
    CMD_EW,
    CMD_EM,
    CMD_PB,
    CMD_PW,
    CMD_PM,
    CMD_CM,
    CMD_VM,
    CMD_VR,
    CMD_UM,
    CMD_UR,
    CMD_SS,
    CMD_SM,
    CMD_HE,
    CMD_QU,
    CMD_RE,
    CMD_DE = 25,
    CMD_VC,
    CMD_PT,
    CMD_SA,
    CMD_CS,
    CMD_PS,
    CMD_GO,
    CMD_EN,
    CMD_PR,
    CMD_SC,
    CMD_VV,
    CMD_RT,
    CMD_DF,
    CMD_PF,
    CMD_OF,
    CMD_HEADER_ROW = 69, // command number carried by menu group header rows
};

} // namespace engine
