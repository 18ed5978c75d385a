// Window tests' eyes on the X server:
//   quarn_x11_probe state TITLE       -> one JSON line: found, mapped, width, height, decorated
//   quarn_x11_probe close TITLE       -> sends WM_DELETE_WINDOW as a window manager does
//   quarn_x11_probe screenshot FILE   -> the whole screen as PNG
//   quarn_x11_probe keys TITLE CHORD MS KEY...
//                                     -> focuses the window and presses CHORD, then MS
//                                        milliseconds later each KEY, as a keyboard does
//                                        (XTest); a chord or key is X key names joined
//                                        by '+', modifiers first: ctrl+shift+f, shift+q;
//                                        CHORD may be click@X,Y instead: a click of the
//                                        first button at X,Y inside the window
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdk.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

Window find_window(Display* d, Window w, const char* title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool same = std::strcmp(name, title) == 0;
        XFree(name);
        if (same) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, children[i], title);
    if (children) XFree(children);
    return found;
}

// _MOTIF_WM_HINTS: flags bit 1 (decorations) set and decorations 0 means no frame.
bool decorated(Display* d, Window w) {
    Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", True);
    if (hints == None) return true;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, hints, 0, 5, False, AnyPropertyType, &type, &format, &n, &after, &data) != Success ||
        !data)
        return true;
    auto* v = reinterpret_cast<unsigned long*>(data);
    bool result = !(n >= 3 && (v[0] & 2) && v[2] == 0);
    XFree(data);
    return result;
}

// The key codes of a chord such as "ctrl+shift+f", in pressing order; empty
// when a name is unknown.
std::vector<KeyCode> chord_codes(Display* d, const std::string& chord) {
    std::vector<KeyCode> codes;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = chord.find('+', start);
        std::string name = chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (name == "ctrl") name = "Control_L";
        else if (name == "shift") name = "Shift_L";
        else if (name == "alt") name = "Alt_L";
        const KeySym sym = XStringToKeysym(name.c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        if (code == 0) return {};
        codes.push_back(code);
        if (plus == std::string::npos) return codes;
        start = plus + 1;
    }
}

bool press(Display* d, const std::string& chord) {
    const auto codes = chord_codes(d, chord);
    if (codes.empty()) return false;
    for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, CurrentTime);
    for (auto c = codes.rbegin(); c != codes.rend(); ++c) XTestFakeKeyEvent(d, *c, False, CurrentTime);
    XFlush(d);
    return true;
}

// A click of the first button at `at` ("click@X,Y", window coordinates), as
// a mouse does; false when `at` is no such place.
bool click(Display* d, Window w, const std::string& at) {
    int x = 0, y = 0;
    char end = 0;
    if (std::sscanf(at.c_str(), "click@%d,%d%c", &x, &y, &end) != 2) return false;
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    return true;
}

int type_keys(Display* d, Window w, int argc, char** argv) {
    int ignored = 0;
    if (!XTestQueryExtension(d, &ignored, &ignored, &ignored, &ignored)) return 1;
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    // The pointer inside the window and the focus on it, as after a click.
    XWarpPointer(d, None, w, 0, 0, 0, 0, a.width / 2, a.height / 2);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    const std::string first = argv[3];
    if (!(first.starts_with("click@") ? click(d, w, first) : press(d, first))) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[4])));
    for (int i = 5; i < argc; ++i)
        if (!press(d, argv[i])) return 2;
    XSync(d, False);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    if (argc < 3) return 2;
    const std::string cmd = argv[1];
    if ((cmd == "keys") != (argc >= 5)) return 2;
    if (cmd == "screenshot") {
        gdk_init(&argc, &argv);
        GdkWindow* root = gdk_get_default_root_window();
        GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
        if (!pb) return 1;
        bool ok = gdk_pixbuf_save(pb, argv[2], "png", nullptr, nullptr);
        g_object_unref(pb);
        return ok ? 0 : 1;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    Window w = find_window(d, DefaultRootWindow(d), argv[2]);
    if (cmd == "state") {
        if (!w) {
            std::printf("{\"found\":false,\"mapped\":false}\n");
        } else {
            XWindowAttributes a;
            XGetWindowAttributes(d, w, &a);
            std::printf("{\"found\":true,\"mapped\":%s,\"width\":%d,\"height\":%d,\"x\":%d,\"y\":%d,\"decorated\":%s}\n",
                        a.map_state == IsViewable ? "true" : "false", a.width, a.height, a.x, a.y,
                        decorated(d, w) ? "true" : "false");
        }
    } else if (cmd == "keys") {
        const int result = w ? type_keys(d, w, argc, argv) : 1;
        XCloseDisplay(d);
        return result;
    } else if (cmd == "close") {
        if (!w) return 1;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
    }
    XCloseDisplay(d);
    return 0;
}
