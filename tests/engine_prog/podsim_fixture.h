// The programming path end to end: the real link over the simulated FTDI pod, the demo algorithm files
// of data/, object files made with srec_cat.
#pragma once
#include "tests/engine_prog/prog_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/engine_link.h"
#include "engine/prog_io.h"
#include "engine/prog_module.h"
#include "engine/runtime/mcu_registers.h"
#include "link/bdm.h"
#include "link/connection_settings.h"
#include "link/link_hooks.h"
#include "link/pod.h"
#include "link/ports.h"
#include "link/target_cache.h"
#include "link/transports/ftdi245.h"
#include "objfiles/objfiles.h"
#include "podsim/podsim.h"
#include "tests/support/alg_file.h"
#include "tests/support/podsim_link.h"

namespace progtest {

inline std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs a shell command; its exit status (a missing tool fails the test, it does not skip it).
inline int run(const std::string& command) {
    return std::system(command.c_str());
}

class PodTest : public enginetest::EngineTest {
protected:
    void SetUp() override { begin(shell::ProgramKind::halbrook); }

    void begin(shell::ProgramKind kind) {
        start(kind);
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        ASSERT_TRUE(testsupport::podsim_link_up());
        targetlink::set_link_recovery(kind == shell::ProgramKind::chalbrook ? nullptr : &recovery);
        engine::install_engine_link(); // in place of the test's empty hooks
        programming.start(kind, "programming commands", "programming commands");
        engine::prog_script_hooks.current_script_line = [] { return script_line; };
        // 1-based, as the runner's: the rest of the line (a file name) starts after the words read.
        engine::prog_script_hooks.scan_position = [] { return script_pos + 1; };
        engine::hooks.next_script_word = [] {
            std::size_t b = script_line.find_first_not_of(" \t", script_pos);
            if (b == std::string::npos) return std::string();
            std::size_t e = script_line.find_first_of(" \t", b);
            if (e == std::string::npos) e = script_line.size();
            script_pos = e;
            return script_line.substr(b, e - b);
        };
    }
    void TearDown() override {
        programming.stop();
        targetlink::set_link_recovery(nullptr);
        testsupport::podsim_link_down();
        EngineTest::TearDown();
    }
    void open(const podsim::PodConfig& c = podsim::PodConfig{}) {
        pod = podsim::add_pod(c);
        targetlink::hub_state().port_table_valid = false;
        ASSERT_TRUE(targetlink::LOAD_PORT_DRIVER(21));
        ASSERT_TRUE(targetlink::connect_target());
    }
    // The script line of a chalbrook command (mnemonic included); words are read from its third
    // character on, as the runner does.
    static void set_script(const std::string& line) {
        script_line = line;
        script_pos = 2;
    }
    std::string data_file(const std::string& name) {
        return std::string(HALBROOK_SOURCE_DIR) + "/data/" + name;
    }

    // CM with a demo algorithm file (halbrook: the file comes from the file dialog).
    void choose_module(const std::string& file) {
        dialogs.file_answers.push_back(file);
        engine::PICK_SETUP_FILE();
    }
    // The pod opened and DEMO_MB.12P chosen, each routine of the algorithm taking `latency_us`.
    void open_mailbox_algorithm(std::uint64_t latency_us) {
        open();
        choose_module(data_file("DEMO_MB.12P"));
        EXPECT_TRUE(engine::eng.algorithm_loaded) << status_text();
        podsim::AlgorithmBehaviour b;
        b.latency_us = latency_us;
        podsim::set_algorithm_behaviour(pod, b);
    }
    // The module erased and a serial file "unit.ser" chosen with `text` in it (halbrook: from the file
    // dialog); its path.
    std::string erase_and_choose_serial(const std::string& text) {
        const auto& d = engine::eng.algorithm_descriptor;
        engine::erase_module(d[9], d[3], d[4]);
        const std::string ser = write_file("unit.ser", text);
        dialogs.file_answers.push_back(ser);
        engine::choose_serial_file();
        EXPECT_TRUE(engine::eng.serial_file_loaded) << status_text();
        return ser;
    }
    // An S-record file of `size` bytes at `address` made by srec_cat (S2 records, no gaps).
    std::string make_image(const std::string& name, std::uint32_t address, std::uint32_t size) {
        std::string path = (dir / name).string();
        char cmd[512];
        std::snprintf(cmd, sizeof cmd,
                      "srec_cat -generate 0x%X 0x%X -repeat-string 'Halbrook programs flash. ' "
                      "-o '%s' -address-length=3 -disable=header -disable=exec-start-address",
                      address, address + size, path.c_str());
        EXPECT_EQ(run(cmd), 0) << cmd;
        return path;
    }
    void select_object(const std::string& path) {
        dialogs.file_answers.push_back(path);
        engine::specify_object_file();
        ASSERT_TRUE(engine::eng.object_file_selected) << status_text();
    }
    // The data of an S-record file over [a, a + n) as a binary (0xFF where it has none), by srec_cat.
    std::string srec_data(const std::string& srec, std::uint32_t a, std::uint32_t n) {
        std::string out = srec + ".bin";
        char cmd[1024];
        std::snprintf(cmd, sizeof cmd,
                      "srec_cat '%s' -fill 0xFF 0x%X 0x%X -crop 0x%X 0x%X -offset -0x%X -o '%s' -binary",
                      srec.c_str(), a, a + n, a, a + n, a, out.c_str());
        EXPECT_EQ(run(cmd), 0) << cmd;
        return read_all(out);
    }
    bool status_has_line(const std::string& text) const { return status_has(text); }
    // A copy of a demo algorithm file under `name`, its text changed by `edit` and its CRC made good.
    template <class Edit>
    std::string algorithm_variant(const std::string& name, const std::string& demo, Edit edit) {
        return write_file(name, testsupport::patch_alg_file(read_all(data_file(demo)), edit));
    }
    // The same with `lines` (each ended by CR LF) put in before the first USER= line.
    std::string algorithm_with(const std::string& name, const std::string& demo, const std::string& lines) {
        return algorithm_variant(
            name, demo, [&](std::string& t) { testsupport::insert_before_keyword(t, "USER=", lines); });
    }

    inline static std::string script_line;
    inline static std::size_t script_pos = 0;
    targetlink::CancelLinkRecovery recovery;
    engine::ModuleRun programming;
    int pod = 0;
};

// A PodTest run as each program: the parameter says chalbrook.
class PodTestInEachProgram : public PodTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        begin(GetParam() ? shell::ProgramKind::chalbrook : shell::ProgramKind::halbrook);
    }
};
inline std::string program_of(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "chalbrook" : "halbrook";
}

} // namespace progtest
