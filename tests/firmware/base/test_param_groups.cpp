// Parameter-group registry, defaults and the EEPROM image format.
#include <sys/stat.h>

#include <cstring>

#include "firmware/base/board_calls.h"
#include "firmware/base/config_groups.h"
#include "firmware/base/crc.h"
#include "firmware/base/serial.h"
#include "firmware/flight/control_groups.h"
#include "firmware/flight/pid_groups.h"
#include "firmware/flight/sensor_groups.h"
#include "firmware/io/io_groups.h"
#include "tests/firmware/base/test_config_fixture.h"

namespace avq::fw::test {
namespace {

using Z = ParamResetKind;

// One expected registry row: the group id and version that are packed into the row's number, the
// element count, the byte size and the reset kind.
struct RegistryRow {
    uint16_t id;
    uint8_t version;
    uint8_t entries;
    uint16_t size;
    ParamResetKind reset;
};

// The registry is the image's record order, so it is pinned row by row.
const RegistryRow kExpectedRegistry[kParamGroupCount] = {
    {526, 0, 1, 2, Z::Template},    {18, 3, 1, 16, Z::Template},  {19, 1, 1, 4, Z::Template},
    {43, 0, 18, 36, Z::Function},   {44, 0, 4, 16, Z::Function},  {40, 4, 1, 22, Z::Function},
    {35, 2, 1, 16, Z::Function},    {10, 9, 1, 36, Z::Function},  {2, 1, 1, 12, Z::Template},
    {38, 3, 1, 8, Z::Function},     {258, 0, 1, 3, Z::Function},  {257, 0, 1, 4, Z::Zeros},
    {256, 0, 1, 4, Z::Template},    {517, 0, 1, 4, Z::Template},  {39, 0, 1, 4, Z::Template},
    {26, 0, 1, 14, Z::Template},    {16, 2, 1, 3, Z::Template},   {25, 1, 1, 3, Z::Template},
    {553, 0, 1, 64, Z::Zeros},      {41, 4, 20, 320, Z::Zeros},   {12, 7, 4, 128, Z::Function},
    {37, 2, 30, 300, Z::Zeros},     {1, 2, 1, 12, Z::Template},   {4, 0, 8, 128, Z::Zeros},
    {20, 1, 1, 5, Z::Function},     {22, 3, 1, 8, Z::Template},   {14, 11, 4, 936, Z::Function},
    {504, 4, 1, 6, Z::Template},    {56, 6, 1, 6, Z::Template},   {2045, 1, 1, 172, Z::Function},
    {501, 12, 1, 124, Z::Function}, {5, 4, 1, 8, Z::Template},    {60, 2, 1, 18, Z::Template},
    {502, 2, 1, 12, Z::Template},   {503, 0, 1, 6, Z::Template},  {538, 0, 1, 60, Z::Function},
    {513, 0, 1, 10, Z::Function},   {512, 1, 1, 10, Z::Function}, {30, 4, 1, 77, Z::Template},
    {55, 7, 1, 30, Z::Template},    {540, 1, 1, 16, Z::Function}, {524, 0, 1, 4, Z::Function},
    {6, 3, 1, 38, Z::Function},     {557, 0, 1, 1, Z::Zeros},     {47, 2, 1, 102, Z::Template},
    {539, 0, 1, 16, Z::Function},   {544, 6, 1, 12, Z::Template}, {24, 4, 1, 52, Z::Function},
    {556, 2, 1, 8, Z::Template},    {543, 0, 8, 16, Z::Function}, {547, 4, 1, 24, Z::Template},
    {514, 0, 1, 3, Z::Function},    {13, 1, 1, 100, Z::Function}, {11, 3, 1, 36, Z::Template},
};

using ParamGroupTest = ConfigStoreTest;

// Each row must match in id, version, count, size and reset kind. No row may have a profile
// pointer, and no row may share its storage with its copy. The sizes add up to 3075 data bytes.
TEST_F(ParamGroupTest, RegistryRowsMatchTheImageLayout) {
    ASSERT_EQ(paramGroupRegistryCount(), kParamGroupCount);
    const ParamGroupEntry* rows = paramGroupRegistry();
    uint32_t total = 0;
    for (int i = 0; i < kParamGroupCount; ++i) {
        SCOPED_TRACE(i);
        const RegistryRow& want = kExpectedRegistry[i];
        EXPECT_EQ(paramGroupId(rows[i].number), want.id);
        EXPECT_EQ(paramGroupVersion(rows[i].number), want.version);
        EXPECT_EQ(rows[i].entries, want.entries);
        EXPECT_EQ(rows[i].size, want.size);
        EXPECT_EQ(rows[i].reset.kind, want.reset);
        EXPECT_EQ(rows[i].profile, nullptr);
        EXPECT_NE(rows[i].storage, rows[i].copy);
        total += rows[i].size;
    }
    EXPECT_EQ(total, 3075u);
}

// Bits above the low 16 are ignored, so 0x10000|13 still finds group 13. 9999 matches no group.
TEST_F(ParamGroupTest, FindComparesOnlyTheLow12BitsOfTheNumber) {
    EXPECT_EQ(findParamGroup(14)->storage, &pidProfileSet());
    // The id is compared whole (low 16 bits): a number carrying a version is no id.
    EXPECT_EQ(findParamGroup(paramGroupNumber(14, 11)), nullptr);
    EXPECT_EQ(findParamGroup(2045)->size, 172);
    EXPECT_EQ(findParamGroup(9999), nullptr);
    EXPECT_EQ(findParamGroup(0x10000 | 13)->storage, &serialEndpointConfig());
}

// The 38-byte buffer matches group 6's registry size. It is pre-filled with 0xAA so that any byte
// the reset skips would show. The live config keeps its 99. An unknown id returns false.
// copyParamGroupOut copies the smaller of the group size and the capacity, so group 18 gives 16
// bytes and a cap of 3 gives 3.
TEST_F(ParamGroupTest, ResetIntoFillsACallerBufferAndLeavesStorageAlone) {
    motorConfig().motor_poles = 99;
    uint8_t buffer[38];
    std::memset(buffer, 0xAA, sizeof(buffer));
    ASSERT_TRUE(resetParamGroupInto(6, buffer));
    MotorConfig defaults;
    std::memcpy(&defaults, buffer, sizeof(defaults));
    EXPECT_EQ(defaults.motor_poles, 14);
    EXPECT_EQ(defaults.forceBidirUnsupported, 0);  // zeroed before the function runs
    EXPECT_EQ(motorConfig().motor_poles, 99);
    EXPECT_FALSE(resetParamGroupInto(4095, buffer));

    uint8_t out[64] = {};
    EXPECT_EQ(copyParamGroupOut(findParamGroup(18), out, sizeof(out)), 16u);
    EXPECT_EQ(copyParamGroupOut(findParamGroup(18), out, 3), 3u);
}

// Spot-checks defaults after a full reset, across groups reset from templates and from functions.
TEST_F(ParamGroupTest, DefaultsOfResetFunctionsAndTemplates) {
    resetAllParamGroups();
    EXPECT_STREQ(systemConfig().boardIdentifier, "SITL");
    EXPECT_EQ(systemConfig().task_statistics, 1);
    EXPECT_EQ(systemConfig().reserved5, 1);
    EXPECT_EQ(systemConfig().pwr_on_arm_grace, 5);
    EXPECT_EQ(featureConfig().enabledFeatures, 0x10444480u);

    // Matches the identity order except that entries 2 and 3 are swapped.
    const uint8_t kAetr[8] = {0, 1, 3, 2, 4, 5, 6, 7};
    EXPECT_EQ(std::memcmp(receiverConfig().channelMap, kAetr, 8), 0);
    EXPECT_EQ(receiverConfig().reserved14, 1);
    EXPECT_EQ(receiverConfig().reserved41, 1);
    EXPECT_EQ(receiverConfig().rx_min_usec, 885);

    EXPECT_EQ(motorConfig().motor_pwm_protocol, kProtocolDshot600);
    EXPECT_EQ(motorConfig().motor_idle, 550);
    EXPECT_EQ(motorConfig().motor_output_reordering[7], 7);

    const auto& spare543 = spareGroup543();
    // Group 543 holds 8 two-byte entries (16 bytes), and each one defaults to 0xFFFF.
    for (uint16_t v : spare543.values) EXPECT_EQ(v, 0xFFFF);
    EXPECT_EQ(spareGroup524().word0, 1);
    EXPECT_EQ(spareGroup524().byte2, 1);

    EXPECT_EQ(mspDisplayPortConfig().displayport_msp_fonts[3], 3);
    EXPECT_EQ(max7456Config().displayport_max7456_wht, 2);
    EXPECT_EQ(cameraControlConfig().rcdevice_init_dev_attempt_interval, 1000u);
    EXPECT_EQ(beeperConfig().dshotBeaconOffFlags, 0x202u);
    EXPECT_EQ(gpsConfig().provider, kGpsVirtual);
    EXPECT_EQ(statsConfig().stats_min_armed_time_s, -1);
    EXPECT_EQ(batteryConfig().current_meter, kCurrentMeterVirtual);
    EXPECT_EQ(adcCurrentSensorConfig().scale, 400);

    EXPECT_EQ(osdElementConfig().positions[21], 0x3949);
    EXPECT_EQ(osdElementConfig().positions[0], 0x00EA);
    EXPECT_EQ(osdConfig().osd_warn_bitmask, 0x60FFFu);
    EXPECT_EQ(osdConfig().reserved30, 70);
    EXPECT_EQ(osdConfig().osd_rcchannels[2], -1);

    const auto& serial = serialEndpointConfig();
    EXPECT_EQ(serial.ports[0].functionMask, 1u);
    EXPECT_EQ(serial.ports[7].identifier, 58);
    EXPECT_EQ(serial.reboot_character, 'R');
}

// Reads profile 2 as raw bytes, with 16-bit fields taken little-endian. Group 14's 936 bytes over
// 4 profiles make 234 bytes each, so offsets 232 and 233 are the last two bytes. Reordering or
// resizing any field moves these offsets and fails the test.
TEST_F(ParamGroupTest, PidProfileDefaultsAreByteExact) {
    resetAllParamGroups();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&pidProfileSet().profiles[2]);
    auto u16 = [&](int at) { return bytes[at] | (bytes[at + 1] << 8); };
    EXPECT_EQ(u16(0), 100);    // yaw_lowpass_hz
    EXPECT_EQ(bytes[8], 45);   // p_roll
    EXPECT_EQ(u16(12), 120);   // f_roll
    EXPECT_EQ(bytes[36], 50);  // angle_feedforward
    EXPECT_EQ(bytes[40], 40);  // mag P
    EXPECT_EQ(u16(78), 400);
    EXPECT_EQ(bytes[89], 20);
    EXPECT_EQ(bytes[91], 75);
    EXPECT_EQ(bytes[92], 50);
    EXPECT_EQ(bytes[145], 2);   // simplified_pids_mode RPY
    EXPECT_EQ(u16(168), 1050);  // tpa_low_breakpoint
    EXPECT_EQ(u16(192), 30);
    EXPECT_EQ(u16(212), 2520);
    EXPECT_EQ(bytes[214], 0);
    EXPECT_EQ(bytes[220], 3);
    EXPECT_EQ(u16(226), 180);
    EXPECT_EQ(u16(230), 6000);
    EXPECT_EQ(bytes[232], 20);
    EXPECT_EQ(bytes[233], 0);
}

// ---- the image ----

TEST_F(ParamGroupTest, SavedDefaultImageIsByteExact) {
    // The image is 32768 bytes: two magic bytes, then records. Each record has a little-endian
    // size that includes its 6-byte header, then the id, the version, a flags byte and the data.
    // The 54 records end at 2 + 3075 + 54*6 = 3401. A zero size there marks the end. The CRC over
    // bytes 0..3402 is complemented and stored big-endian, so a CRC run over those bytes plus the
    // stored CRC gives the fixed residue 0x1D0F.
    resetAllParamGroups();
    ASSERT_TRUE(writeConfigImage());
    const std::vector<uint8_t> file = readFile(eepromPath());
    ASSERT_EQ(file.size(), 32768u);
    EXPECT_EQ(file[0], 0xB2);
    EXPECT_EQ(file[1], 0xBE);

    uint32_t offset = 2;
    const ParamGroupEntry* rows = paramGroupRegistry();
    for (int i = 0; i < kParamGroupCount; ++i) {
        SCOPED_TRACE(i);
        const uint16_t size = uint16_t(file[offset] | (file[offset + 1] << 8));
        EXPECT_EQ(size, paramGroupBytes(rows[i]) + 6);
        EXPECT_EQ(file[offset + 2] | (file[offset + 3] << 8), paramGroupId(rows[i].number));
        EXPECT_EQ(file[offset + 4], paramGroupVersion(rows[i].number));
        EXPECT_EQ(file[offset + 5], 0);
        EXPECT_EQ(std::memcmp(&file[offset + 6], rows[i].storage, paramGroupBytes(rows[i])), 0);
        offset += size;
    }
    EXPECT_EQ(offset, 3401u);
    EXPECT_EQ(file[3401], 0);
    EXPECT_EQ(file[3402], 0);
    EXPECT_EQ(crc16Ccitt(0xFFFF, file.data(), 3405), 0x1D0F);
    const uint16_t body = uint16_t(~crc16Ccitt(0xFFFF, file.data(), 3403));
    EXPECT_EQ(file[3403], body >> 8);
    EXPECT_EQ(file[3404], body & 0xFF);
    for (int pad = 3405; pad < 3408; ++pad) EXPECT_EQ(file[pad], 0);
    EXPECT_TRUE(isStoredImageValid());
    EXPECT_EQ(storedConfigBytes(), 3411);
}

// Edits reach several groups before saving. After the platform reset, the groups are reset again,
// so a matching snapshot can only come from the file.
TEST_F(ParamGroupTest, LoadAfterSaveGivesIdenticalGroups) {
    resetAllParamGroups();
    pidProfileSet().profiles[1].pid[kPidPitch].p = 77;
    std::strcpy(namesConfig().craft_name, "GLIDER");
    rateProfileSet().profiles[3].rates[2] = 99;
    serialEndpointConfig().ports[2].functionMask = FUNCTION_GPS;
    osdElementConfig().positions[85] = 0x1234;
    const std::vector<uint8_t> saved = snapshotGroups();
    ASSERT_TRUE(writeConfigImage());

    resetSimPlatform();  // a fresh process: buffer gone, file stays
    setEepromFileName(eepromPath().c_str());
    resetAllParamGroups();
    ASSERT_TRUE(openConfigStorage());
    ASSERT_TRUE(isStoredImageValid());
    EXPECT_TRUE(loadParamGroupsFromImage());
    EXPECT_EQ(snapshotGroups(), saved);
}

// Rewrites the image's CRC after a test edited it.
void sealImage(uint8_t* image) {
    uint32_t offset = 2;
    while (uint16_t size = uint16_t(image[offset] | (image[offset + 1] << 8))) offset += size;
    const uint16_t crc = uint16_t(~crc16Ccitt(0xFFFF, image, offset + 2));
    image[offset + 2] = uint8_t(crc >> 8);
    image[offset + 3] = uint8_t(crc);
}

// Returns the offset of the first record with this id, or 0 if none matches; 0 can mean "not
// found" because records start at 2.
uint32_t recordOffset(const uint8_t* image, uint16_t id) {
    uint32_t offset = 2;
    while (uint16_t size = uint16_t(image[offset] | (image[offset + 1] << 8))) {
        if ((image[offset + 2] | (image[offset + 3] << 8)) == id) return offset;
        offset += size;
    }
    return 0;
}

// The byte at offset 4 of a record is its version, and the registry has version 9 for group 10.
// Resealing keeps the image valid, so the version alone causes the rejection. Loading reports
// false but still applies the other groups, so the failsafe value 42 survives while gyro returns
// to its default.
TEST_F(ParamGroupTest, VersionMismatchResetsOnlyThatGroup) {
    resetAllParamGroups();
    gyroConfig().gyro_lpf1_static_hz = 333;
    failsafeConfig().failsafe_delay = 42;
    ASSERT_TRUE(writeConfigImage());
    const uint32_t at = recordOffset(eepromStorage(), 10);
    ASSERT_NE(at, 0u);
    eepromStorage()[at + 4] = 8;  // an older gyro layout
    sealImage(eepromStorage());
    ASSERT_TRUE(isStoredImageValid());

    resetAllParamGroups();
    EXPECT_FALSE(loadParamGroupsFromImage());
    EXPECT_EQ(gyroConfig().gyro_lpf1_static_hz, 250);
    EXPECT_EQ(failsafeConfig().failsafe_delay, 42);
}

// Group 18 is 16 bytes, but only 12 are stored. Those 12 load, and the last 4 come from the
// defaults, which overwrites the 0x55. The record with flags 1 is skipped, and the later plain
// record for 19 is used. A short record still lets the load return true.
TEST_F(ParamGroupTest, ShortRecordKeepsDefaultTailAndFlaggedRecordIsSkipped) {
    resetAllParamGroups();
    ASSERT_TRUE(writeConfigImage());
    // Build a small image by hand: group 18 four bytes short, group 19 once
    // flagged and once plain.
    std::vector<uint8_t> img(32768, 0);
    img[0] = 0xB2;
    img[1] = 0xBE;
    uint32_t o = 2;
    auto record = [&](uint16_t id, uint8_t version, uint8_t flags, const void* data, uint16_t n) {
        const uint16_t size = uint16_t(n + 6);
        img[o] = uint8_t(size);
        img[o + 1] = uint8_t(size >> 8);
        img[o + 2] = uint8_t(id);
        img[o + 3] = uint8_t(id >> 8);
        img[o + 4] = version;
        img[o + 5] = flags;
        std::memcpy(&img[o + 6], data, n);
        o += size;
    };
    SystemConfig sys = kSystemConfigDefaults;
    sys.pidProfileIndex = 2;
    sys.configurationState = 0x55;  // in the cut-off tail
    record(18, 3, 0, &sys, 12);
    const uint32_t flagged = 0x11111111, plain = 0x22222222;
    record(19, 1, 1, &flagged, 4);
    record(19, 1, 0, &plain, 4);
    sealImage(img.data());
    std::memcpy(eepromStorage(), img.data(), img.size());
    ASSERT_TRUE(isStoredImageValid());

    EXPECT_TRUE(loadParamGroupsFromImage());
    EXPECT_EQ(systemConfig().pidProfileIndex, 2);
    EXPECT_EQ(systemConfig().configurationState, 0);
    EXPECT_EQ(featureConfig().enabledFeatures, plain);
    EXPECT_EQ(gyroConfig().gyro_lpf1_static_hz, 250);  // absent: defaults
}

// An image with only magic, end marker and CRC is valid, and loading it puts every group back to
// its default. With the magic zeroed, the same buffer is invalid.
TEST_F(ParamGroupTest, EndMarkerOnlyImageIsValidAndLoadsDefaults) {
    std::memset(eepromStorage(), 0, 32768);
    eepromStorage()[0] = 0xB2;
    eepromStorage()[1] = 0xBE;
    sealImage(eepromStorage());
    EXPECT_TRUE(isStoredImageValid());
    gyroConfig().gyro_lpf1_static_hz = 1;
    EXPECT_TRUE(loadParamGroupsFromImage());
    EXPECT_EQ(gyroConfig().gyro_lpf1_static_hz, 250);

    std::memset(eepromStorage(), 0, 32768);
    EXPECT_FALSE(isStoredImageValid());
}

// A crafted chain whose last record ends one byte before the buffer's end:
// the next size field would straddle the end.
TEST_F(ParamGroupTest, ChainRunningToTheBufferEndIsBrokenNotOverread) {
    // This record ends at 32767, one byte before the end of the buffer, so there is no room for
    // the next 2-byte size field.
    std::memset(eepromStorage(), 0, 32768);
    eepromStorage()[0] = 0xB2;
    eepromStorage()[1] = 0xBE;
    const uint16_t size = 32765;  // record from 2 to 32766: next start 32767
    eepromStorage()[2] = uint8_t(size);
    eepromStorage()[3] = uint8_t(size >> 8);
    eepromStorage()[4] = 0xEE;  // an id no group has
    eepromStorage()[5] = 0x0E;
    gyroConfig().gyro_lpf1_static_hz = 1;

    EXPECT_FALSE(isStoredImageValid());
    // The log is cleared so that the next check sees only the load's own message. The load still
    // returns true and falls back to defaults.
    EXPECT_TRUE(logged("record chain"));
    lines.clear();
    EXPECT_TRUE(loadParamGroupsFromImage());
    EXPECT_EQ(gyroConfig().gyro_lpf1_static_hz, 250);
    EXPECT_TRUE(logged("record chain broken"));

    // Ending with 3 bytes left: no room for the end marker and the CRC.
    const uint16_t shorter = 32763;  // next start 32765
    eepromStorage()[2] = uint8_t(shorter);
    eepromStorage()[3] = uint8_t(shorter >> 8);
    EXPECT_FALSE(isStoredImageValid());
}

// The write is skipped only when nothing changed since the last load. With no load between them,
// two writes after a change both save.
TEST_F(ParamGroupTest, WritesOnlyWhenSomethingChangedSinceTheLastLoad) {
    resetAllParamGroups();
    ASSERT_TRUE(writeConfigImage());
    ASSERT_TRUE(loadParamGroupsFromImage());  // hash words now match storage
    lines.clear();
    ASSERT_TRUE(writeConfigImage());
    EXPECT_EQ(countLogged("[FLASH_Lock] saved"), 0);

    imuConfig().small_angle = 40;
    ASSERT_TRUE(writeConfigImage());
    ASSERT_TRUE(writeConfigImage());  // no load between: written again
    EXPECT_EQ(countLogged("[FLASH_Lock] saved"), 2);
}

// A path inside a folder that does not exist makes the save fail. It reports failure-mode code 5.
TEST_F(ParamGroupTest, FailedSaveIsReportedAsAFailure) {
    resetAllParamGroups();
    const std::string unreachable = (folder / "missing-folder" / "board.eeprom").string();
    setEepromFileName(unreachable.c_str());
    EXPECT_FALSE(writeConfigImage());
    EXPECT_TRUE(logged("[failureMode]!!! 5"));
    EXPECT_TRUE(logged("could not be saved"));
}

// A new inode and no leftover .tmp show that the image is written to a temporary file and renamed
// over the old one. The file then matches the in-memory buffer byte for byte.
TEST_F(ParamGroupTest, SaveReplacesTheFileWhole) {
    resetAllParamGroups();
    ASSERT_TRUE(writeConfigImage());
    struct stat before = {};
    ASSERT_EQ(::stat(eepromPath().c_str(), &before), 0);

    imuConfig().small_angle = 33;
    ASSERT_TRUE(writeConfigImage());
    struct stat after = {};
    ASSERT_EQ(::stat(eepromPath().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed into place
    EXPECT_FALSE(std::filesystem::exists(eepromPath() + ".tmp"));
    const std::vector<uint8_t> file = readFile(eepromPath());
    ASSERT_EQ(file.size(), 32768u);
    EXPECT_EQ(std::memcmp(file.data(), eepromStorage(), 32768), 0);
}

// A directory sitting at the temporary path stops the copy from being written, so the rename never
// happens and the old file stays as it was.
TEST_F(ParamGroupTest, FailedReplaceKeepsThePreviousFile) {
    resetAllParamGroups();
    ASSERT_TRUE(writeConfigImage());
    const std::vector<uint8_t> previous = readFile(eepromPath());
    std::filesystem::create_directory(eepromPath() + ".tmp");  // the copy cannot be written

    imuConfig().small_angle = 33;
    lines.clear();
    EXPECT_FALSE(writeConfigImage());
    EXPECT_TRUE(logged("could not be replaced"));
    EXPECT_TRUE(logged("[failureMode]!!! 5"));
    EXPECT_EQ(readFile(eepromPath()), previous);
}

// Opening storage in a folder that does not exist fails and logs failure-mode code 17.
TEST_F(ParamGroupTest, OpeningAnUnreachableStorageEntersFailureMode) {
    const std::string unreachable = (folder / "missing-folder" / "board.eeprom").string();
    setEepromFileName(unreachable.c_str());
    EXPECT_FALSE(openConfigStorage());
    EXPECT_TRUE(logged("[failureMode]!!! 17"));
}

}  // namespace
}  // namespace avq::fw::test
