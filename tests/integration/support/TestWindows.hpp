#pragma once
// Windows of other processes for tests that look at the screen: each is a child process
// (this executable run again) that shows one solid-coloured window, so a test can tell
// from a captured picture exactly which window it sees.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quillory::testing {

struct PainterOptions {
  std::uint32_t rgb = 0xFF0000;  // the window's colour, 0xRRGGBB
  std::string title = "Painter";
  std::string wmClass = "QuilloryTestPainter";
  // The client area; the window manager places its frame's corner at (x, y).
  int x = 100, y = 100, width = 320, height = 240;
  // Alternates between `rgb` and its inverse every 50 ms: a window that never stops
  // changing.
  bool animate = false;
  // Fills the whole window again every 50 ms, the same each time but for a 4x4 dot in its
  // middle that changes colour every 500 ms: an application that repaints its window whole.
  bool repaintWhole = false;
  // Typed as the desktop (_NET_WM_WINDOW_TYPE_DESKTOP), as file managers draw desktops:
  // the window manager keeps it below every other window.
  bool desktop = false;
};

// A painter process and its window. Killing it (destructor, kill()) closes the window.
class Painter {
 public:
  ~Painter();
  pid_t pid() const { return pid_; }
  unsigned long window() const { return window_; }  // the client window's XID
  void kill();

 private:
  friend std::unique_ptr<Painter> spawnPainter(const PainterOptions&);
  pid_t pid_ = -1;
  unsigned long window_ = 0;
};

// Starts a painter and waits (up to 10 s) until the window manager shows its window. Null
// when it did not come up.
std::unique_ptr<Painter> spawnPainter(const PainterOptions& options);

// A red window (321x240 at 300,300) with a blue one (600x500 at 200,200) over most of it,
// for tests of what a recording of a covered window shows. Nulls when one did not come up.
struct CoveredWindow {
  std::unique_ptr<Painter> covered, cover;
};
CoveredWindow spawnCoveredWindow();

// Runs a shell command (xdotool, ...); its exit status.
int shell(const std::string& command);

// What the screen shows at a root point, 0xRRGGBB (with a compositing manager: what it
// painted); 0 when the display cannot be read.
std::uint32_t screenPixel(int x, int y);
// Whether a compositing manager holds the screen.
bool compositing();
// The name of the pointer's shape on screen now, as the cursor theme calls it ("left_ptr",
// "pointer", ...); empty when it has none or the display cannot be read.
std::string cursorName();

}  // namespace quillory::testing
