// Which interfaces of the platform each component gets. The components name what they use
// in their Dependencies; this is the one place that takes them from a whole platform.
#include "capture/CaptureEngine.hpp"
#include "events/EventCollector.hpp"
#include "library/CaptureSources.hpp"
#include "overlays/WindowPicker.hpp"
#include "platform/Platform.hpp"
#include "shell/EmbeddedServer.hpp"

namespace quillory {

// Designated initialisers must follow the declaration order of the Dependencies fields, so a new
// field goes in the same position here.
EventCollector::Dependencies EventCollector::dependencies(const Platform& platform) {
  return {
      .mainQueue = platform.mainQueue,
      .clock = platform.clock,
      .makeSerialQueue = platform.makeSerialQueue,
      .accessibility = platform.accessibility,
      .inputMonitor = platform.inputMonitor,
      .workspace = platform.workspace,
      .hostedMenus = platform.hostedMenus,
  };
}

CaptureEngine::Dependencies CaptureEngine::dependencies(const Platform& platform) {
  // Positional aggregate initialisation: the order must match CaptureEngine::Dependencies field by
  // field. The collector's part is built by the function above, so both components are wired the
  // same way.
  return {EventCollector::dependencies(platform),
          platform.shareableContent,
          platform.screenCapture,
          platform.movieWriters,
          platform.systemInfo,
          platform.mediaProbe,
          platform.audioDevices};
}

EmbeddedServer::Dependencies EmbeddedServer::dependencies(const Platform& platform) {
  // The platform's loopback listeners are handed over under the field name listeners.
  return {
      .mainQueue = platform.mainQueue,
      .childProcesses = platform.childProcesses,
      .http = platform.http,
      .listeners = platform.loopbackListeners,
      .processInfo = platform.processInfo,
      .directories = platform.directories,
  };
}

CaptureSources::Dependencies CaptureSources::dependencies(const Platform& platform) {
  // Unlike the other components, this one gets no main queue: only content, system info, window
  // images and the image codec.
  return {
      .shareableContent = platform.shareableContent,
      .systemInfo = platform.systemInfo,
      .windowImages = platform.windowImages,
      .imageCodec = platform.imageCodec,
  };
}

WindowPicker::Dependencies WindowPicker::dependencies(const Platform& platform) {
  // Shares shareableContent and windowImages with the capture sources.
  return {
      .mainQueue = platform.mainQueue,
      .shareableContent = platform.shareableContent,
      .windowList = platform.windowList,
      .screens = platform.screens,
      .overlays = platform.overlays,
      .windowImages = platform.windowImages,
  };
}

}  // namespace quillory
