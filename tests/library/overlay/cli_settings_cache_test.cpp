// The firmware settings cache against a scripted command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/overlay/cli_settings_cache.h"

namespace avq {
namespace {

class Cache : public ::testing::Test {
protected:
    Cache()
        : cache([this](const std::string& text, std::string& output) {
              texts.push_back(text);
              output = answer;
              return result;
          }) {}

    std::vector<std::string> texts;
    std::string answer;
    // Zero is what the tests treat as success; 1 marks the configurator as in CLI mode, while 2
    // and -6 are plain failures.
    int32_t result = 0;
    // Declared after the fields that the callback reads, so those fields are constructed first.
    CliSettingsCache cache;
};

TEST_F(Cache, GetAnswersFillTheValuesAndOtherLinesAreIgnored) {
    // Only lines of the form name = value with a name of no spaces are kept. The rateprofile,
    // Default value, "profile 0 = x", nameless and ###ERROR lines are all dropped. The trailing
    // space of "MY QUAD " is trimmed, and the last line is read even without its CRLF.
    cache.parseGetOutput(
        "roll_rc_rate = 12\r\npitch_rc_rate = 13\r\n"
        "rateprofile 0\r\nDefault value: 7\r\nprofile 0 = x\r\n = 4\r\n###ERROR IN get: INVALID NAME: x###\r\n"
        "craft_name = MY QUAD \r\nrates_type = ACTUAL");
    // values is a std::map, so this comparison does not depend on the order of the lines.
    EXPECT_EQ(
        cache.values,
        (std::map<std::string, std::string>{
            {"craft_name", "MY QUAD"}, {"pitch_rc_rate", "13"}, {"rates_type", "ACTUAL"}, {"roll_rc_rate", "12"}}));
    // A later get output overwrites a name that is already cached.
    cache.parseGetOutput("roll_rc_rate = 20\r\n");
    EXPECT_EQ(cache.text("roll_rc_rate", "x"), "20");
    EXPECT_EQ(cache.text("yaw_rc_rate", "fallback"), "fallback");
}

TEST_F(Cache, IntegersReadLikeTheFirmwarePrintsThem) {
    // Leading spaces and a plus sign are accepted, and digits stop at the first other character
    // ("12abc" gives 12). No digits at all, or anything outside int32 (2147483648 and
    // -2147483649), gives the fallback.
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"42", 42},
        {"  -17", -17},
        {"+5", 5},
        {"12abc", 12},
        {"abc", -1},
        {"", -1},
        {"2147483647", 2147483647},
        {"2147483648", -1},
        {"-2147483649", -1},
        {"99999999999999999999", -1},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same key, so only its own text is read.
        cache.values["v"] = c.text;
        EXPECT_EQ(cache.integer("v", -1), c.expected) << c.text;
    }
    EXPECT_EQ(cache.integer("missing", 9), 9);
}

TEST_F(Cache, RefreshSendsEveryPatternInOneTextAtMostOnceASecond) {
    cache.watched = {"thr_mid", "_rc_rate", "osd_", "angle_limit"};
    answer = "thr_mid = 50\r\n";
    // Fed at t=10, the first refresh sends; the one at t=10.5 is less than a second later, so it
    // sends nothing.
    cache.refresh(10.0, false);
    cache.refresh(10.5, false);
    ASSERT_EQ(texts.size(), 1u);
    // The patterns are sorted, with one get per line: "_rc_rate" comes before "angle_limit"
    // because '_' (0x5F) is below 'a' (0x61).
    EXPECT_EQ(texts[0], "get _rc_rate\nget angle_limit\nget osd_\nget thr_mid\n");
    EXPECT_EQ(cache.text("thr_mid", ""), "50");
    // At 11.0, exactly one second after 10.0, a refresh is due again, so the one-second spacing is
    // inclusive.
    cache.refresh(11.0, false);
    EXPECT_EQ(texts.size(), 2u);
    // The second argument forces a send whatever the spacing, so both calls 0.1 s apart send.
    cache.refresh(11.2, true);
    cache.refresh(11.3, true);
    EXPECT_EQ(texts.size(), 4u);
    cache.markStale();
    // markStale makes the next unforced refresh send even though it comes only 0.1 s after the
    // last one.
    cache.refresh(11.4, false);
    EXPECT_EQ(texts.size(), 5u);

    // With no watched patterns there is nothing to send, so even a forced refresh must not call
    // the callback.
    CliSettingsCache empty([&](const std::string&, std::string&) {
        ADD_FAILURE() << "nothing to get";
        return 0;
    });
    empty.refresh(0, true);
}

