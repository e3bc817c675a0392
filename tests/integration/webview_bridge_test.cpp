// The editor's web view with the real shell bridge on WebKitGTK: the editor's top frame
// gets its answers as DOM events; its frames and a page of another origin get none.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "platform/linux/LinuxPlatform.hpp"
#include "platform/linux/webkit/WebKitPageView.hpp"
#include "recorder/RecorderController.hpp"
#include "shell/ShellBridge.hpp"
#include "shell/ShellWebView.hpp"
#include "support/PageServer.hpp"

namespace quillory {
namespace {

using testing::PageServer;
using testing::spinUntil;

// Passes scripts on to the real view and keeps them, so a test sees every answer.
class RecordingWebView final : public WebView {
 public:
  explicit RecordingWebView(std::shared_ptr<WebView> inner) : inner_(std::move(inner)) {}
  // Each script is kept before it reaches WebKit, so a test can check what the bridge sent even
  // when no page acted on it.
  void evaluateJavaScript(const std::string& script) override {
    scripts.push_back(script);
    inner_->evaluateJavaScript(script);
  }
  Page currentPage() const override { return inner_->currentPage(); }
  // A substring search over every script passed on. Tests call it with "\"id\":N" to show that no
  // answer carrying that id was ever sent to any page.
  bool evaluatedWith(const std::string& text) const {
    for (auto& s : scripts)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> scripts;

 private:
  std::shared_ptr<WebView> inner_;
};

// Every answer the page gets is reported to its own server as /reply?DETAIL.
const char* replyReporter =
    R"(window.addEventListener("quillory:reply", (e) => fetch("/reply?" + encodeURIComponent(JSON.stringify(e.detail))));)";

// Loaded both as a same-origin frame and as a frame from the other server. It tries the handler
// (id 9) and the DOM event (id 10), then posts "tried" to its parent so the top page can count
// both frames. Any answer it received would fetch /frame-reply.
const char* framePage = R"(<!doctype html><script>
window.addEventListener("quillory:reply", (e) => fetch("/frame-reply"));
try { window.webkit.messageHandlers.quillory.postMessage({ id: 9, method: "getState" }); } catch (e) {}
document.dispatchEvent(new CustomEvent("quillory-shell-request", { detail: JSON.stringify({ id: 10, method: "getState" }) }));
parent.postMessage("tried", "*");
</script>)";

// Wiring: WebKit's script messages are recorded in forwarded and then handed to bridge. The bridge
// answers through answers, which wraps view. Only editor's origin counts as the editor; other
// plays a foreign site.
class WebViewBridgeTest : public ::testing::Test {
 protected:
  Platform platform = lnx::makeLinuxPlatform();
  std::shared_ptr<RecorderController> recorder = RecorderController::create(platform);
  PageServer editor, other;
  std::shared_ptr<lnx::WebKitPageView> view;
  std::shared_ptr<RecordingWebView> answers;
  std::shared_ptr<ShellBridge> bridge;
  std::vector<ScriptMessage> forwarded;
  GtkWidget* window = nullptr;

  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    view = std::make_shared<lnx::WebKitPageView>(ShellWebView::configuration());
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), view->widget());
    gtk_widget_show_all(window);
    // The wrapper shares the real view, so replies still reach the page while being recorded.
    answers = std::make_shared<RecordingWebView>(view);
    bridge = ShellBridge::create(ShellBridge::dependencies(
        platform, recorder, [this] { return std::vector<std::string>{editor.origin()}; }));
    bridge->setWebView(answers);
    // The lambda reads the bridge member at call time, so a test that replaces bridge after SetUp
    // still receives the messages.
    view->setEvents({.scriptMessage = [this](const ScriptMessage& m) {
      forwarded.push_back(m);
      bridge->didReceive(m);
    }});
  }
  void TearDown() override {
    if (window) gtk_widget_destroy(window);
  }

  // Decodes the query of each /reply request that replyReporter sent. If unescaping fails, text is
  // null and "" is parsed without exceptions, which gives a discarded value instead of throwing.
  std::vector<nlohmann::json> repliesSeenBy(const PageServer& server) const {
    std::vector<nlohmann::json> out;
    for (auto& r : server.requests())
      if (r.path == "/reply") {
        g_autofree char* text = g_uri_unescape_string(r.query.c_str(), nullptr);
        out.push_back(nlohmann::json::parse(text ? text : "", nullptr, false));
      }
    return out;
  }
};

