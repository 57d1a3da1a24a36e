/*
 * Checks the URL opener against a stub xdg-open placed on a rewritten PATH. The stub is a shell
 * script that appends each argument it gets, one per line, to a log file, so a test can compare
 * what it asked to open with what arrived. Each test calls open and then opened(), which keeps
 * calling reap until running() reaches zero and then reads the log. SetUp must run before
 * findInPath or open, because it replaces PATH; TearDown puts the saved value back.
 */
#include "platform/url_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace avq::platform {
namespace {

namespace fs = std::filesystem;

// A PATH whose only xdg-open writes its arguments to a file, one a line.
class UrlOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the directory name keeps two runs of this binary from sharing one stub
        // and log.
        dir_ = fs::temp_directory_path() / ("avq-opener-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "bin");
        log_ = (dir_ / "opened").string();
        const fs::path opener = dir_ / "bin" / "xdg-open";
        // The log path is single-quoted inside the script, and "$@" keeps each argument whole, so
        // spaces or shell syntax in a URL reach the log unchanged.
        std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << log_ << "'\n";
        ::chmod(opener.c_str(), 0700);
        const char* old = std::getenv("PATH");
        oldPath_ = old ? old : "";
        ::setenv("PATH", ("relative/bin::" + (dir_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        fs::remove_all(dir_);
    }
    // What the openers wrote once they have all ended (at most 10 s).
    std::string opened(UrlOpener& opener) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls every 5 ms so each exited opener is collected; the log is complete only after
        // every opener has ended.
        while (opener.running() > 0 && std::chrono::steady_clock::now() < deadline) {
            opener.reap();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(opener.running(), 0u);
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path dir_;
    std::string log_, oldPath_;
};

TEST_F(UrlOpenerTest, WebAddressesGoToTheOpenerAsOneArgument) {
    EXPECT_EQ(findInPath("xdg-open"), (dir_ / "bin" / "xdg-open").string());
    UrlOpener opener;
    std::string error;
    // The spaces, semicolon and $(...) must arrive as one argument; the check that no file "x"
    // exists shows no shell ran the command substitution.
    ASSERT_TRUE(opener.open("https://example.org/a b;$(touch x)", error)) << error;
    EXPECT_EQ(opened(opener), "https://example.org/a b;$(touch x)\n");
    ASSERT_TRUE(opener.open("http://localhost:8080/", error)) << error;
    // The script appends, so the log holds both URLs in the order they were opened.
    EXPECT_EQ(opened(opener), "https://example.org/a b;$(touch x)\nhttp://localhost:8080/\n");
    EXPECT_FALSE(fs::exists("x"));
}

TEST_F(UrlOpenerTest, OtherAddressesAreRefused) {
    UrlOpener opener;
    // An uppercase scheme is refused, so the scheme match is case-sensitive; leading dashes are
    // refused, so nothing can reach the opener as an option.
    for (const char* url : {"file:///etc/passwd", "--help", "-https://x", "javascript:alert(1)", "HTTPS://x", ""}) {
        std::string error;
        EXPECT_FALSE(opener.open(url, error)) << url;
        EXPECT_EQ(error, "only http and https addresses are opened") << url;
    }
    EXPECT_EQ(opened(opener), "");
}

TEST_F(UrlOpenerTest, WithoutAnOpenerTheReasonIsGiven) {
    ::setenv("PATH", (dir_ / "nothing").c_str(), 1);
    EXPECT_EQ(findInPath("xdg-open"), "");
    UrlOpener opener;
    std::string error;
    EXPECT_FALSE(opener.open("https://example.org", error));
    EXPECT_EQ(error, "xdg-open is not installed");
}

}  // namespace
}  // namespace avq::platform
