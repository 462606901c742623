// Text files as lines: CR LF, LF and CR all end a line, and a CR is never part of a line.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::vector<std::string> split_lines(std::string_view text);
// Whole file as bytes; false when it cannot be read (the reason's errno in `error` when given).
bool read_file(const std::string& path, std::string& out, int* error = nullptr);
bool read_text_lines(const std::string& path, std::vector<std::string>& out);
// The first line of a regular file (through links), without its line end, read no further than
// `max_bytes`. False for anything that is not a regular file (a FIFO, a device, a folder: looked at
// before it is opened, so nothing blocks or reads without end) and on a read error.
bool read_first_line(const std::string& path, std::size_t max_bytes, std::string& line);

// Index of the first byte at or after `from` above the blank (code above 32, as trimming counts), or
// text.size() when there is none. Runs of NUL bytes (a file whose data never reached the disk) are
// passed over a word at a time.
std::size_t skip_blanks_and_controls(std::string_view text, std::size_t from = 0);

// Reads a text held in memory line by line without copying it into a vector first.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {}
    bool next(std::string_view& line);
    // 1-based number of the last line returned.
    size_t line_number() const { return line_no_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
    size_t line_no_ = 0;
};

} // namespace platform
