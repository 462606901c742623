#include "engine/prog_module.h"

#include <vector>

#include "engine/algfile.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/engine_hooks.h"
#include "engine/engine_state.h"
#include "engine/prog_block.h"
#include "engine/prog_erase.h"
#include "engine/prog_download.h"
#include "engine/prog_init.h"
#include "engine/prog_io.h"
#include "engine/prog_mailbox.h"
#include "engine/prog_serial.h"
#include "engine/prog_target.h"
#include "engine/runtime/exit_codes.h"
#include "engine/runtime/runtime.h"
#include "platform/paths.h"
#include "shell/desktop.h"
#include "shell/status.h"
#include "shell/script_blanks.h"
#include "shell/strings.h"

namespace engine {

namespace {

const AlgorithmDirectives& dirs() {
    return algfile.algorithm_directives;
}

std::string ext_text() {
    return "." + eng.device_family_digits + "P";
}

void fail_loaded() {
    eng.algorithm_loaded = false;
    reset_programmer_state();
}

void enable_failed(ExitCode code) {
    out_error(std::string("Error enabling module just selected.") + BEL);
    fail_loaded();
    if (cli_mode()) halt_run(code);
}

std::uint32_t be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// The mailbox command of the enable step; false when the module could not be enabled.
bool enable_command(std::uint32_t code, std::uint32_t p2, MailboxReply& r, bool say_timed_out) {
    r = run_mailbox_command(code, 0, p2);
    if (r.no_answer()) {
        if (say_timed_out) out_error("Error! Enabling module timed out.");
        enable_failed(exit_algorithm_timeout);
        return false;
    }
    if (r.wait == WaitResult::cancelled || r.status == 0xFF) {
        if (r.status == 0xFF) check_last_command();
        enable_failed(r.wait == WaitResult::cancelled ? exit_canceled : exit_module_enable_error);
        return false;
    }
    return true;
}

// The algorithm file cannot be used with this module: its load fails (14 in chalbrook).
bool refuse_file(const std::string& why) {
    out_error("Error loading " + ext_text() + " file : " + eng.PRG_FILE_NAME + " (" + why + ")" + BEL);
    fail_loaded();
    if (cli_mode()) halt_run(exit_algorithm_load_error);
    return false;
}

std::string mailbox_size_misfit() {
    std::uint32_t s = descriptor(desc_buffer_size);
    if (s <= kMaxMailboxSize) return "";
    return "buffer size $" + shell::HexL(s) + " is larger than $" + shell::HexL(kMaxMailboxSize);
}

bool mailbox_size_fits() {
    const std::string why = mailbox_size_misfit();
    return why.empty() || refuse_file(why);
}

// Rows of the algorithm file that only the module size and the buffer size (entries 4 and 2) can judge:
// why they do not fit, or nothing.
std::string rows_misfit() {
    // A preserved range larger than the module cannot be saved before the erase: its data would be lost.
    for (const PreserveRow& r : algfile.preserve_ranges) {
        if (std::uint64_t{r.end} - r.start + 1 > descriptor(desc_module_size))
            return "PRESERVE_RANGE= $" + shell::HexL(r.start) + "-$" + shell::HexL(r.end) +
                   " is larger than the module";
    }
    if (const PreserveRow* r = preserve_row_outside_memory(descriptor(desc_module_size)))
        return "PRESERVE_RANGE= $" + shell::HexL(r->start) + "-$" + shell::HexL(r->end) +
               " is not in the module's memory";
    // Blocks are cut at the buffer size and filled out to whole blocking units: unless one of the two
    // is a multiple of the other, a block would start in the middle of a unit and overlap the last one.
    for (const BlockingRow& row : algfile.blocking_masks) {
        const std::uint64_t unit = std::uint64_t{row.mask} + 1;
        const bool nest = descriptor(desc_buffer_size) == 0 ||
                          (unit <= descriptor(desc_buffer_size) ? descriptor(desc_buffer_size) % unit == 0
                                                                : unit % descriptor(desc_buffer_size) == 0);
        if (!nest)
            return "BLOCKING_MASK= $" + shell::HexL(row.mask) + " does not fit buffer size $" +
                   shell::HexL(descriptor(desc_buffer_size));
        // A unit is programmed as one block, gathered in the program buffer: a larger one could only be
        // written in blocks that overlap.
        if (unit > kProgramBufferSize)
            return "BLOCKING_MASK= $" + shell::HexL(row.mask) + " gives blocks larger than the " +
                   std::to_string(kProgramBufferSize) + "-byte program buffer";
    }
    return "";
}

bool rows_fit_module() {
    const std::string why = rows_misfit();
    return why.empty() || refuse_file(why);
}

} // namespace

bool enable_running_algorithm() {
    // A header that cannot be read (the link is gone) is a module that could not be enabled.
    if (!read_running_header()) {
        enable_failed(exit_module_enable_error);
        return false;
    }
    if (!mailbox_size_fits()) return false;
    if (descriptor(desc_buffer_size) == 0) {
        out_error("Error loading " + ext_text() + " file : " + eng.PRG_FILE_NAME + BEL);
        fail_loaded();
        if (cli_mode()) halt_run(exit_algorithm_load_error);
        return false;
    }
    if (!rows_fit_module()) return false;
    allocate_mailbox_work_buffer();
    const RunningHeader& h = mailbox.running_header;
    std::uint32_t b1 = descriptor(desc_buffer);
    if (b1 != 0) target_write_long(b1 + descriptor(desc_buffer_size) + 0x10, 0);
    if (h.slot2_base != 0) target_write_long(h.slot2_base + h.slot2_size + 0x10, 0);
    ProgTarget& t = prog_target();
    ProgCpuRegs regs;
    t.read_cpu_registers(regs);
    t.write_pc_sp(h.entry_address, regs.sp);
    t.go();
    MailboxReply r;
    if (!enable_command(MB_ENABLE, 0, r, true)) return false;
    // An enable that names no command has enabled nothing: the module cannot be used.
    if ((r.r1 & 0xFF) == 0) {
        enable_failed(exit_module_enable_error);
        return false;
    }
    mailbox.running_header.capability_count = static_cast<std::uint8_t>(r.r1 & 0xFF);
    mailbox.running_header.capability_list_address = r.r2;
    PROCESS_COMMAND_LIST();
    if (mailbox.running_header.code14 && !enable_command(MB_TIMING, eng.timing_multiplier_plus_one, r, false))
        return false;
    out("Done.");
    return true;
}

void set_commands_of_table_algorithm() {
    auto& e = eng.algorithm_descriptor;
    const AlgorithmDirectives& d = dirs();
    set_command_enabled(CMD_BM, e[desc_blank_bytes] != 0 || e[desc_blank_words] != 0);
    set_command_enabled(CMD_BR,
                        (e[desc_blank_bytes] != 0 || e[desc_blank_words] != 0) && !d.blank_module_only);
    set_command_enabled(CMD_EB, e[desc_erase_bytes] != 0);
    set_command_enabled(CMD_EW, e[desc_erase_words] != 0);
    set_command_enabled(CMD_EM, e[desc_erase_module] != 0);
    set_command_enabled(CMD_EN, e[desc_erase_module] != 0);
    bool programs = e[desc_program_bytes] != 0 || e[desc_program_words] != 0;
    set_command_enabled(CMD_PB, programs);
    set_command_enabled(CMD_PW, e[desc_program_words] != 0);
    set_command_enabled(CMD_PM, programs);
    set_command_enabled(CMD_PF, programs);
    if (d.no_byte_writes) set_command_enabled(CMD_PB, false);
    for (int c : {CMD_RT, CMD_DF, CMD_VM, CMD_VR, CMD_UM, CMD_UR, CMD_SM})
        set_command_enabled(c, true);
    if (d.no_individual_writes) {
        set_command_enabled(CMD_PB, false);
        set_command_enabled(CMD_PW, false);
    }
    for (int c : {CMD_VC, CMD_SC, CMD_VV})
        set_command_enabled(c, d.crc_allowed);
    if (algfile.trim.declared) set_command_enabled(CMD_PT, true);
    set_command_enabled(CMD_SA, true);
    set_command_enabled(CMD_CS, d.serialize_allowed);
    set_command_enabled(CMD_PS, d.serialize_allowed);
    set_command_enabled(CMD_GO, true);
    set_command_enabled(CMD_PR, true);
}

bool command_runs_once_loaded(int slot) {
    const auto table = cmdtab.command_slot_table;
    const RunningHeader header = mailbox.running_header;
    for (int n = 1; n <= kCommandSlots; ++n)
        cmdtab.command_slot_table[n] = cmdtab.defaults[n];
    if (dirs().running_algorithm)
        set_commands_of_running_algorithm({MB_SYNC, MB_LAST_RESULT, MB_BLANK_BYTES, MB_BLANK_WORDS,
                                           MB_ERASE_MODULE, MB_PROGRAM_BYTES, MB_PROGRAM_WORDS, MB_TIMING,
                                           MB_PREPARE_READ, MB_CRC});
    else
        set_commands_of_table_algorithm();
    const bool runs = command_enabled(slot);
    cmdtab.command_slot_table = table;
    mailbox.running_header = header;
    return runs;
}

bool enable_table_algorithm() {
    if (!read_algorithm_descriptor()) {
        enable_failed(exit_module_enable_error);
        return false;
    }
    if (!mailbox_size_fits() || !rows_fit_module()) return false;
    auto& e = eng.algorithm_descriptor;
    const AlgorithmDirectives& d = dirs();
    set_commands_of_table_algorithm();
    build_command_menu();
    eng.algorithm_loaded = true;

    ProgTarget& t = prog_target();
    if (e[desc_stack] != 0) {
        if (d.fixed_address_read) target_read_long(e[desc_stack], prog_fixed_read_address());
        for (int i = 0; i < kAlgorithmParams; ++i)
            if (d.algorithm_param_set[i]) target_write_long(e[desc_stack] + 4u * i, d.algorithm_params[i]);
    }
    if (e[desc_timing] != 0) {
        ProgCpuRegs regs;
        t.read_cpu_registers(regs);
        if (e[desc_stack] != 0) regs.sp = e[desc_stack] & 0xFFFF;
        regs.x = eng.timing_multiplier & 0xFFFF;
        regs.y = eng.timing_multiplier_plus_one & 0xFFFF;
        WaitResult w = run_table_routine(e[desc_timing], regs, false);
        if (w != WaitResult::done || regs.d() != 0) {
            enable_failed(w == WaitResult::timed_out ? exit_algorithm_timeout : exit_module_enable_error);
            return false;
        }
        std::uint32_t at = regs.x & 0xFFFF;
        for (std::uint16_t i = 0; i < d.set_timing_count; ++i, at += 2) {
            std::uint16_t word = 0;
            if (!target_read_word(at, word)) break;
            target_write_word(at, static_cast<std::uint16_t>(word * eng.timing_multiplier));
        }
        out("Done.");
        e[desc_timing] = 0;
    } else if (e[desc_stack] != 0) {
        ProgCpuRegs regs;
        t.read_cpu_registers(regs);
        t.write_pc_sp(regs.pc, e[desc_stack] & 0xFFFF);
    }
    return true;
}

namespace {

bool ask_base_address(bool base_given, std::uint32_t base_from_line) {
    if (dirs().no_base_address) return true;
    if (cli_mode()) {
        if (base_given) {
            eng.base_address = base_from_line;
            return true;
        }
        if (!script_hex(eng.base_address)) {
            out_error("Error - Choose Module command is missing the required Base Address parameter.");
            halt_run(exit_bad_parameter);
        }
        return true;
    }
    std::uint32_t base = 0;
    if (!prompt_hex("Base Address?", base, "000000")) {
        fail_loaded();
        return false;
    }
    eng.base_address = base;
    return true;
}

} // namespace

std::string module_label(const std::string& name) {
    if (name.size() > 31) return "Module = ..." + name.substr(name.size() - 28) + " ";
    return "Module = " + shell::Pad(name, 32);
}

void split_cm_script_line(const std::string& rest, std::string& file, bool& base_given, std::uint32_t& base) {
    std::string text = shell::trim_script_blanks(rest);
    base_given = false;
    file = text;
    std::size_t last_at = text.size(); // where the last word starts, after the last blank
    std::size_t blank = 0;
    while (last_at > 0 && (blank = shell::script_blank_before(text, last_at)) == 0)
        --last_at;
    if (last_at == 0) return;
    std::string last = text.substr(last_at);
    std::int32_t v = 0;
    if (!last.empty() && shell::Str2Long("$" + last, v)) {
        base_given = true;
        base = static_cast<std::uint32_t>(v);
        file = shell::trim_script_blanks(text.substr(0, last_at - blank));
    }
}

bool read_from_target(std::uint32_t address, std::uint8_t* data, std::uint32_t length) {
    return prog_target().read_block(address, data, length);
}

bool read_running_header(AlgorithmBytes read) {
    std::uint8_t h[0x20] = {};
    if (!read(eng.algorithm_base, h, sizeof h)) return false;
    RunningHeader& r = mailbox.running_header;
    r = RunningHeader{};
    // A running algorithm has no function entries: none may be left from an algorithm chosen before.
    eng.algorithm_descriptor.fill(0);
    eng.user_command_entries.fill(0);
    r.first_word = static_cast<std::uint16_t>((h[0] << 8) | h[1]);
    r.second_word = static_cast<std::uint16_t>((h[2] << 8) | h[3]);
    eng.algorithm_descriptor[desc_module_start] = be32(h + 0x04);
    eng.algorithm_descriptor[desc_module_size] = be32(h + 0x08);
    r.entry_address = be32(h + 0x0C);
    eng.algorithm_descriptor[desc_buffer] = be32(h + 0x10);
    eng.algorithm_descriptor[desc_buffer_size] = be32(h + 0x14);
    r.slot2_base = be32(h + 0x18);
    r.slot2_size = be32(h + 0x1C);
    return true;
}

bool read_algorithm_descriptor(AlgorithmBytes read) {
    auto& e = eng.algorithm_descriptor;
    const AlgorithmDirectives& d = dirs();
    if (d.force_table) {
        for (int i = 0; i < kDescriptorEntries; ++i)
            e[i] = d.forced_entries[i + 1];
        for (int s = kFirstUserSlot; s <= kLastUserSlot; ++s)
            eng.user_command_entries[s - kFirstUserSlot] = d.forced_entries[s];
        return true;
    }
    const int width = d.short_table ? 2 : 4;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(width) * (kDescriptorEntries + 6));
    if (!read(eng.algorithm_base, raw.data(), static_cast<std::uint32_t>(raw.size()))) return false;
    auto value = [&](int i) -> std::uint32_t {
        const std::uint8_t* p = raw.data() + static_cast<std::size_t>(width) * i;
        return width == 2 ? static_cast<std::uint32_t>((p[0] << 8) | p[1]) : be32(p);
    };
    for (int i = 0; i < kDescriptorEntries; ++i)
        e[i] = value(i);
    for (int s = 0; s < 6; ++s)
        eng.user_command_entries[s] = value(kDescriptorEntries + s);
    return true;
}

