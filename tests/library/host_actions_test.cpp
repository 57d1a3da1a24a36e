/*
 * Tests HostActions, a list of id and label pairs kept in the order the ids were first set, plus a
 * queue of pressed ids. The helper listed snapshots list() as pairs, and drain empties the queue
 * through poll(), which returns 0 once nothing waits.
 */
#include <gtest/gtest.h>

#include "library/host_actions.h"

namespace avq {
namespace {

std::vector<std::pair<int32_t, std::string>> listed(const HostActions& actions) {
    std::vector<std::pair<int32_t, std::string>> out;
    for (const HostAction& a : actions.list()) out.emplace_back(a.id, a.label);
    return out;
}

std::vector<int32_t> drain(HostActions& actions) {
    std::vector<int32_t> out;
    // The loop stops at 0, so it relies on id 0 never being queued; the test below shows that
    // set(0, ...) adds nothing.
    for (int32_t id = actions.poll(); id != 0; id = actions.poll()) out.push_back(id);
    return out;
}

TEST(HostActions, ARenameKeepsThePlaceAndRemovalKeepsTheOrder) {
    HostActions actions;
    actions.set(5, "a");
    actions.set(7, "b");
    actions.set(9, "d");
    // Setting id 5 again relabels it in its first slot instead of moving it to the end.
    actions.set(5, "c");
    EXPECT_EQ(listed(actions), (std::vector<std::pair<int32_t, std::string>>{{5, "c"}, {7, "b"}, {9, "d"}}));
    // An empty label removes the entry, as nullptr does below, and 9 keeps its place after 7 goes.
    actions.set(7, "");
    EXPECT_EQ(listed(actions), (std::vector<std::pair<int32_t, std::string>>{{5, "c"}, {9, "d"}}));
    actions.set(0, "zero");
    actions.set(8, nullptr);
    EXPECT_EQ(listed(actions).size(), 2u);
}

TEST(HostActions, PressesWaitInOrderAndARemovedActionLosesItsPresses) {
    HostActions actions;
    actions.set(5, "a");
    actions.set(7, "b");
    actions.press(5);
    actions.press(7);
    actions.press(5);
    actions.press(3);  // not an action
    // Removing 5 drops both of its queued presses while 7's press stays; the press of 3 was never
    // queued because 3 is not listed.
    actions.set(5, nullptr);
    EXPECT_EQ(drain(actions), std::vector<int32_t>{7});
    EXPECT_EQ(actions.poll(), 0);

    actions.press(7);
    // A relabel is not a removal, so the waiting press survives it.
    actions.set(7, "renamed");
    EXPECT_EQ(drain(actions), std::vector<int32_t>{7});
}

}  // namespace
}  // namespace avq
