// Stand-in for a billing product's seat program: shows its lock window over the whole screen of
// $DISPLAY until told otherwise.
//
//   pubwinclient.exe [--hidden] [--size WxH] [--title TEXT]
//
// Lines on stdin: "hide" unmaps the lock window, "show" maps it again, "quit" (or the end of
// stdin, or SIGTERM) ends the program. After each change it writes "shown" or "hidden" once the
// X server has taken it. Exit codes: 0 normal end, 1 no display, 2 bad arguments.

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t g_stop = 0;

void onStop(int) { g_stop = 1; }

xcb_atom_t atomOf(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// A round trip: every request sent before it has been processed by the server.
void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// Tells a window manager, if one runs, to leave the window unframed where it was put (as the
// lock window is on the billing product's own desktop: a borderless window over the screen).
void askForNoFrame(xcb_connection_t* c, xcb_window_t window, int width, int height) {
  constexpr std::uint32_t kMotifDecorationsField = 2;  // only the decorations field counts: none
  const std::uint32_t motif[5] = {kMotifDecorationsField, 0, 0, 0, 0};
  const xcb_atom_t motifAtom = atomOf(c, "_MOTIF_WM_HINTS");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, motifAtom, motifAtom, 32, 5, motif);
  constexpr std::uint32_t kUserPlaceAndSize = 1 | 2;  // USPosition | USSize
  std::uint32_t size[18] = {kUserPlaceAndSize, 0, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, size);
}

void report(const char* state) {
  std::printf("%s\n", state);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool hidden = false;
  int width = 0;
  int height = 0;
  std::string title = "LockDlg";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hidden") {
      hidden = true;
    } else if (arg == "--size" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) return 2;
    } else if (arg == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--hidden] [--size WxH] [--title TEXT]\n", argv[0]);
      return 2;
    }
  }

  struct sigaction action {};
  action.sa_handler = onStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (!c || xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  const xcb_screen_t* screen = screens.data;
  if (width == 0) {
    width = screen->width_in_pixels;
    height = screen->height_in_pixels;
  }

  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {0x113653};  // background: the lock screen's dark blue
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atomOf(c, "_NET_WM_NAME"), atomOf(c, "UTF8_STRING"), 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  static const char kClass[] = "pubwinclient\0LockDlg";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass,
                      kClass);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atomOf(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  askForNoFrame(c, window, width, height);
  if (!hidden) xcb_map_window(c, window);
  sync(c);
  report(hidden ? "hidden" : "shown");

  std::string line;
  while (!g_stop) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;  // a signal: the loop checks the flag
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
    if (xcb_connection_has_error(c)) break;
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
    for (auto end = line.find('\n'); end != std::string::npos; end = line.find('\n')) {
      std::string command = line.substr(0, end);
      line.erase(0, end + 1);
      if (!command.empty() && command.back() == '\r') command.pop_back();
      if (command == "hide") {
        xcb_unmap_window(c, window);
        sync(c);
        report("hidden");
      } else if (command == "show") {
        xcb_map_window(c, window);
        sync(c);
        report("shown");
      } else if (command == "quit") {
        g_stop = 1;
      }
    }
  }
  xcb_disconnect(c);
  return 0;
}
