// DWARF call frames: CIE and FDE parsing and the CFA rule of each entry.
#include "objfiles/readers/dwarf/dwarf_frame.h"

#include "objfiles/load_context.h"
#include "objfiles/readers/dwarf/dwarf_tables.h"
#include "objfiles/readers/elf_reader.h"
#include "shell/status.h"

namespace objfiles {

namespace {

// Holds one slot per debug context. Each object is created only when runtime_information_object
// first asks for it.
struct FrameModule {
    std::array<std::unique_ptr<TElf_Dwarf_Runtime_Infomation_Class>, RUNTIME_INFORMATION_OBJECT_COUNT>
        objects;
};

// Replacing this value in init or shutdown destroys every object it holds.
FrameModule fr;

// A parse that cannot go on: the status line it writes, and the object is reset.
struct FrameParseStop {
    // The status-line text that parse_debug_frame writes before it resets the object.
    const char* warning;
};

constexpr const char* kWarningCieBeyondMap = "Warning - mismatch in Frame Base Table 11.";
constexpr const char* kWarningNoSuchCie = "Warning - mismatch in Frame Base Table 22.";
constexpr const char* kWarningEntryPastEnd = "Warning - .debug_frame entry runs past its end.";

// Takes every remaining byte, so the body is left at its end, and copies them into the entry's
// instruction bytes.
std::vector<std::uint8_t> rest_of(ByteView& body) {
    const ByteView rest = body.take(body.remaining());
    return std::vector<std::uint8_t>(rest.bytes(), rest.bytes() + rest.size());
}

// Two's-complement product: a factor read from the file must not make the multiplication undefined.
std::int64_t wrapping_product(std::int64_t a, std::int64_t b) {
    // The conversion back to signed keeps the low 64 bits of the product.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// Reads the fields in order after the CIE id. Before version 4 there is no address-size field, so
// the first compilation unit's size is borrowed, or 4 when no unit was read. The return-address
// register is one byte before version 3 and a ULEB128 from version 3 on.
void parse_cie(TElf_Dwarf_Runtime_Infomation_Class& object, ByteView& body, frame_CIE_FDE_typeX& r) {
    r.record_kind = 0;
    r.version = dwarf_read_u8(body);
    r.augmentation = dwarf_read_cstring(body);
    if (r.version < 4) {
        const auto& units = dwarf_tables().compilation_units;
        r.address_size = units.empty() ? 4 : units[0].address_size;
        r.segment_size = 0;
    } else {
        r.address_size = dwarf_read_u8(body);
        r.segment_size = dwarf_read_u8(body);
    }
    r.code_alignment_factor = dwarf_read_uleb128(body);
    r.data_alignment_factor = dwarf_read_sleb128(body);
    r.return_address_register =
        r.version < 3 ? dwarf_read_u8(body) : static_cast<std::uint32_t>(dwarf_read_uleb128(body));
    r.instructions = rest_of(body);
    (void)object;
}

// The CIE pointer is a section offset. It resolves through the map, which has one slot per 8
// section bytes, so it must land in the slot where a CIE started. For example, a CIE at offset 0
// writes slot 0, and a pointer of 0 through 7 then finds it. The tag byte sets a written slot
// apart from an untouched zero, and the low 24 bits must name a CIE already parsed.
void parse_fde(TElf_Dwarf_Runtime_Infomation_Class& object, ByteView& body, frame_CIE_FDE_typeX& r,
               std::uint32_t cie_pointer) {
    r.record_kind = 1;
    if (cie_pointer / 8 >= object.cie_offset_map.size()) throw FrameParseStop{kWarningCieBeyondMap};
    const std::uint32_t m = object.cie_offset_map[cie_pointer / 8];
    if ((m & 0xFF000000u) != kCieMapTag || (m & 0x00FFFFFFu) >= object.cie_count)
        throw FrameParseStop{kWarningNoSuchCie};
    r.cie_index = m & 0x00FFFFFFu;
    const frame_CIE_FDE_typeX& cie = object.cie_records[r.cie_index];
    // Skips the segment selector that comes before the initial location, using the CIE's segment
    // size.
    body.take(cie.segment_size);
    r.version = cie.version;
    r.augmentation = cie.augmentation;
    r.address_size = cie.address_size;
    r.segment_size = cie.segment_size;
    r.code_alignment_factor = cie.code_alignment_factor;
    r.data_alignment_factor = cie.data_alignment_factor;
    r.return_address_register = cie.return_address_register;
    // The location and the range are both read at the CIE's address size, and the range is kept as
    // its low 32 bits.
    r.initial_location = dwarf_read_sized(body, r.address_size);
    r.address_range = static_cast<std::uint32_t>(dwarf_read_sized(body, r.address_size));
    r.instructions = rest_of(body);
}

// Each entry is an initial length and a body taken from the section, so the entry cannot read past
// its own length. A FrameParseStop thrown by parse_fde is not caught here and ends the whole walk.
void parse_entries(TElf_Dwarf_Runtime_Infomation_Class& object, ByteView& section) {
    while (!section.at_end()) {
        const std::uint64_t start = section.position();
        bool is64 = false;
        std::uint64_t length = 0;
        ByteView body;
        std::uint32_t id = 0;
        try {
            length = dwarf_read_initial_length(section, is64);
            body = section.take(length);
            // A 64-bit CIE id of all ones keeps 0xFFFFFFFF as its low 32 bits, so one test below
            // recognises the CIE id in both formats. Any other value is an FDE's CIE pointer.
            id = static_cast<std::uint32_t>(is64 ? dwarf_read_u64(body) : dwarf_read_u32(body));
        } catch (const ByteViewOverrun&) {
            throw FrameParseStop{kWarningEntryPastEnd};
        }
        frame_CIE_FDE_typeX r;
        r.record_length = static_cast<std::uint32_t>(length);
        r.section_offset = static_cast<std::uint32_t>(start);
        r.is_64bit = is64 ? 1 : 0;
        try {
            if (id == 0xFFFFFFFFu) {
                r.cie_index = object.cie_count;
                parse_cie(object, body, r);
                // The map has size/8 + 1 slots and start is below the section size, so the slot
                // index is always in range. The CIE number is the count before the increment,
                // which matches the cie_index set above.
                object.cie_offset_map[start / 8] = kCieMapTag + object.cie_count;
                object.cie_records.push_back(std::move(r));
                ++object.cie_count;
                // Runs the instructions on the stored copy to the end target, so the CIE's final
                // rule is ready for the FDEs that follow.
                run_call_frame_instructions(object, object.cie_records.back(), kFrameEndTarget);
            } else {
                parse_fde(object, body, r, id);
                object.fde_records.push_back(std::move(r));
                ++object.fde_count;
                // This FDE starts from its CIE's stored rule. The reference stays valid because
                // only cie_records is indexed during the call.
                run_call_frame_instructions(object, object.fde_records.back(), kFrameEndTarget);
            }
        } catch (const ByteViewOverrun&) {
            // The entry's fixed fields do not fit its length.
            throw FrameParseStop{kWarningEntryPastEnd};
        }
    }
}

} // namespace

// Swapping with empty vectors releases their storage, not just their contents.
void TElf_Dwarf_Runtime_Infomation_Class::Reset() {
    std::vector<frame_CIE_FDE_typeX>().swap(cie_records);
    std::vector<frame_CIE_FDE_typeX>().swap(fde_records);
    std::vector<std::uint32_t>().swap(cie_offset_map);
    cie_count = 0;
    fde_count = 0;
}

// The reset comes first so that records from an earlier parse never survive, and an empty or
// inverted range leaves the object empty. A stop partway through writes the warning and drops
// everything parsed so far, including entries that were complete.
void parse_debug_frame(TElf_Dwarf_Runtime_Infomation_Class& object, ByteView file,
                       std::uint64_t section_start, std::uint64_t section_end) {
    object.Reset();
    if (section_end <= section_start) return;
    // A section outside the file is the file buffer's range error, raised at the reader's entry.
    ByteView section = file.sub(section_start, section_end - section_start);
    // One slot per 8 bytes, plus one, so every entry start offset maps to a slot.
    object.cie_offset_map.assign(section.size() / 8 + 1, 0);
    try {
        parse_entries(object, section);
    } catch (const FrameParseStop& stop) {
        shell::writeln_status(stop.warning);
        object.Reset();
    }
}

// An FDE starts from its CIE's final state with the location moved to its own initial location.
// The CIE is run again first when its rule was never computed or when it met an expression. A CIE
// starts from the default state: location 0 and no CFA rule.
void run_call_frame_instructions(TElf_Dwarf_Runtime_Infomation_Class& object, frame_CIE_FDE_typeX& entry,
                                 std::uint64_t target) {
    frame_register_result_array_type state;
    if (entry.record_kind == 1 && entry.cie_index < object.cie_records.size()) {
        frame_CIE_FDE_typeX& cie = object.cie_records[entry.cie_index];
        if (!cie.rule_computed || cie.has_expression_rule)
            run_call_frame_instructions(object, cie, kFrameEndTarget);
        state = cie.frame_result;
        state.location = entry.initial_location;
    }
    bool expression_met = false;
    const std::uint64_t caf = entry.code_alignment_factor;
    const std::int64_t daf = entry.data_alignment_factor;
    ByteView in(entry.instructions.data(), entry.instructions.size());
    try {
        while (!in.at_end()) {
            const std::uint8_t op = dwarf_read_u8(in);
            bool advance = false;
            std::uint64_t next = 0;
            // The top two bits pick the primary opcodes, which carry their operand in the low six
            // bits; a value of 0 falls through to the full-byte codes.
            switch (op & 0xC0) {
            case 0x40: // DW_CFA_advance_loc
                // The delta is the low six bits times the code alignment factor. For example, op
                // 0x44 with a factor of 2 moves the location on by 8.
                next = state.location + (op & 0x3Fu) * caf;
                advance = true;
                break;
            case 0x80: // DW_CFA_offset
                // The register is in the low bits. The ULEB128 offset is read only to step past
                // it, because register rules are not kept.
                dwarf_read_uleb128(in);
                break;
            case 0xC0: // DW_CFA_restore
                break;
            default:
                switch (op) {
                case 0x01: // DW_CFA_set_loc
                    in.take(entry.segment_size);
                    next = dwarf_read_sized(in, entry.address_size);
                    advance = true;
                    break;
                // These are the one-, two- and four-byte delta forms, each scaled by the code
                // alignment factor.
                case 0x02:
                    next = state.location + dwarf_read_u8(in) * caf;
                    advance = true;
                    break;
                case 0x03:
                    next = state.location + dwarf_read_u16(in) * caf;
                    advance = true;
                    break;
                case 0x04:
                    next = state.location + dwarf_read_u32(in) * caf;
                    advance = true;
                    break;
                case 0x05:
                // Register-rule opcodes with two ULEB128 operands; both are read and dropped.
                case 0x09:
                case 0x14:
                    dwarf_read_uleb128(in);
                    dwarf_read_uleb128(in);
                    break;
                case 0x06:
                case 0x07:
                case 0x08:
                    dwarf_read_uleb128(in);
                    break;
                case 0x0c: // DW_CFA_def_cfa
                    state.cfa_register = static_cast<std::uint32_t>(dwarf_read_uleb128(in));
                    // The offset is unsigned in this form and is stored in the signed field.
                    state.cfa_offset = static_cast<std::int64_t>(dwarf_read_uleb128(in));
                    state.cfa_rule = 1;
                    break;
                // Changes only the register and keeps the current offset; 0x0e below changes only
                // the offset.
                case 0x0d:
                    state.cfa_register = static_cast<std::uint32_t>(dwarf_read_uleb128(in));
                    state.cfa_rule = 1;
                    break;
                case 0x0e:
                    state.cfa_offset = static_cast<std::int64_t>(dwarf_read_uleb128(in));
                    state.cfa_rule = 1;
                    break;
                case 0x0f: // DW_CFA_def_cfa_expression: the expression is not kept
                    // A block length larger than the remaining bytes throws, which ends this
                    // entry's instructions.
                    in.take(dwarf_read_uleb128(in));
                    expression_met = true;
                    state.cfa_rule = 2;
                    break;
                // Register-plus-block rules: the block is skipped, and the entry is marked as
                // having met an expression, but the CFA rule is left as it is.
                case 0x10:
                case 0x16:
                    dwarf_read_uleb128(in);
                    in.take(dwarf_read_uleb128(in));
                    expression_met = true;
                    break;
                // A register and a signed factored offset, read and dropped.
                case 0x11:
                case 0x15:
                    dwarf_read_uleb128(in);
                    dwarf_read_sleb128(in);
                    break;
                case 0x12: // DW_CFA_def_cfa_sf
                    state.cfa_register = static_cast<std::uint32_t>(dwarf_read_uleb128(in));
                    // The offset is factored. For example, an operand of 4 with a data alignment
                    // factor of -4 gives -16.
                    state.cfa_offset = wrapping_product(dwarf_read_sleb128(in), daf);
                    state.cfa_rule = 1;
                    break;
                case 0x13:
                    state.cfa_offset = wrapping_product(dwarf_read_sleb128(in), daf);
                    state.cfa_rule = 1;
                    break;
                default: // DW_CFA_nop, remember/restore state and unknown codes: no operands
                    break;
                }
            }
            if (advance) {
                // Stops on the row that holds at the target, without moving past it. From location
                // 0x100 with target 0x104, an advance to 0x108 stops with the location still
                // 0x100. With kFrameEndTarget every advance below it goes on, so the result is the
                // rule at the end of the instructions.
                if (state.location <= target && next > target) break;
                state.location = next;
            }
        }
    } catch (const ByteViewOverrun&) {
        // Operands past the instruction bytes: the rule read so far stands.
    }
    // No instruction here changes the count, so the rule list takes the size copied from the CIE,
    // or 0.
    state.register_rules.resize(state.register_rule_count);
    entry.frame_result = std::move(state);
    // The flags that decide whether an FDE reruns this CIE first.
    entry.rule_computed = 1;
    entry.has_expression_rule = expression_met ? 1 : 0;
}

// `n` is 1-based and uses slot n-1. For example, context 1 uses slot 0.
TElf_Dwarf_Runtime_Infomation_Class* runtime_information_object(std::uint32_t n) {
    if (n < 1 || n > RUNTIME_INFORMATION_OBJECT_COUNT) return nullptr;
    auto& slot = fr.objects[n - 1];
    if (!slot) slot = std::make_unique<TElf_Dwarf_Runtime_Infomation_Class>();
    return slot.get();
}

// The reset happens even when the file has no .debug_frame, so no records from an earlier load
// remain. Section index 0 and indexes past the header table both mean the section is absent.
void load_debug_frame(ByteView file) {
    TElf_Dwarf_Runtime_Infomation_Class* object = runtime_information_object(current_context());
    if (!object) return;
    object->Reset();
    const ElfReaderState& st = elf_reader_state();
    if (st.debug_frame_section < 1 || st.debug_frame_section >= st.section_headers.size()) return;
    const SectionHeader& s = st.section_headers[st.debug_frame_section];
    if (s.sh_size == 0) return;
    // The offset is widened to 64 bits before the size is added, so the end offset is computed in
    // 64 bits.
    parse_debug_frame(*object, file, s.sh_offset, static_cast<std::uint64_t>(s.sh_offset) + s.sh_size);
}

// Replacing the module destroys every object, and later requests create fresh ones.
void init_dwarf_frame() {
    fr = FrameModule{};
}

void shutdown_dwarf_frame() {
    fr = FrameModule{};
}

} // namespace objfiles
