// Tells a top-level window where its frame now stands, as a window manager
// does after it has moved the frame: a synthetic ConfigureNotify with the
// window's position on the root window and its size as it is. The window
// itself is not moved.
//   kiv-send-placed WINDOW-ID X Y
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kiv-send-placed WINDOW-ID X Y\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "kiv-send-placed: no display\n");
        return 1;
    }
    const Window w = Window(std::strtoul(argv[1], nullptr, 0));
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) {
        std::fprintf(stderr, "kiv-send-placed: no such window\n");
        return 1;
    }
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.event = w;
    e.xconfigure.window = w;
    e.xconfigure.x = std::atoi(argv[2]);
    e.xconfigure.y = std::atoi(argv[3]);
    e.xconfigure.width = a.width;
    e.xconfigure.height = a.height;
    e.xconfigure.border_width = a.border_width;
    e.xconfigure.above = None;
    e.xconfigure.override_redirect = False;
    XSendEvent(d, w, False, StructureNotifyMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}
