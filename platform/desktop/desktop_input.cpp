/*
 * Reads desktop input from an X display by polling, with no window and no events. open refuses
 * Wayland sessions and an empty or absent DISPLAY, then opens a connection that the instance owns
 * until it is destroyed. activeWindow and windowPid each read one 32-bit window property through
 * cardinalProperty. readKeys copies the keymap into keys_, and keyDown tests that copy, so keyDown
 * reflects only the last readKeys. pointer reads position and buttons and maps each logical button
 * back to its physical one. processImageName reads /proc and does not touch X.
 */
#include "platform/desktop/desktop_input.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

namespace avq::platform {

namespace {

// The header stores the display as void*, and every method casts it back through here.
Display* dpy(void* d) { return static_cast<Display*>(d); }

// A window may vanish between two calls: its errors are expected, and the
// default handler would end the process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Either test alone is enough, so a session whose type is not wayland but whose WAYLAND_DISPLAY is
// non-empty is still refused.
bool underWayland() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (type && std::strcmp(type, "wayland") == 0) || (wayland && *wayland);
}

// One 32-bit-format item of a window property, or nothing.
bool cardinalProperty(Display* d, Window w, const char* name, Atom type, unsigned long& value) {
    // With only_if_exists set to True, an atom no client has registered comes back as None, and no
    // window can then hold the property.
    const Atom atom = XInternAtom(d, name, True);
    if (atom == None) return false;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for a single 32-bit unit at offset 0. A missing property or one of another type fails
    // the format and count checks in ok.
    const int r = XGetWindowProperty(d, w, atom, 0, 1, False, type, &actualType, &format, &count, &after, &data);
    const bool ok = r == Success && data && format == 32 && count == 1;
    if (ok) value = *reinterpret_cast<unsigned long*>(data);  // format 32 is returned as long
    // Whatever Xlib allocated is freed, also when the checks failed.
    if (data) XFree(data);
    return ok;
}

}  // namespace

// The checks run in order: Wayland, then DISPLAY, then the connection. why is written only on
// failure.
std::unique_ptr<DesktopInput> DesktopInput::open(std::string& why) {
    if (underWayland()) {
        why = "a Wayland session";
        return nullptr;
    }
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
        why = "no DISPLAY";
        return nullptr;
    }
    static std::once_flag threads;
    // XInitThreads has to come before other Xlib calls for Xlib to lock itself. call_once runs it
    // once per process, before the first XOpenDisplay.
    std::call_once(threads, [] { XInitThreads(); });
    Display* d = XOpenDisplay(name);
    if (!d) {
        why = std::string("cannot open display ") + name;
        return nullptr;
    }
    // The handler is process-wide and replaces any earlier one, so it covers every display the
    // process opens.
    XSetErrorHandler(ignoreXError);
    return std::unique_ptr<DesktopInput>(new DesktopInput(d));
}

DesktopInput::DesktopInput(void* display) : display_(display) {}

DesktopInput::~DesktopInput() { XCloseDisplay(dpy(display_)); }

WindowId DesktopInput::activeWindow() {
    Display* d = dpy(display_);
    unsigned long w = 0;
    // The active window is a property of the root window. Without a window manager that sets it,
    // the result is 0.
    if (!cardinalProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW, w)) return 0;
    return w;
}

int DesktopInput::windowPid(WindowId window) {
    unsigned long pid = 0;
    if (!window || !cardinalProperty(dpy(display_), window, "_NET_WM_PID", XA_CARDINAL, pid)) return -1;
    // Values of 0 or above INT_MAX cannot be a valid int pid and give -1.
    return pid > 0 && pid <= INT_MAX ? static_cast<int>(pid) : -1;
}

bool DesktopInput::readKeys() {
    // XQueryKeymap fills 32 bytes, one bit per keycode from 0 to 255. The result is always true.
    XQueryKeymap(dpy(display_), keys_);
    return true;
}

bool DesktopInput::keyDown(unsigned keycode) const {
    if (keycode == 0 || keycode > 255) return false;
    // For example, keycode 38 is byte 4, bit 6.
    return (static_cast<unsigned char>(keys_[keycode / 8]) >> (keycode % 8)) & 1;
}

unsigned DesktopInput::keycodeOf(NamedKey key) {
    static constexpr KeySym kSyms[] = {
        XK_Tab,       XK_Return, XK_Escape, XK_space,  XK_Left,   XK_Right,     XK_Up,      XK_Down,    XK_Page_Up,
        XK_Page_Down, XK_Home,   XK_End,    XK_Insert, XK_Delete, XK_BackSpace, XK_Shift_L, XK_Shift_R, XK_Control_L,
        XK_Control_R, XK_Alt_L,  XK_Alt_R,  XK_F1,     XK_F2,     XK_F3,        XK_F4,      XK_F5,      XK_F6,
        XK_F7,        XK_F8,     XK_F9,     XK_F10,    XK_F11,    XK_F12,
    };
    // The table must list keysyms in NamedKey order. The assert checks only the count: 33 entries,
    // where F12 is 32.
    static_assert(std::size(kSyms) == static_cast<size_t>(NamedKey::F12) + 1);
    // XKeysymToKeycode gives 0 when no key produces the keysym.
    return XKeysymToKeycode(dpy(display_), kSyms[static_cast<size_t>(key)]);
}

bool DesktopInput::pointer(WindowId window, Pointer& out) {
    Display* d = dpy(display_);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0;
    unsigned mask = 0;
    // XQueryPointer returns False when the pointer is on a different screen than the window.
    if (!XQueryPointer(d, window, &root, &child, &rootX, &rootY, &out.x, &out.y, &mask)) return false;
    // The mask holds logical buttons: map each back to the physical one.
    unsigned char map[8] = {};
    // n is the number of physical buttons, but at most 8 entries are filled. map[i] is the logical
    // button of physical button i+1.
    const int n = XGetPointerMapping(d, map, sizeof map);
    static constexpr unsigned kMasks[] = {Button1Mask, Button2Mask, Button3Mask};
    static constexpr uint32_t kBitOfPhysical[] = {1u << 0, 1u << 2, 1u << 1};  // left, middle, right
    out.physicalButtons = 0;
    for (int physical = 0; physical < 3; ++physical) {
        // A physical button past n keeps the identity mapping. With a left-handed map {3,2,1},
        // physical 0 has logical 3, so Button3Mask sets bit 0 (left).
        const int logical = physical < n ? map[physical] : physical + 1;
        if (logical >= 1 && logical <= 3 && (mask & kMasks[logical - 1]))
            out.physicalButtons |= kBitOfPhysical[physical];
    }
    // The mapping counts as swapped only when the first physical button gives logical 3.
    out.buttonsSwapped = n >= 3 && map[0] == 3;
    return true;
}

std::string processImageName(int pid) {
    if (pid <= 0) return "";
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
    // readlink adds no terminator, so one byte of target is kept back for it.
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return "";
    target[n] = '\0';
    const char* slash = std::strrchr(target, '/');
    return slash ? slash + 1 : target;
}

}  // namespace avq::platform
