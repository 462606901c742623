/*
 * Splits text into lines ended by LF, CR or CR LF, either over a string held in memory
 * (LineCursor) or over a file read in 64 KB pieces (TextFileReader). Both find line ends through
 * next_of, which remembers the next LF and the next CR so that each byte is searched only once.
 * The file reader carries partial lines, and a CR that ended the previous piece, across refills.
 * Around these sit the whole-file readers, a blank skipper, the classifier for the DOS ^Z end mark
 * and a bounded first-line reader that reads only regular files.
 */
#include "platform/text_lines.h"
#include "platform/script_blanks.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The first `c` at or after `from` in [0, size), or size; `found` keeps the last answer while it lies
// ahead, so that each byte is looked at once however short the lines (memchr: several times faster than
// a plain scan, and find_first_of slower still).
std::size_t next_of(const char* text, std::size_t size, std::size_t from, char c, std::size_t& found) {
    // A remembered position behind `from` is out of date and is searched again. A remembered
    // `size` (nothing found) stays valid for every later `from`, so a text without a CR is
    // searched for CR only once.
    if (found == std::string::npos || found < from) {
        const void* at = std::memchr(text + from, c, size - from);
        found = at ? static_cast<std::size_t>(static_cast<const char*>(at) - text) : size;
    }
    return found;
}

} // namespace

// The earlier of the next LF and the next CR ends the line, and an LF right after a CR is skipped
// too. For the text a LF b CR LF: the first line ends at 1 and pos becomes 2; the second ends at
// the CR at 3, the LF at 4 is skipped, pos reaches the size and the next call returns false. A
// final line end therefore gives no extra empty line, while a LF LF gives a and an empty line.
bool LineCursor::next(std::string_view& line) {
    // An empty text yields no line at all.
    if (pos_ >= text_.size()) return false;
    const size_t end = std::min(next_of(text_.data(), text_.size(), pos_, '\n', lf_),
                                next_of(text_.data(), text_.size(), pos_, '\r', cr_));
    if (end == text_.size()) {
        line = text_.substr(pos_);
        pos_ = text_.size();
    } else {
        line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        if (text_[end] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    }
    ++line_no_;
    return true;
}

TextFileReader::~TextFileReader() {
    if (fd_ >= 0) ::close(fd_);
}

// Resets every piece of state, so one reader can be opened again on another file. The buffer is
// only sized here and is filled on demand.
bool TextFileReader::open(const std::string& path, int* error) {
    if (fd_ >= 0) ::close(fd_);
    pos_ = len_ = line_no_ = 0;
    lf_ = cr_ = std::string::npos;
    end_ = skip_lf_ = nul_ = cut_ = false;
    error_ = 0;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        if (error) *error = errno;
        return false;
    }
    buffer_.resize(64 * 1024);
    return true;
}

// Replaces the whole buffer, so the remembered LF and CR positions are reset. End of file and a
// read error both set end_, so no further read is tried, and only the error is kept. An
// interrupted read is retried.
bool TextFileReader::fill() {
    if (end_ || fd_ < 0) return false;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error_ = errno;
        if (n <= 0) {
            end_ = true;
            return false;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
        lf_ = cr_ = std::string::npos;
        return true;
    }
}

std::size_t TextFileReader::line_end(std::size_t from) {
    return std::min(next_of(buffer_.data(), len_, from, '\n', lf_),
                    next_of(buffer_.data(), len_, from, '\r', cr_));
}

// Fills the first piece only when nothing has been read yet and leaves pos_ alone, so the first
// next() still starts at byte 0.
std::string_view TextFileReader::start(std::size_t n) {
    if (line_no_ == 0 && len_ == 0) fill();
    return {buffer_.data(), std::min(n, len_)};
}

