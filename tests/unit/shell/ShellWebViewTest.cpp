#include <gtest/gtest.h>

#include "fakes/FakeServerRig.hpp"
#include "fakes/FakeShellWindow.hpp"
#include "shell/EmbeddedServer.hpp"
#include "shell/ShellWebView.hpp"

using namespace quillory;
using fakes::FakeShellPageView;

namespace {

class ShellWebViewTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeShellPageView> view = std::make_shared<FakeShellPageView>();
  std::optional<std::string> address;  // what the shell is told to show
  std::vector<ScriptMessage> requests;
  std::vector<std::string> openedOutside;
  std::shared_ptr<ShellWebView> shell;

  void make() {
    shell =
        ShellWebView::make(ShellWebView::Dependencies{
                               .address = [this] { return address; },
                               .scriptMessages = [this](const ScriptMessage& m) { requests.push_back(m); },
                               .openExternally = [this](const std::string& a) { openedOutside.push_back(a); },
                           },
                           view);
  }
};

TEST_F(ShellWebViewTest, LoadsEachNewAddressOnceAndNothingWhileThereIsNone) {
  make();
  EXPECT_TRUE(view->calls.empty()) << "no address yet: nothing is loaded";
  address = "http://127.0.0.1:41000/home";
  shell->update();
  shell->update();  // the server announced the same address again
  address.reset();  // restarting: the view keeps what it shows
  shell->update();
  address = "http://127.0.0.1:41001/home";  // back on a new port
  shell->update();
  EXPECT_EQ(view->loads(),
            (std::vector<std::string>{"http://127.0.0.1:41000/home", "http://127.0.0.1:41001/home"}));
  EXPECT_EQ(shell->loadedURL(), "http://127.0.0.1:41001/home");
}

TEST_F(ShellWebViewTest, AFailedLoadShowsTheFallbackAndTheSameAddressIsNotLoadedAgainByItself) {
  address = ShellWebView::devURL;
  make();
  ASSERT_TRUE(view->events.loadFailed);
  view->events.loadFailed();
  EXPECT_EQ(view->calls, (std::vector<std::string>{"load http://localhost:3091/home", "html"}));
  EXPECT_EQ(view->lastHTML, ShellWebView::fallbackHTML());
  EXPECT_EQ(shell->loadedURL(), "http://localhost:3091/home");
  shell->update();
  EXPECT_EQ(view->calls.size(), 2u) << "only the retry link or a reload brings the editor back";
}

// Reload and Retry go to the editor that is chosen now, never to an address an old page or
// another build would name: in an installed build, anyone may listen on those.
TEST_F(ShellWebViewTest, ReloadGoesToTheChosenAddressAndShowsTheFallbackWithoutOne) {
  make();  // installed, its server not running: nothing shown, nothing to show
  shell->reload();
  EXPECT_EQ(view->calls, (std::vector<std::string>{"html"})) << "never the development address";
  address = "http://127.0.0.1:41000/home";
  shell->reload();  // from the fallback document: the retry
  EXPECT_EQ(view->calls.back(), "load http://127.0.0.1:41000/home");
  shell->reload();
  EXPECT_EQ(view->calls.back(), "reloadFromOrigin") << "the editor shown is reloaded from its server";
  view->shownURL = "http://127.0.0.1:41000/recording?name=A";
  shell->reload();
  EXPECT_EQ(view->calls.back(), "reloadFromOrigin") << "any page of the editor";
  address = "http://127.0.0.1:41001/home";  // the server came back elsewhere
  shell->reload();
  EXPECT_EQ(view->calls.back(), "load http://127.0.0.1:41001/home");
  address.reset();  // it is restarting: the old page's port may be anyone's now
  shell->reload();
  EXPECT_EQ(view->calls.back(), "html");
}

