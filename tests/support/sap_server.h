// The simulated stand-alone programmers of the unit tests, served in the test's own thread, over loopback
// UDP (the same UDP front end as the podsim program, on a port of the test's own) or over pseudo-terminals.
#pragma once
#include <functional>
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

// The clock the host reads and waits on while devices are served in the test's own thread: the clock
// found when serving began, with a round of the server's devices after each wait and, for a server that
// must answer before the host polls a socket, at each reading.
template <class Server> struct ServingClock : platform::Clock {
    Server* server = nullptr;
    platform::Clock* inner = nullptr;
    bool serve_at_readings = false;
    std::uint64_t now_us() override {
        if (serve_at_readings) server->service();
        return inner->now_us();
    }
    void delay_us(std::uint64_t us) override {
        inner->delay_us(us);
        server->service();
    }
    void sleep_us(std::uint64_t us) override {
        inner->sleep_us(us);
        server->service();
    }
    // Installed over the current clock, and taken away again. Under another server's clock put over it
    // since, it stays in the chain, passing the time through (its server no longer serves), and is not
    // put in a second time when its server starts again.
    void install() {
        if (inner) return;
        inner = &platform::current_clock();
        platform::set_clock(this);
    }
    void remove() {
        if (!inner || &platform::current_clock() != this) return;
        platform::set_clock(inner);
        inner = nullptr;
    }
};

// The same devices on pseudo-terminals, one per device; a device unplugged in the simulator hangs its
// line up. They are served in the test's own thread, whenever the host gives time away through the
// platform clock (the test's fake clock stays underneath): a virtual time-out then never runs out only
// because a serving thread on the real clock was not scheduled on a loaded machine, and the simulator's
// state is never touched by two threads at once.
class SapPtyServer {
public:
    std::vector<std::string> paths;
    // A slow link: each request is answered this long (on the test's clock) after the host's wait
    // found it, while `slow` holds (unset: always).
    std::uint64_t late_us = 0;
    std::function<bool()> slow;

    SapPtyServer() { clock_.server = this; }
    SapPtyServer(const SapPtyServer&) = delete;
    SapPtyServer& operator=(const SapPtyServer&) = delete;

    bool start() {
        stop();
        podsim::set_time_source(nullptr);
        paths.clear();
        for (int d = 0; d < podsim::sap_device_count(); ++d) {
            auto pty = std::make_unique<podsim::SapPty>([this, d](std::span<const std::uint8_t> p) {
                // The device takes its time before it answers: the host waits for it meanwhile.
                if (late_us != 0 && (!slow || slow())) clock_.inner->delay_us(late_us);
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
        clock_.install();
        return true;
    }
    void stop() {
        if (!clock_.inner) return;
        clock_.remove();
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
    ServingClock<SapPtyServer> clock_;
    bool busy_ = false;
    std::vector<std::unique_ptr<podsim::SapPty>> ptys_;
};

// The devices over loopback UDP, served in the test's own thread whenever the host reads the clock or
// waits on it (the test's fake clock underneath, which the simulator keeps too): a datagram is answered
// before the host polls its socket, so a virtual time-out (a discovery's 50 ms) never runs out only
// because a serving thread on the real clock was not scheduled on a loaded machine, and the simulator's
// state is never touched by two threads at once. A slow link (`late_us`, while `slow` holds): each
// command is answered no sooner than that long after the one before it, so the host's wait runs out a
// poll slice empty and looks for a stop, as it does for a late acknowledge; each such answer costs that
// slice in real time (at most 100 ms), so a test makes only the commands it is about slow.
class SapServer {
public:
    std::uint16_t port = 0;
    std::uint64_t late_us = 0;
    std::function<bool()> slow;

    SapServer() {
        clock_.server = this;
        clock_.serve_at_readings = true; // the host reads the clock just before it polls its socket
    }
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
        next_answer_us_ = 0;
        clock_.install();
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
        clock_.remove();
    }
    ~SapServer() { stop(); }

    // What the host has sent so far is answered (on a slow link, once its time has come).
    void service() {
        if (busy_ || !serving_) return;
        busy_ = true;
        const bool late = late_us != 0 && (!slow || slow());
        if (!late || clock_.inner->now_us() >= next_answer_us_) {
            const std::size_t before = commands_taken();
            podsim::sap_udp_serve(0);
            if (late && commands_taken() != before) next_answer_us_ = clock_.inner->now_us() + late_us;
        }
        busy_ = false;
    }

private:
    static std::size_t commands_taken() {
        std::size_t n = 0;
        for (int d = 0; d < podsim::sap_device_count(); ++d)
            n += podsim::sap_commands(d).size();
        return n;
    }
    static platform::Clock*& simulator_clock() {
        static platform::Clock* clock = nullptr;
        return clock;
    }
    static std::uint64_t simulator_now() { return simulator_clock()->now_us(); }
    static void simulator_wait(std::uint64_t us) { simulator_clock()->sleep_us(us); }

    ServingClock<SapServer> clock_;
    bool busy_ = false, serving_ = false;
    std::uint64_t next_answer_us_ = 0;
};

} // namespace testsupport
