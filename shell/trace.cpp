/*
 * Sends trace lines to an optional hook and to an optional file, indenting each line by five
 * spaces per depth level counted by enter and leave, all under one recursive lock. With buffered
 * set, as in the default options, a line goes to the hook at once and is stored in memory with its
 * prefixes; debugout_close later passes the stored lines through debugout_write_direct. Without
 * buffered, each line is written at once. debugout_write_direct appends CR LF, scrambles the bytes
 * when asked and writes them. A thrown exception, a short fwrite or a failed fflush closes the
 * file and clears open, so later lines reach only the hook. debugout_unscramble undoes the
 * scrambling chain from the same start values.
 */
#include "shell/trace.h"

#include "shell/program_state.h"
#include "shell/strings.h"
#include "shell/timer.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace shell {

namespace {

// Scrambler start values and step: fixed, so that two runs of the same lines give the same file.
constexpr std::uint8_t kChainStart = 0x5A;
constexpr std::uint8_t kAddendStart = 0x17;
constexpr std::uint8_t kAddendStep = 0x0D;

struct TraceModule {
    // Lines may come from the USB kit's callback thread as well as the GUI thread.
    std::recursive_mutex lock;
    // Read without the lock by debugout_enabled, which every caller asks first.
    std::atomic<bool> open{false};
    // Atomic because debugout_enabled reads it without the lock.
    std::atomic<DebugoutHook> hook{nullptr};
    DebugoutOptions options;
    std::uint16_t depth = 0;
    std::vector<std::string> lines;
    std::FILE* file = nullptr;
    // The scrambler state runs on from byte to byte across every scrambled line written since
    // init_trace.
    std::uint8_t chain = kChainStart;
    std::uint8_t addend = kAddendStart;
    // Tick of the previous time prefix, from which the relative part of the next prefix is
    // measured.
    std::uint32_t last_time = 0;
};
TraceModule tr;

// Example: at depth 2 the line gets 10 leading spaces; the result is cut to kShortStringMax
// characters.
std::string indent(const std::string& line) {
    return short_string(std::string(static_cast<std::size_t>(tr.depth) * 5, ' ') + line);
}

std::string hook_label() {
    return program_state.program_kind == ProgramKind::chalbrook ? "CHalbrook:" : "Halbrook:";
}

// Builds "RRRRRRRRr:AAAAAAAAa", zero-padded to 8 digits: the microseconds since the previous
// prefixed line, then the current tick. Example: previous 1000 and now 1500 give
// "00000500r:00001500a".
std::string time_prefix() {
    const std::uint32_t now = timer_ticks_us32();
    const auto diff = static_cast<std::int32_t>(now - tr.last_time);
    const std::uint32_t rel =
        diff < 0 ? 0u - static_cast<std::uint32_t>(diff) : static_cast<std::uint32_t>(diff);
    tr.last_time = now;
    return LeftPadCh(std::to_string(rel), '0', 8) +
           "r:" + LeftPadCh(std::to_string(static_cast<std::int32_t>(now)), '0', 8) + "a";
}

std::string thread_prefix() {
    return "[ThreadID=" + LeftPad(std::to_string(static_cast<long>(::syscall(SYS_gettid))), 6) + "]";
}

// The time prefix is added first, so the thread prefix ends up outside it:
// "[ThreadID=...][...]line".
std::string with_prefixes(std::string line) {
    if (tr.options.time_prefix) line = short_string("[" + time_prefix() + "]" + line);
    if (tr.options.thread_prefix) line = short_string(thread_prefix() + line);
    return line;
}

// The hook gets the depth indentation and the program label, but never the time or thread
// prefixes, and it is called even when no file is open.
void call_hook(const std::string& line) {
    const DebugoutHook hook = tr.hook.load();
    if (!hook) return;
    const std::string text =
        short_string(std::string(static_cast<std::size_t>(tr.depth) * 5, ' ') + hook_label() + line);
    hook(text.c_str());
}

void fail() {
    tr.open = false;
    if (tr.file) std::fclose(tr.file);
    tr.file = nullptr;
}

} // namespace

void init_trace() {
    std::lock_guard<std::recursive_mutex> g(tr.lock);
    if (tr.file) std::fclose(tr.file);
    tr.file = nullptr;
    tr.open = false;
    tr.hook = nullptr;
    tr.options = DebugoutOptions{};
    tr.depth = 0;
    tr.lines.clear();
    tr.chain = kChainStart;
    tr.addend = kAddendStart;
    tr.last_time = 0;
}

// "Done." is written before the close so that, in buffered mode, it is among the lines flushed to
// the file.
void shutdown_trace() {
    debugout_writeln("Done.");
    debugout_close();
    std::lock_guard<std::recursive_mutex> g(tr.lock);
    tr.hook = nullptr;
}

