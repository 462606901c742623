// A status sink that keeps every completed status line, for tests that check what the user was told.
#pragma once

#include "shell/status.h"

#include <string>
#include <vector>

namespace testsupport {

struct StatusCapture : shell::StatusSink {
    std::vector<std::string> lines;
    void line_completed(const std::string& text) override { lines.push_back(text); }
    // True when a completed line contains `text`.
    bool has(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

} // namespace testsupport