// The window shows the editor and nothing else: a page that leaves it (a link, a script, a
// redirect) goes to the default browser instead, so it never sits where the editor's
// answers would reach it.
TEST_F(ShellWebViewTest, TheWindowGoesOnlyToTheEditorAndSendsEverythingElseToTheBrowser) {
  address = "http://127.0.0.1:41000/home";
  std::vector<std::string> origins{"http://127.0.0.1:41000"};
  shell =
      ShellWebView::make({
                             .address = [this] { return address; },
                             .openExternally = [this](const std::string& a) { openedOutside.push_back(a); },
                             .editorOrigins = [&origins] { return origins; },
                         },
                         view);
  ASSERT_TRUE(view->events.navigationRequested);
  struct Case {
    std::string address;
    bool allowed, opened;
  };
  const Case cases[] = {
      {"http://127.0.0.1:41000/home", true, false},
      {"http://127.0.0.1:41000/recording?name=A#top", true, false},
      {"about:blank", true, false},
      {"http://127.0.0.1:3091/home", false, true},
      {"http://localhost:41000/home", false, true},
      {"http://127.0.0.1:41000@evil.example/", false, true},
      {"http://127.0.0.1:410001/home", false, true},
      {"https://example.com/docs", false, true},
      {"file:///etc/passwd", false, false},
      {"data:text/html,<b>x</b>", false, false},
      {"about:config", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    openedOutside.clear();
    EXPECT_EQ(view->events.navigationRequested(c.address), c.allowed) << c.address;
    EXPECT_EQ(openedOutside.size(), c.opened ? 1u : 0u) << c.address;
  }
  // While the server restarts, the editor already shown may still move within itself.
  origins.clear();
  EXPECT_TRUE(view->events.navigationRequested("http://127.0.0.1:41000/recording?name=B"));
  EXPECT_FALSE(view->events.navigationRequested("http://127.0.0.1:41001/home"));

  const auto calls = view->calls.size();
  EXPECT_FALSE(view->events.navigationRequested(ShellWebView::retryAddress)) << "the retry link reloads";
  EXPECT_EQ(view->calls.size(), calls + 1);
  EXPECT_EQ(view->calls.back(), "reloadFromOrigin");
}

TEST_F(ShellWebViewTest, NewWindowRequestsLeaveForTheDefaultHandlerOnlyForWebAndMailAddresses) {
  make();
  struct Case {
    std::string address;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.com/docs", true}, {"http://example.com/", true}, {"mailto:help@example.com", true},
      {"HTTPS://EXAMPLE.COM/", true},     {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false}, {"about:blank", false},        {"ftp://example.com/", false},
      {"smb://server/share", false},      {"no scheme at all", false},   {"", false},
  };
  for (auto& c : cases) {
    openedOutside.clear();
    view->events.newWindowRequested(c.address);
    EXPECT_EQ(openedOutside.size(), c.opened ? 1u : 0u) << c.address;
    EXPECT_EQ(ShellWebView::opensOutside(c.address), c.opened) << c.address;
  }
  EXPECT_TRUE(view->calls.empty()) << "the web view stays on its page";
}

TEST_F(ShellWebViewTest, RequestsOfThePageGoToTheBridgeWithTheirOrigin) {
  make();
  view->events.scriptMessage(ScriptMessage{R"({"id":1,"method":"getState"})", "http://127.0.0.1:41000"});
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bodyJson, R"({"id":1,"method":"getState"})");
  EXPECT_EQ(requests[0].origin, "http://127.0.0.1:41000");
  shell.reset();
  view->events.scriptMessage(ScriptMessage{"{}", "http://127.0.0.1:41000"});  // no crash, nowhere to go
  EXPECT_EQ(requests.size(), 1u);
}

TEST(ShellWebViewFallback, HasTheHeadingCommandAndARetryLinkTheShellTakesForAReload) {
  const std::string html = ShellWebView::fallbackHTML();
  for (const char* part : {
           "<!doctype html>",
           R"(<meta charset="utf-8">)",
           "<h1>Quin can\u2019t reach the editor</h1>",
           "<p>Start the web app with <code>pnpm --filter @quillory/web dev</code>,\n  then try again.</p>",
           R"(<a href="quillory-shell:retry">Retry</a>)",
           "body { font: 15px/1.6 -apple-system, sans-serif; background: #f5f6f8; color: #44403C;",
           "a { display: inline-block; margin-top: 18px; background: #EA7317; color: white;",
       })
    EXPECT_NE(html.find(part), std::string::npos) << part;
}

class ShellAddressTest : public ::testing::Test, protected fakes::FakeServerRig {};

TEST_F(ShellAddressTest, ABuildTreeShowsTheDevelopmentServerAndAnInstalledBuildItsRunningServer) {
  auto development = makeServer();
  EXPECT_EQ(ShellWebView::chooseAddress(*development), "http://localhost:3091/home");
  EXPECT_EQ(ShellWebView::editorOrigins(*development), std::vector<std::string>{"http://localhost:3091"});

  dirs->makePackaged();
  ports->ports = {41234};
  answerEveryPoll();
  auto packaged = makeServer();
  EXPECT_EQ(ShellWebView::chooseAddress(*packaged), std::nullopt) << "not started";
  EXPECT_TRUE(ShellWebView::editorOrigins(*packaged).empty())
      << "no page to trust, the development one least";
  packaged->startIfPackaged();
  EXPECT_EQ(ShellWebView::chooseAddress(*packaged), std::nullopt) << "starting";
  core.mainQueue->drain();
  EXPECT_EQ(ShellWebView::chooseAddress(*packaged), "http://127.0.0.1:41234/home");
  EXPECT_EQ(ShellWebView::editorOrigins(*packaged), (std::vector<std::string>{"http://127.0.0.1:41234"}));
  packaged->stop();
}

}  // namespace
