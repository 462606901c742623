// Programming-path tests: the engine-core fixture plus a small target of our own behind the ProgTarget
// hook. The fake holds RAM and a flash region (plain writes to flash are ignored, programming clears
// bits), and plays a running algorithm on its mailbox slots or the table functions at their entries.
#pragma once
#include "tests/engine/engine_fixture.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "engine/prog_block.h"
#include "engine/prog_dialogs.h"
#include "engine/prog_download.h"
#include "engine/prog_erase.h"
#include "engine/prog_init.h"
#include "engine/prog_mailbox.h"
#include "engine/prog_serial.h"
#include "engine/prog_target.h"
#include "engine/prog_verify.h"

namespace progtest {

struct Call {
    std::uint32_t code = 0; // mailbox code, or descriptor entry of a table function
    std::uint32_t p1 = 0, p2 = 0, p3 = 0;
    std::uint32_t slot = 0;
};

class FakeTarget : public engine::ProgTarget {
public:
    static constexpr std::uint32_t kSize = 0x20000;
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(kSize, 0);
    std::uint32_t flash_lo = 0x8000, flash_hi = 0x10000; // [lo, hi)
    // Mailbox model.
    std::uint32_t slot1 = 0, slot2 = 0, size = 0;
    std::set<std::uint32_t> fail_codes, hang_codes;
    std::set<std::uint32_t> busy; // slots working on a hanging command
    std::vector<Call> calls;
    std::vector<std::string> violations;
    // Table functions: run address -> descriptor entry.
    std::map<std::uint32_t, int> entries;
    engine::ProgCpuRegs regs;
    bool hang_table = false;    // every routine but the voltage steps (entries 12 and 13) hangs
    std::set<int> hang_entries; // these entries hang
    bool fail_table = false;
    // Link: lost after this many more block writes (-1: never).
    int writes_until_link_lost = -1;
    bool link = true;
    int block_reads = 0, block_writes = 0, cached_reads = 0;

    FakeTarget() { std::fill(mem.begin() + flash_lo, mem.begin() + flash_hi, 0xFF); }

    std::uint32_t field(std::uint32_t slot) const { return slot + size + 0x10; }
    std::uint32_t le32(std::uint32_t a) const {
        return mem[a] | (mem[a + 1] << 8) | (mem[a + 2] << 16) | (std::uint32_t(mem[a + 3]) << 24);
    }
    void put_le32(std::uint32_t a, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            mem[a + i] = std::uint8_t(v >> (8 * i));
    }
    bool program_flash(std::uint32_t at, const std::uint8_t* d, std::uint32_t n) {
        if (at < flash_lo || std::uint64_t(at) + n > flash_hi) return false;
        for (std::uint32_t i = 0; i < n; ++i)
            mem[at + i] &= d[i];
        return true;
    }
    // First byte (words: the word's even address) that is not erased.
    std::int64_t first_not_blank(std::uint32_t at, std::uint32_t n, bool words = false) const {
        for (std::uint32_t i = 0; i < n; ++i)
            if (mem[at + i] != 0xFF) return words ? ((at + i) & ~1u) : at + i;
        return -1;
    }

    void run_mailbox(std::uint32_t slot) {
        std::uint32_t f = field(slot);
        std::uint8_t f0 = mem[f], f3 = mem[f + 3];
        std::uint32_t code = (f0 != 0 && f0 != 0xFF) ? f0 : f3;
        if (code == 0) return;
        if (busy.count(slot)) {
            violations.push_back("post into a busy slot");
            return;
        }
        std::uint32_t blk = slot + size;
        Call c{code, le32(blk), le32(blk + 4), le32(blk + 8), slot};
        if (pending.count(slot)) {
            violations.push_back("post into a busy slot");
            return;
        }
        calls.push_back(c);
        if (on_post) on_post(c);
        mem[f] = std::uint8_t(code);
        mem[f + 1] = mem[f + 2] = mem[f + 3] = 0;
        if (hang_codes.count(code)) {
            busy.insert(slot);
            return;
        }
        if (slow) {
            pending[slot] = 2;
            return;
        }
        complete(slot, code, c);
    }
    // Called as the algorithm takes a post: what comes from outside at that moment (a signal, a key).
    std::function<void(const Call&)> on_post;
    // Slow algorithm: a command completes at the second read of its status byte after its post (a poll
    // may read the rest of the field apart from it).
    bool slow = false;
    std::map<std::uint32_t, int> pending;

