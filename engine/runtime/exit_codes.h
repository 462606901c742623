// The process exit codes of chalbrook: one fixed code for each kind of failure. The engine's handlers
// and the script runner both halt through these names; the numbers are what callers' scripts test.
#pragma once

#include <cstdint>

namespace engine {

enum ExitCode : std::int32_t {
    exit_success = 0,                  // script end, QU, SHOWPORTS
    exit_canceled = 1,                 // ESC, the abort button, a signal
    exit_object_read_error = 2,        // "Error reading S record file."
    exit_verify_error = 3,             // VM, VR, feature programming
    exit_verify_canceled = 4,          // VM, VR
    exit_no_object_file = 5,           // VM, VR, PM, VC
    exit_start_not_in_module = 6,      // UR, PR, BR, VR, SM, EB, EW
    exit_end_not_in_module = 7,        // UR, PR, BR, VR, SM, EB, EW
    exit_upload_open_error = 8,        // UM, UR
    exit_upload_write_error = 9,       // UM, UR
    exit_upload_canceled = 10,         // UM, UR
    exit_algorithm_open_error = 11,    // algorithm load
    exit_algorithm_read_error = 12,    // algorithm load
    exit_device_not_initialized = 13,  // CM
    exit_algorithm_load_error = 14,    // algorithm load
    exit_module_enable_error = 15,     // CM
    exit_file_not_found = 16,          // SS, CS
    exit_programming_error = 18,       // every command that programs data
    exit_start_not_in_module_pb = 19,  // PB, PW, PF
    exit_last_byte_error = 20,         // PB
    exit_word_not_aligned = 22,        // PW
    exit_last_word_error = 23,         // PW
    exit_erase_error = 24,             // EM
    exit_word_not_erased = 25,         // BM, EN, BR
    exit_no_byte_check = 26,           // BM, EN, BR
    exit_byte_not_erased = 27,         // BM, EN, BR
    exit_erase_start_odd = 28,         // EW
    exit_erase_end_odd = 29,           // EW
    exit_user_param_range = 30,        // algorithm-defined user command
    exit_part_error = 31,              // algorithm-defined user command, failed page select
    exit_port_not_found = 32,          // start-up
    exit_inactive_command = 33,        // script line
    exit_no_background_mode = 34,      // algorithm initialisation
    exit_no_processor_access = 35,     // algorithm initialisation
    exit_invalid_algorithm = 36,       // algorithm initialisation
    exit_no_ram_access = 37,           // algorithm initialisation
    exit_init_canceled = 38,           // algorithm initialisation
    exit_bad_parameter = 39,           // any command parameter
    exit_no_script = 40,               // start-up
    exit_algorithm_missing = 41,       // CM
    exit_bad_option_value = 42,        // start-up options
    exit_invalid_option = 43,          // start-up options
    exit_bad_delay = 44,               // DE
    exit_link_lost = 45,               // the link check after a command
    exit_preprocess_error = 47,        // script directives
    exit_no_valid_data = 50,           // VC, checksum commands
    exit_checksum_block_error = 51,    // VC, checksum commands
    exit_checksum_needs_sorting = 52,  // VC
    exit_invalid_addresses = 53,       // CS, PS; object-file range check
    exit_serial_write_error = 54,      // PS; USB<n> option
    exit_serial_update_error = 55,     // PS
    exit_serial_program_error = 56,    // PS
    exit_checksum_load_error = 60,     // VC, SC, VV
    exit_checksum_mismatch = 61,       // VV
    exit_second_instance = 70,         // start-up
    exit_no_port = 71,                 // start-up
    exit_algorithm_timeout = 72,       // any command of a running algorithm
    exit_port_list_error = 76,         // SHOWPORTS
    exit_no_feature_name = 80,         // PF, DF
    exit_feature_not_found = 81,       // PF, DF
    exit_feature_name_error = 83,      // RT
    exit_calibration_error = 84,       // RT
    exit_unexpected_exception = 96,    // an exception nothing else caught
    exit_desktop_error = 97,           // start-up
    exit_default_desktop_missing = 98, // start-up
    exit_definition_file_missing = 99, // start-up
};

} // namespace engine
