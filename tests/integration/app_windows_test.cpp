// A main-display recording hides this application's own windows (never its panels) once it
// runs and brings them back when it stops: the recorder controller on the real GTK backends,
// with an engine that answers at once.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "overlays/RecordingHUD.hpp"
#include "platform/linux/GLibMainQueue.hpp"
#include "platform/linux/gtk/GtkDesktop.hpp"
#include "platform/linux/x11/X11InputMonitor.hpp"
#include "recorder/RecorderController.hpp"
#include "support/ProcessTree.hpp"

namespace quillory {
namespace {

using namespace std::chrono_literals;

// A recording engine that calls each completion from inside start() and stop(), so the
// controller's states change within main-loop turns rather than waiting on capture.
class InstantEngine final : public RecordingEngine {
 public:
  void setMicrophoneID(std::optional<std::string>) override {}
  void setIncludeSystemAudio(bool) override {}
  void setOnStreamStopped(std::function<void(const Error&)>) override {}
  void start(const CaptureSource&, StartCompletion completion) override { completion({}); }
  void stop(StopCompletion completion) override {
    completion(CaptureOutput{"/tmp/r", "/tmp/r/recording.mov", "/tmp/r/recording.sidecar.json", 1000, 0});
  }
  std::int64_t eventCount() const override { return 0; }
  std::optional<std::filesystem::path> folderURL() const override { return std::nullopt; }
};

// Mapped rather than visible: GTK maps a shown window only after the main loop has handled it,
// which is why each check below waits on the loop.
bool mapped(GtkWidget* w) { return gtk_widget_get_mapped(w); }

TEST(ApplicationWindowsTest, MainDisplayRecordingHidesOwnWindowsButNotPanelsAndRestoresThem) {
  ASSERT_TRUE(lnx::ensureGtk());
  auto queue = std::make_shared<lnx::GLibMainQueue>();
  auto overlays = lnx::makeGtkOverlays(std::make_shared<lnx::X11InputMonitor>(queue));
  auto screens = lnx::makeGdkScreens();
  auto windows = lnx::makeGtkApplicationWindows();

  GtkWidget* main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(main), "Quillory Main");
  gtk_window_set_default_size(GTK_WINDOW(main), 400, 300);
  gtk_widget_show(main);
  GtkWidget* hiddenAlready = gtk_window_new(GTK_WINDOW_TOPLEVEL);  // never shown: stays hidden
  // The main window must be on screen before recording starts, or there would be nothing for the
  // recording to hide.
  ASSERT_TRUE(testing::runMainLoopUntil(
      *queue, [&] { return mapped(main); }, 10s));

  auto hud = std::make_shared<RecordingHUD>(queue, std::make_shared<SystemClock>(), overlays, screens);
  auto controller = RecorderController::create({
      .mainQueue = queue,
      .clock = std::make_shared<SystemClock>(),
      .makeEngine = [] { return std::make_shared<InstantEngine>(); },
      .hud = hud,
      .applicationWindows = windows,
  });

  // One controller serves both sources in turn, so the second pass also shows that stopping leaves
  // it ready to record again.
  for (auto source : {CaptureSource::mainDisplay(), CaptureSource::window(1)}) {
    const bool display = source.kind == CaptureSource::Kind::mainDisplay;
    SCOPED_TRACE(display ? "main display" : "window");
    controller->startRecording(source, true, 0);
    ASSERT_TRUE(testing::runMainLoopUntil(
        *queue, [&] { return hud->isShown() && hud->panel()->isVisible(); }, 10s));
    // For the main display this waits until the window is unmapped; for a window source, mapped !=
    // false already holds, so the window must simply stay on screen.
    EXPECT_TRUE(testing::runMainLoopUntil(
        *queue, [&] { return mapped(main) != display; }, 10s));
    // One for the main display: the main window alone, because the never-shown window and the HUD
    // panel are not counted.
    EXPECT_EQ(controller->hiddenWindows().size(), display ? 1u : 0u)
        << "the HUD and unshown windows stay as they are";

    controller->stop();
    // Restoring follows the return to idle, so the check on the main window waits until then.
    ASSERT_TRUE(testing::runMainLoopUntil(
        *queue, [&] { return controller->state() == RecorderState::idle; }, 10s));
    EXPECT_TRUE(testing::runMainLoopUntil(
        *queue, [&] { return mapped(main); }, 10s));
    EXPECT_FALSE(hud->isShown());
    // Bringing windows back must not show a window that was hidden before the recording began.
    EXPECT_FALSE(gtk_widget_get_visible(hiddenAlready));
  }
  gtk_widget_destroy(main);
  gtk_widget_destroy(hiddenAlready);
}

}  // namespace
}  // namespace quillory