// The top page posts id 1 at once and id 2 only after both frames have posted "tried". By the time
// id 2 is answered, the frames have had their chance to reach the handler.
TEST_F(WebViewBridgeTest, TheEditorsTopFrameIsAnsweredAndItsFramesAreNot) {
  editor.page("/top", std::string("<!doctype html><script>") + replyReporter + R"(
    const handler = window.webkit.messageHandlers.quillory;
    handler.postMessage({ id: 1, method: "getState" });
    let tried = 0;
    window.addEventListener("message", () => { if (++tried === 2) handler.postMessage({ id: 2, method: "getState" }); });
  </script><iframe src="/frame"></iframe><iframe src=")" +
                          other.origin() + R"(/frame"></iframe>)");
  editor.page("/frame", framePage);
  other.page("/frame", framePage);
  view->load(editor.origin() + "/top");

  ASSERT_TRUE(spinUntil([&] { return repliesSeenBy(editor).size() == 2; }))
      << forwarded.size() << " requests";
  auto replies = repliesSeenBy(editor);
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_EQ(replies[1]["id"], 2);
  EXPECT_EQ(replies[0]["ok"], true);
  EXPECT_EQ(replies[0]["result"]["state"], "idle");
  // Only ids 1 and 2 were forwarded; any frame request that reached the handler would make this
  // count larger.
  EXPECT_EQ(forwarded.size(), 2u) << "only the top frame reaches the bridge";
  EXPECT_FALSE(editor.saw("/frame-reply") || other.saw("/frame-reply"));
}

TEST_F(WebViewBridgeTest, APageOfAnotherOriginIsNotAnswered) {
  other.page("/page", std::string("<!doctype html><script>") + replyReporter + R"(
    window.webkit.messageHandlers.quillory.postMessage({ id: 7, method: "getState" });
  </script>)");
  view->load(other.origin() + "/page");
  ASSERT_TRUE(spinUntil([&] { return !forwarded.empty(); }));
  EXPECT_EQ(forwarded[0].origin, other.origin());

  // Not even an answer meant for the editor reaches that page. The editor's own page,
  // loaded after it, is answered, and so after everything asked before.
  bridge->didReceive({R"({"id":8,"method":"getState"})", editor.origin(), view->currentPage().number});
  editor.page("/page", std::string("<!doctype html><script>") + replyReporter + R"(
    window.webkit.messageHandlers.quillory.postMessage({ id: 9, method: "getState" });
  </script>)");
  view->load(editor.origin() + "/page");
  ASSERT_TRUE(spinUntil([&] { return repliesSeenBy(editor).size() == 1; }));
  EXPECT_EQ(repliesSeenBy(editor)[0]["id"], 9);
  // Neither the foreign page's own request (7) nor the injected one (8) was ever evaluated in any
  // page.
  EXPECT_FALSE(answers->evaluatedWith("\"id\":7"));
  EXPECT_FALSE(answers->evaluatedWith("\"id\":8"));
  EXPECT_TRUE(repliesSeenBy(other).empty());
}

// The window list with its thumbnails, asked for by one page load, never reaches the next
// one, though it is the editor's too: the answer is its asker's alone.
TEST_F(WebViewBridgeTest, AnAnswerThatArrivesAfterThePageMovedOnIsDropped) {
  // Holds the listing's completion, so the test decides when the listing finishes.
  std::function<void(Result<nlohmann::json>)> pendingSources;
  auto deps = ShellBridge::dependencies(platform, recorder,
                                        [this] { return std::vector<std::string>{editor.origin()}; });
  // Instead of answering, captureSources keeps done; the listing stays pending until the test
  // calls it.
  deps.captureSources = [&](std::function<void(Result<nlohmann::json>)> done) {
    pendingSources = std::move(done);
  };
  bridge = ShellBridge::create(std::move(deps));
  bridge->setWebView(answers);
  editor.page("/first", std::string("<!doctype html><title>first</title><script>") + replyReporter + R"(
    window.webkit.messageHandlers.quillory.postMessage({ id: 2, method: "listCaptureSources" });
    location.href = "/second";
  </script>)");
  editor.page("/second", std::string("<!doctype html><title>second</title><script>") + replyReporter + R"(
    window.webkit.messageHandlers.quillory.postMessage({ id: 3, method: "getState" });
  </script>)");
  view->load(editor.origin() + "/first");
  // Both conditions must hold: the first page's listing (id 2) is pending, and the second page has
  // already been answered (id 3). So the bridge answered the new page while the old request was
  // still open.
  ASSERT_TRUE(spinUntil([&] { return pendingSources && repliesSeenBy(editor).size() == 1; }));
  EXPECT_EQ(repliesSeenBy(editor)[0]["id"], 3) << "the second page is answered";

  // The listing finishes only after the page has moved on, so its answer belongs to a page that no
  // longer exists.
  pendingSources(nlohmann::json{{"displays", nlohmann::json::array()}, {"windows", {{{"title", "Bank"}}}}});
  // Asked after the listing finished: its answer comes after any the listing got.
  view->evaluateJavaScript(
      R"(window.webkit.messageHandlers.quillory.postMessage({ id: 4, method: "getState" });)");
  // The reply to id 4 is the second and last one, so the late listing answer added no reply in
  // between.
  ASSERT_TRUE(spinUntil([&] { return repliesSeenBy(editor).size() == 2; }));
  EXPECT_EQ(repliesSeenBy(editor)[1]["id"], 4);
  EXPECT_FALSE(answers->evaluatedWith("\"id\":2")) << "the first page's answer went nowhere";
}

}  // namespace
}  // namespace quillory
