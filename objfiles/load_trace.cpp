/*
 * Collects indented trace lines in memory while tracing is enabled. Enter writes a line and
 * deepens the indent by five spaces, and leave undoes that. Text added without a line end waits in
 * a partial buffer, which the next written line takes as its prefix.
 */
#include "objfiles/load_trace.h"

namespace objfiles {

namespace {

struct TraceState {
    bool enabled = false;
    std::uint16_t depth = 0;
    std::vector<std::string> lines;
    std::string partial; // text added without a line end
};
TraceState trace;

// Depth 2 gives 10 spaces.
std::string indent() {
    return std::string(5u * trace.depth, ' ');
}

// Writes pending partial text as a line of its own at the current indent.
void end_partial() {
    if (trace.partial.empty()) return;
    trace.lines.push_back(indent() + trace.partial + "\r\n");
    trace.partial.clear();
}

} // namespace

void init_load_trace() {
    trace = TraceState{};
}

void shutdown_load_trace() {
    if (trace.enabled) {
        end_partial();
        trace.lines.push_back("Done.\r\n");
    }
    // No file is named for the trace: the lines are dropped with the module.
    trace = TraceState{};
}

void set_load_trace_enabled(bool on) {
    trace.enabled = on;
}
bool load_trace_enabled() {
    return trace.enabled;
}

void textout_enter(std::string_view text) {
    if (!trace.enabled) return;
    end_partial();
    textout_writeln(text);
    ++trace.depth;
}

void textout_leave() {
    if (!trace.enabled) return;
    end_partial();
    if (trace.depth == 0) {
        // An unbalanced leave is reported, and the depth stays at 0.
        textout_writeln("DEBUGTEXT : error in keeping routine depth");
        return;
    }
    --trace.depth;
}

void textout_writeln(std::string_view text) {
    if (!trace.enabled) return;
    trace.lines.push_back(indent() + trace.partial + std::string(text) + "\r\n");
    trace.partial.clear();
}

void textout_add_line(std::string_view text) {
    if (!trace.enabled) return;
    trace.partial += text;
}

const std::vector<std::string>& load_trace_lines() {
    return trace.lines;
}

} // namespace objfiles
