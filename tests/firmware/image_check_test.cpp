// The check every update path runs on its image before it touches the pod: a table of image texts with
// what each is refused for, and the load that takes only a whole, checked image into the store.
#include "engine/image_walk.h"
#include "firmware/image_check.h"
#include "objfiles/object_records.h"
#include "shell/program_state.h"
#include "tests/support/script_blanks.h"
#include "tests/support/temp_folder.h"
#include "tools/fwimage/fwimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using firmware::ImageProblem;
using firmware::ImageRule;

// Two data lines at 0x1000 and 0x1020, a header line and the termination record.
std::string good_text() {
    std::vector<std::uint8_t> code(64);
    for (std::size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<std::uint8_t>(i * 5 + 1);
    return fwimage::srecord_text({{0x1000, code}});
}

const ImageRule kAny{};
const ImageRule kWindow{{{0x1000, 0x10FF}}};
const ImageRule kTwoWindows{{{0x1000, 0x10FF}, {0x8000, 0x80FF}}};
const ImageRule kPassingOthers{{{0x1000, 0x10FF}}, true};

// How the check reads an image made in `encoding`.
firmware::ImageEncoding read_as(fwimage::Encoding encoding) {
    return encoding == fwimage::Encoding::plain       ? firmware::ImageEncoding::plain
           : encoding == fwimage::Encoding::scrambled ? firmware::ImageEncoding::scrambled
                                                      : firmware::ImageEncoding::scrambled_with_header;
}

// An image text, the rule it is checked by, and what the check must say of it.
struct ImageCase {
    const char* name;
    std::string text;
    const ImageRule* rule;
    ImageProblem problem;
    const char* reason;
};

void expect_each(const std::vector<ImageCase>& cases) {
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const firmware::ImageCheck check = firmware::check_image_text(c.text, *c.rule);
        EXPECT_EQ(check.problem, c.problem);
        EXPECT_EQ(check.reason, c.reason);
    }
}

TEST(ImageCheck, EachWayAnImageGoesWrongIsNamed) {
    const std::string good = good_text();
    const std::vector<ImageCase> cases = {
        {"whole", good, &kWindow, ImageProblem::none, ""},
        {"LF line ends", "S1051000AABB85\nS9030000FC\n", &kAny, ImageProblem::none, ""},
        {"blank lines between", "S1051000AABB85\r\n\r\n  \r\nS9030000FC\r\n", &kAny, ImageProblem::none, ""},
        {"empty", "", &kAny, ImageProblem::no_data, "it holds no data records"},
        {"termination alone", "S9030000FC\r\n", &kAny, ImageProblem::no_data, "it holds no data records"},
        {"data without data bytes", "S1031000EC\r\nS9030000FC\r\n", &kAny, ImageProblem::no_data,
         "it holds no data records"},
        {"cut after a data line", "S0030000FC\r\nS1051000AABB85\r\n", &kAny, ImageProblem::no_termination,
         "it has no termination record (S7, S8 or S9)"},
        {"one data digit damaged", "S1051000AABC85\r\nS9030000FC\r\n", &kAny, ImageProblem::bad_line,
         "line 1 has a wrong checksum"},
        {"damaged in a later line", "S0030000FC\r\nS1051000AABB85\r\nS1051002AABB84\r\nS9030000FC\r\n", &kAny,
         ImageProblem::bad_line, "line 3 has a wrong checksum"},
        {"not a digit", "S10510G0AABB85\r\nS9030000FC\r\n", &kAny, ImageProblem::bad_line,
         "line 1 holds a character that is not a hexadecimal digit"},
        {"shorter than its count", "S1051000AABB\r\nS9030000FC\r\n", &kAny, ImageProblem::bad_line,
         "line 1 is shorter than its count says"},
        {"a line the loader would not take", "s1051000AABB95\r\nS9030000FC\r\n", &kAny,
         ImageProblem::bad_line, "line 1 is not an S-record"},
        {"noise", "\x13\x97zq\r\nS9030000FC\r\n", &kAny, ImageProblem::bad_line, "line 1 is not an S-record"},
        {"count record that holds", "S1051000AABB85\r\nS1051002CCDD3F\r\nS5030002FA\r\nS9030000FC\r\n", &kAny,
         ImageProblem::none, ""},
        {"count record one short", "S1051000AABB85\r\nS1051002CCDD3F\r\nS5030001FB\r\nS9030000FC\r\n", &kAny,
         ImageProblem::bad_count, "the record count of line 3 is 1, but 2 data records come before it"},
        {"inside the window", "S1051000AABB85\r\nS9030000FC\r\n", &kWindow, ImageProblem::none, ""},
        {"over the window's end", "S10510FFAABB86\r\nS9030000FC\r\n", &kWindow, ImageProblem::outside_window,
         "the record of line 1 at $000010FF lies outside $00001000-$000010FF"},
        {"wholly outside", "S1051000AABB85\r\nS1052000AABB75\r\nS9030000FC\r\n", &kWindow,
         ImageProblem::outside_window, "the record of line 2 at $00002000 lies outside $00001000-$000010FF"},
        {"wholly outside, passed over", "S1051000AABB85\r\nS1052000AABB75\r\nS9030000FC\r\n", &kPassingOthers,
         ImageProblem::none, ""},
        {"over the edge, though others pass", "S1050FFFAABB87\r\nS9030000FC\r\n", &kPassingOthers,
         ImageProblem::outside_window, "the record of line 1 at $00000FFF lies outside $00001000-$000010FF"},
        {"data only outside the window", "S1052000AABB75\r\nS9030000FC\r\n", &kPassingOthers,
         ImageProblem::no_data_in_window, "it holds no data for $00001000-$000010FF"},
        {"second window without data", "S1051000AABB85\r\nS9030000FC\r\n", &kTwoWindows,
         ImageProblem::no_data_in_window, "it holds no data for $00008000-$000080FF"},
        {"both windows", "S1051000AABB85\r\nS1058000AABB15\r\nS9030000FC\r\n", &kTwoWindows,
         ImageProblem::none, ""},
        {"more data than the window holds",
         fwimage::srecord_text({{0x1000, std::vector<std::uint8_t>(0x100, 1)}, {0x1000, {1}}}), &kWindow,
         ImageProblem::too_long, "its data is longer than the 256 bytes of $00001000-$000010FF"},
    };
    expect_each(cases);
}

