// Window tests' eyes on the X server:
//   quarn_x11_probe state TITLE       -> one JSON line: found, mapped, width, height, decorated
//   quarn_x11_probe close TITLE       -> sends WM_DELETE_WINDOW as a window manager does
//   quarn_x11_probe screenshot FILE   -> the whole screen as PNG
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    if (argc != 3) return 2;
    const std::string cmd = argv[1];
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