bool debugout_enabled() {
    return tr.open.load() || tr.hook.load() != nullptr;
}

void debugout_writeln(const std::string& line) {
    if (tr.options.buffered)
        debugout_write_buffered(line);
    else
        debugout_write_direct(line);
}

// The line itself is written at the caller's depth; only the lines after it are indented one level
// further.
void debugout_enter(const std::string& line) {
    if (!debugout_enabled()) return;
    debugout_writeln(line);
    std::lock_guard<std::recursive_mutex> g(tr.lock);
    ++tr.depth;
}

// A leave at depth 0 writes an error line instead of letting the 16-bit depth wrap around.
void debugout_leave() {
    if (!debugout_enabled()) return;
    std::unique_lock<std::recursive_mutex> g(tr.lock);
    if (tr.depth > 0) {
        --tr.depth;
        return;
    }
    g.unlock();
    debugout_writeln("DEBUGDorsk : error in keeping routine depth");
}

// The prefixes are taken when the line is logged, so the time prefix records when the line was
// logged, not when close writes it to the file.
void debugout_write_buffered(const std::string& line) {
    std::lock_guard<std::recursive_mutex> g(tr.lock);
    if (!tr.open && !tr.hook) return;
    try {
        call_hook(line);
        std::string text = indent(line);
        if (!tr.open) return;
        tr.lines.push_back(with_prefixes(text));
    } catch (...) {
        fail();
    }
}

void debugout_write_direct(const std::string& line) {
    std::lock_guard<std::recursive_mutex> g(tr.lock);
    try {
        std::string text;
        // Here the hook is not called again: it already saw the line when it was buffered.
        if (tr.options.buffered) {
            // Only debugout_close writes directly in buffered mode: the collected lines.
            text = indent(line);
        } else {
            if (!tr.open && !tr.hook) return;
            call_hook(line);
            text = indent(line);
            if (!tr.open) return;
            text = with_prefixes(text);
        }
        if (!tr.open || !tr.file) return;
        text = short_string(text + "\r\n");
        if (tr.options.scrambled) {
            for (char& ch : text) {
                const auto c = static_cast<std::uint8_t>(ch);
                // Each output byte is (plain byte XOR previous plain byte) plus addend, wrapping
                // at 256; addend grows by kAddendStep for every byte, and the first byte uses
                // kChainStart as its previous byte.
                ch = static_cast<char>(static_cast<std::uint8_t>((c ^ tr.chain) + tr.addend));
                tr.chain = c;
                tr.addend = static_cast<std::uint8_t>(tr.addend + kAddendStep);
            }
        }
        if (std::fwrite(text.data(), 1, text.size(), tr.file) != text.size()) {
            fail();
            return;
        }
        if (tr.options.flush && std::fflush(tr.file) != 0) fail();
    } catch (...) {
        fail();
    }
}

void debugout_close() {
    std::lock_guard<std::recursive_mutex> g(tr.lock);
    if (!tr.open) return;
    // The lines are swapped out first, so the buffer is empty afterwards. buffered is still set
    // while they are written, so the hook does not see them twice.
    if (tr.options.buffered) {
        std::vector<std::string> lines;
        lines.swap(tr.lines);
        for (const std::string& l : lines)
            debugout_write_direct(l);
    }
    if (tr.file) std::fclose(tr.file); // a failure of the close is of no further use
    tr.file = nullptr;
    tr.open = false;
}

bool debugout_open_file(const std::string& path) {
    std::lock_guard<std::recursive_mutex> g(tr.lock);
    // Opening a file first closes any previous one, which writes that file's buffered lines into
    // it.
    debugout_close();
    tr.file = std::fopen(path.c_str(), "wb");
    tr.open = tr.file != nullptr;
    return tr.open;
}

void debugout_set_hook(DebugoutHook hook) {
    std::lock_guard<std::recursive_mutex> g(tr.lock);
    tr.hook = hook;
}

void debugout_set_options(const DebugoutOptions& options) {
    std::lock_guard<std::recursive_mutex> g(tr.lock);
    tr.options = options;
}

std::uint16_t debugout_depth() {
    return tr.depth;
}

// Reverses the scrambling: subtract addend, then XOR with the previous plain byte. The result
// matches the original only when the bytes begin where a scramble began from the start values.
std::string debugout_unscramble(const std::string& bytes) {
    std::uint8_t chain = kChainStart;
    std::uint8_t addend = kAddendStart;
    std::string out;
    out.reserve(bytes.size());
    for (char b : bytes) {
        const auto c = static_cast<std::uint8_t>(
            static_cast<std::uint8_t>(static_cast<std::uint8_t>(b) - addend) ^ chain);
        out.push_back(static_cast<char>(c));
        chain = c;
        addend = static_cast<std::uint8_t>(addend + kAddendStep);
    }
    return out;
}

} // namespace shell