    void complete(std::uint32_t slot, std::uint32_t code, const Call& c) {
        std::uint32_t f = field(slot);
        std::uint32_t blk = slot + size;
        bool ok = !fail_codes.count(code);
        std::uint32_t r1 = 0, r2 = 0;
        if (ok) {
            switch (code) {
            case 1:
                r1 = 4;
                r2 = 0x3F00;
                break;
            case 2:
                ok = true;
                break;
            case 5:
            case 6: {
                std::int64_t bad = first_not_blank(c.p1, c.p2, code == 6);
                if (bad >= 0) {
                    ok = false;
                    r1 = std::uint32_t(bad) + (code == 6 ? 2 : 1);
                }
                break;
            }
            case 9:
                std::fill(mem.begin() + c.p1, mem.begin() + c.p1 + c.p2, 0xFF);
                break;
            case 10:
            case 11:
                if (c.p2 > size) violations.push_back("data longer than the slot");
                if (c.p3 + c.p2 > slot + size) violations.push_back("data past the slot");
                ok = program_flash(c.p1, &mem[c.p3], c.p2);
                break;
            default:
                break;
            }
        }
        if (code == 2) {
            std::uint32_t proof = c.p1 ^ c.p2;
            for (int i = 0; i < 4; ++i)
                mem[blk + 0x14 + i] = std::uint8_t(proof >> (24 - 8 * i));
        } else {
            put_le32(blk + 0x14, r1);
            put_le32(blk + 0x18, r2);
        }
        mem[f] = ok ? 0x00 : 0xFF;
    }

