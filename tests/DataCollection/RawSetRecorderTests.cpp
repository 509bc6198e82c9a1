/*
 * Drives a recorder with head and wrist samples and compares the CSV it returns with exact
 * expected text. A table of short scripts covers number formatting, the rest window after a marked
 * end, resets and the two column layouts. Another test reads the stored samples and the mark
 * directly. The last one records whole generated sets and compares them with text built by
 * formatting helpers defined here, which share no code with the recorder's own formatting.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OrvexCore/DataCollection/RawSetRecorder.hpp"
#include "Platform/Runtime/TestEnvironment.hpp"
#include "Simulation/HeadMotionGenerator.hpp"
#include "Simulation/WristMotionGenerator.hpp"

namespace orvex {
namespace {

using namespace std::string_literals;
using Schema = RawSetRecorder::Schema;
constexpr auto airpods13 = Schema::airpods13;
constexpr auto watch22 = Schema::watch22;

const std::string airpodsHeader =
    "timestamp,accel_x,accel_y,accel_z,rot_x,rot_y,rot_z,grav_x,grav_y,grav_z,pitch,roll,yaw\n";
const std::string watchHeader =
    "timestamp,accel_x,accel_y,accel_z,rot_x,rot_y,rot_z,grav_x,grav_y,grav_z,pitch,roll,yaw,quat_w,quat_x,quat_y,"
    "quat_z,mag_x,mag_y,mag_z,mag_accuracy,heading\n";

// ax ay az rx ry rz gx gy gz pitch roll yaw
using Twelve = std::array<double, 12>;

// The order of v is the column order of the CSV after the timestamp, so a swap here would show up
// as swapped columns in the expected rows.
DeviceMotion head(double t, const Twelve& v) {
    DeviceMotion m;
    m.timestamp = t;
    m.userAcceleration = {v[0], v[1], v[2]};
    m.rotationRate = {v[3], v[4], v[5]};
    m.gravity = {v[6], v[7], v[8]};
    m.attitude.pitch = v[9];
    m.attitude.roll = v[10];
    m.attitude.yaw = v[11];
    return m;
}

// Takes the same twelve values as head(), plus the quaternion, magnetic field and heading that
// fill the last nine columns of the wider layout.
void wrist(RawSetRecorder& r, double t, const Twelve& v, RawSetRecorder::Quaternion q, RawSetRecorder::Magnetic mag,
           double heading) {
    r.appendWatchSample(t, {v[0], v[1], v[2]}, {v[3], v[4], v[5]}, {v[6], v[7], v[8]}, {v[9], v[10], v[11]}, q, mag,
                        heading);
}

const Twelve ones{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const std::string onesRow = ",1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0";

TEST(RawSetRecorderTest, SchemaRawValuesAndHeaders) {
    EXPECT_EQ(Schema::fromRawValue(13), std::optional<Schema>(airpods13));
    EXPECT_EQ(Schema::fromRawValue(22), std::optional<Schema>(watch22));
    // The neighbours of 13 and 22 are tried along with zero and a negated value, so a range check
    // or a sign slip would not pass.
    for (int64_t raw : {0, 12, 14, 21, 23, -13}) EXPECT_FALSE(Schema::fromRawValue(raw)) << raw;
    EXPECT_EQ(Schema(airpods13).rawValue(), 13);
    EXPECT_EQ(Schema(watch22).rawValue(), 22);
    EXPECT_EQ(std::string(Schema(airpods13).header()) + "\n"s, airpodsHeader);
    EXPECT_EQ(std::string(Schema(watch22).header()) + "\n"s, watchHeader);
    EXPECT_EQ(Schema(airpods13).header().size(), 87u);
    EXPECT_EQ(Schema(watch22).header().size(), 154u);
    EXPECT_EQ(std::hash<Schema>()(watch22), std::hash<int64_t>()(22));
}

// One script and its result. An empty csv means the recorder has nothing to return, which differs
// from returning a header without rows.
struct CsvCase {
    const char* name;
    Schema schema;
    std::function<void(RawSetRecorder&)> drive;
    std::optional<std::string> csv;  // the first snapshotAndReset()
};

TEST(RawSetRecorderTest, CsvEdgeCases) {
    const CsvCase cases[] = {
        {"number forms and the time column", airpods13,
         [](RawSetRecorder& r) {
             // The first sample sets the time origin, so 1000.0 is written as 0.000000. Small
             // values switch to an exponent between 0.0001 and 1e-05, whole numbers keep a .0, and
             // negative zero keeps its sign.
             r.appendAirPodsSample(head(1000.0, {0.00001, 0.0001, 3, -0.0, 0.0123, -2.25e-07, 12.5, 100, 1.5e-05,
                                                 -0.99, 0.1, 1e22}));
             r.appendAirPodsSample(head(1000.02, {0.0123, -0.5, 1e-05, 0.1, 0.0, -2.25e-05, 0.01, -0.99, 0.05,
                                                  -0.12, 0.3, 1.5}));
             // Values that are not finite do not cause the row to be dropped; they are written as
             // nan, inf and -inf.
             r.appendAirPodsSample(head(1001.5, {NAN, INFINITY, -INFINITY, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
         },
         airpodsHeader + "0.000000,1e-05,0.0001,3.0,-0.0,0.0123,-2.25e-07,12.5,100.0,1.5e-05,-0.99,0.1,1e+22\n"s +
             "0.020000,0.0123,-0.5,1e-05,0.1,0.0,-2.25e-05,0.01,-0.99,0.05,-0.12,0.3,1.5\n"s +
             "1.500000,nan,inf,-inf,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0,1.0\n"s},
        {"the 12.0 s rest window", airpods13,
         [](RawSetRecorder& r) {
             r.appendAirPodsSample(head(90.0, ones));
             r.appendAirPodsSample(head(100.0, ones));
             r.markActiveEnd();
             // Exactly 12.0 s after the mark at 100.0 still counts as inside; the next sample, a
             // microsecond later, is dropped. Rows stay in the order of arrival, so the sample at
             // 105.0 is written as 15.000000 after the row for 22.000000.
             r.appendAirPodsSample(head(112.0, ones));
             r.appendAirPodsSample(head(112.000001, ones));
             r.appendAirPodsSample(head(105.0, ones));  // earlier but inside: kept
         },
         airpodsHeader + "0.000000"s + onesRow + "\n10.000000"s + onesRow + "\n22.000000"s + onesRow + "\n15.000000"s +
             onesRow + "\n"s},
        {"a second mark moves the end to the newest sample", airpods13,
         [](RawSetRecorder& r) {
             r.appendAirPodsSample(head(0.0, ones));
             r.markActiveEnd();
             r.appendAirPodsSample(head(12.0, ones));
             r.markActiveEnd();
             // Measured from the second mark at 12.0 this is exactly 12.0 s and kept. Against the
             // first mark at 0.0 it would be 24.0 s and lost. The sample at 24.5 is past both
             // limits.
             r.appendAirPodsSample(head(24.0, ones));
             r.appendAirPodsSample(head(24.5, ones));
         },
         airpodsHeader + "0.000000"s + onesRow + "\n12.000000"s + onesRow + "\n24.000000"s + onesRow + "\n"s},
        {"a mark on an empty recorder sets no limit", airpods13,
         [](RawSetRecorder& r) {
             r.markActiveEnd();
             r.appendAirPodsSample(head(5.0, ones));
             // 55 s after the first sample, far beyond the window, yet kept because the earlier
             // mark had no sample to refer to.
             r.appendAirPodsSample(head(60.0, ones));
         },
         airpodsHeader + "0.000000"s + onesRow + "\n55.000000"s + onesRow + "\n"s},
        {"a reset empties the recorder", airpods13,
         [](RawSetRecorder& r) {
             r.appendAirPodsSample(head(5.0, ones));
             r.markActiveEnd();
             r.reset();
             // This is 25 s after the old mark, so it survives only if reset() cleared the mark.
             // Its time of 0.000000 shows that the origin starts over as well.
             r.appendAirPodsSample(head(30.0, ones));
         },
         airpodsHeader + "0.000000"s + onesRow + "\n"s},
        {"watch22 writes the zero forms for head samples", watch22,
         [](RawSetRecorder& r) { r.appendAirPodsSample(head(3.0, ones)); },
         watchHeader + "0.000000"s + onesRow + ",0.0,0.0,0.0,0.0,0.0,0.0,0.0,0,0.0\n"s},
        {"watch22 writes watch samples in full", watch22,
         [](RawSetRecorder& r) {
             // The magnetic accuracy is an integer column and is written as -1 without a decimal
             // part, while its neighbours keep theirs.
             wrist(r, 7.0, ones, {0.9, -0.1, 0.2, 0.3}, {10.5, -20.0, 30.0, -1}, 45.0);
             wrist(r, 7.02, ones, {1, 0, 0, 0}, {0, 0, 0, 2}, 359.5);
         },
         watchHeader + "0.000000"s + onesRow + ",0.9,-0.1,0.2,0.3,10.5,-20.0,30.0,-1,45.0\n0.020000"s + onesRow +
             ",1.0,0.0,0.0,0.0,0.0,0.0,0.0,2,359.5\n"s},
        {"airpods13 writes 13 columns of watch samples", airpods13,
         [](RawSetRecorder& r) { wrist(r, 7.0, ones, {0.9, -0.1, 0.2, 0.3}, {10.5, -20.0, 30.0, -1}, 45.0); },
         airpodsHeader + "0.000000"s + onesRow + "\n"s},
        {"nothing recorded", watch22, [](RawSetRecorder&) {}, std::nullopt},
        {"only dropped and reset samples", airpods13,
         [](RawSetRecorder& r) {
             // Recording something first shows that the empty result comes from the reset and not
             // merely from an unused recorder.
             r.appendAirPodsSample(head(5.0, ones));
             r.reset();
         },
         std::nullopt},
    };
    for (const CsvCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own environment. It is declared before the recorder and so is
        // destroyed after it.
        TestEnvironment env;
        RawSetRecorder recorder(c.schema);
        c.drive(recorder);
        EXPECT_EQ(recorder.snapshotAndReset(), c.csv);
        // Emptied: no value again, no mark, no samples.
        EXPECT_EQ(recorder.snapshotAndReset(), std::nullopt);
        EXPECT_EQ(recorder.activeEndedAtTimestamp(), std::nullopt);
        EXPECT_TRUE(recorder.samplesSnapshot().empty());
    }
}

TEST(RawSetRecorderTest, ReadsSeeEverySubmittedStepAndSnapshotsCarryTheOptionalFields) {
    TestEnvironment env;
    RawSetRecorder recorder(watch22);
    // Marking with no samples must leave no timestamp behind, not a zero.
    recorder.markActiveEnd();
    EXPECT_EQ(recorder.activeEndedAtTimestamp(), std::nullopt);
    recorder.appendAirPodsSample(head(50.0, ones));
    const auto first = recorder.samplesSnapshot();  // right after the append, same thread
    ASSERT_EQ(first.size(), 1u);
    // Stored samples keep the device's own timestamp; only the CSV makes times relative to the
    // first sample.
    EXPECT_EQ(first[0].t, 50.0);
    // A head sample leaves these fields unset. The zeros seen for such samples in the wide CSV are
    // put in when the text is written.
    EXPECT_FALSE(first[0].qw || first[0].qx || first[0].qy || first[0].qz || first[0].mx || first[0].my ||
                 first[0].mz || first[0].magAcc || first[0].heading);

    wrist(recorder, 50.5, ones, {0.5, 0.1, 0.2, 0.3}, {1, 2, 3, 2}, 90.0);
    recorder.markActiveEnd();
    EXPECT_EQ(recorder.activeEndedAtTimestamp(), std::optional<double>(50.5));
    const auto both = recorder.samplesSnapshot();
    ASSERT_EQ(both.size(), 2u);
    // Time first, then the twelve motion values, the quaternion, the magnetic field with its
    // accuracy, and the heading.
    RawSetRecorder::Sample expected{50.5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.5, 0.1, 0.2, 0.3, 1, 2, 3, 2, 90.0};
    EXPECT_EQ(both[1], expected);

    // An empty snapshot leaves the mark; reset clears it.
    ASSERT_TRUE(recorder.snapshotAndReset());
    // A sample is needed before the mark, since a mark on the emptied recorder would set nothing
    // and leave reset() nothing to clear.
    recorder.appendAirPodsSample(head(70.0, ones));
    recorder.markActiveEnd();
    recorder.reset();
    EXPECT_EQ(recorder.activeEndedAtTimestamp(), std::nullopt);
}

// ---- whole generated sets against a rendering written here --------------------------------

// The shortest digits that read back, found by trying each precision in turn.
std::string numberForm(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    for (int precision = 0; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*e", precision, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    std::string sci = buf;
    const bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    const std::size_t e = sci.find('e');
    const int x = std::atoi(sci.c_str() + e + 1);  // value = d.ddd × 10^x, so E = x + 1
    // With precision 0 the text has no point, as in "1e-05", so e is 1 and there is no fraction to
    // take. For "1.25e+01" the parts 1 and 25 join to 125.
    std::string digits = sci.substr(0, 1) + (e > 1 ? sci.substr(2, e - 2) : "");
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int E = x + 1;
    const int n = static_cast<int>(digits.size());
    std::string out = negative ? "-" : "";
    // 1.5e-05 has x = -5 and E = -4, so it is written with an exponent. 0.0001 has E = -3 and goes
    // to the next branch.
    if (E < -3) {
        out += digits.substr(0, 1);
        if (n > 1) out += "."s + digits.substr(1);
        char exponent[16];
        std::snprintf(exponent, sizeof exponent, "e-%02d", -(E - 1));
        return out + exponent;
    }
    // 0.0123 has digits 123 and E = -1, so one zero goes between the point and the digits.
    if (E <= 0) return out + "0."s + std::string(static_cast<std::size_t>(-E), '0') + digits;
    // 12.5 has digits 125 and E = 2, so the point falls after the second digit.
    if (E < n) return out + digits.substr(0, static_cast<std::size_t>(E)) + "."s + digits.substr(static_cast<std::size_t>(E));
    // 100.0 has the single digit 1 and E = 3, so two zeros are added before the .0.
    return out + digits + std::string(static_cast<std::size_t>(E - n), '0') + ".0"s;
}

std::string timeForm(double seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", seconds);
    return buf;
}

// The generated-set test relies on numberForm() for its expected text, so the helper is first held
// to literal examples, including both sides of the exponent limit.
TEST(RawSetRecorderTest, NumberFormOfTheTestAgreesWithTheExamples) {
    const std::pair<double, const char*> examples[] = {
        {0.00001, "1e-05"}, {1.5e-05, "1.5e-05"}, {-2.25e-07, "-2.25e-07"}, {0.0001, "0.0001"}, {0.0123, "0.0123"},
        {12.5, "12.5"},     {1.0, "1.0"},         {100.0, "100.0"},        {-0.0, "-0.0"},     {0.1, "0.1"},
    };
    for (const auto& [v, text] : examples) EXPECT_EQ(numberForm(v), text);
}

TEST(RawSetRecorderTest, GeneratedSetsRenderByteForByte) {
    TestEnvironment env;
    // Head motion: a set of squats, its end marked, then rest samples up to and past the window.
    synth::HeadMotionGenerator headSet({.seed = 11, .fit = synth::EarbudFit::inEar, .startPitch = 0.05});
    // The 15 s of standing after the squats outlast the 12 s window, so the set contains rest
    // samples that are kept and rest samples that are dropped.
    headSet.stand(1).squats(4).stand(15);
    RawSetRecorder headRecorder(airpods13);
    const double t0 = 4321.123456;
    // One second of standing gives 50 samples and each squat 100, so the active part is samples 0
    // to 449.
    const std::size_t activeSamples = 50 + 4 * 100;
    std::string expected = airpodsHeader;
    std::optional<double> activeEnd;
    for (std::size_t i = 0; i < headSet.samples().size(); ++i) {
        const auto& s = headSet.samples()[i];
        const double t = t0 + s.timestamp;
        // The mark comes before sample 450 is appended, so it refers to sample 449, whose time is
        // saved as the end.
        if (i == activeSamples) {
            headRecorder.markActiveEnd();
            activeEnd = t0 + headSet.samples()[i - 1].timestamp;
        }
        headRecorder.appendAirPodsSample(head(t, {s.userAcceleration.x, s.userAcceleration.y, s.userAcceleration.z,
                                                  s.rotationRate.x, s.rotationRate.y, s.rotationRate.z, s.gravity.x,
                                                  s.gravity.y, s.gravity.z, s.pitch, s.roll, s.yaw}));
        // The sample has already gone to the recorder; only the expected text skips it. The
        // comparison is strict, like the recorder's, so a sample at exactly 12.0 s stays in.
        if (activeEnd && t - *activeEnd > 12.0) continue;
        expected += timeForm(t - t0);
        for (double v : {s.userAcceleration.x, s.userAcceleration.y, s.userAcceleration.z, s.rotationRate.x,
                         s.rotationRate.y, s.rotationRate.z, s.gravity.x, s.gravity.y, s.gravity.z, s.pitch, s.roll,
                         s.yaw})
            expected.append(",").append(numberForm(v));
        expected += "\n";
    }
    const auto headCsv = headRecorder.snapshotAndReset();
    ASSERT_TRUE(headCsv);
    EXPECT_EQ(*headCsv, expected);
    EXPECT_LT(headCsv->size(), headSet.samples().size() * 250);

    // Wrist motion with every optional value, the magnetic accuracy varying from -1 to 3.
    testing::WristMotionGenerator wristSet(testing::WristMotionGenerator::realistic(5));
    wristSet.hold(1).reps(testing::WristExercise::squat, 3).hold(1);
    RawSetRecorder wristRecorder(watch22);
    // Starts the expected text afresh; the head set's rows must not carry over.
    expected = watchHeader;
    for (std::size_t i = 0; i < wristSet.samples().size(); ++i) {
        const WristSample& s = wristSet.samples()[i];
        const double t = 77.0 + static_cast<double>(i) / 50.0;
        const double mx = 20.0 + s.yaw, my = -5.0 * s.pitch, mz = 40.0 * s.roll, heading = 180.0 + s.yaw * 57.3;
        // Cycles with the sample index: i = 0 gives -1, i = 4 gives 3, and i = 5 starts again at
        // -1.
        const int64_t accuracy = static_cast<int64_t>(i % 5) - 1;
        wrist(wristRecorder, t, {s.accelX, s.accelY, s.accelZ, s.rotX, s.rotY, s.rotZ, s.gravX, s.gravY, s.gravZ, s.pitch, s.roll, s.yaw},
              {*s.quatW, *s.quatX, *s.quatY, *s.quatZ}, {mx, my, mz, accuracy}, heading);
        expected += timeForm(t - 77.0);
        for (double v : {s.accelX, s.accelY, s.accelZ, s.rotX, s.rotY, s.rotZ, s.gravX, s.gravY, s.gravZ, s.pitch,
                         s.roll, s.yaw, *s.quatW, *s.quatX, *s.quatY, *s.quatZ, mx, my, mz})
            expected.append(",").append(numberForm(v));
        // Accuracy is added apart from the loop above because it is an integer and numberForm()
        // would give it a .0. The heading has to follow it to match the column order.
        expected.append(",").append(std::to_string(accuracy)).append(",").append(numberForm(heading)).append("\n");
    }
    const auto wristCsv = wristRecorder.snapshotAndReset();
    ASSERT_TRUE(wristCsv);
    EXPECT_EQ(*wristCsv, expected);
}

}  // namespace
}  // namespace orvex
