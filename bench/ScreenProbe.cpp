// Waits until a photo is on an X screen: polls a grid of points every few milliseconds and
// prints the milliseconds from its start to the first poll where enough of them are red (the
// benchmark's photo is a red texture). Exits 1 after the timeout. Built by peers.sh.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    const int timeoutMs = argc > 1 ? std::atoi(argv[1]) : 30000;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 2;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    const int w = attributes.width, h = attributes.height, grid = 16;
    for (;;) {
        int red = 0;
        for (int gy = 1; gy < grid; ++gy)
            for (int gx = 1; gx < grid; ++gx) {
                XImage* image = XGetImage(display, root, gx * w / grid, gy * h / grid, 1, 1, AllPlanes, ZPixmap);
                if (!image)
                    continue;
                const unsigned long p = XGetPixel(image, 0, 0);
                XDestroyImage(image);
                const int r = int(p >> 16 & 255), g = int(p >> 8 & 255), b = int(p & 255);
                if (r > 110 && g < 90 && b < 90)
                    ++red;
            }
        const long ms = long(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        // A sixth of the screen's points: the photo, not an icon or a thumbnail.
        if (red >= (grid - 1) * (grid - 1) / 6) {
            std::printf("%ld\n", ms);
            return 0;
        }
        if (ms > timeoutMs)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
