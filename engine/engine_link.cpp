#include "engine/engine_link.h"

#include "engine/algfile.h"
#include "engine/command_table.h"
#include "engine/dispatcher.h"
#include "engine/engine_hooks.h"
#include "engine/engine_state.h"
#include "engine/image_walk.h"
#include "engine/runtime/mcu_registers.h"
#include "engine/runtime/runtime.h"
#include "engine/startup.h"
#include "link/bdm.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/channel.h"
#include "link/target_cache.h"

namespace engine {

namespace {

class LinkAlgorithmTarget : public AlgorithmTarget {
public:
    bool connect_target() override { return targetlink::connect_target(); }
    void set_parallel_port_idle() override { targetlink::link_channel().idle(); }
    std::uint16_t write_and_read_pc(std::uint16_t pc) override {
        mcu_registers().SetPC(pc);
        targetlink::bdm_write_pc_sp();
        mcu_state().PC = static_cast<std::uint16_t>(pc ^ 0xFFFF); // so that a read that fails cannot pass
        targetlink::bdm_read_pc_sp();
        return mcu_state().PC;
    }
    void write_byte(std::uint32_t a, std::uint8_t v) override { targetlink::bdm_write_byte(a, v); }
    void write_word(std::uint32_t a, std::uint16_t v) override { targetlink::bdm_write_word(a, v); }
    void write_long(std::uint32_t a, std::uint32_t v) override { targetlink::bdm_write_long(a, v); }
    std::uint16_t read_word(std::uint32_t a) override { return targetlink::bdm_read_word(a); }
    void read_registers() override { targetlink::bdm_read_cpu_registers(); }
    void write_registers() override { targetlink::bdm_write_cpu_registers(); }
    void set_timing_registers(std::uint16_t x, std::uint16_t y, std::uint16_t pc, std::uint16_t sp) override {
        mcu_state().reg_X = x;
        mcu_state().reg_Y = y;
        mcu_registers().SetPC(pc);
        mcu_state().reg_SP = sp;
    }
    void get_xy(std::uint16_t& x, std::uint16_t& y) override {
        x = static_cast<std::uint16_t>(mcu_state().reg_X);
        y = static_cast<std::uint16_t>(mcu_state().reg_Y);
    }
    void go() override { targetlink::bdm_go(); }
    bool halt() override { return targetlink::bdm_enter_background(); }
    void serviced_wait_ms(std::uint32_t ms) override { delay_ms(ms); }
    void resync_target_speed(int n) override { targetlink::resync_target_speed(n); }
    std::uint32_t pod_clock_base() override { return targetlink::pod_clock_base(); }
    bool target_frequency_known() override { return targetlink::pod_state().target_frequency_known; }
    std::uint32_t target_frequency() override { return targetlink::pod_state().target_frequency; }
};

LinkAlgorithmTarget g_link_target;

} // namespace

void install_engine_link() {
    set_algorithm_target(&g_link_target);
    hooks.bdm_register_test = [] { return targetlink::bdm_register_test(); };
    hooks.connect_target = [] { return targetlink::connect_target(); };
    hooks.bdm_go = [] { targetlink::bdm_go(); };
    hooks.invalidate_target_cache = [] { targetlink::target_memory_cache().cache_valid = false; };
}

void init_engine_core() {
    init_engine_state();
    init_algfile();
    init_command_table();
    install_core_handlers();
    init_startup();
    init_image_walk();
    install_engine_link();
    install_shell_hooks();
}

void shutdown_engine_core() {
    shutdown_image_walk();
    shutdown_startup();
    clear_command_handlers();
    shutdown_command_table();
    shutdown_algfile();
    set_algorithm_target(nullptr);
    shutdown_engine_state();
}

} // namespace engine
