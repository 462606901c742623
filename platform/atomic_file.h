// Files the program rewrites are written to a temporary file in the same folder and renamed over the old
// one, so a crash or a full disk never leaves half a file. A symbolic link is followed and its target
// rewritten, so the link stays.
#pragma once
#include <string>
#include <string_view>

namespace platform {

bool write_file_atomic(const std::string& path, std::string_view data, std::string* error = nullptr);

} // namespace platform
