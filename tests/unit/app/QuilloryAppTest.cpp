#include <gtest/gtest.h>

#include "app/QuilloryApp.hpp"
#include "fakes/FakeInteraction.hpp"
#include "fakes/FakeServerRig.hpp"
#include "fakes/FakeShellWindow.hpp"
#include "shell/EmbeddedServer.hpp"

using namespace quillory;
using namespace std::chrono_literals;

namespace {

// The application on fakes: its windows, the web view, and a real EmbeddedServer whose
// child processes and readiness polls are scripted.
class QuilloryAppTest : public ::testing::Test, protected fakes::FakeServerRig {
 protected:
  std::shared_ptr<fakes::FakeShellApplication> application = std::make_shared<fakes::FakeShellApplication>();
  std::shared_ptr<NotificationCenter> notifications = std::make_shared<NotificationCenter>();
  std::shared_ptr<EmbeddedServer> server;
  std::shared_ptr<QuilloryApp> app;
  std::shared_ptr<fakes::FakeAccessibility> accessibility = std::make_shared<fakes::FakeAccessibility>();
  std::vector<ScriptMessage> bridged;

  void SetUp() override {
    // Every readiness poll answers: a started server runs on its next turn.
    http->script = [](const std::string&, int) -> Result<HttpResponse> { return HttpResponse{200}; };
  }
  void TearDown() override {
    if (server) server->stop();
  }

  void launch(bool packaged) {
    if (packaged) dirs->makePackaged();
    server = makeServer();
    app = QuilloryApp::make(QuilloryApp::Dependencies{
        .application = application,
        .server = server,
        .notifications = notifications,
        .connectBridge =
            [this](std::shared_ptr<ShellPageView>) {
              return [this](const ScriptMessage& m) { bridged.push_back(m); };
            },
        .accessibility = accessibility,
    });
    app->run();
    application->handlers.activated();
  }
  std::vector<std::string> loads() const {
    return application->view ? application->view->loads() : std::vector<std::string>{};
  }
};

TEST_F(QuilloryAppTest, TheMainWindowAndItsWebViewAreSetUpForTheEditor) {
  launch(false);
  ASSERT_TRUE(application->style && application->configuration);
  EXPECT_EQ(application->style->title, "Quillory");
  EXPECT_EQ(std::pair(application->style->defaultWidth, application->style->defaultHeight),
            std::pair(1280, 840));
  EXPECT_EQ(std::pair(application->style->minimumWidth, application->style->minimumHeight),
            std::pair(960, 620));
  EXPECT_EQ(
      application->configuration->applicationName + "/" + application->configuration->applicationVersion,
      "QuilloryShell/0.0.0");
  EXPECT_EQ(application->configuration->messageHandlerName, "quillory");
  for (auto* background : {application->style->background, application->configuration->background})
    EXPECT_EQ(std::vector<double>(background, background + 4),
              (std::vector<double>{0.961, 0.965, 0.973, 1.0}));
  EXPECT_EQ(loads(), std::vector<std::string>{"http://localhost:3091/home"})
      << "a build tree is a development build";
  EXPECT_TRUE(children->launched.empty()) << "no server in a development build";

  application->view->events.scriptMessage({"{}", "http://localhost:3091"});
  EXPECT_EQ(bridged.size(), 1u) << "the page's requests reach the bridge";
  application->view->events.newWindowRequested("https://example.com/help");
  EXPECT_EQ(application->opened, std::vector<std::string>{"https://example.com/help"});
}

TEST_F(QuilloryAppTest, AnInstalledBuildShowsItsServerOnceRunningAndFollowsItToANewPortAfterACrash) {
  ports->ports = {41000, 41001};
  launch(true);
  ASSERT_EQ(children->launched.size(), 1u);
  EXPECT_TRUE(loads().empty()) << "nothing while the server starts";
  core.mainQueue->drain();
  EXPECT_EQ(loads(), std::vector<std::string>{"http://127.0.0.1:41000/home"});

  children->last()->exit();  // killed
  core.mainQueue->advance(1s);
  core.mainQueue->drain();
  ASSERT_EQ(children->launched.size(), 2u);
  EXPECT_EQ(loads(),
            (std::vector<std::string>{"http://127.0.0.1:41000/home", "http://127.0.0.1:41001/home"}));
}

// Applications started after Quillory then expose their controls to its recordings.
TEST_F(QuilloryAppTest, RunningSwitchesAccessibilityOn) {
  EXPECT_EQ(accessibility->switchedOn, 0);
  launch(false);
  EXPECT_EQ(accessibility->switchedOn, 1);
}

TEST_F(QuilloryAppTest, StartingAgainBringsTheOneWindowForward) {
  launch(false);
  application->handlers.activated();
  EXPECT_EQ(application->windowsOpened, 1);
  EXPECT_EQ(application->presented, 1);
}

TEST_F(QuilloryAppTest, ClosingTheWindowStopsTheServerOnlyWhenNoOtherWindowIsVisible) {
  ports->ports = {41000, 41001};
  launch(true);
  core.mainQueue->drain();
  application->otherWindowVisible = true;  // the recording HUD
  application->closeMainWindow();
  EXPECT_EQ(children->last()->terminateRequests(), 0);

  application->handlers.activated();
  application->otherWindowVisible = false;
  application->closeMainWindow();
  EXPECT_EQ(children->last()->terminateRequests(), 1);
  EXPECT_FALSE(application->quitCalled) << "the process stays";
}

TEST_F(QuilloryAppTest, AWindowOpenedAfterTheServerWasStoppedWaitsForTheNewServer) {
  ports->ports = {41000, 41001};
  launch(true);
  core.mainQueue->drain();
  application->closeMainWindow();
  children->last()->exit();
  core.mainQueue->drain();

  application->handlers.activated();
  EXPECT_TRUE(loads().empty()) << "not the stopped server's address";
  core.mainQueue->drain();
  EXPECT_EQ(loads(), std::vector<std::string>{"http://127.0.0.1:41001/home"});
  children->last()->exit();  // and it is supervised again
  core.mainQueue->advance(1s);
  EXPECT_EQ(children->launched.size(), 3u);
}

TEST_F(QuilloryAppTest, ReloadUIReloadsTheWindowsPageThroughTheNotification) {
  launch(false);
  application->handlers.reloadRequested();
  EXPECT_EQ(application->view->calls.back(), "reloadFromOrigin");
  notifications->post("dev.brevant.quillory.reloadUI");  // from the menu of the status item
  EXPECT_EQ(application->view->calls.size(), 3u);
  application->closeMainWindow();
  application->handlers.reloadRequested();  // without a window: nothing to do
}

}  // namespace
