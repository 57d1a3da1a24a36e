// Where the library looks for its files; linked into this test program, the
// library's own folder is the program's folder.
#include "library/build_info.h"
#include "library/platform_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <unistd.h>

#include "tests/library/test_support.h"

namespace avq {
namespace {

using namespace librarytest;

// Reads the Linux /proc/self/exe link, so the result is the real folder of the running program
// whatever the working folder is.
std::string programFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

TEST(LibraryPaths, LibraryFolderIsTheFolderOfTheFileHoldingTheCode) {
    EXPECT_EQ(libraryFolder(), programFolder());
    // Not the working folder's idea of it.
    const auto before = std::filesystem::current_path();
    // Moving the working folder to the root shows the answer does not depend on it; the old folder
    // is restored afterwards so later tests in the process see it unchanged.
    std::filesystem::current_path("/");
    EXPECT_EQ(libraryFolder(), programFolder());
    std::filesystem::current_path(before);
}

TEST(LibraryPaths, EmptyVariableIsUnset) {
    {
        // A variable set to the empty string comes back as the empty string, the same answer an
        // unset one gives.
        ScopedEnv empty("AVQ_PATHS_TEST", "");
        EXPECT_EQ(environmentVariable("AVQ_PATHS_TEST"), "");
    }
    ScopedEnv set("AVQ_PATHS_TEST", "/opt/aviqor");
    EXPECT_EQ(environmentVariable("AVQ_PATHS_TEST"), "/opt/aviqor");
}

TEST(LibraryPaths, UserFoldersFollowXdg) {
    // The config folder is XDG_CONFIG_HOME itself, while the runtime folder adds the program's
    // name and version under XDG_DATA_HOME.
    ScopedEnv config("XDG_CONFIG_HOME", "/tmp/pilot-config");
    ScopedEnv data("XDG_DATA_HOME", "/tmp/pilot-data");
    EXPECT_EQ(roamingAppDataFolder(), "/tmp/pilot-config");
    EXPECT_EQ(runtimeFolder(), "/tmp/pilot-data/aviqor/1.5.1");
}

// Beside the library first, then the runtime folder under its own name, and
// the path beside the library when neither exists.
TEST(LibraryPaths, ShippedFileBesideTheLibraryComesFirst) {
    ScratchFolder data;
    ScopedEnv dataHome("XDG_DATA_HOME", data.path);
    const std::string runtime = data.path + "/aviqor/1.5.1";
    std::filesystem::create_directories(runtime);
    // The process id keeps the name apart from other test runs sharing the program folder.
    const std::string name = "avq-shipped-" + std::to_string(::getpid());
    const std::string beside = programFolder() + "/" + name;

    // With neither file present the answer is still the path beside the library, not an empty
    // string.
    EXPECT_EQ(findShippedFile(name, name + "-k"), beside);
    writeFile(runtime + "/" + name + "-k", "");
    // The second name is also looked up in the runtime folder, and a hit there beats the missing
    // file beside the library; the one-name call below does not see it.
    EXPECT_EQ(findShippedFile(name, name + "-k"), runtime + "/" + name + "-k");
    EXPECT_EQ(findShippedFile(name), beside);
    writeFile(runtime + "/" + name, "");
    EXPECT_EQ(findShippedFile(name), runtime + "/" + name);
    // Once a file sits beside the library it wins over the runtime copy; it is removed afterwards
    // because the program folder is not scratch space.
    writeFile(beside, "");
    EXPECT_EQ(findShippedFile(name, name + "-k"), beside);
    std::filesystem::remove(beside);
}

TEST(LibraryPaths, BuildInfoNamesVersionRevisionsAndDates) {
    const BuildInfo& info = buildInfo();
    EXPECT_STREQ(info.version, "1.5.1");
    auto isDate = [](const std::string& d) {
        return d.size() == 10 && d[4] == '-' && d[7] == '-' &&
               std::all_of(d.begin(), d.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
    };
    for (const SourceRevision& r : {info.library, info.firmware, info.target}) {
        // Each commit must be exactly 40 lowercase hex characters; isDate only checks the shape of
        // four digits, dash, two, dash, two.
        EXPECT_TRUE(isLowerHex(r.commit, 40)) << r.commit;
        EXPECT_TRUE(isDate(r.date)) << r.date;
    }
    EXPECT_TRUE(isDate(info.buildDate)) << info.buildDate;
    // Nothing is patched in.
    EXPECT_EQ(info.firmwarePatches, 0u);
    EXPECT_EQ(info.targetPatches, 0u);
}

}  // namespace
}  // namespace avq
