// The waits of the link meet a stop as the commands' waits do (the engine's hook, installed with the
// engine core): the target's power waits and a kit pod's slow reply on the fake clock, a stand-alone
// programmer silent over loopback UDP, and the power-down on the way out. Each ends within the cancel's
// grace after the stop with "Canceled by user.", the run's end (code 1) or, for halbrook's ESC in a
// command, the command's; the link is never reported lost. (The FTDI pod's waits through whole commands:
// tests/engine_prog/stops_test.cpp.)
#include "link_fixture.h"

#include "engine/dispatcher.h"
#include "engine/prog_target.h"
#include "engine/runtime/exit_codes.h"
#include "engine/startup.h"
#include "link/transports/sap.h"
#include "link/transports/udp.h"
#include "platform/registry.h"
#include "shell/status_window_model.h"
#include "tests/support/kit_link.h"
#include "tests/support/sap_server.h"
#include "tests/support/stop_when.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace linktest;

namespace {

// The grace, the events' pace and a kit transfer's piece (half a second).
constexpr std::uint64_t kEndsWithinUs = engine::kCancelGraceUs + 700'000;

enum class Stop { halbrook_escape, halbrook_end, chalbrook_abort, chalbrook_end };

const char* stop_name(Stop s) {
    switch (s) {
    case Stop::halbrook_escape:
        return "halbrook, ESC in a command";
    case Stop::halbrook_end:
        return "halbrook, request to end";
    case Stop::chalbrook_abort:
        return "chalbrook, Ctrl-C";
    case Stop::chalbrook_end:
        return "chalbrook, SIGTERM";
    }
    return "";
}

class LinkStops : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        shell::set_application_hooks(&hooks);
    }
    void TearDown() override {
        shell::set_application_hooks(nullptr);
        shell::program_state.command_busy = false;
        LinkTest::TearDown();
    }

    // Runs `wait` with the stop coming once the pod got a command beginning with `after` and `delay_us`
    // more have passed (no pod, -1: once the clock reads `delay_us`); checks how it ended.
    void run_case(int pod, Stop stop, const std::string& after, std::uint64_t delay_us,
                  const std::function<void()>& wait) {
        SCOPED_TRACE(stop_name(stop));
        const bool chalbrook = stop == Stop::chalbrook_abort || stop == Stop::chalbrook_end;
        shell::program_state.program_kind =
            chalbrook ? shell::ProgramKind::chalbrook : shell::ProgramKind::halbrook;
        shell::program_state.application_terminate_requested = false;
        shell::program_state.program_terminating = false;
        shell::program_state.key_available = false;
        shell::program_state.abort_requested = false;
        shell::program_state.pending_exit_code = 0;
        shell::program_state.command_busy = stop == Stop::halbrook_escape;
        status.lines.clear();
        recovery.calls = 0;
        std::uint64_t stopped_at = 0;
        hooks.when = [&] {
            if (pod < 0) return clock.time() >= delay_us;
            for (const podsim::CommandRecord& r : podsim::commands(pod))
                if (podsim::hex(r.payload).rfind(after, 0) == 0 && clock.time() >= r.time_us + delay_us)
                    return true;
            return false;
        };
        hooks.stop = [&] {
            stopped_at = clock.time();
            if (stop == Stop::halbrook_escape || stop == Stop::chalbrook_abort)
                shell::request_command_abort();
            else
                shell::request_program_end();
        };
        bool run_ended = false, command_ended = false;
        try {
            wait();
        } catch (const shell::RunEnding&) {
            run_ended = true;
        } catch (const engine::CommandStopped&) {
            command_ended = true;
        }
        const std::uint64_t ended_at = clock.time();
        hooks.when = nullptr;
        shell::program_state.command_busy = false;
        ASSERT_NE(stopped_at, 0u) << "no stop came";
        EXPECT_LT(ended_at - stopped_at, kEndsWithinUs);
        EXPECT_TRUE(status.has("Canceled by user."));
        if (stop == Stop::halbrook_escape) {
            EXPECT_TRUE(command_ended);
        } else {
            EXPECT_TRUE(run_ended);
            EXPECT_EQ(shell::program_state.pending_exit_code, engine::exit_canceled);
        }
        EXPECT_FALSE(status.has("Link lost"));
        EXPECT_EQ(recovery.calls, 0);
    }

    // A kit FX pod that switches the target's supply, its port open.
    int open_fx_pod() {
        podsim::PodConfig cfg = testsupport::kit_pod("Velkor,USB-CX-12 FX,KT0001");
        cfg.supplies_power = true;
        cfg.target.power = podsim::TargetPower::FromPod;
        const int p = add_pod(cfg);
        open_port(21);
        return p;
    }

    testsupport::StopWhen hooks;
};