// Every blank a script takes is taken as a space is: a line of blanks alone is passed over (one of a
// no-break space refused the image), and a record after a blank is refused by its line, never passed
// over, for the loader takes only lines that begin with "S".
TEST(ImageCheck, EveryBlankIsTakenAsASpaceIs) {
    std::vector<ImageCase> cases;
    for (const testsupport::ScriptBlank& blank : testsupport::script_blanks()) {
        if (blank.ends_line) continue;
        const std::string x = blank.bytes;
        cases.push_back({blank.name, "S1051000AABB85\r\n" + x + x + "\r\nS9030000FC" + x + "\r\n", &kAny,
                         ImageProblem::none, ""});
        cases.push_back({blank.name, "S1051000AABB85\r\n" + x + "S1051002CCDD3F\r\nS9030000FC\r\n", &kAny,
                         ImageProblem::bad_line, "line 2 is not an S-record"});
    }
    expect_each(cases);
}

// Every character class in every place of an image's line. A line of blanks or format characters alone is
// passed over, and one after a record changes nothing; before a record, inside it or after it, a control
// character is refused with its line, and so is a blank before a record (the loader takes only lines that
// begin with "S"). Passed over, a record after its checksum was lost from the image.
TEST(ImageCheck, EveryCharacterClassInEveryPlaceOfALine) {
    struct Place {
        const char* name;
        std::string text; // "#" stands for the character
        bool blanks_read; // a blank or format character there changes nothing; a control one is never read
        const char* reason;
    };
    const std::vector<Place> places = {
        {"alone on a line", "S1051000AABB85\r\n#\r\nS9030000FC\r\n", true, "line 2 is not an S-record"},
        {"before a record", "#S1051000AABB85\r\nS9030000FC\r\n", false, "line 1 is not an S-record"},
        {"inside a record", "S105#1000AABB85\r\nS9030000FC\r\n", false,
         "line 1 holds a character that is not a hexadecimal digit"},
        {"after a record", "S1051000AABB85#\r\nS9030000FC\r\n", true, "line 1 holds more than its record"},
        {"between two records", "S1051000AABB85#S1051002CCDD3F\r\nS9030000FC\r\n", false,
         "line 1 holds more than its record"},
    };
    std::vector<ImageCase> cases;
    std::deque<std::string> names; // the cases' names: a deque keeps each where it is
    testsupport::for_each_class_character(
        [&](testsupport::CharClass cls, const testsupport::ScriptBlank& c, std::size_t) {
            for (const Place& p : places) {
                const bool reads = p.blanks_read && cls != testsupport::CharClass::control;
                names.push_back(std::string(c.name) + ", " + p.name);
                cases.push_back({names.back().c_str(), testsupport::put_character(p.text, c), &kAny,
                                 reads ? ImageProblem::none : ImageProblem::bad_line, reads ? "" : p.reason});
            }
        });
    expect_each(cases);
}

