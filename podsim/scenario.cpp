// Scenario files: which pods exist, their targets, algorithm behaviour and faults (format in README.md).
#include "podsim/bootloader.h"
#include "podsim/sim_internal.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace podsim {

using namespace detail;

namespace detail {

// Strips leading and trailing white space; an all-blank string gives an empty string.
std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// Lowercases byte by byte with std::tolower; keys, section names and word values are compared
// through it, which makes them case-insensitive.
std::string lower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace detail

namespace {

// Splits on runs of white space; blanks at either end produce no empty words.
std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> v;
    std::string w;
    while (in >> w)
        v.push_back(w);
    return v;
}

// Decimal, or hexadecimal with "0x" or "$".
bool number(const std::string& text, std::uint64_t* out) {
    // "0x" and "$" each need at least one digit after them: a bare "0x" falls to base 10 and fails
    // on the x. At most 16 digits are taken, so a hexadecimal value cannot overflow 64 bits. For
    // example, "$1F" and "0x1f" both give 31, while "1F" fails. *out is written only on success.
    std::string t = trim(text);
    int base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t = t.substr(2);
        base = 16;
    } else if (t.size() > 1 && t[0] == '$') {
        t = t.substr(1);
        base = 16;
    }
    if (t.empty() || t.size() > 16) return false;
    std::uint64_t v = 0;
    for (char c : t) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
                    ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : -1;
        if (d < 0) return false;
        v = v * std::uint64_t(base) + std::uint64_t(d);
    }
    *out = v;
    return true;
}

