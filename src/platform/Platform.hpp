#pragma once
#include <memory>

#include "platform/Clock.hpp"
#include "platform/MainQueue.hpp"
#include "platform/SerialQueue.hpp"

namespace quillory {

// Interfaces of the platform seam, one header each under src/platform/.
class Accessibility;
class InputMonitor;
class Workspace;
class ShareableContent;
class ScreenCapture;
class MovieWriterFactory;
class MediaProbe;
class AudioDevices;
class SystemInfo;
class WindowList;
class Screens;
class Settings;
class FileViewer;
class Trash;
class ChildProcessLauncher;
class HttpClient;
class LoopbackListeners;
class ProcessInfo;
class AppDirectories;
class ImageCodec;
class WindowImages;
class Overlays;
class ApplicationWindows;
class HostedMenus;

// Everything the logic may ask of the operating system. One place in src/app/ builds the
// Linux platform; tests build the fake one. A member a backend cannot offer stays null and
// the logic treats it as a missing capability.
struct Platform {
  std::shared_ptr<MainQueue> mainQueue;
  std::shared_ptr<Clock> clock;
  SerialQueueFactory makeSerialQueue;

  std::shared_ptr<Accessibility> accessibility;
  std::shared_ptr<InputMonitor> inputMonitor;
  std::shared_ptr<Workspace> workspace;
  // Where the status item notes its menu's showing, for the event collector.
  std::shared_ptr<HostedMenus> hostedMenus;

  std::shared_ptr<ShareableContent> shareableContent;
  std::shared_ptr<ScreenCapture> screenCapture;
  std::shared_ptr<MovieWriterFactory> movieWriters;
  std::shared_ptr<MediaProbe> mediaProbe;
  std::shared_ptr<AudioDevices> audioDevices;
  std::shared_ptr<SystemInfo> systemInfo;

  std::shared_ptr<WindowList> windowList;
  std::shared_ptr<Screens> screens;
  std::shared_ptr<Settings> settings;
  std::shared_ptr<FileViewer> fileViewer;
  std::shared_ptr<Trash> trash;
  std::shared_ptr<Overlays> overlays;
  std::shared_ptr<ApplicationWindows> applicationWindows;

  std::shared_ptr<ChildProcessLauncher> childProcesses;
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<LoopbackListeners> loopbackListeners;
  std::shared_ptr<ProcessInfo> processInfo;
  std::shared_ptr<AppDirectories> directories;
  std::shared_ptr<ImageCodec> imageCodec;
  std::shared_ptr<WindowImages> windowImages;
};

}  // namespace quillory
