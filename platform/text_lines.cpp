#include "platform/text_lines.h"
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

bool LineCursor::next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    // A plain scan: find_first_of looks each character up in the set, several times slower.
    size_t end = pos_;
    while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r')
        ++end;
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
        if (text.size() - i >= sizeof word && (std::memcpy(&word, text.data() + i, sizeof word), word == 0)) {
            i += sizeof word;
        } else if (static_cast<unsigned char>(text[i]) <= ' ') {
            ++i;
        } else {
            break;
        }
    }
    return std::min(i, text.size());
}

bool read_text_lines(const std::string& path, std::vector<std::string>& out) {
    std::string text;
    if (!read_file(path, text)) return false;
    out = split_lines(text);
    return true;
}

bool read_first_line(const std::string& path, std::size_t max_bytes, std::string& line) {
    line.clear();
    if (!file_exists(path)) return false;
    // Non-blocking, and checked again once open: a FIFO swapped in since the look must not stall us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[512];
    while (ok && line.size() < max_bytes && line.find_first_of("\r\n") == std::string::npos) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - line.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t eol = line.find_first_of("\r\n");
    if (eol != std::string::npos) line.resize(eol);
    return ok;
}

} // namespace platform