const Stop kEveryStop[] = {Stop::halbrook_escape, Stop::halbrook_end, Stop::chalbrook_abort,
                           Stop::chalbrook_end};

TEST_F(LinkStops, ThePowerWaitsEndAtEveryStop) {
    testsupport::KitBound kit;
    ASSERT_TRUE(kit.bound);
    targetlink::ConnectionSettings& cs = targetlink::connection_settings();
    for (const bool up : {true, false}) {
        SCOPED_TRACE(up ? ":POWERUPDELAY" : ":POWERDOWNDELAY");
        for (const Stop stop : kEveryStop) {
            restart_link();
            const int p = open_fx_pod();
            cs.Corvex_PowerUpDelay = cs.Corvex_PowerDownDelay = 60'000;
            targetlink::pod_state().power_is_on = !up;
            podsim::clear_records(p);
            run_case(p, stop, up ? "07 23" : "07 22", 1'000'000, [&] {
                if (up)
                    targetlink::poweruptarget(255);
                else
                    targetlink::powerdowntarget();
            });
            // The supply was switched and its state noted before the stop was taken.
            EXPECT_EQ(targetlink::pod_state().power_is_on, up);
            EXPECT_EQ(podsim::run_state(p) == podsim::RunState::Unpowered, !up);
        }
    }
}

// A stop that ends the run leaves the link given up for good; halbrook's ESC until its command has ended,
// and then failed, so that the program's next use recovers it (it waited for the exchange's own time-out,
// then reported the link lost).
TEST_F(LinkStops, AKitPodsSlowReplyIsGivenUpAtEveryStop) {
    testsupport::KitBound kit;
    ASSERT_TRUE(kit.bound);
    for (const Stop stop : kEveryStop) {
        restart_link();
        const int p = add_pod(testsupport::kit_pod("Velkor,USB-CX-12,KT0001"));
        connect();
        podsim::add_fault(p, podsim::Fault{podsim::FaultKind::LateReply, {0x07, 0xA3}, 0, 1, 100'000'000});
        podsim::clear_records(p);
        run_case(p, stop, "07 A3", 500'000, [] { targetlink::pod_command_a3_is_set(); });
        // Given up: nothing more goes out over the link, and it is not taken for lost.
        podsim::clear_records(p);
        EXPECT_TRUE(targetlink::bdm_check_link());
        targetlink::bdm_read_word(0x1000);
        EXPECT_TRUE(wire(p).empty());
        EXPECT_EQ(recovery.calls, 0);
        // Once the command has ended, the link that ESC left is failed, not given up.
        engine::runtime.link_left_at_stop = false;
        EXPECT_EQ(targetlink::bdm_state().given_up_at_stop, stop != Stop::halbrook_escape);
        EXPECT_FALSE(targetlink::bdm_link_is_good());
    }
}

TEST_F(LinkStops, AStandAloneProgrammerSilentOverUdpIsGivenUpAtAStop) {
    // A device that takes every datagram and never answers: the open waits for its identification. On
    // loopback in real time: one stop.
    const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7F00004D); // 127.0.0.77
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t n = sizeof sa;
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&sa), &n), 0);
    const std::uint32_t port = ntohs(sa.sin_port);
    const std::uint64_t start = clock.time();
    run_case(-1, Stop::chalbrook_end, "", start + 500'000,
             [port] { targetlink::sap_open_ethernet("127.0.0.77", port); });
    ::close(silent);
}

TEST_F(LinkStops, TheWayOutAfterAStopSwitchesThePowerOffWithoutItsWait) {
    testsupport::KitBound kit;
    ASSERT_TRUE(kit.bound);
    targetlink::ConnectionSettings& cs = targetlink::connection_settings();
    for (const bool after_stop : {true, false}) {
        SCOPED_TRACE(after_stop ? "after a stop" : "after a run that ended well");
        restart_link();
        const int p = open_fx_pod();
        cs.USE_VORTANPRO_RELAYS = true;
        cs.VortanPro_poweroffonexit = true;
        cs.Corvex_PowerDownDelay = 60'000;
        targetlink::pod_state().power_is_on = true;
        shell::program_state.pending_exit_code = after_stop ? engine::exit_canceled : 0;
        const std::uint64_t before = clock.waited();
        engine::shutdown_programmer();
        engine::runtime.way_out = false;
        EXPECT_EQ(podsim::run_state(p), podsim::RunState::Unpowered);
        if (after_stop) {
            EXPECT_LT(clock.waited() - before, 1'000'000u);
        } else {
            EXPECT_GE(clock.waited() - before, 60'000'000u);
        }
    }
}