    bool link_ok() override { return link; }
    bool write_block(std::uint32_t a, const std::uint8_t* d, std::uint32_t n) override {
        if (!link) return false;
        if (writes_until_link_lost == 0) {
            link = false;
            return false;
        }
        if (writes_until_link_lost > 0) --writes_until_link_lost;
        ++block_writes;
        for (std::uint32_t i = 0; i < n; ++i)
            if (a + i < kSize && !(a + i >= flash_lo && a + i < flash_hi)) mem[a + i] = d[i];
        for (std::uint32_t s : {slot1, slot2})
            if (s != 0 && a < field(s) + 4 && std::uint64_t(a) + n > field(s)) run_mailbox(s);
        return true;
    }
    bool read_block(std::uint32_t a, std::uint8_t* d, std::uint32_t n) override {
        if (!link) return false;
        ++block_reads;
        for (auto it = pending.begin(); it != pending.end();) {
            std::uint32_t s = it->first;
            if (a <= field(s) && std::uint64_t(a) + n > field(s) && --it->second == 0) {
                Call c = calls.back();
                for (auto r = calls.rbegin(); r != calls.rend(); ++r)
                    if (r->slot == s) {
                        c = *r;
                        break;
                    }
                it = pending.erase(it);
                complete(s, c.code, c);
            } else {
                ++it;
            }
        }
        for (std::uint32_t i = 0; i < n; ++i)
            d[i] = a + i < kSize ? mem[a + i] : 0;
        return true;
    }
    bool read_cpu_registers(engine::ProgCpuRegs& r) override {
        r = regs;
        return link;
    }
    bool write_cpu_registers(const engine::ProgCpuRegs& r) override {
        regs = r;
        return link;
    }
    bool write_pc_sp(std::uint32_t pc, std::uint32_t sp) override {
        regs.pc = pc;
        regs.sp = sp;
        return link;
    }
    bool go() override {
        if (!link) return false;
        auto it = entries.find(regs.pc);
        if (it == entries.end()) return true;
        int e = it->second;
        Call c{std::uint32_t(e), regs.y, regs.d(), regs.x, 0};
        calls.push_back(c);
        if ((hang_table && e != 12 && e != 13) || hang_entries.count(e)) {
            running = true;
            return true;
        }
        bool ok = !fail_table;
        std::uint32_t len = regs.d();
        switch (e) {
        case 5:
        case 6: {
            std::int64_t bad = first_not_blank(regs.y, len, e == 6);
            if (bad >= 0) {
                ok = false;
                regs.y = std::uint32_t(bad) + (e == 6 ? 2 : 1);
            }
            break;
        }
        case 7:
        case 8:
        case 9:
            if (ok) std::fill(mem.begin() + regs.y, mem.begin() + regs.y + len, 0xFF);
            break;
        case 10:
        case 11:
            if (ok) ok = program_flash(regs.y, &mem[regs.x], len);
            break;
        default:
            break;
        }
        regs.a = ok ? 0 : 1;
        regs.b = 0;
        return true;
    }
    bool running = false;
    bool enter_background() override {
        running = false;
        return link;
    }
    engine::WaitResult wait_background(std::uint32_t timeout_ms) override {
        if (!running) return engine::WaitResult::done;
        // The routine hangs: time passes on the fake clock until the limit, unless a key comes.
        std::uint64_t t0 = platform::now_us();
        while (platform::now_us() - t0 < std::uint64_t(timeout_ms) * 1000) {
            if (engine::key_pressed()) return engine::WaitResult::cancelled;
            platform::delay_us(1000);
        }
        return engine::WaitResult::timed_out;
    }
    std::uint16_t read_byte_cached(std::uint32_t a) override {
        ++cached_reads;
        return a < kSize ? mem[a] : 0;
    }
    void cache_invalidate() override {}
    bool cache_enabled() override { return cache_on; }
    void set_cache_enabled(bool on) override { cache_on = on; }
    bool halted = false, cache_on = false;
    bool target_halted() override { return halted; }
    void set_target_halted(bool on) override { halted = on; }
};

// An event (a key, an abort, a halt) at the first event pump after the target saw a post of one of
// `codes`: a point in a command that poll counts would tie to how often the host polls.
struct EventAfterPost : shell::ApplicationHooks {
    const FakeTarget* target = nullptr;
    std::set<std::uint32_t> codes;
    void (*event)() = nullptr;
    bool fired = false;
    void process_messages() override {
        if (fired || !event) return;
        if (std::none_of(target->calls.begin(), target->calls.end(),
                         [this](const Call& c) { return codes.count(c.code) != 0; }))
            return;
        fired = true;
        event();
    }
};
inline void press_escape() {
    shell::program_state.key_available = true;
    shell::program_state.last_key = 27;
}

class ProgTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::init_programming();
        engine::set_prog_target(&target);
        // A module of 32 KiB at 0x8000, base address 0x8000.
        auto& e = engine::eng.algorithm_descriptor;
        e[3] = 0x8000;
        e[4] = 0x8000;
        engine::eng.base_address = 0x8000;
        engine::eng.algorithm_loaded = true;
    }
    void TearDown() override {
        engine::set_prog_target(nullptr);
        engine::shutdown_programming();
        EngineTest::TearDown();
    }
    // The same module, started again as the given program.
    void restart_as(shell::ProgramKind kind) {
        TearDown();
        start(kind);
        engine::init_programming();
        engine::set_prog_target(&target);
        engine::eng.algorithm_descriptor[3] = 0x8000;
        engine::eng.algorithm_descriptor[4] = 0x8000;
        engine::eng.base_address = 0x8000;
        engine::eng.algorithm_loaded = true;
    }

    // A running algorithm with slot 1 at 0x1000 (and slot 2 at 0x2000), buffer S.
    void running(std::uint32_t s, bool two_slots, bool words = false) {
        engine::algfile.algorithm_directives.running_algorithm = true;
        auto& e = engine::eng.algorithm_descriptor;
        e[1] = 0x1000;
        e[2] = s;
        engine::mailbox.running_header.slot2_base = two_slots ? 0x2000 : 0;
        engine::mailbox.running_header.slot2_size = s;
        engine::mailbox.running_header.code5 = engine::mailbox.running_header.code6 = true;
        engine::mailbox.running_header.code9 = true;
        (words ? engine::mailbox.running_header.code11 : engine::mailbox.running_header.code10) = true;
        target.slot1 = 0x1000;
        target.slot2 = two_slots ? 0x2000 : 0;
        target.size = s;
        ASSERT_TRUE(engine::allocate_mailbox_work_buffer());
    }
    // A table-function algorithm: buffer at 0x1000 of S bytes, entries at 0x3Exx.
    void table(std::uint32_t s) {
        auto& e = engine::eng.algorithm_descriptor;
        e[0] = 0x3F00;
        e[1] = 0x1000;
        e[2] = s;
        for (int i : {5, 6, 7, 8, 9, 10, 12, 13}) {
            e[i] = 0x3E00 + 0x10 * i;
            target.entries[e[i]] = i;
        }
    }
    std::string status_all() const { return status_text(); }

    FakeTarget target;
};

} // namespace progtest
