#pragma once
// What the firmware says it is: the command line's version line, the MSP
// identity replies, the flight log's header, the OSD's boot screen and the
// menus' information page.

namespace avq::fw {

constexpr char kFirmwareName[] = "Skyvane";
constexpr char kFirmwareIdentifier[] = "SKVN";  // four letters: MSP and the menus
constexpr char kTargetName[] = "Tethra";
constexpr char kFirmwareVersion[] = "2025.12.0";
constexpr int kMspApiMajor = 1;
constexpr int kMspApiMinor = 47;
constexpr char kBuildDate[] = "Dec  5 2026";  // as the compiler's __DATE__ spells it
constexpr char kBuildTime[] = "18:11:38";
constexpr char kBuildRevision[] = "aviqor";  // the short revision of the source

}  // namespace avq::fw
