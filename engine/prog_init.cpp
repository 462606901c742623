#include "engine/prog_init.h"

#include "engine/algfile.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/engine_hooks.h"
#include "engine/engine_state.h"
#include "engine/prog_block.h"
#include "engine/prog_crc.h"
#include "engine/prog_dialogs.h"
#include "engine/prog_download.h"
#include "engine/prog_erase.h"
#include "engine/prog_feature.h"
#include "engine/prog_io.h"
#include "engine/prog_mailbox.h"
#include "engine/prog_module.h"
#include "engine/prog_serial.h"
#include "engine/prog_user.h"
#include "engine/prog_verify.h"
#include "link/link_hooks.h"
#include "shell/program_state.h"

namespace engine {

namespace {

std::uint32_t fixed_read_address = 0;
// A page select before a read failed and reset the state: until an algorithm is loaded again no read goes
// to the target, where a module address without its page reads another address.
bool select_failed = false;

// What the link's block reads and memory cache need to know of the loaded algorithm.
class ProgEngineView : public targetlink::EngineView {
public:
    bool paging_given() override { return algfile.algorithm_directives.paging_given; }
    std::uint32_t paging_inverse_mask() override { return algfile.algorithm_directives.paging_inverse_mask; }
    std::uint32_t paging_value() override { return algfile.algorithm_directives.paging_value; }
    bool page_window_flag() override { return mailbox.last_page_is_module_end; }
    std::uint16_t address_range_count() override { return algfile.address_ranges.count; }
    targetlink::AddressRangeRow address_range(std::uint16_t index) override {
        const RangeRow& r = algfile.address_ranges.rows[index];
        return {r.start, r.end};
    }
    std::uint32_t module_start() override { return descriptor(desc_module_start); }
    std::uint32_t module_size() override { return descriptor(desc_module_size); }
    bool fixed_address_read() override { return algfile.algorithm_directives.fixed_address_read; }
    std::uint32_t fixed_read_address() override { return engine::fixed_read_address; }
    bool prepare_target_read(std::uint32_t address) override {
        // Only with a loaded algorithm: before CM the reads go straight to the target.
        if (!eng.algorithm_loaded) return !select_failed;
        select_failed = false;
        engine::prepare_target_read(address);
        // The select failed or did not come back: the state is reset (its line says so), the paging
        // with it.
        select_failed = !eng.algorithm_loaded;
        return !select_failed;
    }
    void finish_target_read() override {
        if (eng.algorithm_loaded) engine::finish_target_read();
    }
    void target_reset_by_recovery() override { end_command_after_target_reset(); }
};
ProgEngineView engine_view;

void hook_download(const std::string& file) {
    download_algorithm_srecords(file);
}
void hook_free_blocks() {
    free_program_blocks();
    for (PreserveRow& r : algfile.preserve_ranges)
        r.saved.clear();
}
bool hook_ask_yes_no(const std::string& title, const std::string& text) {
    return ask_yes_no(title, text);
}

void command_pb() {
    program_bytes();
}
void command_pw() {
    program_words();
}
void command_vr() {
    verify_range();
}
void command_ur() {
    upload_range();
}

} // namespace

// The reset behind Connect took the running algorithm and the page register: the state is as after
// a reset, and a command that ran cannot go on with what it had begun. The blocks its run had not sent
// go with it: a later run would send them after its own, onto the board connected now.
void end_command_after_target_reset() {
    reset_programmer_state();
    free_program_blocks();
    if (!shell::program_state.command_busy) return;
    eng.command_error = true;
    busy_stop(); // off the command's line before the failure is said below it
    out_error("Error! Last command failed.");
    out_end_partial();
    if (cli_mode()) halt_run(exit_link_lost);
    throw CommandEnded();
}

std::uint32_t& prog_fixed_read_address() {
    return fixed_read_address;
}

void command_cm() {
    PICK_SETUP_FILE();
}
void command_pm() {
    program_module(eng.base_address, eng.base_address + descriptor(desc_module_size) - 1);
}
void command_vm() {
    verify_module(eng.base_address, eng.base_address + descriptor(desc_module_size) - 1, true);
}
void command_um() {
    upload_module(eng.base_address, eng.base_address + descriptor(desc_module_size) - 1);
}
void command_bm() {
    blank_check_command();
}

void init_programming() {
    fixed_read_address = 0;
    select_failed = false;
    init_prog_download();
    init_prog_mailbox();
    init_prog_block();
    init_prog_erase();
    init_prog_verify();
    init_prog_serial();
    init_prog_dialogs();
    init_prog_crc();
    init_prog_user();
    init_prog_feature();

    set_command_handler(CMD_BM, command_bm);
    set_command_handler(CMD_BR, blank_check_range);
    set_command_handler(CMD_EB, erase_byte_range);
    set_command_handler(CMD_EW, erase_word_range);
    set_command_handler(CMD_PB, command_pb);
    set_command_handler(CMD_PW, command_pw);
    set_command_handler(CMD_PM, command_pm);
    set_command_handler(CMD_CM, choose_module_and_show_crc);
    set_command_handler(CMD_VM, command_vm);
    set_command_handler(CMD_VR, command_vr);
    set_command_handler(CMD_UM, command_um);
    set_command_handler(CMD_UR, command_ur);
    set_command_handler(CMD_SS, specify_object_file);
    set_command_handler(CMD_SM, show_module);
    set_command_handler(CMD_CS, choose_serial_file);
    set_command_handler(CMD_PS, program_serial_number);
    set_command_handler(CMD_PR, program_range);
    set_command_handler(CMD_VC, verify_crc_command);
    set_command_handler(CMD_SC, show_device_crc);
    set_command_handler(CMD_VV, compare_device_crc);

    hooks.retest_link_after_load = retest_link_after_load;
    hooks.download_algorithm_srecords = hook_download;
    hooks.init_prg = init_prg;
    hooks.sync_running_algorithm = sync_running_algorithm;
    hooks.erase_module = erase_module;
    hooks.blank_check_module = blank_check_module;
    hooks.ask_yes_no = hook_ask_yes_no;
    hooks.restore_serial_file = restore_serial_file;
    hooks.free_program_blocks = hook_free_blocks;
    targetlink::set_engine_view(&engine_view);
}

void shutdown_programming() {
    targetlink::set_engine_view(nullptr);
    hooks.retest_link_after_load = nullptr;
    hooks.download_algorithm_srecords = nullptr;
    hooks.init_prg = nullptr;
    hooks.sync_running_algorithm = nullptr;
    hooks.erase_module = nullptr;
    hooks.blank_check_module = nullptr;
    hooks.ask_yes_no = nullptr;
    hooks.restore_serial_file = nullptr;
    hooks.free_program_blocks = nullptr;
    for (std::uint16_t c : {CMD_BM, CMD_BR, CMD_EB, CMD_EW, CMD_PB, CMD_PW, CMD_PM, CMD_CM, CMD_VM, CMD_VR,
                            CMD_UM, CMD_UR, CMD_SS, CMD_SM, CMD_CS, CMD_PS, CMD_PR, CMD_VC, CMD_SC, CMD_VV})
        set_command_handler(c, nullptr);
    shutdown_prog_crc();
    shutdown_prog_feature();
    shutdown_prog_user();
    shutdown_prog_dialogs();
    shutdown_prog_serial();
    shutdown_prog_verify();
    shutdown_prog_erase();
    shutdown_prog_block();
    shutdown_prog_mailbox();
    shutdown_prog_download();
}

} // namespace engine
