#pragma once

namespace quillory::log {

// The diagnostic log: what a developer asks for to follow a run, silent otherwise.
// Messages are never user-facing text and never go to a file of our own; the platform's
// writer puts them where the desktop keeps such things (on Linux the GLib log: the
// journal or stderr, shown only for the domains G_MESSAGES_DEBUG names, or "all").

// One domain per module.
namespace domain {
inline constexpr char app[] = "Quillory-app";
inline constexpr char capture[] = "Quillory-capture";
inline constexpr char events[] = "Quillory-events";
inline constexpr char library[] = "Quillory-library";
inline constexpr char overlays[] = "Quillory-overlays";
inline constexpr char shell[] = "Quillory-shell";
inline constexpr char sidecar[] = "Quillory-sidecar";
// The backends, one per piece of src/platform/linux/ (and the pieces beside it).
inline constexpr char platform[] = "Quillory-platform";
inline constexpr char x11[] = "Quillory-x11";
inline constexpr char wayland[] = "Quillory-wayland";
inline constexpr char ffmpeg[] = "Quillory-ffmpeg";
inline constexpr char pulse[] = "Quillory-pulse";
inline constexpr char atspi[] = "Quillory-atspi";
inline constexpr char gtk[] = "Quillory-gtk";
inline constexpr char webkit[] = "Quillory-webkit";
inline constexpr char http[] = "Quillory-http";
}  // namespace domain

enum class Level { debug, warning };

// Where messages go. Thread-safe: both are called on whichever thread logs.
class Writer {
 public:
  virtual ~Writer() = default;
  // Whether a message of this domain would be shown; nothing is formatted otherwise.
  virtual bool wants(Level level, const char* domain) const = 0;
  virtual void write(Level level, const char* domain, const char* message) = 0;
};

// Installs the writer (nullptr: drop everything, which is also the start) and returns the
// one it replaces. The process's wiring installs the platform's once, early; tests
// install their own for a scope.
Writer* setWriter(Writer* writer);

// A printf-style message; "warning" is for a failure that the code goes on after (a
// result dropped on purpose), "debug" for the rest.
[[gnu::format(printf, 2, 3)]] void debug(const char* domain, const char* format, ...);
[[gnu::format(printf, 2, 3)]] void warning(const char* domain, const char* format, ...);

}  // namespace quillory::log
