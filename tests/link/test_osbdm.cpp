// The BDM layer on an OSBDM/OSJTAG board: every access through the board's own calls, blocks of 48
// bytes with 4 ms between them. The board is a stand-in over the simulated target's state.
#include "kit_adapter.h"
#include "link_fixture.h"
#include "link/transports/channels.h"

using namespace linktest;

namespace {

struct SimOsbdm : targetlink::OsbdmAccess {
    int pod = 0;
    std::vector<std::uint32_t> block_sizes;
    std::uint32_t speed_khz = 0;
    bool fail = false;
    std::uint16_t* reg(podsim::CpuRegisters& r, std::uint32_t n) {
        switch (n) {
        case reg_d:
            return &r.d;
        case reg_x:
            return &r.x;
        case reg_y:
            return &r.y;
        case reg_sp:
            return &r.sp;
        default:
            return &r.pc;
        }
    }
    bool read_block(int space, int bits, std::uint32_t address, std::uint32_t count,
                    std::uint8_t* dest) override {
        if (fail) return false;
        if (space == memory) {
            block_sizes.push_back(count);
            for (std::uint32_t i = 0; i < count * (bits / 8); ++i)
                dest[i] = podsim::read_cpu(pod, static_cast<std::uint16_t>(address + i));
            if (bits == 16) std::swap(dest[0], dest[1]); // low byte first
        } else if (space == bdm_registers) {
            dest[0] = address == 0xFF01 ? podsim::bdm_status(pod)
                                        : static_cast<std::uint8_t>(podsim::registers(pod).ccr);
        } else {
            podsim::CpuRegisters r = podsim::registers(pod);
            const std::uint16_t v = *reg(r, address);
            dest[0] = static_cast<std::uint8_t>(v);
            dest[1] = static_cast<std::uint8_t>(v >> 8);
        }
        return true;
    }
    bool write_block(int space, int bits, std::uint32_t address, std::uint32_t count,
                     const std::uint8_t* data) override {
        if (fail) return false;
        if (space == memory) {
            block_sizes.push_back(count);
            if (bits == 16) {
                podsim::write_cpu(pod, static_cast<std::uint16_t>(address), data[1]);
                podsim::write_cpu(pod, static_cast<std::uint16_t>(address + 1), data[0]);
            } else {
                for (std::uint32_t i = 0; i < count; ++i)
                    podsim::write_cpu(pod, static_cast<std::uint16_t>(address + i), data[i]);
            }
        } else if (space == bdm_registers) {
            if (address == 0xFF06) {
                podsim::CpuRegisters r = podsim::registers(pod);
                r.ccr = data[0];
                podsim::set_registers(pod, r);
            }
        } else {
            podsim::CpuRegisters r = podsim::registers(pod);
            *reg(r, address) = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
            podsim::set_registers(pod, r);
        }
        return true;
    }
    void target_go() override {}
    void target_halt() override {}
    void target_reset() override { podsim::reset_target(pod, true); }
    std::uint32_t get_speed() override { return podsim::bdm_clock_hz(pod); }
    bool set_target_speed(std::uint32_t khz) override {
        speed_khz = khz;
        return true;
    }
    void firmware_version(std::uint8_t& major, std::uint8_t& minor) override {
        major = 3;
        minor = 40;
    }
};

} // namespace

TEST_F(LinkTest, OsbdmBoardUsesItsOwnCalls) {
    SimKitChannel channel;
    channel.drain_before_exchange = true;
    SimOsbdm board;
    targetlink::set_osbdm_channel(&channel);
    targetlink::set_osbdm_access(&board);
    podsim::PodConfig cfg;
    cfg.serial = "OS0001";
    board.pod = add_pod(cfg);
    channel.devices = {{"OS0001", "OSBDM board"}};
    open_port(21);
    ASSERT_EQ(targetlink::hub_state().usb_subtype, targetlink::USB_OSBDM);
    ASSERT_TRUE(targetlink::connect_target());
    EXPECT_TRUE(status.has("BDM CORVEX detected - Flash Version 3.40"));
    EXPECT_EQ(board.speed_khz, podsim::bdm_clock_hz(board.pod) / 1000);
    EXPECT_EQ(targetlink::transfer_block_size(), 56u);

    targetlink::bdm_write_word(0x1200, 0xA1B2);
    EXPECT_EQ(podsim::read_cpu(board.pod, 0x1200), 0xA1);
    EXPECT_EQ(podsim::read_cpu(board.pod, 0x1201), 0xB2);
    EXPECT_EQ(targetlink::bdm_read_word(0x1200), 0xA1B2);
    targetlink::bdm_write_byte(0x1203, 0x7E);
    EXPECT_EQ(targetlink::bdm_read_byte(0x1203), 0x7E);

    std::vector<std::uint8_t> data(100);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(0x30 + i);
    board.block_sizes.clear();
    const std::uint64_t before = clock.waited();
    targetlink::bdm_write_block(0x2000, 100, data.data());
    EXPECT_EQ(board.block_sizes, (std::vector<std::uint32_t>{48, 48, 4}));
    EXPECT_GE(clock.waited() - before, 3 * 4000u);
    EXPECT_EQ(podsim::read_cpu_block(board.pod, 0x2000, 100), data);
    std::vector<std::uint8_t> back(100);
    targetlink::bdm_read_block(0x2000, 100, back.data());
    EXPECT_EQ(back, data);

    engine::mcu_state().reg_X = 0x4242;
    targetlink::bdm_write_cpu_registers();
    EXPECT_EQ(podsim::registers(board.pod).x, 0x4242);
    EXPECT_TRUE(targetlink::bdm_register_test());

    // A failed board call is a lost link.
    board.fail = true;
    recovery.answer = [&] {
        board.fail = false;
        return targetlink::RECOVERY_RETRY;
    };
    EXPECT_EQ(targetlink::bdm_read_word(0x1200), 0xA1B2);
    EXPECT_EQ(recovery.calls, 1);
    targetlink::set_osbdm_access(nullptr);
    targetlink::set_osbdm_channel(nullptr);
}
