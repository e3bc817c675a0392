// Lookups from a process that is itself a GTK application, as the recorder is: GTK's
// accessibility bridge talks to the accessibility bus from the main loop while the lookups
// run on their queue. Other applications answer, lookup after lookup; the process's own
// windows are not looked up at all, since the main thread may be the one waiting.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <sstream>

#include "events/AXInspector.hpp"
#include "platform/SerialQueue.hpp"
#include "platform/linux/atspi/AtspiAccessibility.hpp"
#include "support/ProcessTree.hpp"

using namespace quillory;
using namespace std::chrono_literals;

namespace {

// Runs the GTK main loop until `done` or the timeout.
bool iterateUntil(const std::atomic<bool>& done, std::chrono::seconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done && std::chrono::steady_clock::now() < end)
    g_main_context_iteration(nullptr, FALSE), g_usleep(100);
  return done;
}

}  // namespace

TEST(GtkProcess, LooksUpOtherApplicationsButNotItsOwnWindows) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // A window of our own with a button, like the recorder's panels.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), 900, 500);
  GtkWidget* own = gtk_button_new_with_label("Stop Recording");
  gtk_container_add(GTK_CONTAINER(window), own);
  gtk_widget_show_all(window);

  quillory::testing::SpawnedProcess app(
      {QUILLORY_GTK_TESTAPP, "--at", "100", "100", "--button", "Other App"});
  ASSERT_TRUE(app.waitForLine("ready", 30s));
  std::istringstream line(app.output().substr(app.output().find("widget button")));
  std::string word;
  double x, y, w, h;
  line >> word >> word >> x >> y >> w >> h;

  std::atomic<bool> mapped{false};
  g_timeout_add(
      500,
      [](gpointer flag) {
        static_cast<std::atomic<bool>*>(flag)->store(true);
        return G_SOURCE_REMOVE;
      },
      &mapped);
  iterateUntil(mapped, 10s);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(own), &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(own, &a);

  lnx::AtspiAccessibility ax;
  ThreadSerialQueue queue("dev.brevant.quillory.events.ax");
  std::optional<AXElement> other, mine;
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  queue.async([&] {
    // The other application's first answers can be late while its toolkit bridge settles.
    auto end = std::chrono::steady_clock::now() + 30s;
    do other = AXInspector::elementAt(ax, Point{x + w / 2, y + h / 2});
    while ((!other || !other->title) && std::chrono::steady_clock::now() < end);
    mine = AXInspector::elementAt(ax, Point{double(ox + a.x + a.width / 2), double(oy + a.y + a.height / 2)});
    // Lookup after lookup while the main loop dispatches the toolkit's own accessibility
    // traffic: none may lose its answers.
    for (int i = 0; i < 100; ++i) {
      auto again = AXInspector::elementAt(ax, Point{x + w / 2, y + h / 2});
      if (again && again->title == std::optional<std::string>("Other App")) ++answered;
    }
    done = true;
  });
  // The main loop keeps running, as in the recorder.
  ASSERT_TRUE(iterateUntil(done, 60s));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->role, "AXButton");
  EXPECT_EQ(other->title, "Other App");
  EXPECT_FALSE(mine);
  EXPECT_EQ(answered, 100);
  gtk_widget_destroy(window);
}
