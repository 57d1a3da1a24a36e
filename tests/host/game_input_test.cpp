/*
 * Drives GameInput against a private Xvfb server. The fixture creates a game window tagged with
 * this process's PID and a second window, and stands in for a window manager by writing the active
 * window on the root. It then injects keys, buttons and motion with XTest, polls, and compares
 * what reached a recording sink. Each helper syncs with the server, so the next poll sees the
 * injected state. GameInput is built last in SetUp, after the other window is active, and is reset
 * before the display connection closes.
 */
#include "host/game_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/host/host_test_util.h"

// Xlib after gtest: its macros (None, Bool) clash with gtest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Passed to posix_spawn so Xvfb runs with this process's environment.
extern char** environ;

namespace avq::host {
namespace {

// Shared record of every sink call; SetUp and takeCalls clear it, and the display-less test clears
// it so nothing it recorded carries into a later test.
std::vector<std::string> g_calls;
int recordKey(int code, int down) {
    g_calls.push_back("key " + std::to_string(code) + " " + std::to_string(down));
    return 0;
}
void recordMove(float x, float y) {
    // Coordinates are truncated to whole pixels so the expected strings stay exact.
    g_calls.push_back("move " + std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(y)));
}
void recordButton(int button, int down) {
    g_calls.push_back("button " + std::to_string(button) + " " + std::to_string(down));
}
constexpr InputSink kRecorder{recordKey, recordMove, recordButton};

using Calls = std::vector<std::string>;

// Keys and moves only, without the every-frame pointer position.
Calls takeCalls(bool withMoves = false) {
    Calls out;
    for (std::string& c : g_calls) {
        // rfind at position 0 is a prefix test; entries are moved out, then the vector is cleared
        // so the next call starts empty.
        if (withMoves || c.rfind("move", 0) != 0) out.push_back(std::move(c));
    }
    g_calls.clear();
    return out;
}

// A private X server for one test: Xvfb picks a free display and names it on
// a pipe once it accepts clients.
class XServer {
public:
    bool start(std::string& why) {
        if (access("/usr/bin/Xvfb", X_OK) != 0) {
            why = "Xvfb is not installed";
            return false;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return fail(why, "pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With -displayfd 3, Xvfb writes the chosen display number to descriptor 3; dup2 puts the
        // pipe's write end there without the close-on-exec flag, so only that copy survives into
        // Xvfb while both pipe originals close at exec.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {
            const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), const_cast<char*>("3"),
            const_cast<char*>("-screen"),   const_cast<char*>("0"),          const_cast<char*>("640x480x24"),
            const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        nullptr};
        const int r = posix_spawn(&pid_, "/usr/bin/Xvfb", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end, so a read returns 0 if Xvfb exits without writing, which
        // ends the loop below.
        close(fds[1]);
        if (r != 0) {
            close(fds[0]);
            pid_ = -1;
            return fail(why, "spawn Xvfb");
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        // Reads until a newline, with each wait limited to 10 s; a timeout, error or end of pipe
        // stops the loop, and the missing newline then fails the start.
        while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) return fail(why, "Xvfb gave no display in time");
        display_ = ":" + number.substr(0, number.find('\n'));
        return true;
    }
    ~XServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        // Gives Xvfb up to 200 polls of 10 ms, about 2 s, to exit after SIGTERM before killing it
        // and reaping it with a blocking wait.
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    static bool fail(std::string& why, const char* what) {
        why = what;
        return false;
    }
    pid_t pid_ = -1;
    std::string display_;
};

class GameWindowInput : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(server_.start(why)) << why;
        setenv("DISPLAY", server_.display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("XDG_SESSION_TYPE");
        d_ = XOpenDisplay(server_.display().c_str());
        ASSERT_NE(d_, nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(d_, &event, &error, &major, &minor));
        // The game window carries this process's PID, matching the image name GameInput is given;
        // the other window claims PID 1 and is made active, so each test starts with the game in
        // the background.
        game_ = makeWindow(getpid(), 50, 60);
        other_ = makeWindow(1, 300, 300);
        activate(other_);
        g_calls.clear();
        // This test process stands for the game.
        input_ = std::make_unique<GameInput>(log_.log, kRecorder, platform::processImageName(getpid()));
    }
    void TearDown() override {
        input_.reset();
        if (d_) XCloseDisplay(d_);
        unsetenv("DISPLAY");
    }

    Window makeWindow(long pid, int x, int y) {
        Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, 200, 150, 0, 0, 0);
        const Atom pidAtom = XInternAtom(d_, "_NET_WM_PID", False);
        // Xlib takes format-32 property data as an array of long, which is why the PID arrives
        // here as a long.
        XChangeProperty(d_, w, pidAtom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        XMapWindow(d_, w);
        XSync(d_, False);
        return w;
    }
    // What a window manager does when a window comes to the front.
    void activate(Window w) {
        const Atom active = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
        long id = static_cast<long>(w);
        XChangeProperty(d_, DefaultRootWindow(d_), active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&id), 1);
        XSync(d_, False);
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down, CurrentTime);
        XSync(d_, False);
    }
    void button(unsigned physical, bool down) {
        XTestFakeButtonEvent(d_, physical, down, CurrentTime);
        XSync(d_, False);
    }
    // Clears events_ before each poll and reads the mouse only while the game is in front.
    bool poll(bool overlayWantsInput = false) {
        events_ = 0;
        const bool front = input_->poll(overlayWantsInput, events_);
        if (front) input_->pollMouse();
        return front;
    }

    XServer server_;
    Display* d_ = nullptr;
    Window game_ = 0, other_ = 0;
    test::CapturedLog log_;
    std::unique_ptr<GameInput> input_;
    uint32_t events_ = 0;
};