// An area of 0x100 bytes whose device checks the run from 0x1000 + 0x40 (the length and CRC over the
// records as they are walked), and the same placed in segments, each a run of its own.
const ImageRule kRun{{{0x1000, 0x10FF}}, false, true, 0x1040};
const ImageRule kSegmentedRun{{{0x1000, 0x10FF}}, false, true, 0x1040, true};

TEST(ImageCheck, TheRunTheDeviceChecksIsWhole) {
    const auto text = [](const std::vector<fwimage::Segment>& segments) {
        return fwimage::srecord_text(segments);
    };
    const auto bytes = [](std::size_t n) { return std::vector<std::uint8_t>(n, 0x5A); };
    const std::vector<ImageCase> cases = {
        {"one run", text({{0x1040, bytes(0xC0)}}), &kRun, ImageProblem::none, ""},
        {"in records out of order", text({{0x1080, bytes(0x20)}, {0x1040, bytes(0x40)}}), &kRun,
         ImageProblem::none, ""},
        {"every record twice", text({{0x1040, bytes(0x40)}, {0x1040, bytes(0x40)}}), &kRun,
         ImageProblem::overlap,
         "the record of line 4 at $00001040 writes bytes that the record of line 2 at $00001040 writes too"},
        {"one byte written twice", text({{0x1040, bytes(0x21)}, {0x1060, bytes(0x10)}}), &kRun,
         ImageProblem::overlap,
         "the record of line 4 at $00001060 writes bytes that the record of line 3 at $00001060 writes too"},
        {"a hole", text({{0x1040, bytes(0x20)}, {0x1080, bytes(0x20)}}), &kRun, ImageProblem::hole,
         "its data leaves a hole at $00001060-$0000107F in the run the device checks from $00001040"},
        {"a late start", text({{0x1060, bytes(0x20)}}), &kRun, ImageProblem::hole,
         "its data leaves a hole at $00001040-$0000105F in the run the device checks from $00001040"},
        {"data below the run", text({{0x1000, bytes(4)}, {0x1040, bytes(0x20)}}), &kRun,
         ImageProblem::below_run,
         "the record of line 2 at $00001000 lies below $00001040, where the device's check begins"},
        {"longer than the area", text({{0x1040, bytes(0xC0)}, {0x1040, bytes(0x20)}}), &kRun,
         ImageProblem::too_long,
         "its data is longer than the 192 bytes of $00001000-$000010FF from $00001040"},
        {"segments with a hole between", text({{0x1040, bytes(0x20)}, {0x1080, bytes(0x20)}}), &kSegmentedRun,
         ImageProblem::none, ""},
        {"segments written twice", text({{0x1040, bytes(0x20)}, {0x1050, bytes(0x20)}}), &kSegmentedRun,
         ImageProblem::overlap,
         "the record of line 3 at $00001050 writes bytes that the record of line 2 at $00001040 writes too"},
        {"segments starting late", text({{0x1060, bytes(0x20)}}), &kSegmentedRun, ImageProblem::hole,
         "its data leaves a hole at $00001040-$0000105F in the run the device checks from $00001040"},
    };
    expect_each(cases);
}

