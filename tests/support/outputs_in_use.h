// The outputs both programs make and the line that refuses each over a file in use, one list for the tables
// of every output against every file in use: chalbrook's (tests/e2e/outputs_in_use_test.cpp) and
// halbrook's (tests/qt/outputs_in_use_test.cpp).
#pragma once

#include <cctype>
#include <string>
#include <utility>

namespace outputs {

// The desktop file and the per-user store reach a file in use only through a link in their place: each
// is written at the end of every run (the desktop file) or when a setting goes into it (the store).
enum class Output { log, port_list, upload, desktop, store };

inline const std::pair<Output, const char*> kOutputs[] = {{Output::log, "log"},
                                                          {Output::port_list, "port list"},
                                                          {Output::upload, "upload"},
                                                          {Output::desktop, "desktop"},
                                                          {Output::store, "store"}};

inline bool through_link(Output output) {
    return output == Output::desktop || output == Output::store;
}

// The line that refuses the output at `file` (the log as the command line names it, the port list and the
// upload by the path they would write, `path`; the desktop file and the store at `path` as a link to
// `file`), saying that it is `what`.
inline std::string refusal(Output output, const std::string& file, const std::string& path,
                           const std::string& what) {
    switch (output) {
    case Output::log:
        return "Error in logfile name on command line.(" + file + ") - the log file is " + what + ".";
    case Output::port_list:
        return "Unable to write port list file " + path + " - the port list file is " + what + ".";
    case Output::desktop:
        return "Desktop file " + path + " not saved: it is a link to " + file + ", " + what + ".";
    case Output::store:
        return "Settings store " + path + " not saved: it is a link to " + file + ", " + what + ".";
    case Output::upload:
        break;
    }
    return "Unable to open file " + path + " for uploading - the file is " + what + ".";
}

// A row's name as a test's name: letters and digits, "_" for every other character.
inline std::string test_name(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

} // namespace outputs
