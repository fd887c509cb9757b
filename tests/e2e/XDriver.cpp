/*
 * Drives an app's window over its own X connection: finds the window by title, sends it pointer
 * and key input through XTest, reads its pixels and plays the source of a file drop. waitForWindow
 * comes first, since it records the window, title and size that the other methods work with.
 * Points are turned into pixels by the ratio of the window's width to kScreenWidth. When the app
 * replaces its window, snapshot moves over to the new one, and later input follows it there.
 */
#include "tests/e2e/XDriver.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace e2e {

namespace {

constexpr long kXdndVersion = 5;

// A request about a window the app has just destroyed (it quits, or
// makes its window anew) fails with BadWindow or BadDrawable; Xlib's own
// handler would end the test process. The failed call returns nothing and
// the caller's wait goes on or fails with its own message.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// Seconds on the steady clock, so a deadline does not move when the system time is set.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The file as a URI: every byte outside the unreserved set and '/' escaped.
std::string fileUri(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Unsigned, because isalnum takes no negative values and a byte above 127 would otherwise give
    // a negative index into kHex.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += char(c);
        } else {
            // A space, 0x20, becomes %20. A character of several bytes is escaped byte by byte: C3
            // A9 gives %C3%A9.
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    // Each entry of a text/uri-list ends with a carriage return and a line feed.
    return uri + "\r\n";
}

// Each colour channel of a pixel under one of the visual's masks, as 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask)
{
    // With no bit set, the search for the lowest bit below would not end.
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    // The mask 0xF800 gives shift 11 and maximum 31, so a value of 31 becomes 255 and 16 becomes
    // 16 * 255 / 31 = 131.
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long maximum = mask >> shift;
    return std::uint8_t(value * 255 / maximum);
}

} // namespace

// Null when the display cannot be opened or lacks XTest, without which no input could be sent.
std::unique_ptr<XDriver> XDriver::connect(const std::string& display)
{
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return nullptr;
    // Xlib has one error handler for the whole process, so this covers its other connections as
    // well.
    XSetErrorHandler(ignoreError);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection, &event, &error, &major, &minor)) {
        XCloseDisplay(connection);
        return nullptr;
    }
    return std::unique_ptr<XDriver>(new XDriver(connection));
}

XDriver::~XDriver() { XCloseDisplay(m_display); }

// Searches below the parent, depth first, and returns the first viewable window whose title
// matches exactly. The parent itself is not tested. A window that vanishes during the search makes
// its query fail and counts as having no children.
std::optional<XDriver::WindowId> XDriver::findWindow(WindowId parent, const std::string& title)
{
    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(m_display, parent, &root, &parentOfParent, &children, &count))
        return std::nullopt;
    std::optional<WindowId> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(m_display, children[i], &name) && name) {
            const bool matches = title == name;
            XFree(name);
            // A window that is not mapped, or has an unmapped ancestor, is passed over, so the
            // result can be seen on the screen.
            if (matches && XGetWindowAttributes(m_display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
        }
        if (!found)
            found = findWindow(children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}

// Looks every 50 ms, and at least once even when seconds is 0. The window is recorded only on
// success; after a timeout the earlier one stays in use.
bool XDriver::waitForWindow(const std::string& title, double seconds)
{
    const double deadline = now() + seconds;
    for (;;) {
        if (auto window = findWindow(DefaultRootWindow(m_display), title)) {
            XWindowAttributes attributes;
            // A window one pixel wide is not taken as ready; the next round looks again.
            if (XGetWindowAttributes(m_display, *window, &attributes) && attributes.width > 1) {
                m_window = *window;
                m_title = title;
                m_width = attributes.width;
                m_height = attributes.height;
                // No window manager runs: give the focus as one would.
                XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
                // Waits until the server has handled the focus request, so input sent next finds
                // it in place.
                XSync(m_display, False);
                return true;
            }
        }
        if (now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Compares the id as well as the title: a new window under the old title does not count until
// waitForWindow or snapshot has taken it over.
bool XDriver::windowIsOpen()
{
    if (!m_window)
        return false;
    auto window = findWindow(DefaultRootWindow(m_display), m_title);
    return window && *window == m_window;
}

std::optional<std::string> XDriver::windowClass()
{
    XClassHint hint{};
    if (!m_window || !XGetClassHint(m_display, m_window, &hint))
        return std::nullopt;
    std::optional<std::string> name;
    if (hint.res_class)
        name = hint.res_class;
    // Xlib allocated both strings, so both are freed, after the class was copied.
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return name;
}

// XTest moves the pointer in root coordinates, so the point is scaled to pixels and then
// translated from the window. With two pixels to a point, (250, 300) becomes (500, 600) in the
// window. Nothing is flushed here; tap does that with its XSync.
void XDriver::pointAt(float x, float y)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    const float scale = float(m_width) / kScreenWidth;
    XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), int(std::lround(x * scale)),
                          int(std::lround(y * scale)), &rootX, &rootY, &child);
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), rootX, rootY, CurrentTime);
}