// A stop signal on the way out (after a run that ended well, or halbrook's close box): the supply's wait
// ends at it, and so does a reply of the pod that does not come in the grace after it; the way out goes
// on (the settings saved) with the run's exit code. It waited the whole delay: 22 s and more. Every pod
// family that switches the target's supply: the kit FX pod, and the stand-alone programmer (":USEPRORELAY")
// over UDP and over a serial line. The serial line took the program's end for a closed port: the
// power-down never reached the programmer, and its failure cut the way out short, the settings unsaved.
struct SignalAt : platform::Clock {
    platform::FakeClock& time;
    platform::Clock& inner; // the clock the program waits on: the fake one, or a programmer's serving one
    std::uint64_t at;
    SignalAt(platform::FakeClock& c, platform::Clock& waits, std::uint64_t t)
        : time(c), inner(waits), at(t) {}
    std::uint64_t now_us() override { return inner.now_us(); }
    void delay_us(std::uint64_t us) override {
        inner.delay_us(us);
        if (time.time() >= at) shell::note_stop_signal();
    }
    void sleep_us(std::uint64_t us) override { delay_us(us); }
};

TEST_F(LinkStops, AStopSignalOnTheWayOutEndsItsWaits) {
    testsupport::KitBound kit;
    ASSERT_TRUE(kit.bound);
    testsupport::SapServer udp;
    testsupport::SapPtyServer pty;
    targetlink::ConnectionSettings& cs = targetlink::connection_settings();
    // A stand-alone programmer that supplies its target.
    auto add_programmer = [] {
        podsim::SapDeviceConfig c;
        c.address = "127.0.0.41";
        c.pod.supplies_power = true;
        c.pod.target.power = podsim::TargetPower::FromPod;
        return podsim::sap_device_pod(podsim::sap_add_device(c));
    };
    struct Family {
        const char* name;
        std::function<int()> open; // the pod's simulator index
        bool late_reply;           // the kit pod's power-down answered 100 s late
    };
    const std::vector<Family> families = {
        {"kit FX pod", [&] { return open_fx_pod(); }, false},
        {"stand-alone programmer over UDP",
         [&] {
             const int p = add_programmer();
             EXPECT_TRUE(udp.start());
             targetlink::udp_state().broadcast_port = udp.port;
             targetlink::hub_state().port_table_valid = false;
             targetlink::refresh_port_table();
             EXPECT_TRUE(targetlink::LOAD_PORT_DRIVER(61));
             return p;
         },
         false},
        {"stand-alone programmer over a serial line",
         [&] {
             const int p = add_programmer();
             EXPECT_TRUE(pty.start());
             platform::registry_write_string(platform::REG_SERIAL_PORTS, "COM1", pty.paths.at(0));
             open_port(41);
             return p;
         },
         false},
        {"kit FX pod", [&] { return open_fx_pod(); }, true},
    };
    for (const Family& family : families) {
        SCOPED_TRACE(std::string(family.name) +
                     (family.late_reply ? ", the power-down's reply 100 s late" : ", the power-down's wait"));
        udp.stop();
        pty.stop();
        restart_link();
        shell::init_program_state(shell::ProgramKind::chalbrook);
        cs.USE_VORTANPRO_RELAYS = true;
        cs.VortanPro_poweroffonexit = true;
        cs.Corvex_PowerUpDelay = cs.VortanPro_PowerUpDelay = 0;
        const int p = family.open();
        cs.Corvex_PowerDownDelay = cs.VortanPro_PowerDownDelay = 60'000;
        targetlink::pod_state().power_is_on = true;
        if (family.late_reply)
            podsim::add_fault(p,
                              podsim::Fault{podsim::FaultKind::LateReply, {0x07, 0x22}, 0, 1, 100'000'000});
        // The run ended well, and the program is on its way out.
        shell::program_state.pending_exit_code = 0;
        shell::program_state.program_terminating = true;
        const std::uint64_t signal_at = clock.time() + 1'000'000;
        SignalAt signalling(clock, platform::current_clock(), signal_at);
        bool whole = true; // the way out went to its end (the settings saved)
        {
            struct Signalling {
                platform::Clock& waits = platform::current_clock();
                explicit Signalling(platform::Clock& c) { platform::set_clock(&c); }
                ~Signalling() { platform::set_clock(&waits); }
            } use(signalling);
            try {
                engine::shutdown_programmer();
            } catch (const shell::CommandException&) {
                whole = false;
            }
        }
        EXPECT_TRUE(whole) << "the way out was cut short";
        engine::runtime.way_out = false;
        shell::program_state.program_terminating = false;
        const std::uint64_t ended = clock.time();
        EXPECT_TRUE(shell::stop_signal_came());
        EXPECT_LT(ended - signal_at, engine::kCancelGraceUs + 500'000u);
        EXPECT_EQ(shell::program_state.pending_exit_code, 0);
        EXPECT_FALSE(status.has("Canceled by user."));
        if (!family.late_reply) {
            EXPECT_EQ(podsim::run_state(p), podsim::RunState::Unpowered);
        }
        targetlink::close_port_driver();
    }
}

} // namespace
