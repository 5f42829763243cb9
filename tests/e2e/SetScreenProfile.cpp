// Sets the root window's _ICC_PROFILE as a colour manager does: lumora_set_screen_profile FILE.
// (xprop cannot set a property of more than 64 elements.)
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROFILE.icc\n", argv[0]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f)
        return 1;
    std::vector<unsigned char> bytes;
    for (int c; (c = std::fgetc(f)) != EOF;)
        bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Atom atom = XInternAtom(display, "_ICC_PROFILE", False);
    XChangeProperty(display, DefaultRootWindow(display), atom, XA_CARDINAL, 8, PropModeReplace, bytes.data(),
                    int(bytes.size()));
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