// Two hexadecimal digits per byte, blanks between bytes optional.
bool byte_list(const std::string& text, std::vector<std::uint8_t>* out) {
    out->clear();
    std::string digits;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    if (digits.size() % 2) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out->push_back(std::uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

// Case-insensitive; *out is left untouched when the word is none of the eight accepted ones.
bool flag(const std::string& text, bool* out) {
    std::string t = lower(trim(text));
    if (t == "yes" || t == "true" || t == "1" || t == "on")
        *out = true;
    else if (t == "no" || t == "false" || t == "0" || t == "off")
        *out = false;
    else
        return false;
    return true;
}

// Bytes placed at an absolute flash address once the pod exists; load_scenario checks them against
// the target's flash range first.
struct FlashPatch {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

// Everything gathered from one [pod] section and its subsections before the pod is added to the
// simulator.
struct PendingPod {
    PodConfig cfg;
    std::string flash_file;
    std::string record_file;
    bool record_commands = false;
    std::vector<FlashPatch> patches;
    // The first "map" line of a pod clears the mappings its configuration started with; later
    // "map" lines append to the list.
    bool maps_replaced = false;
    bool region_pod = false; // the region bootloader of make_region_pod, with these versions
    RegionPod region;
};

// Line-by-line parser; the current section and the most recent pod decide where each key goes.
struct Parser {
    std::string folder; // of the scenario file: relative file names are taken from there
    std::vector<PendingPod> pods;
    std::string section;
    int line_no = 0;
    std::string error;

    // Absolute names, and any name when no folder is known, stay as given; folder "scen" and
    // "a.bin" give "scen/a.bin".
    std::string in_folder(const std::string& name) const {
        if (name.empty() || name[0] == '/' || folder.empty()) return name;
        return folder + "/" + name;
    }

    // Always returns false, so callers can write return fail(...); the message is prefixed with
    // the current line number.
    bool fail(const std::string& what) {
        error = "line " + std::to_string(line_no) + ": " + what;
        return false;
    }

    // Keys and subsections always apply to the most recent [pod].
    PendingPod* current() { return pods.empty() ? nullptr : &pods.back(); }

    // Rejects anything above max; on failure *out may already hold the too-large value.
    bool num(const std::string& v, std::uint64_t max, std::uint64_t* out) {
        if (!number(v, out) || *out > max) return fail("bad number \"" + v + "\"");
        return true;
    }

    bool pod_key(PendingPod& p, const std::string& key, const std::string& v) {
        PodConfig& c = p.cfg;
        std::uint64_t n = 0;
        if (key == "kind") {
            if (lower(v) == "ftdi")
                c.kind = PodKind::Ftdi;
            else if (lower(v) == "osbdm")
                c.kind = PodKind::Osbdm;
            else if (lower(v) == "kit")
                c.kind = PodKind::Kit;
            else
                return fail("kind = ftdi | osbdm | kit");
        } else if (key == "osbdm_version") {
            std::vector<std::uint8_t> b;
            // The eight bytes in order: hardware, software and build version, target type,
            // firmware type, build revision, board id, osbdm id.
            if (!byte_list(v, &b) || b.size() != 8) return fail("eight hexadecimal bytes expected");
            OsbdmBoard& o = c.osbdm;
            o.hardware_version = b[0], o.software_version = b[1], o.build_version = b[2],
            o.target_type = b[3];
            o.firmware_type = b[4], o.build_revision = b[5], o.board_id = b[6], o.osbdm_id = b[7];
        } else if (key == "osbdm_bootloader") {
            if (!flag(v, &c.osbdm.bootloader)) return fail("yes or no expected");
        } else if (key == "feature_reply") {
            if (!byte_list(v, &c.osbdm.feature_reply)) return fail("hexadecimal bytes expected");
        } else if (key == "serial")
            c.serial = v;
        else if (key == "kit_product") {
            if (!num(v, 0xFFFF, &n)) return false;
            c.kit.product_id = std::uint16_t(n);
        } else if (key == "kit_release") {
            if (!num(v, 0xFFFF, &n)) return false;
            c.kit.release = std::uint16_t(n);
        } else if (key == "kit_interface") {
            if (!num(v, 0xFF, &n)) return false;
            c.kit.interface_number = std::uint8_t(n);
        } else if (key == "kit_ident") {
            c.kit.ident = v;
        } else if (key == "kit_answers") {
            if (!flag(v, &c.kit.answers_ident)) return fail("yes or no expected");
        } else if (key == "description")
            c.description = v;
        else if (key == "revision") {
            // "5.07": major and two minor digits.
            std::size_t dot = v.find('.');
            // The minor part is read as a plain number, so "5.07" and "5.7" both give minor 7;
            // each part must be at most 99.
            std::uint64_t ma = 0, mi = 0;
            if (dot == std::string::npos || !number(v.substr(0, dot), &ma) ||
                !number(v.substr(dot + 1), &mi) || ma > 99 || mi > 99)
                return fail("bad revision \"" + v + "\"");
            c.major = std::uint8_t(ma);
            c.minor = std::uint8_t(mi);
        } else if (key == "bootloader") {
            if (!flag(v, &c.bootloader_mode)) return fail("yes or no expected");
        } else if (key == "firmware_valid") {
            if (!flag(v, &c.firmware_valid)) return fail("yes or no expected");
        } else if (key == "bootloader_version") {
            if (!num(v, 9999, &n)) return false;
            c.bootloader_version = std::uint32_t(n);
        } else if (key == "erased_firmware") {
            if (!flag(v, &c.erased_firmware)) return fail("yes or no expected");
        } else if (key == "check_value") {
            if (!num(v, 0xFFFF, &n)) return false;
            c.check_value = std::uint16_t(n);
        } else if (key == "a3") {
            if (!num(v, 0xFF, &n)) return false;
            c.a3_answer = std::uint8_t(n);
        } else if (key == "base_hz") {
            if (!num(v, 0xFFFFFFFF, &n) || n == 0) return fail("bad clock");
            c.base_hz = std::uint32_t(n);
        } else if (key == "supplies_power") {
            if (!flag(v, &c.supplies_power)) return fail("yes or no expected");
        } else if (key == "lpt_base") {
            // Accepts 0 or an address above 0x40.
            if (!num(v, 0xFFFF, &n) || (n != 0 && n <= 0x40)) return fail("bad parallel-port address");
            c.lpt_base = std::uint32_t(n);
        } else if (key == "lpt_ack_delay_us") {
            if (!num(v, 10'000'000, &n)) return false;
            c.lpt_ack_delay_us = n;
        } else if (key == "user_area") {
            if (!byte_list(v, &c.user_area)) return fail("hexadecimal bytes expected");
        } else if (key == "region_pod") {
            if (!flag(v, &p.region_pod)) return fail("yes or no expected");
        } else if (key == "region_bootloader" || key == "region_application") {
            if (!num(v, 0xFFFF, &n)) return false;
            (key == "region_bootloader" ? p.region.bootloader_version : p.region.application_version) =
                std::uint16_t(n);
        } else if (key == "region_reboot_us") {
            if (!num(v, 60'000'000, &n)) return false;
            p.region.reboot_us = n;
        } else if (key == "flash_file") {
            p.flash_file = in_folder(v);
        } else if (key == "record_file") {
            p.record_file = in_folder(v);
        } else if (key == "record_commands") {
            if (!flag(v, &p.record_commands)) return fail("yes or no expected");
        } else if (key == "flash") {
            std::vector<std::string> w = words(v);
            FlashPatch fp;
            std::uint64_t a = 0;
            // The address is the first word; the bytes are the rest of the value after that word's
            // first occurrence. "0x4000 01 02" gives address 0x4000 and bytes 01 02.
            if (w.empty() || !number(w[0], &a) || a > 0xFFFFFFFF) return fail("flash = ADDRESS BYTES...");
            fp.address = std::uint32_t(a);
            if (!byte_list(v.substr(v.find(w[0]) + w[0].size()), &fp.bytes))
                return fail("hexadecimal bytes expected");
            p.patches.push_back(fp);
        } else
            return fail("unknown key \"" + key + "\" in [pod]");
        return true;
    }

    bool target_key(PendingPod& p, const std::string& key, const std::string& v) {
        TargetConfig& t = p.cfg.target;
        // The value split into words, used by the keys that take several fields.
        std::uint64_t n = 0, m = 0;
        std::vector<std::string> w = words(v);
        if (key == "bus_hz" || key == "osc_hz" || key == "alt_hz") {
            if (!num(v, 0xFFFFFFFF, &n)) return false;
            (key == "bus_hz" ? t.bus_hz : key == "osc_hz" ? t.osc_hz : t.alt_hz) = std::uint32_t(n);
            // Only the bus clock must be non-zero; osc_hz and alt_hz may be 0.
            if (key == "bus_hz" && n == 0) return fail("the bus clock cannot be 0");
        } else if (key == "registers") {
            if (!num(v, 0x1000, &n) || n < 0x40) return fail("register block of 0x40 to 0x1000 bytes");
            t.register_size = std::uint16_t(n);
        } else if (key == "ram") {
            // Start and size must fit in the 64 KB CPU space. Start 0x1000 with size 0xF000 ends
            // exactly at 0x10000 and is accepted; size 0 is refused.
            if (w.size() != 2 || !number(w[0], &n) || !number(w[1], &m) || n > 0xFFFF || m == 0 ||
                n + m > 0x10000)
                return fail("ram = START SIZE inside 64 KB");
            t.ram_start = std::uint16_t(n);
            t.ram_size = std::uint32_t(m);
        } else if (key == "flash") {
            // Size up to 16 MB, and the end at most 2^32; the start has no other limit.
            if (w.size() != 2 || !number(w[0], &n) || !number(w[1], &m) || m == 0 || m > 0x1000000 ||
                n + m > 0x100000000ull)
                return fail("flash = LINEAR_START SIZE (at most 16 MB)");
            t.flash_start = std::uint32_t(n);
            t.flash_size = std::uint32_t(m);
        } else if (key == "page_size") {
            if (!num(v, 0x10000, &n) || n == 0) return fail("bad page size");
            t.page_size = std::uint32_t(n);
        } else if (key == "page_register") {
            // "none" disables the page register; any number up to 0xFFFF sets it and enables it.
            if (lower(v) == "none")
                t.has_page_register = false;
            else {
                if (!num(v, 0xFFFF, &n)) return false;
                t.has_page_register = true;
                t.page_register = std::uint16_t(n);
            }
        } else if (key == "map") {
            // map = CPU_START SIZE window | map = CPU_START SIZE page N
            FlashMapping fm;
            if (w.size() < 3 || !number(w[0], &n) || !number(w[1], &m) || n > 0xFFFF || m == 0 ||
                n + m > 0x10000)
                return fail("map = CPU_START SIZE window | page N");
            fm.cpu_start = std::uint16_t(n);
            fm.size = std::uint32_t(m);
            // "window" must be the last word, and "page" must be followed by exactly one page
            // number up to 0xFF.
            if (lower(w[2]) == "window" && w.size() == 3)
                fm.windowed = true;
            else if (lower(w[2]) == "page" && w.size() == 4 && number(w[3], &n) && n <= 0xFF)
                fm.fixed_page = std::uint8_t(n);
            else
                return fail("map = CPU_START SIZE window | page N");
            if (!p.maps_replaced) t.mappings.clear();
            p.maps_replaced = true;
            t.mappings.push_back(fm);
        } else if (key == "power") {
            std::string s = lower(v);
            if (s == "external")
                t.power = TargetPower::External;
            else if (s == "pod")
                t.power = TargetPower::FromPod;
            else if (s == "none")
                t.power = TargetPower::None;
            else
                return fail("power = external | pod | none");
        } else if (key == "secured") {
            if (!flag(v, &t.secured)) return fail("yes or no expected");
        } else if (key == "never_halts") {
            if (!flag(v, &t.never_halts)) return fail("yes or no expected");
        } else if (key == "tolerance") {
            if (!num(v, 100, &n)) return false;
            // A percentage from 0 to 100, stored as a double.
            t.link_tolerance_percent = double(n);
        } else
            return fail("unknown key \"" + key + "\" in [target]");
        return true;
    }

    // Takes space-separated codes, each at most 0xFFFF. The list is cleared first, so a later line
    // replaces an earlier one. A bad word leaves the list holding the codes read before it.
    bool codes(const std::string& v, std::vector<std::uint32_t>* out) {
        out->clear();
        for (const std::string& w : words(v)) {
            std::uint64_t n = 0;
            if (!num(w, 0xFFFF, &n)) return false;
            out->push_back(std::uint32_t(n));
        }
        return true;
    }

    bool algorithm_key(PendingPod& p, const std::string& key, const std::string& v) {
        AlgorithmBehaviour& a = p.cfg.algorithm;
        std::uint64_t n = 0;
        if (key == "latency_us") {
            // Capped at 3.6e9 microseconds, one hour.
            if (!num(v, 3'600'000'000ull, &n)) return false;
            a.latency_us = n;
        } else if (key == "pickup_us") {
            if (!num(v, 3'600'000'000ull, &n)) return false;
            a.pickup_us = n;
        } else if (key == "fail")
            return codes(v, &a.fail_codes);
        else if (key == "hang")
            return codes(v, &a.hang_codes);
        else if (key == "fail_all") {
            if (!flag(v, &a.fail_all)) return fail("yes or no expected");
        } else if (key == "hang_all") {
            if (!flag(v, &a.hang_all)) return fail("yes or no expected");
        } else if (key == "sync_proof") {
            if (!num(v, 0xFFFFFFFF, &n)) return false;
            // Giving sync_proof at all sets has_sync_proof, even when its value is 0.
            a.has_sync_proof = true;
            a.sync_proof = std::uint32_t(n);
        } else
            return fail("unknown key \"" + key + "\" in [algorithm]");
        return true;
    }

    bool fault_key(PendingPod& p, const std::string& key, const std::string& v) {
        // Fills the entry the latest [fault] header appended; each such header starts a new fault.
        Fault& f = p.cfg.faults.back();
        std::uint64_t n = 0;
        if (key == "kind") {
            std::string s = lower(v);
            if (s == "no_ack")
                f.kind = FaultKind::NoAck;
            else if (s == "wrong_ack")
                f.kind = FaultKind::WrongAck;
            else if (s == "short_reply")
                f.kind = FaultKind::ShortReply;
            else if (s == "late_reply")
                f.kind = FaultKind::LateReply;
            else if (s == "unplug")
                f.kind = FaultKind::Unplug;
            else if (s == "trickle")
                f.kind = FaultKind::Trickle;
            else if (s == "extra_bytes")
                f.kind = FaultKind::ExtraBytes;
            else
                return fail("kind = no_ack | wrong_ack | short_reply | late_reply | unplug | trickle | "
                            "extra_bytes");
        } else if (key == "match") {
            if (!byte_list(v, &f.match)) return fail("hexadecimal bytes expected");
        } else if (key == "skip" || key == "count") {
            if (!num(v, 0xFFFFFFFF, &n)) return false;
            (key == "skip" ? f.skip : f.count) = std::uint32_t(n);
        } else if (key == "value") {
            // Accepts up to 40 bits.
            if (!num(v, 0xFFFFFFFFFFull, &n)) return false;
            f.value = n;
        } else
            return fail("unknown key \"" + key + "\" in [fault]");
        return true;
    }

    bool osbdm_status_key(PendingPod& p, const std::string& key, const std::string& v) {
        // Fills the entry the latest [osbdm_status] header appended.
        OsbdmStatus& st = p.cfg.osbdm.statuses.back();
        std::uint64_t n = 0;
        if (key == "call")
            st.call = v;
        else if (key == "status") {
            if (!num(v, 0xFF, &n)) return false;
            st.status = std::uint8_t(n);
        } else if (key == "skip" || key == "count") {
            if (!num(v, 0xFFFFFFFF, &n)) return false;
            (key == "skip" ? st.skip : st.count) = std::uint32_t(n);
        } else
            return fail("unknown key \"" + key + "\" in [osbdm_status]");
        return true;
    }

    bool line(const std::string& raw) {
        ++line_no;
        std::string s = trim(raw);
        // Blank lines and lines starting with '#' or ';' are skipped, but still counted for error
        // messages.
        if (s.empty() || s[0] == '#' || s[0] == ';') return true;
        // A comment may follow after blank space: " # ...".
        for (std::size_t i = 1; i < s.size(); ++i)
            if (s[i] == '#' && std::isspace(static_cast<unsigned char>(s[i - 1]))) {
                // Only a '#' after a blank cuts the line, so "serial = A#1" keeps its '#'; ';'
                // counts only at the start of a line.
                s = trim(s.substr(0, i));
                break;
            }
        if (s.front() == '[') {
            if (s.back() != ']') return fail("unclosed section");
            // The name is trimmed and lowercased, so "[ Pod ]" is accepted.
            section = lower(trim(s.substr(1, s.size() - 2)));
            if (section == "pod") {
                // More than the program numbers (19), so that its cut can be tested.
                if (pods.size() >= 32) return fail("at most 32 pods");
                // Each [pod] starts a new pending pod; later subsections attach to this one until
                // the next [pod].
                pods.emplace_back();
            } else if (section == "target" || section == "algorithm" || section == "fault" ||
                       section == "osbdm_status") {
                if (!current()) return fail("[" + section + "] before any [pod]");
                // [fault] and [osbdm_status] each append a fresh entry for the keys that follow.
                if (section == "fault") current()->cfg.faults.emplace_back();
                if (section == "osbdm_status") current()->cfg.osbdm.statuses.emplace_back();
            } else
                return fail("unknown section [" + section + "]");
            return true;
        }
        // Split at the first '=', so a value may itself contain '='.
        std::size_t eq = s.find('=');
        if (eq == std::string::npos) return fail("key = value expected");
        std::string key = lower(trim(s.substr(0, eq)));
        std::string value = trim(s.substr(eq + 1));
        if (!current()) return fail("key outside a [pod] section");
        if (section == "pod") return pod_key(*current(), key, value);
        if (section == "target") return target_key(*current(), key, value);
        if (section == "algorithm") return algorithm_key(*current(), key, value);
        if (section == "osbdm_status") return osbdm_status_key(*current(), key, value);
        return fault_key(*current(), key, value);
    }
};

// Reads the whole file as bytes; returns false only when it cannot be opened.
bool read_file(const std::string& path, std::vector<std::uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

// Pods are added in file order, and only after the patch check passes. For each pod, a saved flash
// image goes in first, then the region bootloader, then the patches.
static bool load_scenario(const std::string& text, const std::string& folder, std::string* error) {
    Parser ps;
    ps.folder = folder;
    if (!parse_scenario_lines(text, ps, error)) return false;
    // Check everything before adding anything, so a bad file leaves the simulator as it was.
    for (const PendingPod& p : ps.pods) {
        const TargetConfig& t = p.cfg.target;
        for (const FlashPatch& fp : p.patches)
            if (fp.address < t.flash_start ||
                std::uint64_t(fp.address) + fp.bytes.size() > std::uint64_t(t.flash_start) + t.flash_size) {
                if (error) *error = "flash bytes outside the flash of pod " + p.cfg.serial;
                return false;
            }
    }
    for (const PendingPod& p : ps.pods) {
        int index = add_pod(p.cfg);
        Pod& pod = pod_at(index);
        pod.save_flash_path = p.flash_file;
        pod.record_path = p.record_file;
        pod.record_commands = p.record_commands;
        std::vector<std::uint8_t> saved;
        // A missing or unreadable flash file is not an error; the pod's flash is left as it is.
        if (!p.flash_file.empty() && read_file(p.flash_file, &saved)) {
            // A flash image of another size belongs to another target: take what fits.
            std::size_t n = saved.size() < pod.t.flash.size() ? saved.size() : pod.t.flash.size();
            std::copy(saved.begin(), saved.begin() + std::ptrdiff_t(n), pod.t.flash.begin());
        }
        if (p.region_pod) make_region_pod(index, p.region);
        for (const FlashPatch& fp : p.patches)
            set_flash(index, fp.address, fp.bytes);
        if (!pod.t.flash.empty()) target_reset(pod, false); // the reset vector may have changed
    }
    return true;
}

bool load_scenario_file(const std::string& path, std::string* error) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, &bytes)) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    // The folder is everything before the last '/': "dir/x.txt" gives "dir", "x.txt" gives none,
    // and "/x.txt" gives "/".
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (slash == 0) folder = "/";
    return load_scenario(std::string(bytes.begin(), bytes.end()), folder, error);
}

bool load_scenario_text(const std::string& text, std::string* error) {
    // With no folder, relative file names in the text stay relative to the working directory.
    return load_scenario(text, "", error);
}

} // namespace podsim
