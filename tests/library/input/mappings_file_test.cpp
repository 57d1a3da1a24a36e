/*
 * Tests how InputManager keeps mappings in radio_mappings.json inside the folder given to
 * setDataDir. Each test gets its own ScratchDir. The fixture reads the file, writes it atomically,
 * and parses it back with mappingsFromJson to check what reached the disk. The tests check that
 * loading never writes, that every change rewrites the whole file, how duplicate guids are
 * handled, that an unreadable file is kept as `.bad` before the first rewrite, that a failed write
 * or a bad folder path is only logged, and that a write blocked in open() never stalls the channel
 * poll.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/files.h"
#include "library/input/input_manager.h"
#include "tests/library/input/input_test_support.h"

namespace avq {
namespace {

using inputtest::buttonBinding;
using inputtest::LogCapture;
using inputtest::ScratchDir;
using inputtest::stickMapping;

class MappingsFileTest : public ::testing::Test {
protected:
    ScratchDir dir;
    std::filesystem::path file = dir.path() / "radio_mappings.json";

    std::string fileText() {
        std::string text;
        EXPECT_TRUE(readFileBytes(file, text));
        return text;
    }
    void writeText(const std::string& text) { ASSERT_TRUE(writeFileAtomic(file, text)); }
    // Fails the test with the parser's message if the file on disk does not parse.
    MappingFile onDisk() {
        MappingFile f;
        std::string error;
        EXPECT_TRUE(mappingsFromJson(fileText(), f, error)) << error;
        return f;
    }
};

TEST_F(MappingsFileTest, EveryChangeRewritesTheFile) {
    InputManager input;
    input.setDataDir(dir.str());
    EXPECT_FALSE(std::filesystem::exists(file)) << "reading writes nothing";
    // A forget with nothing to remove still writes the file, as does every later change.
    input.forgetMapping("none");
    EXPECT_EQ(fileText(), "{\n  \"devices\": [],\n  \"version\": 1\n}") << "forgetting nothing still writes";

    input.saveMapping(stickMapping("a"));
    input.saveMapping(stickMapping("b"));
    DeviceMapping changed = stickMapping("a");
    changed.name = "renamed";
    // Saving a guid that already exists keeps its place, so "a" stays first.
    input.saveMapping(changed);
    MappingFile f = onDisk();
    ASSERT_EQ(f.mappings.size(), 2u);
    EXPECT_EQ(f.mappings[0].name, "renamed") << "replaced in place";
    EXPECT_EQ(f.mappings[1].guid, "b");

    input.setPreferredDevice("b", "Radio B");
    EXPECT_EQ(onDisk().preferredName, "Radio B");
    // Removes every mapping but keeps the preferred device in the file.
    input.forgetAllMappings();
    f = onDisk();
    EXPECT_TRUE(f.mappings.empty());
    EXPECT_EQ(f.preferred, "b") << "the preferred device stays";
    // An empty guid drops the preferred key from the file completely.
    input.setPreferredDevice("", "Radio B");
    EXPECT_EQ(fileText().find("preferred"), std::string::npos);

    // `again` is created before "c" is saved but reads the folder afterwards, so it sees "c", and
    // not "a", which forgetAllMappings removed.
    InputManager again;
    input.saveMapping(stickMapping("c"));
    again.setDataDir(dir.str());
    DeviceMapping found;
    EXPECT_TRUE(again.findMapping("c", found));
    EXPECT_TRUE(found.complete);
    EXPECT_FALSE(again.findMapping("a", found));
}

TEST_F(MappingsFileTest, WithoutADataFolderNothingIsWritten) {
    InputManager input;
    input.saveMapping(stickMapping("a"));
    DeviceMapping found;
    EXPECT_TRUE(input.findMapping("a", found));
    // Setting the folder reloads from it, so the mapping held only in memory is gone, and with no
    // folder set nothing reached the disk.
    input.setDataDir("");
    EXPECT_FALSE(input.findMapping("a", found)) << "setting the folder reads it, empty or not";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(MappingsFileTest, DuplicateGuidsFromAHandEdit) {
    writeText(R"({"devices": [{"guid": "g", "name": "first", "channels": []},
                              {"guid": "h", "name": "other", "channels": []},
                              {"guid": "g", "name": "second", "channels": []}]})");
    InputManager input;
    input.setDataDir(dir.str());
    DeviceMapping found;
    // With two entries for "g", the lookup returns the first.
    ASSERT_TRUE(input.findMapping("g", found));
    EXPECT_EQ(found.name, "first");
    found.name = "saved";
    // The save replaces only the first "g" entry, so the later duplicate stays at index 2.
    input.saveMapping(found);
    MappingFile f = onDisk();
    ASSERT_EQ(f.mappings.size(), 3u);
    EXPECT_EQ(f.mappings[0].name, "saved");
    EXPECT_EQ(f.mappings[2].name, "second");
    // Forgetting a guid removes every entry with it, leaving only "h".
    input.forgetMapping("g");
    f = onDisk();
    ASSERT_EQ(f.mappings.size(), 1u);
    EXPECT_EQ(f.mappings[0].guid, "h");
}

TEST_F(MappingsFileTest, AnUnreadableFileIsKeptAsideBeforeTheFirstRewrite) {
    // The test expects this file to fail loading, which is logged rather than thrown.
    const std::string bad = R"({"devices": [{"guid": "g", "channels": [{"inverted": 1}]}]})";
    writeText(bad);
    LogCapture log;
    InputManager input;
    input.setDataDir(dir.str());
    EXPECT_TRUE(log.containsStart("radio_mappings.json ignored: "));
    EXPECT_EQ(fileText(), bad) << "reading never writes";
    // The first rewrite copies the unreadable text to `.bad` before writing the new file.
    input.saveMapping(stickMapping("new"));
    std::string kept;
    ASSERT_TRUE(readFileBytes(dir.path() / "radio_mappings.json.bad", kept));
    EXPECT_EQ(kept, bad);
    EXPECT_EQ(onDisk().mappings.size(), 1u);
    // Only the file that failed is kept; later writes leave the copy alone.
    input.saveMapping(stickMapping("newer"));
    ASSERT_TRUE(readFileBytes(dir.path() / "radio_mappings.json.bad", kept));
    EXPECT_EQ(kept, bad);
    // A good load forgets the failure.
    writeText(bad);
    // `other` loads the bad file first, so it remembers a failure.
    InputManager other;
    other.setDataDir(dir.str());
    std::filesystem::remove(dir.path() / "radio_mappings.json.bad");
    // After the bad copy is removed and a valid file is written, reloading clears the remembered
    // failure, so the next save creates no `.bad`.
    writeText(mappingsToJson(MappingFile{}));
    other.setDataDir(dir.str());
    other.saveMapping(stickMapping("x"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "radio_mappings.json.bad"));
}

TEST_F(MappingsFileTest, AFailedWriteIsNotFatalAndTheNextChangeTriesAgain) {
    InputManager input;
    input.setDataDir(dir.str());
    // With a folder in the file's place the save fails; the mapping stays in memory, so the next
    // save writes both "a" and "b".
    std::filesystem::create_directory(file);  // the file's place is taken by a folder
    input.saveMapping(stickMapping("a"));
    std::filesystem::remove(file);
    input.saveMapping(stickMapping("b"));
    EXPECT_EQ(onDisk().mappings.size(), 2u);
}

TEST_F(MappingsFileTest, AFolderThatIsNotUtf8IsLoggedNotThrown) {
    LogCapture log;
    InputManager input;
    // These bytes are not valid UTF-8, so loading fails, and both loading and saving must log that
    // failure rather than throw.
    ASSERT_NO_THROW(input.setDataDir("/tmp/\xff\xfe"));
    EXPECT_TRUE(log.containsStart("radio_mappings.json ignored: "));
    ASSERT_NO_THROW(input.saveMapping(stickMapping("a")));
    EXPECT_TRUE(log.containsStart("radio_mappings.json not written: "));
    DeviceMapping found;
    EXPECT_TRUE(input.findMapping("a", found)) << "the mapping lives on in memory";
}

// A reader that never comes makes the file write block in open(); the channel
// poll and the other calls must go on meanwhile.
TEST_F(MappingsFileTest, TheChannelPollNeverWaitsForTheFile) {
    // A FIFO named `radio_mappings.json.tmp` makes the writer's open() block until a reader opens
    // it.
    InputManager input;
    input.setDataDir(dir.str());
    std::filesystem::path fifo = file;
    fifo += ".tmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    std::atomic<bool> saverDone{false};
    // The saver thread stays inside saveMapping until the FIFO gets a reader.
    std::thread saver([&] {
        input.saveMapping(stickMapping("a"));
        saverDone = true;
    });
    // Holds a read end open (so the writer's open() returns) until the saver
    // is done, draining what it writes.
    auto release = [&] {
        // Opening with O_NONBLOCK returns at once even with no writer yet; the loop drains until
        // the saver finishes or 5 s pass.
        int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        char buf[4096];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fd >= 0 && !saverDone && std::chrono::steady_clock::now() < deadline) {
            if (read(fd, buf, sizeof buf) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (fd >= 0) close(fd);
    };
    bool answered = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool saved = false;
    // Each round runs a poll and a lookup on a new thread and gives it 2 s; rounds repeat until
    // the lookup finds "a", a round times out, or 2 s have passed overall.
    while (!saved && answered && std::chrono::steady_clock::now() < deadline) {
        auto call = std::async(std::launch::async, [&] {
            ChannelFrame frame;
            uint8_t disconnected = 0;
            input.pollChannels(1.0, 0.001f, frame, disconnected);
            DeviceMapping found;
            return input.findMapping("a", found);
        });
        answered = call.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        // A call that did not answer is stuck behind the write; releasing the FIFO lets it finish,
        // so wait() returns.
        if (!answered) {
            release();
            call.wait();
            break;
        }
        saved = call.get();
    }
    EXPECT_TRUE(answered) << "a poll waited for the file write";
    EXPECT_TRUE(saved);
    // Releasing once more lets the saver's open() return so it can finish its write.
    release();
    // The thread is joined only if it finished, so a saver stuck in open() cannot hang the test.
    if (saverDone) {
        saver.join();
    } else {
        ADD_FAILURE() << "the save never finished";
        saver.detach();
    }
}

}  // namespace
}  // namespace avq