// The firmware header at the start of a window, as a region pod reads it: "HBFW", the region it acts
// on, the version. An image is taken only where its header names the region it is written to and the
// version its file name offers.
TEST(ImageCheck, TheHeaderNamesTheRegionAndTheVersion) {
    const auto text = [](std::uint8_t region, std::uint16_t version) {
        const std::uint8_t header[] = {
            'H', 'B', 'F', 'W', region, std::uint8_t(version >> 8), std::uint8_t(version)};
        std::vector<std::uint8_t> code(header, header + sizeof header);
        code.resize(0x40, 0x5A);
        return fwimage::srecord_text({{0x1000, code}});
    };
    ImageRule application{{{0x1000, 0x10FF}}};
    application.version = firmware::firmware_header_at(0x1000, 512, 4);
    ImageRule bootloader = application;
    bootloader.version = firmware::firmware_header_at(0x1000, 110, 1);
    ImageRule any_region = application;
    any_region.version = firmware::firmware_header_at(0x1000, 512);
    const std::vector<ImageCase> cases = {
        {"application", text(4, 512), &application, ImageProblem::none, ""},
        {"bootloader updater's header as application", text(1, 512), &application, ImageProblem::other_region,
         "it carries region 1 (Bootloader) in its firmware header, not region 4 (Application) where it is "
         "written"},
        {"application's header as bootloader updater", text(4, 110), &bootloader, ImageProblem::other_region,
         "it carries region 4 (Application) in its firmware header, not region 1 (Bootloader) where it is "
         "written"},
        {"a region no bootloader command knows", text(0xFF, 512), &application, ImageProblem::other_region,
         "it carries region 255 in its firmware header, not region 4 (Application) where it is written"},
        {"another region and another version", text(5, 499), &application, ImageProblem::other_region,
         "it carries region 5 (eMMCBoot1) in its firmware header, not region 4 (Application) where it is "
         "written"},
        {"own region, another version", text(4, 499), &application, ImageProblem::other_version,
         "it carries version 4.99 in its firmware header, not 5.12 as its file name offers"},
        {"a header whose region is not asked for", text(0, 512), &any_region, ImageProblem::none, ""},
        {"a kernel's header as application", text(0, 512), &application, ImageProblem::other_region,
         "it carries region 0 (none) in its firmware header, not region 4 (Application) where it is written"},
    };
    expect_each(cases);
}

// A kernel names no version in its fixed file name and may carry no header; where it carries one, that
// names no region: a main firmware's header on a kernel would have the device start it as its main
// firmware.
TEST(ImageCheck, AKernelsHeaderNamesNoRegion) {
    const auto text = [](std::optional<std::uint8_t> region) {
        std::vector<std::uint8_t> code(0x40, 0x5A);
        if (region) {
            const std::uint8_t header[] = {'H', 'B', 'F', 'W', *region, 0x01, 0x02};
            std::copy(std::begin(header), std::end(header), code.begin());
        }
        return fwimage::srecord_text({{0x400, code}});
    };
    ImageRule kernel{{{0, 0x7FFF}}};
    kernel.version = firmware::kernel_header_at(0x400, firmware::kNoRegion);
    const std::vector<ImageCase> cases = {
        {"no header", text(std::nullopt), &kernel, ImageProblem::none, ""},
        {"a kernel's header, of any version", text(0), &kernel, ImageProblem::none, ""},
        {"the main firmware's header", text(4), &kernel, ImageProblem::other_region,
         "it carries region 4 (Application) in its firmware header, not region 0 (none) where it is written"},
        {"a bootloader updater's header", text(1), &kernel, ImageProblem::other_region,
         "it carries region 1 (Bootloader) in its firmware header, not region 0 (none) where it is written"},
    };
    expect_each(cases);
}