TEST_F(Cache, ABusyOrFailedRefreshKeepsTheValuesAndTheError) {
    cache.watched = {"thr_mid"};
    cache.values["thr_mid"] = "50";
    answer = "thr_mid = 70\r\n";
    // Result 1 sets configuratorInCli, keeps the cached 50 instead of parsing the answer, and
    // leaves lastError untouched.
    result = 1;
    cache.refresh(0, true);
    EXPECT_TRUE(cache.configuratorInCli());
    EXPECT_EQ(cache.text("thr_mid", ""), "50");
    EXPECT_EQ(cache.lastError(), "");  // a refresh leaves the error alone
    // A plain failure clears the CLI flag but still keeps the cached value.
    result = 2;
    cache.refresh(5, true);
    EXPECT_FALSE(cache.configuratorInCli());
    EXPECT_EQ(cache.text("thr_mid", ""), "50");
    result = 0;
    // Only a successful refresh parses the answer, which here replaces 50 with 70.
    cache.refresh(10, true);
    EXPECT_EQ(cache.text("thr_mid", ""), "70");
}

TEST_F(Cache, SetWritesOneTextAndKeepsTheFirmwaresError) {
    answer = "craft_name set to QUAD\r\n";
    // Passing true appends a "save noreboot" line to the same text, and the value is cached at
    // once, without waiting for a refresh.
    EXPECT_TRUE(cache.set("craft_name", "QUAD", true));
    EXPECT_EQ(texts.back(), "set craft_name = QUAD\nsave noreboot\n");
    EXPECT_EQ(cache.text("craft_name", ""), "QUAD");
    // Negative integers are formatted with their sign, and without saving the text is the set line
    // alone.
    EXPECT_TRUE(cache.setInteger("thr_mid", -3, false));
    EXPECT_EQ(texts.back(), "set thr_mid = -3\n");

    // Cached anyway; the next refresh brings the firmware's value back.
    answer = "###ERROR IN set: INVALID VALUE###\r\nmore text ### after\r\n";
    EXPECT_FALSE(cache.set("angle_limit", "85", false));
    // The error runs from the first ### to the next ###, so the rest of the output after it is
    // ignored.
    EXPECT_EQ(cache.lastError(), "###ERROR IN set: INVALID VALUE");
    EXPECT_EQ(cache.text("angle_limit", ""), "85");
    answer = "###ERROR without an end";
    // With no closing marker, the error runs to the end of the output.
    EXPECT_FALSE(cache.set("angle_limit", "85", false));
    EXPECT_EQ(cache.lastError(), "###ERROR without an end");

    answer = "";
    // A successful command with no ### in its output clears the previous error.
    EXPECT_TRUE(cache.run("status\n"));
    EXPECT_EQ(cache.lastError(), "");
}

TEST_F(Cache, ACommandThatCannotRunChangesNothing) {
    const struct {
        int32_t result;
        const char* error;
        bool busy;
    } cases[] = {
        {1, "The Skyvane Configurator is in CLI mode; leave its CLI tab and try again.", true},
        {2, "Skyvane CLI error", false},
        {-6, "Skyvane CLI error", false},
    };
    for (const auto& c : cases) {
        result = c.result;
        // Even when the command fails, its partial output is still passed back through the output
        // pointer.
        answer = "partial";
        std::string output;
        EXPECT_FALSE(cache.run("get x\n", &output));
        EXPECT_EQ(output, "partial");
        EXPECT_FALSE(cache.set("thr_mid", "60", false));
        // When the command cannot run, set does not cache the value, unlike the case where the
        // firmware reports an error.
        EXPECT_FALSE(cache.has("thr_mid"));
        EXPECT_EQ(cache.lastError(), c.error);
        EXPECT_EQ(cache.configuratorInCli(), c.busy);
    }
}

TEST_F(Cache, SetRefusesLineBreaksInNameOrValue) {
    // Each line of a text is one command (as the "set ... save noreboot" text shows), so a CR or
    // LF in either the name or the value is refused before anything is sent.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"craft_name", "A\nsave"}, {"craft_name", "A\rdefaults"}, {"craft_name\nset x", "1"}}) {
        EXPECT_FALSE(cache.set(name, value, true));
        EXPECT_FALSE(cache.lastError().empty());
        EXPECT_FALSE(cache.has(name));
    }
    // None of the refused sets reached the callback.
    EXPECT_TRUE(texts.empty());
}

}  // namespace
}  // namespace avq