TEST_F(GameWindowInput, KeyHeldWhenComingToFrontGivesNoPressButItsRelease) {
    key(XK_q, true);
    EXPECT_FALSE(poll());
    activate(game_);
    EXPECT_TRUE(poll());
    EXPECT_EQ(takeCalls(), Calls{});
    key(XK_q, false);
    EXPECT_TRUE(poll());
    EXPECT_EQ(takeCalls(), (Calls{"key 81 0"}));
}

TEST_F(GameWindowInput, YIsAnEventOnlyWhileTheOverlayDoesNotWantInput) {
    activate(game_);
    poll();
    key(XK_y, true);
    // With the overlay wanting input, y reaches the sink as a key and sets no event bit; without
    // it, the press sets 0x04 and still reaches the sink, as the later call list shows.
    EXPECT_TRUE(poll(true));
    EXPECT_EQ(events_, 0u);
    key(XK_y, false);
    poll(true);
    EXPECT_EQ(takeCalls(), (Calls{"key 89 1", "key 89 0"}));
    key(XK_y, true);
    poll(false);
    EXPECT_EQ(events_, 0x04u);
    key(XK_F7, true);
    key(XK_f, true);
    poll(false);
    EXPECT_EQ(events_, 0x01u | 0x02u);
    key(XK_y, false);
    key(XK_F7, false);
    key(XK_f, false);
    poll(false);
    EXPECT_EQ(takeCalls(), (Calls{"key 89 1", "key 70 1", "key 279 1", "key 89 0", "key 70 0", "key 279 0"}));
}

TEST_F(GameWindowInput, SwitchingAwayReleasesKeysButtonsAndEscape) {
    activate(game_);
    poll();
    key(XK_Escape, true);
    key(XK_q, true);
    button(1, true);
    poll();
    EXPECT_TRUE(input_->escapeDown());
    EXPECT_EQ(takeCalls(), (Calls{"key 81 1", "key 27 1", "button 0 1"}));
    activate(other_);
    EXPECT_FALSE(poll());
    EXPECT_FALSE(input_->escapeDown());
    EXPECT_EQ(takeCalls(), (Calls{"key 81 0", "key 27 0", "button 0 0"}));
    // Still held on return: seen again as held, never pressed.
    activate(game_);
    poll();
    // After the return, the held button is reported as pressed again but the held keys are not,
    // while escapeDown reflects the held Escape.
    EXPECT_EQ(takeCalls(), (Calls{"button 0 1"}));
    EXPECT_TRUE(input_->escapeDown());
    key(XK_Escape, false);
    key(XK_q, false);
    button(1, false);
}

TEST_F(GameWindowInput, PointerIsRelativeToTheGameWindowAndSwappedButtonsFollowThePhysicalOnes) {
    activate(game_);
    XTestFakeMotionEvent(d_, 0, 50 + 10, 60 + 20, CurrentTime);
    XSync(d_, False);
    poll();
    // The game window sits at (50, 60), so the pointer at (60, 80) reads as (10, 20).
    EXPECT_EQ(takeCalls(true), (Calls{"move 10 20"}));
    unsigned char swapped[] = {3, 2, 1};
    ASSERT_EQ(XSetPointerMapping(d_, swapped, 3), MappingSuccess);
    XSync(d_, False);
    // The server maps a real mouse's buttons before anyone reads them, but
    // XTest's device skips the mapping: the fake press of logical button 1
    // is what the physical right button gives on a left-handed mapping.
    button(1, true);
    poll();
    EXPECT_EQ(takeCalls(), (Calls{"button 0 1"}));
    button(1, false);
    button(3, true);  // the physical left button
    poll();
    // Under the swapped mapping, XTest button 1 reaches the sink as 0 and button 3 as 1.
    EXPECT_EQ(takeCalls(), (Calls{"button 0 0", "button 1 1"}));
    button(3, false);
    poll();
    EXPECT_EQ(takeCalls(), (Calls{"button 1 0"}));
}

TEST(GameWindowInputOff, WithoutADisplayTheGameIsNeverInFrontAndThatIsLoggedOnce) {
    const char* saved = std::getenv("DISPLAY");
    // DISPLAY is saved and restored around the test, so later tests in the process see it
    // unchanged.
    const std::string display = saved ? saved : "";
    unsetenv("DISPLAY");
    test::CapturedLog log;
    GameInput input(log.log, kRecorder, "BeamNG.drive");
    uint32_t events = 0;
    EXPECT_FALSE(input.poll(false, events));
    EXPECT_FALSE(input.poll(false, events));
    EXPECT_FALSE(input.escapeDown());
    if (saved) setenv("DISPLAY", display.c_str(), 1);
    const std::string text = log.text();
    EXPECT_NE(text.find("game window input off"), std::string::npos);
    // The first and last positions of the message match only if it was logged once across the two
    // polls.
    EXPECT_EQ(text.find("game window input off"), text.rfind("game window input off")) << text;
    g_calls.clear();
}

}  // namespace
}  // namespace avq::host