void XDriver::tap(float x, float y)
{
    pointAt(x, y);
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    // Without this the press would wait in the output buffer through the sleep and reach the
    // server together with the release.
    XSync(m_display, False);
    // A press and release in the same instant is a tap to the app as well,
    // but a short hold is what a hand does.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    XSync(m_display, False);
}

// A name that has no key on this keyboard sends nothing. Control goes down before the key and up
// after it, so the app sees it held for the whole stroke.
void XDriver::press(const std::string& keysym, bool control)
{
    const KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(keysym.c_str()));
    const KeyCode ctrl = XKeysymToKeycode(m_display, XK_Control_L);
    if (!code)
        return;
    // Fake keys go to the window with the focus, so it is given again before each stroke.
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    if (control)
        XTestFakeKeyEvent(m_display, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XSync(m_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    if (control)
        XTestFakeKeyEvent(m_display, ctrl, False, CurrentTime);
    XSync(m_display, False);
}

// Asks as a window manager would, by a WM_DELETE_WINDOW message, and leaves the closing to the
// app. It returns before the window is gone; windowIsOpen tells when it is.
void XDriver::requestClose()
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = m_display;
    event.xclient.window = m_window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window.
    XSendEvent(m_display, m_window, False, NoEventMask, &event);
    XSync(m_display, False);
}

// A copy of the window in its own pixels, not points, with alpha set to 255. Null when no window
// was found yet or the read fails and no replacement can be read.
std::shared_ptr<graphics::Bitmap> XDriver::snapshot()
{
    if (!m_window)
        return nullptr;
    XImage* image = XGetImage(m_display, m_window, 0, 0, unsigned(m_width), unsigned(m_height), AllPlanes, ZPixmap);
    if (!image) {
        // The window went (the app made its window anew): read the one
        // with the same title now there, if any.
        auto window = findWindow(DefaultRootWindow(m_display), m_title);
        XWindowAttributes attributes;
        // The same window still being there means the read failed for another reason, so it is not
        // tried again.
        if (!window || *window == m_window || !XGetWindowAttributes(m_display, *window, &attributes))
            return nullptr;
        // The new window and size are kept, so later taps and keys reach it with the right scale.
        m_window = *window;
        m_width = attributes.width;
        m_height = attributes.height;
        image = XGetImage(m_display, m_window, 0, 0, unsigned(m_width), unsigned(m_height), AllPlanes, ZPixmap);
        if (!image)
            return nullptr;
    }
    auto bitmap = graphics::Bitmap::make(m_width, m_height);
    // The usual 24-bit server: read the words straight, as XGetPixel would
    // one call a pixel (a tenth of the time, which the benchmarks' clocks see).
    const bool plainWords = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                            image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x) {
            std::uint8_t* p = bitmap->pixel(x, y);
            if (plainWords) {
                // The low byte comes first, so 0xFF8000 lies in memory as 00 80 FF and is read
                // back in reverse. Rows may be padded, hence bytes_per_line and not width * 4.
                const auto* word = reinterpret_cast<const std::uint8_t*>(image->data + std::ptrdiff_t(y) * image->bytes_per_line) + x * 4;
                p[0] = word[2], p[1] = word[1], p[2] = word[0], p[3] = 255;
                continue;
            }
            const unsigned long value = XGetPixel(image, x, y);
            p[0] = channel(value, image->red_mask);
            p[1] = channel(value, image->green_mask);
            p[2] = channel(value, image->blue_mask);
            p[3] = 255;
        }
    // Frees the pixel data along with the image.
    XDestroyImage(image);
    return bitmap;
}

