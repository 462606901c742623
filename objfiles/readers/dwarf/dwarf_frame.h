// DWARF call frames (.debug_frame): the CIEs and FDEs of a file, each with the CFA rule that holds at
// the end of its call-frame instructions, in one run-time information object per debug context.
// Only the CFA rule is kept; the register rules are read and dropped.
//
// The section is untrusted: every entry is read inside its own length, every instruction inside the
// entry's instruction bytes. An FDE whose CIE pointer names no parsed CIE, or an entry whose length
// runs past the section, ends the parse with a status warning and leaves the object reset. An
// instruction whose operands run past the instruction bytes ends that entry's instructions; the rule
// read so far stands.
#pragma once

#include "objfiles/readers/byte_view.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace objfiles {

constexpr std::uint64_t kFrameEndTarget = 0x7FFFFFFFFFFFFFFFull;
constexpr std::uint32_t kCieMapTag = 0x5A000000u;
constexpr std::size_t RUNTIME_INFORMATION_OBJECT_COUNT = 15;

struct frame_register_result_array_type {
    std::uint64_t location = 0;
    std::uint8_t cfa_rule = 0; // 0 none, 1 register plus offset, 2 expression
    std::uint32_t cfa_register = 0;
    std::int64_t cfa_offset = 0;
    std::uint32_t register_rule_count = 0;
    std::vector<std::array<std::uint8_t, 13>> register_rules;
};

struct frame_CIE_FDE_typeX {
    std::uint8_t record_kind = 0; // 0 CIE, 1 FDE
    std::uint32_t cie_index = 0;
    std::uint32_t record_length = 0;
    std::uint8_t version = 0;
    std::string augmentation;
    std::uint8_t address_size = 0;
    std::uint8_t segment_size = 0;
    std::uint64_t code_alignment_factor = 0;
    std::int64_t data_alignment_factor = 0;
    std::uint32_t return_address_register = 0;
    std::uint8_t is_64bit = 0;
    std::uint32_t section_offset = 0;
    std::vector<std::uint8_t> instructions;
    std::uint8_t rule_computed = 0;
    std::uint8_t has_expression_rule = 0;
    frame_register_result_array_type frame_result;
    std::uint64_t initial_location = 0;
    std::uint32_t address_range = 0;
};

class TElf_Dwarf_Runtime_Infomation_Class {
public:
    std::vector<frame_CIE_FDE_typeX> cie_records; // cie_count entries
    std::vector<frame_CIE_FDE_typeX> fde_records; // fde_count entries
    std::vector<std::uint32_t> cie_offset_map;    // per 8 bytes of the section: kCieMapTag + CIE number
    std::uint32_t cie_count = 0;
    std::uint32_t fde_count = 0;

    void Reset();
};

// Parses the .debug_frame bytes at file offsets [section_start, section_end) of `file`. A section
// outside the file throws ByteViewOverrun (the ELF entry's guard turns it into its range error).
void parse_debug_frame(TElf_Dwarf_Runtime_Infomation_Class& object, ByteView file,
                       std::uint64_t section_start, std::uint64_t section_end);
// Runs the entry's instructions up to the row that holds at `target`, into its frame_result.
void run_call_frame_instructions(TElf_Dwarf_Runtime_Infomation_Class& object, frame_CIE_FDE_typeX& entry,
                                 std::uint64_t target);

// The object of debug context n (1..15), created on first use; null for any other n.
TElf_Dwarf_Runtime_Infomation_Class* runtime_information_object(std::uint32_t n);
// The debug load's frame step for the current context: its object reset, then the open ELF file's
// .debug_frame parsed into it when the file has one of non-zero size.
void load_debug_frame(ByteView file);

void init_dwarf_frame();     // no objects
void shutdown_dwarf_frame(); // frees every object

} // namespace objfiles