// Copies a line piece by piece while it runs past the end of the buffer, refilling as needed. A
// last line without a line end is still returned, unless the read failed. When nothing follows the
// last line end, the result is false.
bool TextFileReader::next(std::string& line, std::size_t keep) {
    line.clear();
    cut_ = false;
    cut_rest_empty_ = true;
    if (nul_) return false;
    bool started = false;
    for (;;) {
        if (pos_ == len_ && !fill()) return started && !failed() ? (++line_no_, true) : false;
        // An LF that follows the CR ending the previous line may come at the start of this call,
        // even in a new piece; it is dropped here, so a CR LF split across two reads ends only one
        // line.
        if (skip_lf_) {
            skip_lf_ = false;
            if (buffer_[pos_] == '\n') {
                ++pos_;
                continue;
            }
        }
        started = true;
        const char* from = buffer_.data() + pos_;
        const std::size_t n = len_ - pos_;
        const std::size_t end = line_end(pos_) - pos_;
        std::size_t take = end;
        const void* zero = stop_at_nul_ ? std::memchr(from, '\0', end) : nullptr;
        if (zero) take = static_cast<std::size_t>(static_cast<const char*>(zero) - from);
        // keep counts across pieces. With keep 4 and the line abcdefg, room is 4, abcd is kept and
        // cut_ is set, and e, f and g are checked for being blanks; none is, so cut_rest_empty_
        // becomes false.
        const std::size_t room = keep > line.size() ? keep - line.size() : 0;
        line.append(from, std::min(take, room));
        cut_ = cut_ || take > room;
        for (std::size_t i = room; cut_rest_empty_ && i < take; ++i)
            cut_rest_empty_ = static_cast<unsigned char>(from[i]) <= ' ' || from[i] == '\x7F';
        // A NUL ends the whole file: the rest of the buffer is dropped and end_ is set, so this
        // line is the last and the next call returns false at once.
        if (zero) {
            nul_ = true;
            pos_ = len_;
            end_ = true;
            ++line_no_;
            return true;
        }
        if (end < n) {
            // Only a CR can be followed by an LF of the same line end.
            skip_lf_ = from[end] == '\r';
            pos_ += end + 1;
            ++line_no_;
            return true;
        }
        // No line end in this piece: all of it was taken, and the loop reads the next piece.
        pos_ = len_;
    }
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> out;
    LineCursor c(text);
    std::string_view l;
    while (c.next(l))
        out.emplace_back(l);
    return out;
}

bool read_file(const std::string& path, std::string& out, int* error) {
    out.clear();
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) {
        if (error) *error = errno;
        return false;
    }
    // A regular file's bytes go straight into one block of its size, not copied again at every growth.
    struct stat st {};
    // A short fread shrinks the string to what was read. The loop below then takes anything after
    // it, including bytes added since fstat and all the content of a file that is not regular.
    if (::fstat(::fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        out.resize(static_cast<std::size_t>(st.st_size));
        out.resize(std::fread(out.data(), 1, out.size(), f.get()));
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        out.append(buf, n);
    if (!std::ferror(f.get())) return true;
    if (error) *error = errno;
    return false;
}

std::size_t skip_blanks_and_controls(std::string_view text, std::size_t from) {
    std::size_t i = from;
    while (i < text.size()) {
        std::uint64_t word = 0;
        // Eight NUL bytes at a time are passed over when at least eight remain; a shorter run goes
        // byte by byte through the control check.
        if (text.size() - i >= sizeof word && (std::memcpy(&word, text.data() + i, sizeof word), word == 0)) {
            i += sizeof word;
        } else if (static_cast<unsigned char>(text[i]) <= ' ') {
            ++i;
        } else if (const std::size_t blank = script_blank_at(text, i)) {
            i += blank;
        } else {
            break;
        }
    }
    return std::min(i, text.size());
}

namespace {

// The first byte at or after i where neither a blank nor a ^Z begins.
std::size_t skip_blanks_and_end_marks(std::string_view line, std::size_t i) {
    while (i < line.size()) {
        if (line[i] == '\x1A') {
            ++i;
        } else if (const std::size_t blank = script_blank_at(line, i)) {
            i += blank;
        } else {
            break;
        }
    }
    return i;
}

} // namespace

EndMarkLine take_end_of_file_mark(std::string_view& line, std::size_t line_number, EndOfFileMark& mark) {
    if (mark.line != 0)
        return skip_blanks_and_end_marks(line, 0) == line.size() ? EndMarkLine::after_mark
                                                                 : EndMarkLine::not_the_end;
    const std::size_t at = line.find('\x1A');
    if (at == std::string_view::npos || skip_blanks_and_end_marks(line, at) != line.size())
        return EndMarkLine::text;
    mark.line = line_number;
    line = line.substr(0, at);
    return EndMarkLine::mark;
}

bool read_text_lines(const std::string& path, std::vector<std::string>& out) {
    std::string text;
    if (!read_file(path, text)) return false;
    out = split_lines(text);
    return true;
}

bool read_first_line(const std::string& path, std::size_t max_bytes, std::string& line) {
    line.clear();
    // A path that does not exist fails here, before any open is tried.
    if (!file_exists(path)) return false;
    // Non-blocking, and checked again once open: a FIFO swapped in since the look must not stall us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[512];
    // Reading stops at max_bytes or as soon as a CR or LF has arrived, and each read asks for no
    // more than what is left of max_bytes.
    while (ok && line.size() < max_bytes && line.find_first_of("\r\n") == std::string::npos) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - line.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of file ends the loop normally; a read error makes the result false.
            ok = n == 0;
            break;
        }
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t eol = line.find_first_of("\r\n");
    // Anything read past the first line end in the same chunk is cut off.
    if (eol != std::string::npos) line.resize(eol);
    return ok;
}

} // namespace platform
