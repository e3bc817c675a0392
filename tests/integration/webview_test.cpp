// The editor's web view on real WebKitGTK: requests reach the shell only from the top
// frame, carrying the origin the isolated world read; frames inside the page reach
// nothing; answers come back into the page; the user agent names the shell; a recording
// the recorder just made plays on the editor's recording page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/linux/webkit/WebKitPageView.hpp"
#include "shell/ShellWebView.hpp"
#include "support/PageServer.hpp"
#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"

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
    // Xvfb has no GPU: WebKit draws in software, as Quillory's window does there.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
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

  // The value of a script in the page, as text ("" while it cannot run).
  std::string evaluate(const std::string& script) {
    struct Answer {
      bool done = false;
      std::string text;
    } answer;
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view->widget()), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* a = static_cast<Answer*>(data);
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) {
            g_autofree char* text = jsc_value_to_string(value);
            a->text = text ? text : "";
            g_object_unref(value);
          }
          a->done = true;
        },
        &answer);
    spinUntil([&] { return answer.done; });
    return answer.text;
  }

  // Clicks the view at (x, y) of its own area, as a person does.
  void click(int x, int y) {
    int originX = 0, originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(view->widget()), &originX, &originY);
    GtkAllocation a;
    gtk_widget_get_allocation(view->widget(), &a);
    testing::shell("xdotool mousemove " + std::to_string(originX + a.x + x) + " " +
                   std::to_string(originY + a.y + y) + " click 1");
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

// A folder name as one path segment of a URL.
std::string percentEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// What the stop leaves (the samples in a free box, the index after them) is what the
// window must play: WebKit reads the movie as a stream, through the editor's movie route.
TEST_F(WebViewTest, TheRecordingPagePlaysARecordingOfTheRecorderToItsEnd) {
  using namespace std::chrono_literals;
  testing::TempDir recordings;
  testing::RecordProcess record(QUILLORY_BINARY, {"--seconds", "2"}, recordings.path);
  ASSERT_EQ(record.wait(120s), 0) << record.err();
  auto result = record.result();
  ASSERT_TRUE(result) << record.out();
  const std::string movie = (*result)["movie"];
  std::vector<std::string> layout;
  for (auto& box : testing::topLevelBoxes(movie)) layout.push_back(box.type);
  ASSERT_EQ(layout, (std::vector<std::string>{"ftyp", "free", "moov"}));

  testing::SpawnedProcess editor(
      {testing::systemNode(), QUILLORY_SOURCE_DIR "/web/apps/web/server.js"},
      {"QUILLORY_RECORDINGS_DIR=" + recordings.path, "PORT=0", "NODE_ENV=production"});
  auto line = editor.waitForLine("editor on http://", 60s);
  ASSERT_TRUE(line) << editor.output();
  const std::string home = line->substr(line->find("http://"));
  const std::string name = std::filesystem::path(movie).parent_path().filename();
  view->load(home.substr(0, home.rfind("/home")) + "/recording?name=" + percentEncoded(name));

  const std::string state = R"((() => {
    const v = document.querySelector("video");
    if (!v) return "";
    if (v.error) return "error " + v.error.code + ": " + v.error.message;
    return v.ended ? "ended" : v.readyState >= 1 ? "ready" : "";
  })())";
  ASSERT_TRUE(spinUntil([&] { return evaluate(state) != ""; })) << editor.output();
  ASSERT_EQ(evaluate(state), "ready");
  evaluate("document.querySelector('video').play(); 1");
  ASSERT_TRUE(spinUntil([&] { return evaluate(state) != "ready"; }))
      << evaluate("document.querySelector('video').currentTime");
  EXPECT_EQ(evaluate(state), "ended");
  EXPECT_EQ(evaluate("String(document.querySelector('#movie-warning').hidden)"), "true");
}

// The shell's logic on the real engine.
class ShellOnWebKitTest : public WebViewTest {
 protected:
  std::optional<std::string> address;
  std::vector<std::string> openedOutside;
  std::vector<std::string> origins;  // the editor's; none: the last address loaded
  std::shared_ptr<ShellWebView> shell;

  void makeShell() {
    shell =
        ShellWebView::make(ShellWebView::Dependencies{
                               .address = [this] { return address; },
                               .scriptMessages = [this](const ScriptMessage& m) { messages.push_back(m); },
                               .openExternally = [this](const std::string& a) { openedOutside.push_back(a); },
                               .editorOrigins = [this] { return origins; },
                           },
                           view);
  }
};

TEST_F(ShellOnWebKitTest, NothingListeningShowsTheFallbackWhoseRetryLinkLoadsTheChosenAddressAgain) {
  unsigned closedPort;
  {
    PageServer gone;
    closedPort = gone.port();
  }
  address = "http://127.0.0.1:" + std::to_string(closedPort) + "/home";
  makeShell();
  ASSERT_TRUE(spinUntil([&] { return evaluate("document.querySelector('h1')?.textContent ?? ''") != ""; }));
  EXPECT_EQ(evaluate("document.querySelector('h1').textContent"), "Quin can\u2019t reach the editor");
  EXPECT_EQ(evaluate("document.querySelector('p').textContent"),
            "Start the web app with pnpm --filter @quillory/web dev,\n  then try again.");
  EXPECT_EQ(evaluate("document.querySelector('a').textContent"), "Retry");
  EXPECT_EQ(shell->loadedURL(), address);

  // The server came up meanwhile, elsewhere: Retry goes there, not to an address of its own.
  PageServer server;
  server.page("/home", "<!doctype html><title>editor</title>");
  address = server.origin() + "/home";
  evaluate("document.querySelector('a').click(); 1");
  ASSERT_TRUE(spinUntil([&] { return evaluate("document.title") == "editor"; }));
  EXPECT_EQ(view->url(), address);
}

