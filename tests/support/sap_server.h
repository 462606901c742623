// The simulated stand-alone programmers served over loopback UDP: the same UDP front end as the podsim
// program, on a port of the test's own. They are served in the test's own thread, whenever the host looks
// at or gives time away through the platform clock (the test's fake clock stays underneath), so what the
// host sent is answered before it waits for the answer: a virtual time-out (a discovery's 50 ms) then
// never runs out only because a serving thread on the real clock was not scheduled on a loaded machine,
// and the simulator keeps the host's time and is never touched by two threads at once.
#pragma once
#include <memory>
#include <span>
#include <vector>
#include <cstdint>
#include <string>
#include <unistd.h>

#include "platform/clock.h"
#include "podsim/podsim.h"
#include "podsim/sap_device.h"
#include "podsim/sap_pty.h"
#include "podsim/sap_udp.h"

namespace testsupport {

class SapServer {
public:
    std::uint16_t port = 0;

    SapServer() { clock_.server = this; }
    SapServer(const SapServer&) = delete;
    SapServer& operator=(const SapServer&) = delete;

    // Opens the devices added so far: on the port of an earlier start, else on the first free port from
    // one chosen by the process id.
    bool start() {
        stop();
        std::string error;
        bool open = port != 0 && podsim::sap_udp_open(port, "127.255.255.255", &error);
        for (int i = 0; i < 200 && !open; ++i) {
            const auto p = static_cast<std::uint16_t>(20000 + (::getpid() * 7 + i * 131) % 40000);
            open = podsim::sap_udp_open(p, "127.255.255.255", &error);
            if (open) port = p;
        }
        if (!open) return false;
        // Still in the chain of clocks when another server's clock was put over it since.
        if (!clock_.inner) {
            clock_.inner = &platform::current_clock();
            platform::set_clock(&clock_);
        }
        // The simulator reads and waits on the clock underneath: a look at the time inside its own code
        // (a restart that comes due) must not serve a datagram in the middle of it.
        simulator_clock() = clock_.inner;
        podsim::set_time_source(&simulator_now);
        podsim::set_wait_function(&simulator_wait);
        serving_ = true;
        return true;
    }
    void stop() {
        if (serving_) {
            podsim::sap_udp_close();
            podsim::set_time_source(nullptr);
            podsim::set_wait_function(nullptr);
        }
        serving_ = false;
        // Under another server's clock it stays in place, passing the time through.
        if (clock_.inner && &platform::current_clock() == &clock_) {
            platform::set_clock(clock_.inner);
            clock_.inner = nullptr;
        }
    }
    ~SapServer() { stop(); }

private:
    // One round of the devices: every datagram waiting is answered.
    void service() {
        if (busy_ || !serving_) return;
        busy_ = true;
        podsim::sap_udp_serve(0);
        busy_ = false;
    }

    static platform::Clock*& simulator_clock() {
        static platform::Clock* clock = nullptr;
        return clock;
    }
    static std::uint64_t simulator_now() { return simulator_clock()->now_us(); }
    static void simulator_wait(std::uint64_t us) { simulator_clock()->sleep_us(us); }

    // The clock the host waits on: the one found at start, with a round of the devices whenever the host
    // reads it or waits on it.
    struct ServingClock : platform::Clock {
        SapServer* server = nullptr;
        platform::Clock* inner = nullptr;
        std::uint64_t now_us() override {
            const std::uint64_t now = inner->now_us();
            server->service();
            return now;
        }
        void delay_us(std::uint64_t us) override {
            inner->delay_us(us);
            server->service();
        }
        void sleep_us(std::uint64_t us) override {
            inner->sleep_us(us);
            server->service();
        }
    };

    ServingClock clock_;
    bool busy_ = false, serving_ = false;
};

// The same devices on pseudo-terminals, one per device; a device unplugged in the simulator hangs its
// line up. They are served in the test's own thread, whenever the host gives time away through the
// platform clock (the test's fake clock stays underneath): a virtual time-out then never runs out only
// because a serving thread on the real clock was not scheduled on a loaded machine, and the simulator's
// state is never touched by two threads at once.
class SapPtyServer {
public:
    std::vector<std::string> paths;

    SapPtyServer() { clock_.server = this; }
    SapPtyServer(const SapPtyServer&) = delete;
    SapPtyServer& operator=(const SapPtyServer&) = delete;

    bool start() {
        stop();
        podsim::set_time_source(nullptr);
        paths.clear();
        for (int d = 0; d < podsim::sap_device_count(); ++d) {
            auto pty = std::make_unique<podsim::SapPty>([d](std::span<const std::uint8_t> p) {
                return podsim::sap_handle_command(d, {p.begin(), p.end()});
            });
            pty->present = [d] { return podsim::plugged(podsim::sap_device_pod(d)); };
            std::string why;
            if (!pty->open(why)) {
                ptys_.clear();
                paths.clear();
                return false;
            }
            paths.push_back(pty->slave_path());
            ptys_.push_back(std::move(pty));
        }
        clock_.inner = &platform::current_clock();
        platform::set_clock(&clock_);
        return true;
    }
    void stop() {
        if (!clock_.inner) return;
        if (&platform::current_clock() == &clock_) platform::set_clock(clock_.inner);
        clock_.inner = nullptr;
        ptys_.clear();
    }
    ~SapPtyServer() { stop(); }

    // One round of the devices: what the host sent is answered, an unplugged device hangs up.
    void service() {
        if (busy_) return; // a wait inside a device's own handling
        busy_ = true;
        for (std::size_t d = 0; d < ptys_.size(); ++d) {
            if (!podsim::plugged(podsim::sap_device_pod(static_cast<int>(d))))
                ptys_[d]->close();
            else
                ptys_[d]->service();
        }
        busy_ = false;
    }

private:
    // The clock the host waits on: the one found at start, with a round of the devices after each wait.
    struct ServingClock : platform::Clock {
        SapPtyServer* server = nullptr;
        platform::Clock* inner = nullptr;
        std::uint64_t now_us() override { return inner->now_us(); }
        void delay_us(std::uint64_t us) override {
            inner->delay_us(us);
            server->service();
        }
        void sleep_us(std::uint64_t us) override {
            inner->sleep_us(us);
            server->service();
        }
    };

    ServingClock clock_;
    bool busy_ = false;
    std::vector<std::unique_ptr<podsim::SapPty>> ptys_;
};

} // namespace testsupport
