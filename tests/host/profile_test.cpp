/*
 * Tests for the frame profiler and the tick statistics. Each call of Fixture::frame advances both
 * clocks, builds one frame record with the drone moving at 10 m/s along x, and passes it to
 * Profile::row after frameStart. rows() forces a flush and reads the CSV back as cells. The tests
 * check that a marker file or setEnabled turns writing on, what each column holds in the first and
 * later rows, how pauses and a stopped simulation show, and when TickStats logs its first summary.
 */
#include "host/host_profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/bytes.h"
#include "host/frame_layout.h"
#include "host/retime.h"
#include "tests/host/host_test_util.h"

namespace avq::host {
namespace {

using namespace frame_field;

// Members are built in declaration order, so log, csv and marker already exist when profile takes
// them.
struct Fixture {
    test::TempDir dir;
    test::CapturedLog log;
    std::string csv = dir / kProfileCsvName;
    std::string marker = dir / kProfileMarkerName;
    Profile profile{log.log, csv, marker};
    Retime retime;
    Bytes record = Bytes(kRecordSize, 0);
    uint64_t nowMs = 100000;
    int64_t nowUs = 5000000;

    // One frame 1/60 s later: the clocks advance, the drone moves along x.
    void frame(bool running = true, bool paused = false, double simTime = -1) {
        nowMs += 17;
        nowUs += 16667;
        profile.frameStart(nowMs, nowUs);
        // By default the simulation clock runs one second behind the arrival clock and advances
        // with it.
        if (simTime < 0) simTime = nowUs / 1e6 - 1.0;
        storeF64(record.data() + kSimTime, simTime);
        // The position follows the stored velocity of 10 m/s, so each step covers exactly what the
        // speed predicts.
        storeVec3(record.data() + kPosition, {float(nowUs / 1e6 * 10), 0, 0});
        storeVec3(record.data() + kVelocity, {10, 0, 0});
        storeQuat(record.data() + kRotation, {0, 0, 0, 1});
        // The throttle column reads this channel, which shows as 0.250 in the rows.
        storeF32(record.data() + kChannels + 8, 0.25f);
        ProfileFrame f;
        f.arrivalUs = nowUs;
        f.hostUs = 300;
        f.droneUs = 200;
        f.dt = 1 / 60.0f;
        f.gamePaused = paused;
        f.view = 2;
        f.simRunning = running;
        f.frame = record.data();
        profile.row(f, retime);
    }
    void second() {
        nowMs += 1000;
        nowUs += 1000000;
    }
    std::vector<std::vector<std::string>> rows() {
        nowMs += 1000;  // a frame that late flushes the CSV
        profile.frameStart(nowMs, nowUs);
        std::ifstream in(csv);
        std::vector<std::vector<std::string>> out;
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> cells;
            std::stringstream ss(line);
            std::string cell;
            while (std::getline(ss, cell, ',')) cells.push_back(cell);
            // getline drops an empty last cell, so a trailing comma adds it back and every row
            // keeps 19 cells.
            if (!line.empty() && line.back() == ',') cells.push_back("");
            out.push_back(cells);
        }
        return out;
    }
};

TEST(Profile, MarkerFileStartsAndStopsTheCsvWithinASecond) {
    Fixture f;
    f.frame();
    EXPECT_FALSE(f.profile.writing());
    test::writeText(f.marker, "");
    f.second();
    // The marker is only checked once a second, so the clock must move a full second before
    // writing starts.
    f.frame();
    ASSERT_TRUE(f.profile.writing());
    std::ifstream in(f.csv);
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header + "\n", kProfileCsvHeader);
    EXPECT_NE(f.log.text().find("I profile: writing bngavq_profile.csv\n"), std::string::npos);

    std::filesystem::remove(f.marker);
    f.frame();
    EXPECT_TRUE(f.profile.writing());  // not yet a second later
    f.second();
    f.frame();
    EXPECT_FALSE(f.profile.writing());
    EXPECT_NE(f.log.text().find("I profile: stopped\n"), std::string::npos);
}

TEST(Profile, EnabledFlagKeepsWritingWithoutTheMarker) {
    Fixture f;
    f.profile.setEnabled(true);
    f.second();
    f.frame();
    ASSERT_TRUE(f.profile.writing());
    for (int i = 0; i < 3; ++i) f.second(), f.frame();
    EXPECT_TRUE(f.profile.writing());
}

