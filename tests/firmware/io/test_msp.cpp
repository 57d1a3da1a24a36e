// MSP on the booted default drone: the receive state machine and the reply
// encoding byte for byte, read commands against their exact replies, setters
// read back over MSP and on the command line, and the values the setters
// refuse.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "firmware/base/board_calls.h"
#include "firmware/base/config.h"
#include "firmware/base/crc.h"
#include "firmware/base/config_groups.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/runtime_state.h"
#include "firmware/io/mode_boxes.h"
#include "firmware/io/msp.h"
#include "firmware/io/msp_commands.h"
#include "tests/firmware/io/cli_fixture.h"
#include "tests/firmware/io/msp_request.h"

namespace avq::fw {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the characters without a terminator, since the text replies checked here carry none.
Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

using Answer = test::MspAnswer;

// Runs on the booted default firmware from CliFixture, so MSP setters can be checked against the
// command line through run().
class Msp : public test::CliFixture {
protected:
    // Every answer must echo its command. Refusals are still returned, so tests can inspect them.
    Answer ask(int16_t command, Bytes request = {}) {
        Answer a = test::exchangeMsp(command, std::move(request));
        EXPECT_EQ(a.command, command);
        return a;
    }
    // For commands that must succeed; returns only the payload.
    Bytes read(int16_t command, Bytes request = {}) {
        const Answer a = ask(command, request);
        EXPECT_EQ(a.result, kMspAnswered) << "command " << command;
        return a.payload;
    }
};

// ---- the receive state machine and the encoder ----

struct Fed {
    int completeAt = -1;  // index of the byte that completed the frame
    // Index of the byte after which the receiver gave up; feeding stops there.
    int brokenAt = -1;
};

// The port is reset and put in state 1, the state after '$', because the loop starts at index 1.
// Indices still count the full frame, so a frame completed by its last byte has completeAt == size
// - 1.
Fed feed(MspPortState& r, const Bytes& frame) {
    r = MspPortState{};
    r.receiveState = 1;
    Fed f;
    for (size_t i = 1; i < frame.size(); ++i) {  // "$" is the idle port's business
        const MspByteOutcome o = feedMspByte(&r, frame[i]);
        // Only the first completion is kept, so a frame completing early would fail the last-byte
        // check.
        if (o == kMspFrameComplete && f.completeAt < 0) f.completeAt = int(i);
        if (o == kMspFrameBroken) {
            f.brokenAt = int(i);
            break;
        }
    }
    return f;
}

TEST(MspFraming, TheReceiverTakesWellFormedFramesAndDropsBrokenOnes) {
    Bytes goodV2 = {'$', 'X', '<', 0, 0x05, 0x30, 0, 0, 0x00};  // CRC filled below
    // The CRC covers the five bytes from index 3: the flag, two command bytes and two size bytes.
    // It starts at 0 and takes 0xD5 as its last argument.
    goodV2.back() = crc8Block(0, goodV2.data() + 3, 5, 0xD5);
    Bytes badV2 = goodV2;
    badV2.back() ^= 1;
    // A V1 size of 200 and a V2 size of 193 (little-endian 193, 0) end the frames right after the
    // size, so the receiver must refuse them by that byte.
    Bytes v1Big = {'$', 'M', '<', 200, 1};
    Bytes v2Big = {'$', 'X', '<', 0, 1, 0, 193, 0};
    // V2 inside V1: API version with a one-byte payload.
    Bytes inner = {0, 1, 0, 1, 0, 0x42};
    // The inner frame is flag 0, then command 1 and size 1 (both little-endian), then payload
    // 0x42. The V1 size counts the inner frame plus its one-byte CRC, and command 255 marks that a
    // V2 frame follows.
    Bytes v2InV1 = {'$', 'M', '<', uint8_t(inner.size() + 1), 255};
    v2InV1.insert(v2InV1.end(), inner.begin(), inner.end());
    v2InV1.push_back(crc8Block(0, inner.data(), uint32_t(inner.size()), 0xD5));
    // The outer XOR runs from the V1 size byte to the end, so it also covers the inner CRC.
    v2InV1.push_back(xorChecksum(0, v2InV1.data() + 3, uint32_t(v2InV1.size() - 3)));

    struct Case {
        const char* name;
        Bytes frame;
        bool complete;
        uint16_t command;
        uint32_t version;
        int dataSize;
    };
    // A V1 checksum is the XOR of size, command and payload, as in 2 ^ 116 ^ 7 ^ 9. A size of 5
    // inside V1 cannot hold the five-byte V2 header plus its CRC, and the frame ends at the 255
    // byte.
    const Case cases[] = {
        {"V1 request 101, empty", {'$', 'M', '<', 0, 101, 101}, true, 101, kMspV1, 0},
        {"V1 with a payload", {'$', 'M', '<', 2, 116, 7, 9, uint8_t(2 ^ 116 ^ 7 ^ 9)}, true, 116, kMspV1, 2},
        {"V1 wrong checksum", {'$', 'M', '<', 0, 101, 100}, false, 0, 0, 0},
        {"V1 size 200", v1Big, false, 0, 0, 0},
        {"V1 bad direction", {'$', 'M', '?', 0, 1, 1}, false, 0, 0, 0},
        {"bad letter", {'$', 'Q', '<'}, false, 0, 0, 0},
        {"V2 0x3005", goodV2, true, 0x3005, kMspV2, 0},
        {"V2 wrong CRC", badV2, false, 0, 0, 0},
        {"V2 size 193", v2Big, false, 0, 0, 0},
        {"V2 inside V1", v2InV1, true, 1, kMspV2OverV1, 1},
        {"V2 inside V1 too short", {'$', 'M', '<', 5, 255}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MspPortState r{};
        const Fed f = feed(r, c.frame);
        EXPECT_EQ(f.completeAt >= 0, c.complete);
        if (!c.complete) {
            EXPECT_GE(f.brokenAt, 0);
            continue;
        }
        // Completion must come on the final byte, not earlier.
        EXPECT_EQ(f.completeAt, int(c.frame.size()) - 1);
        EXPECT_EQ(r.command, c.command);
        EXPECT_EQ(r.version, c.version);
        EXPECT_EQ(r.dataSize, c.dataSize);
        // Every request accepted here reports packetType 0.
        EXPECT_EQ(r.packetType, 0u);
    }
}

// An encoded reply as the port receives it.
Bytes encoded(int16_t command, const Bytes& payload, uint32_t version, int16_t result = kMspAnswered) {
    // The memory port collects in port.out whatever the encoder writes.
    test::MemoryPort port{};
    port.base.ops = &test::kMemoryOps;
    MspPortState r{};
    r.port = &port.base;
    // The stream needs writable memory, so the payload is copied.
    Bytes copy = payload;
    MspFrame f{};
    initStream(&f.data, copy.data(), copy.data() + copy.size());
    f.command = command;
    f.result = result;
    const int sent = encodeMspFrame(&r, &f, version);
    // The return value is the number of bytes sent, which must match what reached the port.
    EXPECT_EQ(sent, int(port.out.size()));
    return port.out;
}

TEST(MspFraming, RepliesAreEncodedByteForByte) {
    // V1 reply: '$M>', size 3, command 1, the payload, then the XOR of size, command and payload:
    // 3 ^ 1 ^ 0 ^ 1 ^ 47 = 0x2C.
    EXPECT_EQ(encoded(1, {0, 1, 47}, kMspV1), Bytes({0x24, 0x4D, 0x3E, 0x03, 0x01, 0x00, 0x01, 0x2F, 0x2C}));
    // V2 reply: '$X>', flag 0, command and size as little-endian 16-bit values, the payload, then
    // a one-byte CRC.
    EXPECT_EQ(encoded(1, {0, 1, 47}, kMspV2),
              Bytes({0x24, 0x58, 0x3E, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x01, 0x2F, 0x49}));
    // A refusal uses '!' in place of '>'. With no payload the checksum is 0 ^ 7 = 7.
    EXPECT_EQ(encoded(7, {}, kMspV1, kMspError), Bytes({'$', 'M', '!', 0, 7, 7}));

    // 300 bytes: the 255 marker and a 16-bit length.
    Bytes big(300);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    // For a 300-byte V1 payload the size byte is 255, then the command, then the real length
    // 0x012C as 0x2C, 0x01. That gives 3 + 4 + 300 + 1 bytes.
    Bytes v1 = encoded(116, big, kMspV1);
    ASSERT_EQ(v1.size(), 3 + 4 + 300 + 1u);
    EXPECT_EQ(Bytes(v1.begin(), v1.begin() + 7), Bytes({'$', 'M', '>', 255, 116, 0x2C, 0x01}));
    // The XOR starts at the size byte and stops before itself, so it covers the 255 marker and
    // both length bytes.
    EXPECT_EQ(v1.back(), xorChecksum(0, v1.data() + 3, uint32_t(v1.size() - 4)));

    // V2 inside V1, short and long: the CRC over the V2 part, then the XOR.
    Bytes shortV2InV1 = encoded(0x1234, {9, 8}, kMspV2OverV1);
    // The V2 part is the flag, command 0x1234 low byte first, size 2 and the payload. The V1 size
    // 8 is these seven bytes plus the CRC.
    const Bytes v2Part = {0, 0x34, 0x12, 2, 0, 9, 8};
    Bytes expected = {'$', 'M', '>', 8, 255};
    expected.insert(expected.end(), v2Part.begin(), v2Part.end());
    expected.push_back(crc8Block(0, v2Part.data(), uint32_t(v2Part.size()), 0xD5));
    expected.push_back(xorChecksum(0, expected.data() + 3, uint32_t(expected.size() - 3)));
    EXPECT_EQ(shortV2InV1, expected);

    // The long form has 255 as V1 size and 255 as command. Then come the five-byte V2 header with
    // length 300, and the V1 length 0x0132 = 306 (header 5 + payload 300 + CRC 1) at bytes 10 and
    // 11.
    Bytes longV2InV1 = encoded(0x1234, big, kMspV2OverV1);
    ASSERT_EQ(longV2InV1.size(), 5 + 7 + 300 + 2u);
    EXPECT_EQ(Bytes(longV2InV1.begin(), longV2InV1.begin() + 12),
              Bytes({'$', 'M', '>', 255, 255, 0, 0x34, 0x12, 0x2C, 0x01, 0x32, 0x01}));
    // The CRC covers the V2 header at bytes 5 to 9 and then the payload, skipping the V1 length
    // bytes that sit between them.
    uint8_t crc = crc8Block(0, longV2InV1.data() + 5, 5, 0xD5);
    crc = crc8Block(crc, big.data(), 300, 0xD5);
    EXPECT_EQ(longV2InV1[longV2InV1.size() - 2], crc);
    EXPECT_EQ(longV2InV1.back(), xorChecksum(0, longV2InV1.data() + 3, uint32_t(longV2InV1.size() - 4)));
}

// ---- read commands ----

TEST_F(Msp, ReadCommandsAnswerTheirExactBytes) {
    // Same sensor and features as the mode-box test, so the box names and ids below match its
    // offer.
    markSensorPresent(kSensorAccelerometer);
    replaceConfiguredFeatures(kFeatureRxSim);
    activateConfiguredFeatures();
    collectActiveBoxes();

    EXPECT_EQ(read(1), Bytes({0, 1, 47}));
    EXPECT_EQ(read(2), textBytes("SKVN"));
    // Three number bytes and the text length 9, then the text with no terminator.
    Bytes version = {25, 12, 0, 9};
    const Bytes text = textBytes("2025.12.0");
    version.insert(version.end(), text.begin(), text.end());
    EXPECT_EQ(read(3), version);
    // Command 230 runs each listed command and answers each one as its length followed by its
    // payload: 3 then {0, 1, 47}, then 4 then SKVN.
    EXPECT_EQ(read(230, {1, 2}), Bytes({3, 0, 1, 47, 4, 'S', 'K', 'V', 'N'}));
    // Only plain reads run inside 230: the reboot is left out.
    EXPECT_EQ(read(230, {1, 68, 2}), Bytes({3, 0, 1, 47}));

    EXPECT_EQ(read(116), textBytes("ARM;ANGLE;HORIZON;HEADFREE;FAILSAFE;ANTI GRAVITY;HEADADJ;BEEPER;OSD DISABLE;"
                                   "BLACKBOX;AIR MODE;FPV ANGLE MIX;CAMERA CONTROL 1;CAMERA CONTROL 2;"
                                   "CAMERA CONTROL 3;FLIP OVER AFTER CRASH;PREARM;PARALYZE;LAUNCH CONTROL;"
                                   "STICK COMMANDS DISABLE;BEEPER MUTE;READY;"));
    // Page 1 is empty because all 22 names fit on page 0.
    EXPECT_EQ(read(116, {1}), Bytes());
    // Command 119 lists the offered boxes' permanent ids in name order: FAILSAFE is 27 and READY
    // is 53.
    EXPECT_EQ(read(119), Bytes({0, 1, 2, 6, 27, 4, 7, 13, 19, 26, 28, 30, 32, 33, 34, 35, 36, 45, 49, 51, 52, 53}));

    // An answer that does not fit whole is left out, not cut.
    const size_t osd = read(84).size();
    // Three copies of reply 84, each with its length byte, must overflow the reply buffer for the
    // next check to mean anything.
    ASSERT_GT(3 * (osd + 1), size_t(kMspReplyBufferSize));
    // Two whole answers fit and the third is dropped rather than cut, giving 2 × (size + 1) bytes.
    EXPECT_EQ(read(230, {84, 84, 84}).size(), 2 * (osd + 1));

    // A text request of kind 5 is refused, just as setter 0x3007 refuses it below. 9999 matches no
    // command.
    EXPECT_EQ(ask(0x3006, {5}).result, kMspError);
    EXPECT_EQ(ask(9999).result, kMspError);
    // Command 245 answers a single 0 with or without a request, and leaves no post-reply action.
    EXPECT_EQ(ask(245, {253, 51}).payload, Bytes({0}));  // no bridges in the simulator
    EXPECT_EQ(ask(245, {253, 51}).postReply, nullptr);
    EXPECT_EQ(read(245), Bytes({0}));
}

TEST_F(Msp, RebootKindsAndStoringDependOnTheRequestAndTheArmedState) {
    struct Case {
        Bytes request;
        int32_t result;
        Bytes payload;
    };
    // Kinds 0, 1 and 4 are accepted and echoed, and an empty request counts as kind 0. Kinds 2, 3
    // and 5 are refused with no payload.
    const Case cases[] = {
        {{}, kMspAnswered, {0}}, {{0}, kMspAnswered, {0}}, {{1}, kMspAnswered, {1}}, {{2}, kMspError, {}},
        {{3}, kMspError, {}},    {{4}, kMspAnswered, {4}}, {{5}, kMspError, {}},
    };
    for (const Case& c : cases) {
        const Answer a = ask(kMspReboot, c.request);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.payload, c.payload);
        // A post-reply action is set exactly when the request is accepted.
        EXPECT_EQ(a.postReply != nullptr, c.result == kMspAnswered);
    }

    // Kind 0 restarts the firmware once the reply has left.
    const Answer restart = ask(kMspReboot, {0});
    ASSERT_NE(restart.postReply, nullptr);
    // Nothing is requested until the post-reply action runs, which lets the reply leave first.
    // Running it sets the reboot request.
    EXPECT_FALSE(isRebootRequested());
    restart.postReply(nullptr);
    EXPECT_TRUE(isRebootRequested());
    // Cleared so the request does not remain set after this test.
    clearRebootRequest();

    const uint32_t saves = countFirmwareConfigSaves();
    setArmingStateFlag(kArmingStateArmed);
    // While armed, storing is refused and the save counter does not move. Once disarmed, the same
    // request saves exactly once.
    EXPECT_EQ(ask(kMspStoreConfig).result, kMspError);
    EXPECT_EQ(countFirmwareConfigSaves(), saves);
    clearArmingStateFlag(kArmingStateArmed);
    EXPECT_EQ(ask(kMspStoreConfig).result, kMspAnswered);
    EXPECT_EQ(countFirmwareConfigSaves(), saves + 1);
}

// ---- setters ----

TEST_F(Msp, SettersAreReadBackOverMspAndOnTheCommandLine) {
    struct Case {
        const char* name;
        int16_t set, get;
        Bytes request, readBack;
        const char* cli;     // command line text
        const char* answer;  // found in its answer
    };
    // Starting from the current rates keeps every other field as it is. Only roll_rc_rate at byte
    // 0 and rates_type at byte 22 change.
    Bytes rates = read(111);
    rates[0] = 120;  // roll_rc_rate
    rates[22] = 2;   // rates_type KISS
    // Cases with an empty readBack are checked by other reads below. The mode range {1, 1, 2, 8,
    // 16} is slot 1, permanent id 1, aux 2, steps 8 to 16; the command line shows these steps as
    // 1100 and 1300. The bytes 0x08, 0x07 are 1800 little-endian.
    const Case cases[] = {
        {"arming", 62, 61, {7, 0, 33, 1}, {7, 0, 33, 1}, "get small_angle", "small_angle = 33\r\n"},
        {"rates", 204, 111, rates, rates, "get rates_type", "rates_type = KISS\r\n"},
        {"mode range", 35, 34, {1, 1, 2, 8, 16}, {}, "aux", "aux 1 1 2 1100 1300 0 0\r\n"},
        {"channel map", 65, 64, {1, 0, 2, 3, 4, 5, 6, 7}, {1, 0, 2, 3, 4, 5, 6, 7}, "map", "map EART1234\r\n"},
        {"craft name", 11, 10, textBytes("RIPPER"), textBytes("RIPPER"), "get craft_name", "craft_name = RIPPER"},
        {"failsafe",
         76,
         75,
         {12, 20, 0xDC, 0x05, 1, 0x64, 0, 1},
         {12, 20, 0xDC, 0x05, 1, 0x64, 0, 1},
         "get failsafe_delay",
         "failsafe_delay = 12\r\n"},
        {"gps",
         223,
         132,
         {1, 2, 1, 0, 1, 1},
         {1, 2, 1, 0, 1, 1},
         "get gps_set_home_point_once",
         "gps_set_home_point_once = ON\r\n"},
        {"channel failsafe", 78, 77, {5, 2, 0x08, 0x07}, {}, "rxfail 5", "rxfail 5 s 1800\r\n"},
        {"pilot name", 0x3007, 0x3006, {1, 5, 'A', 'N', 'N', 'A', '!'}, {}, "get pilot_name", "pilot_name = ANNA!"},
        {"features", 37, 36, {0x00, 0x40, 0x04, 0x00}, {0x00, 0x40, 0x04, 0x00}, "feature", "OSD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets the value, reads it back over MSP where an exact read exists, then asks
        // the command line for the same setting.
        EXPECT_EQ(ask(c.set, c.request).result, kMspAnswered);
        if (!c.readBack.empty()) {
            EXPECT_EQ(read(c.get), c.readBack);
        }
        const std::string answer = run(c.cli);
        EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
    }
    // An old configurator's short rates request moves pitch with roll.
    rates = read(111);
    // Roll and pitch are both set to 50 first, so a pitch of 77 can only come from the short
    // request.
    rates[0] = rates[12] = 50;
    ASSERT_EQ(ask(204, rates).result, kMspAnswered);
    // Only the first 10 bytes are sent. Pitch at byte 12 is not among them, yet it follows the new
    // roll value 77.
    Bytes shortRates(rates.begin(), rates.begin() + 10);
    shortRates[0] = 77;
    EXPECT_EQ(ask(204, shortRates).result, kMspAnswered);
    EXPECT_EQ(read(111)[12], 77);

    // The mode range reads back as its permanent id, channel and steps.
    const Bytes ranges = read(34);
    // Ranges take 4 bytes each, so slot 1 is bytes 4 to 7: permanent id 1, aux 2, steps 8 and 16.
    EXPECT_EQ(Bytes(ranges.begin() + 4, ranges.begin() + 8), Bytes({1, 2, 8, 16}));
    // Byte 15 of the channel failsafe reply holds channel 5's mode, the 2 set above.
    EXPECT_EQ(read(77)[15], 2);  // channel 5's mode
    // The pilot name reads back, with its kind and length, when kind 1 is asked for.
    EXPECT_EQ(read(0x3006, {1}), Bytes({1, 5, 'A', 'N', 'N', 'A', '!'}));
}

TEST_F(Msp, SettersRefuseWhatTheSettingsAndTheCommandLineRefuse) {
    // The unchanged rates serve as the base for the bad requests and for the final check that none
    // of them was applied.
    Bytes rates = read(111);
    Bytes badRatesType = rates, badLimitType = rates;
    // Byte 22 is rates_type and byte 14 is throttle_limit_type. The values 5 and 3 are outside
    // what the settings accept.
    badRatesType[22] = 5;
    badLimitType[14] = 3;
    struct Case {
        const char* name;
        int16_t command;
        Bytes request;
    };
    // Mode ranges accept steps up to 48, and only boxes that have a permanent id (9 has none).
    // Nine bytes of rates are refused while ten are accepted above. 38 bytes is 19 two-byte
    // channels.
    const Case cases[] = {
        {"copy profile, destination 4", 183, {0, 4, 0}},
        {"copy profile, source 4", 183, {1, 0, 4}},
        {"copy profile, kind 2", 183, {2, 0, 1}},
        {"mixer 0", 43, {0}},
        {"mixer past the last", 43, {28}},
        {"channel map repeats", 65, {0, 0, 1, 2, 3, 4, 5, 6}},
        {"channel map past 7", 65, {0, 1, 2, 3, 4, 5, 6, 8}},
        {"mode range index 20", 35, {20, 0, 0, 0, 48}},
        {"mode range, no such box", 35, {0, 9, 0, 0, 48}},
        {"mode range aux 14", 35, {0, 0, 14, 0, 48}},
        {"mode range step 49", 35, {0, 0, 0, 0, 49}},
        {"adjustment index 30", 53, {30, 0, 0, 0, 48, 1, 0}},
        {"adjustment aux 14", 53, {0, 0, 14, 0, 48, 1, 0}},
        {"adjustment function 36", 53, {0, 0, 0, 0, 48, 36, 0}},
        {"failsafe mode 3", 78, {5, 3, 0xDC, 0x05}},
        {"failsafe auto on an aux channel", 78, {4, 0, 0xDC, 0x05}},
        {"failsafe channel 18", 78, {18, 1, 0xDC, 0x05}},
        {"serial baud 16", 55, {51, 1, 0, 16, 0, 0, 0}},
        {"serial length", 55, {51, 1, 0, 5, 0, 0}},
        {"serial unknown port", 55, {99, 1, 0, 5, 0, 0, 0}},
        {"serial extended baud 16", 0x100A, {1, 51, 1, 0, 0, 0, 5, 16, 0, 0}},
        {"text kind 5", 0x3007, {5, 1, 'x'}},
        {"rates_type 5", 204, badRatesType},
        {"throttle_limit_type 3", 204, badLimitType},
        {"rates too short", 204, Bytes(rates.begin(), rates.begin() + 9)},
        {"gps_provider 200", 223, {200, 0, 0, 0}},
        {"battery_meter 200", 33, {33, 43, 35, 0x10, 0x27, 200, 1}},
        {"recorder ratio 0 from the bytes", 81, {1, 0, 1}},
        {"recorder ratio 0", 81, {1, 1, 2, 0, 0}},
        {"more than 18 channels", 200, Bytes(38, 0)},
    };
    // Snapshots of the map and serial settings show afterwards that the refused requests left
    // nothing half-applied.
    const Bytes mapBefore = read(64);
    const Bytes serialBefore = read(54);
    for (const Case& c : cases) {
        const Answer a = ask(c.command, c.request);
        EXPECT_EQ(a.result, kMspError) << c.name;
        // A refusal carries no payload.
        EXPECT_TRUE(a.payload.empty()) << c.name;
    }
    EXPECT_EQ(read(64), mapBefore);
    EXPECT_EQ(read(54), serialBefore);
    EXPECT_EQ(read(111), rates);
}

}  // namespace
}  // namespace avq::fw