namespace {

// The next event within the time, or nothing.
std::optional<XEvent> nextEvent(Display* display, double seconds)
{
    const double deadline = now() + seconds;
    // Asked before the poll because events Xlib has already read no longer show on the socket. It
    // also flushes pending requests, and returns queued events even when the time is up.
    while (!XPending(display)) {
        // Worked out anew each round, since the poll can wake for data that holds no event.
        const double left = deadline - now();
        if (left <= 0)
            return std::nullopt;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        // Rounded up, so the last 0.4 ms waits 1 ms instead of spinning with a timeout of zero.
        poll(&fd, 1, int(std::ceil(left * 1000)));
    }
    XEvent event;
    XNextEvent(display, &event);
    return event;
}

} // namespace

// Plays the source side of the XDND protocol: enter and position, a wait for the window's status,
// then the drop, the data on request, and the wait for finished. True only once XdndFinished has
// arrived; a refusal or a timeout gives false.
bool XDriver::dropFile(const std::string& path, double seconds)
{
    if (!m_window)
        return false;
    auto atom = [this](const char* name) { return XInternAtom(m_display, name, False); };
    const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
               drop = atom("XdndDrop"), finished = atom("XdndFinished"), leave = atom("XdndLeave"),
               selection = atom("XdndSelection"), copy = atom("XdndActionCopy"), uriList = atom("text/uri-list");
    const Window root = DefaultRootWindow(m_display);
    // Never mapped: it serves as the address for replies and as the owner of the selection.
    const Window source = XCreateSimpleWindow(m_display, root, 0, 0, 1, 1, 0, 0, 0);
    // Owned before the first message, because the window may ask for the data as soon as it knows
    // of the drag.
    XSetSelectionOwner(m_display, selection, source, CurrentTime);

    auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = m_display;
        event.xclient.window = m_window;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(m_display, m_window, False, NoEventMask, &event);
        XFlush(m_display);
    };

    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, m_window, root, m_width / 2, m_height / 2, &rootX, &rootY, &child);
    // The version sits in the top byte, 5 << 24 = 0x05000000. The clear lowest bit says that the
    // types offered are all in this message.
    send(enter, kXdndVersion << 24, long(uriList), 0, 0);
    // Root coordinates share one word, x in the upper 16 bits: (640, 360) is sent as 640 * 65536 +
    // 360 = 41943400.
    send(position, 0, (long(rootX) << 16) | long(rootY), CurrentTime, long(copy));

    const std::string data = fileUri(path);
    const double deadline = now() + seconds;
    bool dropped = false, done = false;
    while (!done) {
        auto event = nextEvent(m_display, deadline - now());
        if (!event)
            break;
        // Once dropped, further status messages are ignored, so the drop is sent a single time.
        if (event->type == ClientMessage && event->xclient.message_type == status && !dropped) {
            if (!(event->xclient.data.l[1] & 1))
                break;  // the window refuses the drop
            send(drop, 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (event->type == SelectionRequest) {
            // The window asks for the data of the drop.
            const XSelectionRequestEvent& request = event->xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = m_display;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            // None tells the requestor that the conversion was refused. It stands for any other
            // type asked for, and the reply goes out all the same so that the requestor is not
            // left waiting.
            reply.xselection.property = None;
            if (request.target == uriList && request.property != None) {
                // Written before the reply is sent, since the requestor reads the property when
                // the reply arrives.
                XChangeProperty(m_display, request.requestor, request.property, uriList, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
                reply.xselection.property = request.property;
            }
            XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
            XFlush(m_display);
        } else if (event->type == ClientMessage && event->xclient.message_type == finished) {
            done = true;
        }
    }
    // Ends a drag that was refused or never answered; after a drop, a leave would be out of place.
    if (!dropped)
        send(leave, 0, 0, 0, 0);
    // Kept until now because the data requests and the finished message are addressed to it;
    // destroying it also gives up the selection.
    XDestroyWindow(m_display, source);
    XSync(m_display, False);
    return done;
}

} // namespace e2e
