"""Pictures from a virtual X display, in plain Python: the screen is read,
and keys are typed and the pointer moved, through Xlib with ctypes. A
picture is a list of rows of (r, g, b) tuples, as tests/support/pngfile.py
reads and writes them."""

import ctypes
import ctypes.util
import re
import subprocess
import time


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def grab(x, y, width, height):
    """The screen's pixels in that rectangle of the root window."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(_XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    try:
        z_pixmap, all_planes = 2, 0xFFFFFFFF
        pointer = x11.XGetImage(display, x11.XDefaultRootWindow(display), x, y, width, height, all_planes, z_pixmap)
        if not pointer:
            raise RuntimeError("the screen could not be read")
        image = pointer.contents
        if image.bits_per_pixel != 32:
            raise RuntimeError("a %d-bit screen" % image.bits_per_pixel)
        base = ctypes.addressof(image.data.contents)
        rows = []
        for row in range(height):
            line = ctypes.string_at(base + row * image.bytes_per_line, width * 4)
            rows.append([(line[i + 2], line[i + 1], line[i]) for i in range(0, width * 4, 4)])
        return rows
    finally:
        x11.XCloseDisplay(display)


def window_geometry(name):
    """(x, y, width, height) of the largest window with that name, or None.
    An application may name more than one window alike (the Standalone shows
    a small one beside its main window), in any order in the tree."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    found = None
    for line in tree.splitlines():
        match = re.search(r'"%s":.*?\s(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+)' % re.escape(name), line)
        if match:
            w, h, x, y = map(int, match.groups())
            if found is None or w * h > found[2] * found[3]:
                found = x, y, w, h
    return found


def _distance(a, b):
    return max(abs(a[0] - b[0]), abs(a[1] - b[1]), abs(a[2] - b[2]))


