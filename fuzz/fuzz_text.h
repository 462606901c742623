// Shared helpers of the text-input fuzz targets: the input as lines (CR LF, LF or CR), and the status
// output silenced.
#pragma once

#include "platform/text_lines.h"
#include "shell/program_state.h"
#include "shell/status.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzztext {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline std::vector<std::string> lines(const std::uint8_t* data, std::size_t size) {
    return platform::split_lines(as_text(data, size));
}

inline void quiet_shell(shell::ProgramKind kind = shell::ProgramKind::halbrook) {
    shell::init_program_state(kind);
    shell::init_status();
    shell::set_output_suppressed(true);
}

} // namespace fuzztext
