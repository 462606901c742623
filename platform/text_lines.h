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

// Index of the first byte at or after `from` that is neither a code 0..32 nor the start of a blank
// (script_blank_at: a no-break space too), or text.size() when there is none. Runs of NUL bytes (a file
// whose data never reached the disk) are passed over a word at a time.
std::size_t skip_blanks_and_controls(std::string_view text, std::size_t from = 0);

// The end-of-file mark of DOS text files: the ^Z (0x1A) that DOS tools write after a file's last line, often
// with no line end before it ("S9030000FC^Z"). A ^Z is the mark when nothing but ^Z, blanks and line ends
// follows it to the end of the file; anywhere else it is a control character of the text. A reader shows
// take_end_of_file_mark each line of the file in turn, numbered from 1, and learns what the line is:
struct EndOfFileMark {
    std::size_t line = 0; // the line whose ^Z may be the mark; 0: none met yet
};
enum class EndMarkLine {
    text,        // a line of the text, with no ^Z that may be the mark
    mark,        // the line holds a ^Z that may be the mark: `line` now ends before it
    after_mark,  // a line after that ^Z of nothing but ^Z and blanks: no line of the text
    not_the_end, // a line after that ^Z that holds more: the ^Z of line `mark.line` is no end mark
};
EndMarkLine take_end_of_file_mark(std::string_view& line, std::size_t line_number, EndOfFileMark& mark);

// Reads a text file line by line in pieces of a fixed size, so that what it costs is bounded by the lines
// it is asked for, not by the file's size. CR LF, LF and CR end a line, as LineCursor takes them. With
// `stop_at_nul` a NUL byte ends the reading where it stands: the line read up to it is returned with
// nul() set, and there is no line after it (a file that is no text is told by its first bytes).
class TextFileReader {
public:
    explicit TextFileReader(bool stop_at_nul = false) : stop_at_nul_(stop_at_nul) {}
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    // False when the file cannot be opened (its errno in `error` when given).
    bool open(const std::string& path, int* error = nullptr);
    // The file's first bytes (up to n, fewer in a shorter file); asked before the first line is read.
    std::string_view start(std::size_t n);
    // The next line without its end; false at the end of the file, after a NUL (stop_at_nul) or on a read
    // error (failed()). Of a line longer than `keep` bytes only the first `keep` are kept (cut() set); the
    // rest is read past.
    bool next(std::string& line, std::size_t keep = std::string::npos);
    bool nul() const { return nul_; }
    bool cut() const { return cut_; }
    // Of a cut line: the part read past held nothing but spaces and ASCII control characters (NUL bytes
    // too), so that a reader knows nothing of it was lost.
    bool cut_rest_empty() const { return cut_rest_empty_; }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }
    // 1-based number of the last line returned.
    std::size_t line_number() const { return line_no_; }

private:
    bool fill();
    std::size_t line_end(std::size_t from);

    bool stop_at_nul_;
    int fd_ = -1;
    std::vector<char> buffer_;
    std::size_t pos_ = 0, len_ = 0;
    bool end_ = false, skip_lf_ = false, nul_ = false, cut_ = false, cut_rest_empty_ = true;
    int error_ = 0;
    std::size_t line_no_ = 0;
    // The next LF and CR in the buffer (len_ when there is none, npos when not yet looked for): each is
    // found once, so that a buffer of many short lines is scanned once for each.
    std::size_t lf_ = std::string::npos, cr_ = std::string::npos;
};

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
    // The next LF and CR (the text's size when there is none, npos when not yet looked for).
    size_t lf_ = std::string_view::npos, cr_ = std::string_view::npos;
};

} // namespace platform