namespace avq::fw {
namespace {

// Every command id, with no payload and with a payload of ones: each is
// answered or refused, and the reads answer with an empty request.
TEST_F(Msp, EveryCommandIdIsAnsweredOrRefused) {
    // Reads that must succeed with an empty request.
    const int16_t reads[] = {1,   2,   3,   4,   5,   10,  32,  34,  36,  38,  40,     42,     44,     50,     52,
                             54,  56,  58,  59,  61,  64,  70,  75,  77,  79,  80,     82,     84,     90,     92,
                             94,  96,  101, 102, 104, 105, 106, 107, 108, 109, 110,    111,    112,    116,    117,
                             119, 124, 125, 126, 128, 129, 130, 131, 132, 133, 135,    136,    139,    140,    145,
                             150, 160, 164, 184, 187, 189, 238, 240, 247, 254, 0x1009, 0x3001, 0x3005, 0x300A, 0x300C};
    for (int16_t id : reads) EXPECT_EQ(ask(id).result, kMspAnswered) << id;
    std::vector<int> ids;
    // All one-byte ids, plus the first 16 ids of three higher ranges.
    for (int id = 0; id < 256; ++id) ids.push_back(id);
    for (int id = 0x1000; id < 0x1010; ++id) ids.push_back(id);
    for (int id = 0x1F00; id < 0x1F10; ++id) ids.push_back(id);
    for (int id = 0x3000; id < 0x3010; ++id) ids.push_back(id);
    for (int id : ids) {
        // Each id is tried empty and with 64 bytes of ones, covering both a missing payload and an
        // unexpected one.
        for (const Bytes& request : {Bytes(), Bytes(64, 1)}) {
            const Answer a = ask(int16_t(id), request);
            EXPECT_TRUE(a.result == kMspAnswered || a.result == kMspError) << id;
            // Neither outcome may produce more than the reply buffer holds.
            EXPECT_LE(a.payload.size(), size_t(kMspReplyBufferSize)) << id;
            if (a.result == kMspError) {
                EXPECT_TRUE(a.payload.empty()) << id;
            }
        }
    }
}

}  // namespace
}  // namespace avq::fw
