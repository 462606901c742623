// The logic device beside the FX USB pod's microcontroller, as the pod firmware drives it: the pod
// executes lists of logic-device operations (07 9F plain, 07 AF with a random value and scrambled
// list and replies) and answers each with one 16-bit word. The device has a main array (288 rows of
// 24 words) and a secondary array (64 rows of 8 words), both 0xFFFF when erased; programming only
// clears bits. Each array's programming counter starts at 0 when the array is erased and advances one
// word per data operation; words programmed past the main array's end are its configuration words.
// A read-back instruction starts reading at word 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace podsim {

inline constexpr std::size_t kLogicMainWords = 288 * 24;
inline constexpr std::size_t kLogicSecondaryWords = 64 * 8;
inline constexpr std::size_t kLogicConfigurationWords = 4;

struct LogicDeviceView {
    bool programming_enabled = false;
    std::vector<std::uint16_t> main;
    std::vector<std::uint16_t> secondary;
    std::vector<std::uint16_t> configuration;
    std::uint32_t commands = 0; // operation lists executed
};

// Gives pod `pod` a logic device, erased.
void make_fx_logic_pod(int pod);
LogicDeviceView logic_device(int pod);
// A main-array word whose `mask` bits never program: its read-back keeps them at 1.
void set_logic_stuck_bits(int pod, std::size_t main_word, std::uint16_t mask);

} // namespace podsim
