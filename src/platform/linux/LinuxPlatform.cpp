#include "platform/linux/LinuxPlatform.hpp"

#include <cstdlib>

#include "platform/HostedMenus.hpp"
#include "platform/linux/DBusFileViewer.hpp"
#include "platform/linux/GLibMainQueue.hpp"
#include "platform/linux/GioTrash.hpp"
#include "platform/linux/LinuxChildProcesses.hpp"
#include "platform/linux/LinuxLoopbackListeners.hpp"
#include "platform/linux/LinuxProcessInfo.hpp"
#include "platform/linux/LinuxSystemInfo.hpp"
#include "platform/linux/SettingsFile.hpp"
#include "platform/linux/atspi/AtspiAccessibility.hpp"
#include "platform/linux/ffmpeg/FfmpegMediaProbe.hpp"
#include "platform/linux/ffmpeg/FfmpegMovieWriter.hpp"
#include "platform/linux/gtk/GtkDesktop.hpp"
#include "platform/linux/http/SoupHttpClient.hpp"
#include "platform/linux/image/LinuxImageCodec.hpp"
#include "platform/linux/pulse/PulseAudioDevices.hpp"
#include "platform/linux/wayland/WaylandScreenCapture.hpp"
#include "platform/linux/wayland/WaylandShareableContent.hpp"
#include "platform/linux/x11/X11InputMonitor.hpp"
#include "platform/linux/x11/X11ScreenCapture.hpp"
#include "platform/linux/x11/X11ShareableContent.hpp"
#include "platform/linux/x11/X11WindowImages.hpp"
#include "platform/linux/x11/X11WindowList.hpp"
#include "platform/linux/x11/X11Workspace.hpp"

namespace quillory::lnx {

namespace {

std::optional<std::string_view> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

std::optional<double> waylandScale(std::uint32_t displayID) {
  if (auto outputs = listWaylandOutputs())
    for (const auto& o : *outputs)
      if (o.id == displayID) return o.scale;
  return std::nullopt;
}

}  // namespace

screencast::Backend captureBackend() {
  return screencast::backendFor(environment("XDG_SESSION_TYPE"), environment("WAYLAND_DISPLAY"));
}

Platform makeLinuxPlatform(Toolkit toolkit) {
  Platform p;
  p.mainQueue = std::make_shared<GLibMainQueue>();
  p.clock = std::make_shared<SystemClock>();
  p.makeSerialQueue = ThreadSerialQueue::factory();
  // Each backend piece fills in its members here.
  p.childProcesses = std::make_shared<LinuxChildProcessLauncher>();
  p.http = std::make_shared<SoupHttpClient>(p.mainQueue);
  p.loopbackListeners = std::make_shared<LinuxLoopbackListeners>();
  p.processInfo = std::make_shared<LinuxProcessInfo>();
  p.directories = std::make_shared<LinuxAppDirectories>();
  p.movieWriters = std::make_shared<FfmpegMovieWriterFactory>();
  p.mediaProbe = std::make_shared<FfmpegMediaProbe>();
  p.audioDevices = std::make_shared<PulseAudioDevices>();
  p.settings = std::make_shared<SettingsFile>(SettingsFile::defaultLocation());
  // Xwayland shows only its own clients: on Wayland the display is recorded through the
  // portal, or not at all.
  const bool wayland = captureBackend() == screencast::Backend::wayland;
  if (wayland) {
    p.shareableContent = std::make_shared<WaylandShareableContent>();
    p.screenCapture =
        std::make_shared<WaylandScreenCapture>(std::make_shared<RestoreTokens>(p.settings, p.mainQueue));
    p.systemInfo = std::make_shared<LinuxSystemInfo>(waylandScale);
  } else {
    p.shareableContent = std::make_shared<X11ShareableContent>();
    p.screenCapture = std::make_shared<X11ScreenCapture>();
    p.systemInfo = std::make_shared<LinuxSystemInfo>();
  }
  p.accessibility = std::make_shared<AtspiAccessibility>();
  // Xwayland hears only the pointer over its own windows and knows only their activations:
  // clicks and switches taken from it would be a partial, misleading timeline, so a Wayland
  // recording collects none until the compositor itself reports them.
  std::shared_ptr<X11InputMonitor> input;
  if (!wayland) {
    input = std::make_shared<X11InputMonitor>(p.mainQueue);
    p.inputMonitor = input;
    p.workspace = std::make_shared<X11Workspace>(p.mainQueue);
  }
  p.hostedMenus = std::make_shared<HostedMenus>();
  p.fileViewer = std::make_shared<DBusFileViewer>();
  p.trash = std::make_shared<GioTrash>();
  p.windowList = makeX11WindowList(p.mainQueue);
  p.imageCodec = std::make_shared<LinuxImageCodec>();
  p.windowImages = std::make_shared<X11WindowImages>(p.imageCodec);
  if (toolkit == Toolkit::skip) return p;
  // Null without a display: the logic then records without overlays. On Wayland an X11
  // overlay over Xwayland would claim to be on top without being so: none is shown.
  if (!wayland) p.overlays = makeGtkOverlays(input);
  p.screens = makeGdkScreens();
  p.applicationWindows = makeGtkApplicationWindows();
  return p;
}

}  // namespace quillory::lnx
