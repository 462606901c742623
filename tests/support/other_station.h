// Another station's PS on the same serial file: it holds the file's lock through a descriptor of its own
// until the program's first pause in its wait, then counts the number up in place (nothing when `next`
// is empty: its count-up found no room), as a PS that programmed it does, and lets the file go.
// `at_release` records what the waiting program had done by then.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

#include "platform/clock.h"

namespace testsupport {

class OtherStation : public platform::FakeClock {
public:
    OtherStation(const std::string& file, std::string next) : next_(std::move(next)) {
        fd_ = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~OtherStation() override {
        if (fd_ >= 0) ::close(fd_);
    }
    OtherStation(const OtherStation&) = delete;
    OtherStation& operator=(const OtherStation&) = delete;
    bool locked() const { return locked_; }
    bool released() const { return released_; }
    std::function<void()> at_release;

    void sleep_us(std::uint64_t us) override {
        FakeClock::sleep_us(us);
        if (fd_ < 0) return;
        if (at_release) at_release();
        if (!next_.empty() &&
            ::pwrite(fd_, next_.data(), next_.size(), 0) != static_cast<ssize_t>(next_.size())) {
            ADD_FAILURE() << "the other station could not count up";
            return;
        }
        ::close(fd_);
        fd_ = -1;
        released_ = true;
    }

private:
    int fd_ = -1;
    bool locked_ = false;
    bool released_ = false;
    std::string next_;
};

} // namespace testsupport