void PICK_SETUP_FILE() {
    bool base_given = false;
    std::uint32_t base_from_line = 0;
    bool reloading = eng.reload_without_asking;
    std::string name = eng.PRG_FILE_NAME;
    if (reloading) {
        eng.reload_without_asking = false;
    } else if (cli_mode()) {
        split_cm_script_line(script_line_rest(), name, base_given, base_from_line);
    } else {
        // The file is asked for before anything is reset: Cancel leaves the loaded algorithm running
        // and the link as it was (reset first, the link check after the command would look for a
        // halted target while the algorithm runs, and fail).
        if (!eng.prg_file_name_saved) name.clear();
        // A CM a person starts always asks: the remembered file is only the dialog's default, so that
        // another algorithm can be chosen.
        shell::force_file_dialog = true;
        std::string mask = eng.algorithm_file_mask;
        std::string dir = runtime.prg_file_path;
        if (!shell::choose_file(name, "Specify Programming Algorithm to Use!",
                                "Velkor Prog Algorithm (" + mask + ") | " + mask, dir, true)) {
            stop_if_question_closed();
            return;
        }
        runtime.prg_file_path = dir;
        eng.prg_file_name_saved = true; // the next CM offers the file chosen now
    }
    eng.PRG_FILE_NAME = name;
    reset_programmer_state();
    // halbrook's module choice starts afresh with the part on the pod (it may be the next board): what
    // was programmed on the one before is no longer known. A chalbrook run works on one board from start
    // to end: its record lasts the whole run, and only an erase clears what it erased. A reload goes on
    // with the same part.
    if (!reloading && !cli_mode()) erasestate.programmed.clear();
    algfile.algorithm_directives.timing_test_enabled = true;
    // Algorithm files are found whatever the case of their name; every later pass opens the name found.
    const std::string native = platform::to_native_separators(eng.PRG_FILE_NAME);
    const auto found = platform::find_file_case_blind(native);
    // A file refused before the target is touched: the line names it and says why.
    auto refuse = [](const std::string& why) {
        out_error("Error reading " + ext_text() + " file : " + eng.PRG_FILE_NAME + " (" + why + ")" + BEL);
        fail_loaded();
        if (cli_mode()) halt_run(exit_algorithm_read_error);
    };
    if (eng.PRG_FILE_NAME.empty() || !found) {
        // A FIFO or a device is there but no file to read (a FIFO's open would wait for a writer).
        const std::string kind =
            eng.PRG_FILE_NAME.empty() ? "" : platform::file_kind_text(platform::file_kind(native));
        if (!kind.empty()) return refuse(kind + ", not a regular file");
        out_error(ext_text() + " file does not exist." + BEL);
        if (cli_mode()) halt_run(exit_algorithm_missing);
        return;
    }
    eng.PRG_FILE_NAME = *found;
    if (algorithm_file_too_large(eng.PRG_FILE_NAME)) return refuse("larger than 1 MiB");
    if (const std::string why = not_an_algorithm_file(eng.PRG_FILE_NAME); !why.empty()) return refuse(why);
    // The file's integrity is judged before the target is touched; an edited file still loads, one that
    // cannot be read goes no further.
    if (check_algorithm_file_crc(eng.PRG_FILE_NAME) == AlgorithmCrc::unreadable) {
        out_error("Error reading " + ext_text() + " file : " + eng.PRG_FILE_NAME + BEL);
        fail_loaded();
        return;
    }
    // A reload keeps the base address it was given; the directive pass starts every other CM from 0.
    const std::uint32_t kept_base = eng.base_address;
    const bool initialised = init_prg();
    if (reloading) eng.base_address = kept_base;
    if (!initialised) {
        eng.algorithm_loaded = false;
        if (cli_mode()) {
            out_error("Device did not initialize.");
            halt_run(exit_device_not_initialized);
        }
        set_command_enabled(CMD_CM, false);
        set_command_enabled(CMD_SS, false);
        build_command_menu();
        return;
    }
    if (!LOAD_PRG(eng.PRG_FILE_NAME)) {
        out_error("Error reading " + ext_text() + " file : " + eng.PRG_FILE_NAME + BEL);
        fail_loaded();
        return;
    }
    if (!verify_prg(eng.PRG_FILE_NAME)) {
        out_error("Error loading " + ext_text() + " file : " + eng.PRG_FILE_NAME + " at address " +
                  shell::HexL(eng.srecord_address) + BEL);
        fail_loaded();
        if (cli_mode()) halt_run(exit_algorithm_load_error);
        return;
    }
    bool ok = dirs().running_algorithm ? enable_running_algorithm() : enable_table_algorithm();
    if (!ok) return;
    if (!reloading && !ask_base_address(base_given, base_from_line)) return;
    if (!cli_mode() && hooks.set_panel_label) {
        hooks.set_panel_label("Windows_Prg_File_name", module_label(eng.PRG_FILE_NAME));
        if (dirs().serialize_allowed) {
            hooks.set_panel_label("Windows_Serial_File_Name", "Serial File = " + eng.serial_file_name);
            std::string next;
            for (char c : serial.serial_text)
                next += c == '&' ? std::string("&&") : std::string(1, c);
            hooks.set_panel_label("Windows_Next_Serial", "Next Serial = " + next);
        }
        hooks.set_panel_label("Windows_Module_Base", "Base = " + HexAddr(eng.base_address));
    }
    units_of_word_programming();
}

void units_of_word_programming() {
    if (!algfile.algorithm_directives.blocking_masks_given && descriptor(desc_program_words) != 0) {
        add_memory_range(1, 0, 0xFFFFFFFF);
        algfile.algorithm_directives.blocking_masks_given = true;
    }
}

std::string module_misfit() {
    std::string why = mailbox_size_misfit();
    if (why.empty() && dirs().running_algorithm && descriptor(desc_buffer_size) == 0) why = "no buffer";
    return why.empty() ? rows_misfit() : why;
}

void reload_algorithm() {
    out_end_partial();
    out("Reloading programming algorithm ... ");
    eng.reload_without_asking = true;
    {
        shell::OutputSuppression quiet;
        try {
            PICK_SETUP_FILE();
        } catch (const CommandEnded&) {
            // A reconnect inside it reset the target and ended the command: its lines say so.
            shell::show_held_output();
            throw;
        }
        // A reload that failed says why (what it wrote while quiet), and is not "done.".
        if (!eng.algorithm_loaded) {
            shell::show_held_output();
            return;
        }
    }
    out("done.");
}

} // namespace engine