def find(picture, screen, tolerance=3, overhang=16):
    """Where picture shows on screen as (x, y), tried on a sparse grid of its
    pixels; None if nowhere. Up to overhang rows may lie below the screen's
    bottom edge, cut off by a window a little too short."""
    height, width = len(picture), len(picture[0])
    samples = [(y, x) for y in range(height // 8, height - overhang, height // 4)
               for x in range(0, width, max(1, width // 40))]
    for oy in range(len(screen) - height + overhang + 1):
        for ox in range(len(screen[0]) - width + 1):
            misses = 0
            for y, x in samples:
                if oy + y >= len(screen) or _distance(screen[oy + y][ox + x], picture[y][x]) > tolerance:
                    misses += 1
                    if misses > len(samples) // 20:
                        break
            if misses <= len(samples) // 20:
                return ox, oy
    return None


def fraction_alike(picture, screen, at, tolerance=3):
    """The share of picture's pixels on screen that the screen shows at offset at, within tolerance,
    and the share of picture's rows on screen."""
    ox, oy = at
    rows = picture[:max(0, len(screen) - oy)]
    alike = sum(1 for y, row in enumerate(rows) for x, p in enumerate(row)
                if _distance(screen[oy + y][ox + x], p) <= tolerance)
    return alike / float(max(1, len(rows) * len(picture[0]))), len(rows) / float(len(picture))


def _xtest():
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    return x11, xtst


def move_pointer(x, y, press=False):
    """Moves the pointer to (x, y) on the root window through the XTEST
    extension; with press, clicks the left button there."""
    x11, xtst = _xtest()
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    try:
        xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        if press:
            xtst.XTestFakeButtonEvent(display, 1, 1, 0)
            xtst.XTestFakeButtonEvent(display, 1, 0, 0)
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


_KEYSYMS = {"/": "slash", "-": "minus", "_": "underscore", ".": "period", " ": "space", "\n": "Return"}


def type_keys(text, modifiers=()):
    """Types text on the focused window through the XTEST extension; modifiers
    (keysym names such as "Control_L") are held throughout."""
    x11, xtst = _xtest()
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    try:
        def code(name):
            return x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))

        shift = code("Shift_L")
        for m in modifiers:
            xtst.XTestFakeKeyEvent(display, code(m), 1, 0)
        for ch in text:
            name = _KEYSYMS.get(ch, ch)
            needs_shift = ch.isupper() or ch == "_"
            if needs_shift:
                xtst.XTestFakeKeyEvent(display, shift, 1, 0)
            xtst.XTestFakeKeyEvent(display, code(name), 1, 0)
            xtst.XTestFakeKeyEvent(display, code(name), 0, 0)
            if needs_shift:
                xtst.XTestFakeKeyEvent(display, shift, 0, 0)
            x11.XFlush(display)
        for m in reversed(modifiers):
            xtst.XTestFakeKeyEvent(display, code(m), 0, 0)
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def click(x, y, count=1, modifiers=(), button=1):
    """Clicks button at (x, y) on the root window count times in a row (two
    make a double click), with modifiers (keysym names) held throughout."""
    x11, xtst = _xtest()
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    try:
        codes = [x11.XKeysymToKeycode(display, x11.XStringToKeysym(m.encode())) for m in modifiers]
        xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        for c in codes:
            xtst.XTestFakeKeyEvent(display, c, 1, 0)
        for _ in range(count):
            xtst.XTestFakeButtonEvent(display, button, 1, 0)
            xtst.XTestFakeButtonEvent(display, button, 0, 0)
        for c in reversed(codes):
            xtst.XTestFakeKeyEvent(display, c, 0, 0)
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def drag(start, by, pressed=None, step_seconds=0.05):
    """Drags the left button from start by the offset in ten steps; pressed(),
    where given, runs once the button is down."""
    x11, xtst = _xtest()
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    try:
        xtst.XTestFakeMotionEvent(display, -1, start[0], start[1], 0)
        x11.XFlush(display)
        time.sleep(0.2)
        xtst.XTestFakeButtonEvent(display, 1, 1, 0)
        x11.XFlush(display)
        if pressed is not None:
            pressed()
        time.sleep(0.1)
        for step in range(1, 11):
            xtst.XTestFakeMotionEvent(display, -1, start[0] + by[0] * step // 10, start[1] + by[1] * step // 10, 0)
            x11.XFlush(display)
            time.sleep(step_seconds)
        xtst.XTestFakeButtonEvent(display, 1, 0, 0)
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def _ask_window_manager(window, message, data):
    """Sends a client message about a top-level window to the window manager, as a pager would."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    try:
        event = _XEvent()
        client_message, substructure = 33, (1 << 19) | (1 << 20)
        event.xclient.type = client_message
        event.xclient.send_event = 1
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, message, 0)
        event.xclient.format = 32
        for i, value in enumerate(data):
            event.xclient.data[i] = value
        x11.XSendEvent(display, x11.XDefaultRootWindow(display), 0, substructure, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def activate(window):
    """Asks the window manager to raise the top-level window (an X id) and
    give it the keyboard, as a click on its task bar entry would."""
    _ask_window_manager(window, b"_NET_ACTIVE_WINDOW", [2])


def move_window(window, x, y):
    """Asks the window manager to put the top-level window's own area (an X
    id, not its frame) at (x, y) on the root window."""
    static_gravity, x_and_y, from_pager = 10, (1 << 8) | (1 << 9), 2 << 12
    _ask_window_manager(window, b"_NET_MOVERESIZE_WINDOW", [static_gravity | x_and_y | from_pager, x, y])


def key(name, modifiers=()):
    """Presses and releases one key by its keysym name ("space", "F9", "Tab")
    on the focused window, with modifiers held."""
    x11, xtst = _xtest()
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    try:
        def code(n):
            return x11.XKeysymToKeycode(display, x11.XStringToKeysym(n.encode()))

        for m in modifiers:
            xtst.XTestFakeKeyEvent(display, code(m), 1, 0)
        xtst.XTestFakeKeyEvent(display, code(name), 1, 0)
        xtst.XTestFakeKeyEvent(display, code(name), 0, 0)
        for m in reversed(modifiers):
            xtst.XTestFakeKeyEvent(display, code(m), 0, 0)
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)
