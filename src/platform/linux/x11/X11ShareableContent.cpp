/*
 * Lists the displays, windows and owning applications that can be recorded, over one X connection
 * kept in a lock-guarded slot and reopened by keptOpen when needed. getShareableContent runs list
 * on a detached thread, snapshot runs it on the caller's thread, and mainDisplayID uses the same
 * slot. Every use goes through the slot's lock, so listings and display queries run one after
 * another.
 */
#include "platform/linux/x11/X11ShareableContent.hpp"

#include <glib.h>

#include <fstream>
#include <map>
#include <thread>

#include "platform/linux/x11/DesktopEntries.hpp"
#include "platform/linux/x11/Monitors.hpp"
#include "platform/linux/x11/RootScale.hpp"
#include "platform/linux/x11/WindowTree.hpp"

namespace quillory::lnx {
namespace {

// Yields the first line of the process's comm file, or an empty string when the process is gone or
// the file cannot be read.
std::string processName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The listing orders applications by the code points of their names' canonical forms, so
// the names go out composed (NFC): "É" typed as E and a combining accent is then one
// character, as users read it. A name that is not UTF-8 stays as it is.
std::string canonicalName(const std::string& name) {
  gchar* composed =
      g_utf8_normalize(name.data(), static_cast<gssize>(name.size()), G_NORMALIZE_DEFAULT_COMPOSE);
  if (!composed) return name;
  std::string out(composed);
  g_free(composed);
  return out;
}

}  // namespace

std::uint32_t X11ShareableContent::mainDisplayID() const {
  // Answers 0 when no connection can be opened.
  return conn_->with([](std::unique_ptr<X11Connection>& kept) -> std::uint32_t {
    auto conn = keptOpen(kept);
    if (!conn) return 0;
    return mainMonitorID(listMonitors(**conn));
  });
}

void X11ShareableContent::getShareableContent(bool excludingDesktopWindows, bool onScreenWindowsOnly,
                                              Completion completion) {
  // The lambda holds its own shared_ptr to the guarded connection, so a listing still running
  // keeps the connection alive after this object is destroyed.
  std::thread([shared = conn_, excludingDesktopWindows, onScreenWindowsOnly,
               completion = std::move(completion)] {
    completion(list(*shared, excludingDesktopWindows, onScreenWindowsOnly));
  }).detach();
}

Result<ShareableContentSnapshot> X11ShareableContent::snapshot(bool excludingDesktopWindows,
                                                               bool onScreenWindowsOnly) const {
  return list(*conn_, excludingDesktopWindows, onScreenWindowsOnly);
}

Result<ShareableContentSnapshot> X11ShareableContent::list(SharedConnection& shared,
                                                           bool excludingDesktopWindows,
                                                           bool onScreenWindowsOnly) {
  // The lock is held for the whole listing, so a concurrent listing or mainDisplayID waits until
  // this one ends.
  auto kept = shared.lock();
  auto opened = keptOpen(*kept);
  if (!opened) return fail("Cannot list what can be recorded: " + opened.error().localizedDescription());
  X11Connection& conn = **opened;
  const double scale = xftScale(conn);

  ShareableContentSnapshot snap;
  // Display sizes are in points: 3840 pixels at scale 2 gives 1920.
  for (const auto& m : listMonitors(conn))
    snap.displays.push_back(
        {m.outputID, m.rect.width / scale, m.rect.height / scale, toPoints(m.rect, scale)});

  // Keyed by pid and identity, so many windows of one application give a single entry, and
  // applications come out in pid order, then identity order.
  std::map<std::pair<pid_t, std::string>, ShareableApplication> apps;
  for (const auto& cw : listClientWindows(conn, false)) {
    if (excludingDesktopWindows && cw.layer == desktopLayer) continue;
    std::optional<ShareableApplication> owner;
    if (cw.pid) {
      AppIdentity who = resolveWindowIdentity(cw.pid, cw.gtkApplicationId, cw.wmInstance, cw.wmClass);
      if (who.id.empty()) who.id = who.name = processName(*cw.pid);  // no WM_CLASS at all
      owner = ShareableApplication{who.id, canonicalName(who.name), *cw.pid};
      apps.emplace(std::make_pair(*cw.pid, who.id), *owner);
    }
    // Owners were already recorded above, so an application whose windows are all hidden is still
    // listed.
    if (onScreenWindowsOnly && !cw.viewable) continue;
    ShareableWindow w;
    w.windowID = static_cast<std::uint32_t>(cw.client);
    w.frame = toPoints(cw.visibleRect, scale);
    if (!cw.title.empty()) w.title = cw.title;
    w.owningApplication = owner;
    w.isOnScreen = cw.viewable;
    w.windowLayer = cw.layer;
    snap.windows.push_back(std::move(w));
  }
  // Checked once after the loop: a connection lost partway through makes the whole listing fail
  // instead of returning a partial one.
  if (conn.broken())
    return fail("Cannot list what can be recorded: the connection to the X server was lost.");
  for (auto& [key, app] : apps) snap.applications.push_back(app);
  return snap;
}

}  // namespace quillory::lnx
