#include "platform/linux/LinuxPlatform.hpp"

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
#include "platform/linux/x11/X11InputMonitor.hpp"
#include "platform/linux/x11/X11ScreenCapture.hpp"
#include "platform/linux/x11/X11ShareableContent.hpp"
#include "platform/linux/x11/X11WindowImages.hpp"
#include "platform/linux/x11/X11WindowList.hpp"
#include "platform/linux/x11/X11Workspace.hpp"

namespace quillory::lnx {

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
  p.shareableContent = std::make_shared<X11ShareableContent>();
  p.screenCapture = std::make_shared<X11ScreenCapture>();
  p.systemInfo = std::make_shared<LinuxSystemInfo>();
  p.accessibility = std::make_shared<AtspiAccessibility>();
  auto input = std::make_shared<X11InputMonitor>(p.mainQueue);
  p.inputMonitor = input;
  p.workspace = std::make_shared<X11Workspace>(p.mainQueue);
  p.hostedMenus = std::make_shared<HostedMenus>();
  p.settings = std::make_shared<SettingsFile>(SettingsFile::defaultLocation());
  p.fileViewer = std::make_shared<DBusFileViewer>();
  p.trash = std::make_shared<GioTrash>();
  p.windowList = makeX11WindowList(p.mainQueue);
  p.imageCodec = std::make_shared<LinuxImageCodec>();
  p.windowImages = std::make_shared<X11WindowImages>(p.imageCodec);
  if (toolkit == Toolkit::skip) return p;
  // Null without a display: the logic then records without overlays.
  p.overlays = makeGtkOverlays(input);
  p.screens = makeGdkScreens();
  p.applicationWindows = makeGtkApplicationWindows();
  return p;
}

}  // namespace quillory::lnx