class ImageLoadTest : public ::testing::Test {
protected:
    std::string folder = testsupport::make_temp_folder("imagecheck");
    // The load polls the keys (ESC stops it): from a program that has not been asked to end.
    void SetUp() override { shell::init_program_state(); }
    void TearDown() override {
        engine::clear_object_image();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::uint32_t stored_bytes() {
        std::uint32_t n = 0, address = 0;
        std::uint16_t length = 0;
        std::vector<std::uint8_t> data(0x10000);
        objfiles::rewind_object_records();
        while (objfiles::next_object_record(address, length, data.data(), data.size()))
            n += length;
        return n;
    }
};

// Every damaged image is refused in every encoding, and a refused image leaves nothing in the store,
// not even what an earlier load put there.
TEST_F(ImageLoadTest, OnlyAWholeImageReachesTheStore) {
    const std::vector<fwimage::Segment> image = {{0x1000, std::vector<std::uint8_t>(100, 0x42)}};
    for (const auto encoding :
         {fwimage::Encoding::scrambled_with_header, fwimage::Encoding::scrambled, fwimage::Encoding::plain}) {
        const firmware::ImageEncoding as = read_as(encoding);
        SCOPED_TRACE(static_cast<int>(encoding));
        const std::string good = file("good.img", fwimage::encode(image, encoding));
        ASSERT_TRUE(firmware::load_checked_image(good, as, kWindow).ok());
        EXPECT_EQ(stored_bytes(), 100u);
        for (const fwimage::Damage damage : fwimage::every_damage()) {
            SCOPED_TRACE(fwimage::damage_name(damage));
            ASSERT_TRUE(firmware::load_checked_image(good, as, kWindow).ok());
            const std::string bad = file("bad.img", fwimage::damaged(image, encoding, damage));
            const firmware::ImageCheck check = firmware::load_checked_image(bad, as, kWindow);
            EXPECT_FALSE(check.ok());
            EXPECT_NE(check.problem, ImageProblem::unreadable);
            EXPECT_FALSE(check.reason.empty());
            EXPECT_EQ(stored_bytes(), 0u);
        }
    }
    const firmware::ImageCheck missing =
        firmware::load_checked_image(folder + "/none.img", firmware::ImageEncoding::plain, kAny);
    EXPECT_EQ(missing.problem, ImageProblem::unreadable);
    const firmware::ImageCheck headless =
        firmware::load_checked_image(file("plain.img", fwimage::encode(image, fwimage::Encoding::scrambled)),
                                     firmware::ImageEncoding::scrambled_with_header, kAny);
    EXPECT_EQ(headless.problem, ImageProblem::no_header);
    EXPECT_EQ(firmware::refusal_line("/p/x.123", headless),
              "Refused firmware image /p/x.123: it does not begin with the image header.");
}

// The ^Z that DOS tools write after a text's last line, often right after its record, is the image text's
// end-of-file mark: with nothing but ^Z, blanks and line ends after it the image loads whole in every
// encoding, where such an image was refused. A ^Z with more lines after it is judged with its line, as any
// other control character.
TEST_F(ImageLoadTest, ADosEndOfFileMarkEndsTheImageText) {
    const std::vector<fwimage::Segment> image = {{0x1000, std::vector<std::uint8_t>(100, 0x42)}};
    std::string text = fwimage::srecord_text(image);
    const std::size_t end_line = text.rfind("S7"), last_data = text.rfind("S3", end_line);
    text.resize(text.size() - 2); // the termination record's line end
    const std::string z = "\x1A";
    const std::string line_of_end = std::to_string(std::count(text.begin(), text.end(), '\n') + 1);
    const std::string line_of_data =
        std::to_string(std::count(text.begin(), text.begin() + last_data, '\n') + 1);
    struct Case {
        const char* name;
        std::string text;
        const char* reason; // empty: loaded whole
    };
    std::string after_data = text;
    after_data.insert(end_line - 2, z);
    std::string alone_before_end = text;
    alone_before_end.insert(end_line, z + "\r\n");
    const std::string data_line = "line " + line_of_data + " holds more than its record";
    const std::string alone_line = "line " + line_of_end + " is not an S-record";
    const std::vector<Case> cases = {
        {"right after the termination record", text + z, ""},
        {"after its line end", text + "\r\n" + z, ""},
        {"with more ^Z, blanks and line ends after it", text + z + "\r\n" + z + z + " \r\n\r\n", ""},
        {"after a data record, a record after it", after_data, data_line.c_str()},
        {"on a line of its own, a record after it", alone_before_end, alone_line.c_str()},
    };
    for (const auto encoding :
         {fwimage::Encoding::scrambled_with_header, fwimage::Encoding::scrambled, fwimage::Encoding::plain}) {
        const firmware::ImageEncoding as = read_as(encoding);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(static_cast<int>(encoding)) + ", " + c.name);
            const firmware::ImageCheck check = firmware::load_checked_image(
                file("z.img", fwimage::encode_text(c.text, encoding)), as, kWindow);
            EXPECT_EQ(check.reason, c.reason);
            EXPECT_EQ(stored_bytes(), *c.reason ? 0u : 100u);
        }
    }
}

