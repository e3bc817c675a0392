// The editor's web view on real WebKitGTK: requests reach the shell only from the top
// frame, carrying the origin the isolated world read; frames inside the page reach
// nothing; answers come back into the page; the user agent names the shell.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "platform/linux/webkit/WebKitPageView.hpp"
#include "support/PageServer.hpp"

namespace quillory {
namespace {

using testing::PageServer;
using testing::spinUntil;

ShellPageView::Configuration configuration() {
  return {"QuilloryShell", "0.0.0", "quillory", {0.961, 0.965, 0.973, 1.0}};
}

// A frame (same page on both servers) that tries every way a page script has to the
// handler, then tells its parent whether any of them was there.
const char* framePage = R"(<!doctype html><script>
let reached = false;
try {
  window.webkit.messageHandlers.quillory.postMessage({ id: 9, method: "getState", from: "frame " + location.origin });
  reached = true;
} catch (e) {}
document.dispatchEvent(new CustomEvent("quillory-shell-request",
  { detail: JSON.stringify({ id: 10, method: "getState", from: "frame event " + location.origin }) }));
parent.postMessage(reached ? "reached" : "blocked", "*");
</script>)";

std::string topPage(const std::string& otherOrigin) {
  return R"(<!doctype html><title>top</title><script>
const handler = window.webkit.messageHandlers.quillory;
handler.postMessage({ id: 1, method: "getState", from: "top" });
window.replyArrived = (text) => fetch("/reply?" + encodeURIComponent(text));
const frames = [];
window.addEventListener("message", (e) => {
  frames.push(e.data);
  if (frames.length === 2) handler.postMessage({ id: 2, method: "getState", from: "end", frames });
});
</script><iframe src="/frame"></iframe><iframe src=")" +
         otherOrigin + R"(/frame"></iframe>)";
}

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    view = std::make_shared<lnx::WebKitPageView>(configuration());
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), view->widget());
    gtk_widget_show_all(window);
    view->setEvents({.scriptMessage = [this](const ScriptMessage& m) { messages.push_back(m); }});
  }
  void TearDown() override {
    if (window) gtk_widget_destroy(window);
    view.reset();
  }

  bool received(const std::string& from) const {
    for (auto& m : messages)
      if (nlohmann::json::parse(m.bodyJson, nullptr, false).value("from", "") == from) return true;
    return false;
  }

  std::shared_ptr<lnx::WebKitPageView> view;
  GtkWidget* window = nullptr;
  std::vector<ScriptMessage> messages;
};

TEST_F(WebViewTest, OnlyTheTopFrameReachesTheShellWithItsOwnOrigin) {
  PageServer editor, other;
  editor.page("/top", topPage(other.origin()));
  editor.page("/frame", framePage);
  other.page("/frame", framePage);

  view->load(editor.origin() + "/top");
  ASSERT_TRUE(spinUntil([&] { return received("end"); })) << messages.size() << " messages";

  ASSERT_EQ(messages.size(), 2u) << "a frame reached the handler: " << messages.back().bodyJson;
  for (auto& m : messages) EXPECT_EQ(m.origin, editor.origin());
  auto top = nlohmann::json::parse(messages[0].bodyJson);
  EXPECT_EQ(top, (nlohmann::json{{"id", 1}, {"method", "getState"}, {"from", "top"}}));
  auto end = nlohmann::json::parse(messages[1].bodyJson);
  EXPECT_EQ(end["frames"], (nlohmann::json{"blocked", "blocked"}));

  // The page's user agent ends with the shell's name and version, frames' too.
  for (auto& r : editor.requests()) {
    ASSERT_GE(r.userAgent.size(), 19u) << r.path;
    EXPECT_EQ(r.userAgent.substr(r.userAgent.size() - 19), "QuilloryShell/0.0.0") << r.userAgent;
  }

  // Answers go into the top frame's page world.
  view->evaluateJavaScript("window.replyArrived('answer')");
  ASSERT_TRUE(spinUntil([&] { return editor.saw("/reply"); }));
  EXPECT_EQ(editor.requests().back().query, "answer");
}

TEST_F(WebViewTest, APageOfAnotherOriginPostsWithThatOrigin) {
  PageServer other;
  other.page("/page", R"(<!doctype html><script>
    window.webkit.messageHandlers.quillory.postMessage({ id: 1, method: "getState", from: "other" });
  </script>)");
  view->load(other.origin() + "/page");
  ASSERT_TRUE(spinUntil([&] { return received("other"); }));
  EXPECT_EQ(messages.at(0).origin, other.origin());
}

TEST_F(WebViewTest, APageCannotReplaceTheForwarderOrTheOriginItReports) {
  PageServer editor;
  editor.page("/page", R"(<!doctype html><script>
    try { window.webkit = { messageHandlers: {} }; } catch (e) {}
    try { delete window.webkit; } catch (e) {}
    try { Object.defineProperty(location, "origin", { value: "http://127.0.0.1:1" }); } catch (e) {}
    window.webkit.messageHandlers.quillory.postMessage("not an object");
  </script>)");
  view->load(editor.origin() + "/page");
  ASSERT_TRUE(spinUntil([&] { return !messages.empty(); }));
  EXPECT_EQ(messages[0].bodyJson, "\"not an object\"");
  EXPECT_EQ(messages[0].origin, editor.origin());
}

}  // namespace
}  // namespace quillory
