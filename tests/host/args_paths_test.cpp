/*
 * Tests the host's command-line parsing and the folders it resolves. parseHostArgs fills in
 * defaults when no option is given and refuses any missing, out-of-range or malformed value.
 * programFolder names the running test program's own folder. hostFileFolder uses a given folder
 * with exactly one trailing slash, or else creates a private folder under XDG_STATE_HOME, or under
 * HOME's .local/state when that variable is not an absolute path. EnvVar changes the environment
 * for one scope and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "host/host_args.h"
#include "host/host_paths.h"
#include "tests/host/host_test_util.h"

namespace avq::host {
namespace {

// The program name is put first as argv[0], so each case lists only its options.
std::optional<HostArgs> parse(std::vector<const char*> args) {
    args.insert(args.begin(), "bngavq_host");
    return parseHostArgs(static_cast<int>(args.size()), args.data());
}

// Leading zeros are accepted ("00001" gives 1). Refused: an option with no value, 0, anything
// above 65535, a sign, trailing letters, an empty value, a leading space, an unknown option, a
// bare number, and an option whose value is missing after another option.
TEST(HostArgs, OptionsAndRefusals) {
    auto none = parse({});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->port, 47610);
    EXPECT_TRUE(none->dataDir.empty());
    EXPECT_FALSE(none->profile);

    auto all = parse({"--port", "5000", "--profile", "--data-dir", "/d"});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->port, 5000);
    EXPECT_EQ(all->dataDir, "/d");
    EXPECT_TRUE(all->profile);
    EXPECT_EQ(parse({"--port", "65535"})->port, 65535);
    EXPECT_EQ(parse({"--port", "00001"})->port, 1);

    for (std::vector<const char*> bad : std::vector<std::vector<const char*>>{{"--port"},
                                                                              {"--data-dir"},
                                                                              {"--port", "0"},
                                                                              {"--port", "65536"},
                                                                              {"--port", "99999999999"},
                                                                              {"--port", "-1"},
                                                                              {"--port", "80x"},
                                                                              {"--port", ""},
                                                                              {"--port", " 80"},
                                                                              {"--verbose"},
                                                                              {"5000"},
                                                                              {"--profile", "--port"}}) {
        // The last argument is printed so a failing case can be told apart. The empty check keeps
        // back() off an empty vector.
        EXPECT_FALSE(parse(bad)) << (bad.empty() ? "" : bad.back());
    }
    // The usage text is pinned word for word.
    EXPECT_STREQ(kHostUsage, "usage: bngavq_host [--port N] [--data-dir PATH] [--profile]\n");
}

// The folder ends in '/', so a file name can be appended directly. This is checked against this
// test program's own file, test_host.
TEST(HostPaths, ProgramFolderHoldsTheRunningProgram) {
    std::string folder = programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(folder + "test_host"));
}

// Overwrites the variable until the end of the scope, then restores its old value or unsets it if
// it had none. Two EnvVars on the same name must be destroyed in reverse order, as locals are, so
// that the original value comes back last.
struct EnvVar {
    std::string name, old;
    bool had;
    EnvVar(const char* n, const std::string& value) : name(n) {
        const char* v = std::getenv(n);
        had = v != nullptr;
        if (had) old = v;
        setenv(n, value.c_str(), 1);
    }
    ~EnvVar() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// An existing folder comes back with exactly one trailing slash, whether or not it was given with
// one.
TEST(HostPaths, HostFilesFallBackToTheStateFolder) {
    test::TempDir dir;
    EXPECT_EQ(hostFileFolder(dir.path), dir.path + "/");
    EXPECT_EQ(hostFileFolder(dir.path + "/"), dir.path + "/");

    // A folder that does not exist falls back to bngavq_host under XDG_STATE_HOME, and that folder
    // is created.
    EnvVar state("XDG_STATE_HOME", dir / "state");
    std::string fallback = hostFileFolder(dir / "missing");
    EXPECT_EQ(fallback, dir / "state/bngavq_host/");
    struct stat st;
    ASSERT_EQ(0, stat(fallback.c_str(), &st));
    // Masking with 0777 leaves only the permission bits: the folder must be open to its owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file where a folder should be is not a folder to write in.
    test::writeText(dir / "plain", "x");
    EXPECT_EQ(hostFileFolder(dir / "plain"), fallback);

    EnvVar home("HOME", dir.path);
    // A relative XDG_STATE_HOME is passed over in favour of HOME/.local/state; an empty argument
    // takes the fallback path too.
    EnvVar relative("XDG_STATE_HOME", "not/absolute");
    EXPECT_EQ(hostFileFolder(""), dir / ".local/state/bngavq_host/");
}

}  // namespace
}  // namespace avq::host