// Records of other regions that a path passes over are not kept: the store holds only what the path
// writes.
TEST_F(ImageLoadTest, RecordsPassedOverAreNotKept) {
    const std::string path =
        file("two.img", fwimage::encode({{0x1000, std::vector<std::uint8_t>(100, 0x42)},
                                         {0x4000, std::vector<std::uint8_t>(3000, 0x17)}},
                                        fwimage::Encoding::scrambled));
    ASSERT_TRUE(firmware::load_checked_image(path, firmware::ImageEncoding::scrambled, kPassingOthers).ok());
    EXPECT_EQ(stored_bytes(), 100u);
}

// What a load costs, measured in a child process: the growth of its resident set over the load (its
// peak, VmHWM, reset before) and the bytes it read.
struct LoadCost {
    long peak_growth_kib = -1;
    long long bytes_read = -1;
    int problem = -1;
};

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

long long bytes_read_so_far() {
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value = -1;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

LoadCost measure_load(const std::string& path, firmware::ImageEncoding encoding, const ImageRule& rule) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        LoadCost cost;
        const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
        const long rss = status_kib("VmRSS:");
        const long long read_before = bytes_read_so_far();
        cost.problem = static_cast<int>(firmware::load_checked_image(path, encoding, rule).problem);
        if (reset && rss >= 0) cost.peak_growth_kib = status_kib("VmHWM:") - rss;
        cost.bytes_read = bytes_read_so_far() - read_before;
        const bool written = ::write(fds[1], &cost, sizeof cost) == static_cast<ssize_t>(sizeof cost);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    LoadCost cost;
    if (pid < 0 || ::read(fds[0], &cost, sizeof cost) != static_cast<ssize_t>(sizeof cost)) cost = LoadCost{};
    ::close(fds[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return cost;
}

// An image file is never held whole: the check reads it piece by piece and stops at the first problem,
// so a 2 GiB sparse file (nothing but zeros after a good beginning, in either encoding) and 16 MiB of
// records repeated far past the window are refused after a few pieces, in far less memory than they
// hold. Bound: 16 MiB of growth and 4 MiB read.
TEST_F(ImageLoadTest, ALargeFileIsRefusedWithoutBeingHeldWhole) {
    constexpr long kPeakBoundKib = 16 * 1024;
    constexpr long long kReadBound = 4ll << 20;
    const std::vector<fwimage::Segment> start = {{0x1000, std::vector<std::uint8_t>(64, 0x42)}};
    // The data lines of a good image without its termination record: the file goes on after them.
    std::string lines = fwimage::srecord_text(start);
    lines.resize(lines.rfind("S7"));
    // The first data line over and over.
    std::string repeated = lines.substr(lines.find("S3"));
    repeated.resize(repeated.find('\n') + 1);
    while (repeated.size() < (16u << 20))
        repeated += repeated;
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t size; // the file made this long with a hole
        firmware::ImageEncoding encoding;
        ImageProblem problem;
    } cases[] = {
        {"2 GiB sparse, scrambled", engine::scramble_srecord_image(lines, false), 2ull << 30,
         firmware::ImageEncoding::scrambled, ImageProblem::bad_line},
        {"2 GiB sparse, plain", lines, 2ull << 30, firmware::ImageEncoding::plain, ImageProblem::bad_line},
        {"16 MiB of records repeated past the window", engine::scramble_srecord_image(repeated, false), 0,
         firmware::ImageEncoding::scrambled, ImageProblem::too_long},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file("big.img", c.bytes);
        if (c.size) std::filesystem::resize_file(path, c.size);
        const LoadCost cost = measure_load(path, c.encoding, kWindow);
        std::filesystem::remove(path);
        EXPECT_EQ(cost.problem, static_cast<int>(c.problem));
        ASSERT_GE(cost.peak_growth_kib, 0) << "VmHWM could not be measured";
        EXPECT_LT(cost.peak_growth_kib, kPeakBoundKib);
        ASSERT_GE(cost.bytes_read, 0);
        EXPECT_LT(cost.bytes_read, kReadBound);
        EXPECT_EQ(stored_bytes(), 0u);
    }
}

} // namespace