// A page in the window that goes elsewhere (a link, a script) goes to the default browser
// instead; the window stays on the editor, whose answers therefore reach no one else.
TEST_F(ShellOnWebKitTest, TheWindowStaysOnTheEditorAndSendsOtherAddressesToTheBrowser) {
  PageServer editor, other;
  editor.page("/home", R"(<!doctype html><title>editor</title><a href="/next">next</a>)");
  editor.page("/next", "<!doctype html><title>next</title>");
  other.page("/away", "<!doctype html><title>away</title>");
  origins = {editor.origin()};
  address = editor.origin() + "/home";
  makeShell();
  ASSERT_TRUE(spinUntil([&] { return evaluate("document.title") == "editor"; }));

  evaluate("location.href = '" + other.origin() + "/away'; 1");
  ASSERT_TRUE(spinUntil([&] { return !openedOutside.empty(); }));
  EXPECT_EQ(openedOutside, std::vector<std::string>{other.origin() + "/away"});
  evaluate("location.href = 'file:///etc/hostname'; 1");
  // Within the editor the window moves as it likes; this also waits out the refusals.
  evaluate("document.querySelector('a').click(); 1");
  ASSERT_TRUE(spinUntil([&] { return evaluate("document.title") == "next"; }));
  EXPECT_EQ(view->url(), editor.origin() + "/next");
  EXPECT_FALSE(other.saw("/away")) << "the other site's page never loaded in the window";
  EXPECT_EQ(openedOutside.size(), 1u) << "a file is neither shown nor opened";
}

TEST_F(ShellOnWebKitTest, ALoadReplacedByTheNextAddressIsNoFailure) {
  PageServer server;
  server.hang("/home");
  server.page("/next", "<!doctype html><title>next</title><h1>the editor</h1>");
  address = server.origin() + "/home";
  makeShell();
  ASSERT_TRUE(spinUntil([&] { return server.saw("/home"); }));
  address = server.origin() + "/next";  // the server came back on another address
  shell->update();
  ASSERT_TRUE(spinUntil([&] { return evaluate("document.title") == "next"; }));
  // The cancelled load's report is decided on a later turn: let the loop idle past it.
  for (int i = 0; i < 100; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(evaluate("document.querySelector('h1').textContent"), "the editor");
}

TEST_F(ShellOnWebKitTest, LinksForANewWindowOpenInTheDefaultBrowserAndTheViewStaysOnItsPage) {
  PageServer server;
  server.page("/links", R"(<!doctype html><title>links</title><style>
      body { margin: 0 } a { display: block; height: 50vh }</style>
    <a target="_blank" href="file:///etc/hosts">a file</a>
    <a target="_blank" href="https://example.com/help">help</a>)");
  address = server.origin() + "/links";
  makeShell();
  ASSERT_TRUE(spinUntil([&] { return evaluate("document.title") == "links"; }));
  GtkAllocation a;
  gtk_widget_get_allocation(view->widget(), &a);
  click(a.width / 2, a.height / 4);      // the file
  click(a.width / 2, a.height * 3 / 4);  // the web page, reported after the file
  ASSERT_TRUE(spinUntil([&] { return !openedOutside.empty(); }));
  EXPECT_EQ(openedOutside, std::vector<std::string>{"https://example.com/help"});
  EXPECT_EQ(view->url(), server.origin() + "/links");
}

TEST_F(ShellOnWebKitTest, MediaPlaysWithoutAGesture) {
  PageServer server;
  server.page("/media", R"(<!doctype html><title>media</title><script>
    // One second of a 440 Hz tone as a WAV file, made here.
    const rate = 8000, samples = new Int16Array(rate);
    for (let i = 0; i < rate; ++i) samples[i] = Math.sin(2 * Math.PI * 440 * i / rate) * 8000;
    const header = new DataView(new ArrayBuffer(44));
    const text = (at, s) => [...s].forEach((c, i) => header.setUint8(at + i, c.charCodeAt(0)));
    text(0, "RIFF"); header.setUint32(4, 36 + samples.byteLength, true); text(8, "WAVEfmt ");
    header.setUint32(16, 16, true); header.setUint16(20, 1, true); header.setUint16(22, 1, true);
    header.setUint32(24, rate, true); header.setUint32(28, rate * 2, true); header.setUint16(32, 2, true);
    header.setUint16(34, 16, true); text(36, "data"); header.setUint32(40, samples.byteLength, true);
    const audio = new Audio(URL.createObjectURL(new Blob([header, samples], { type: "audio/wav" })));
    audio.play().then(() => { window.outcome = "playing"; }, (e) => { window.outcome = "refused: " + e.name; });
  </script>)");
  address = server.origin() + "/media";
  makeShell();
  ASSERT_TRUE(spinUntil([&] { return evaluate("String(window.outcome ?? '')") != ""; }));
  EXPECT_EQ(evaluate("window.outcome"), "playing");
}

}  // namespace
}  // namespace quillory
