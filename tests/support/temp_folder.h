// A fresh folder under /tmp for one test's files; empty when it could not be made.
#pragma once

#include <cstdlib>
#include <string>

namespace testsupport {

inline std::string make_temp_folder(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

} // namespace testsupport