TEST(Profile, RowsStartEmptyThenMeasure) {
    Fixture f;
    f.profile.setEnabled(true);
    f.second();
    f.frame();  // opens the CSV and writes the first row
    f.frame();
    f.retime.shift = 0.002;
    f.frame();
    f.frame(true, true);  // paused
    f.frame(false);       // the simulation does not run: no row
    auto rows = f.rows();
    // A header plus four rows; the frame with the simulation stopped writes none.
    ASSERT_EQ(rows.size(), 5u);
    ASSERT_EQ(rows[0].size(), 19u);
    for (const auto& r : rows) ASSERT_EQ(r.size(), 19u);

    const auto& first = rows[1];
    EXPECT_EQ(first[0], "0.000");  // t_ms
    EXPECT_EQ(first[1], "0.000");  // arr_ms
    EXPECT_EQ(first[2], "16.667");
    EXPECT_EQ(first[3], "300");
    EXPECT_EQ(first[4], "200");
    // With no earlier frame, the columns that compare two frames stay empty.
    for (int text : {6, 8, 9, 10, 17, 18}) EXPECT_EQ(first[text], "") << text;
    EXPECT_EQ(first[12], "2");      // view
    EXPECT_EQ(first[13], "0");      // flags
    EXPECT_EQ(first[14], "0.250");  // throttle

    const auto& second = rows[2];
    EXPECT_EQ(second[1], "16.667");
    EXPECT_EQ(second[6], "16.67");   // sim_ms
    // 10 m/s over 16.667 ms is 0.1667 m, both measured and expected, so judder reads 1.000.
    EXPECT_EQ(second[8], "0.1667");  // step_m
    EXPECT_EQ(second[9], "0.1667");  // exp_m
    EXPECT_EQ(second[10], "1.000");  // judder
    EXPECT_EQ(second[11], "10.00");  // speed
    EXPECT_EQ(second[17], "1.000");  // jud_g

    // The shift of 0.002 s set before the third frame shows here as 2 ms.
    EXPECT_EQ(rows[3][16], "2.000");  // retime_ms

    const auto& paused = rows[4];
    EXPECT_EQ(paused[13], "1");
    EXPECT_EQ(paused[8], "");
    EXPECT_EQ(paused[16], "0.000");  // the pause reset the retime
    EXPECT_FALSE(f.retime.valid);
}

TEST(Profile, LagIsMeasuredAgainstTheBestOfTheLastTwoSeconds) {
    Fixture f;
    f.profile.setEnabled(true);
    f.second();
    f.frame(true, false, 1.0);
    f.frame(true, false, 1.0);  // the simulation stood still for a frame: 16.667 ms of lag
    auto rows = f.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][7], "0.000");
    // The second frame arrives 16.667 ms later with the same simulation time, so it lags the best
    // arrival of the window by that much.
    EXPECT_EQ(rows[2][7], "16.667");
}

TEST(Profile, UnwritableCsvWarnsAndSwitchesOff) {
    test::TempDir dir;
    test::CapturedLog log;
    Profile p(log.log, dir / "missing/folder.csv", dir / kProfileMarkerName);
    p.setEnabled(true);
    // This first frameStart tries to open the CSV in a folder that does not exist. It fails, logs
    // a warning and clears the enabled flag.
    p.frameStart(100000, 1);
    EXPECT_FALSE(p.writing());
    EXPECT_FALSE(p.enabled());
    EXPECT_NE(log.text().find("W profile: can't write bngavq_profile.csv"), std::string::npos);
}

TEST(Profile, EnvironmentSwitch) {
    EXPECT_TRUE(profileFromEnvironment("1"));
    EXPECT_TRUE(profileFromEnvironment("true"));
    EXPECT_FALSE(profileFromEnvironment("0"));
    EXPECT_FALSE(profileFromEnvironment(""));
    EXPECT_FALSE(profileFromEnvironment(nullptr));
}

TEST(TickStats, FirstSummaryAboutFiveSecondsAfterTheSecondFrame) {
    test::CapturedLog log;
    TickStats stats(log.log);
    uint64_t now = 50000;
    stats.addTick(100);
    stats.frameDone(400, now, 4680);
    stats.addTick(100);
    // The first frame only sets the clock and this one starts the period; neither is counted in
    // the summary.
    stats.frameDone(400, now += 16, 4680);  // begins the first period
    for (int i = 0; i < 300; ++i) {
        stats.addTick(100);
        stats.frameDone(i == 10 ? 900 : 300, now += 16, 5000);
        if (i < 299) {
            EXPECT_EQ(log.text(), "") << i;
        }
    }
    // 300 frames of 16 ms: 4800 ms, not yet.
    EXPECT_EQ(log.text(), "");
    stats.addTick(100);
    // The 302 average is 299 frames of 300, one of 900 and this last one of 300: 90900 / 301. The
    // summary appears now because 5100 ms have passed since the period began, and 4800 ms were not
    // enough.
    stats.frameDone(300, now += 300, 5000);
    std::string text = log.text();
    EXPECT_NE(text.find("I host tick 302 us average (avq_drone_tick 100), 900 us max over 301 frames, 5000 bytes"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace avq::host
