/*
 * Tests the application object wired to a fake shell application and web view, a notification
 * centre, and a real embedded server whose child processes, ports and readiness polls are
 * scripted. The tests cover how the main window is set up, which address its page loads, how the
 * server follows the window (start, restart after a crash, stop on close), reloading,
 * accessibility, quitting around a recording, and update checks. `launch` builds the server and
 * the app, runs it, and then fires `activated` as the shell does on a start; `run` by itself opens
 * no window. The recorder fixture keeps the controller's core and the server's core apart, so each
 * queue is drained on its own.
 */
#include <gtest/gtest.h>

#include "app/QuilloryApp.hpp"
#include "app/Updater.hpp"
#include "fakes/FakeInteraction.hpp"
#include "fakes/FakeServerRig.hpp"
#include "fakes/FakeShellWindow.hpp"
#include "fakes/FakeStatusItem.hpp"
#include "shell/EmbeddedServer.hpp"
#include "unit/recorder/ControllerRig.hpp"

using namespace quillory;
using namespace std::chrono_literals;

namespace {

// The application on fakes: its windows, the web view, and a real EmbeddedServer whose
// child processes and readiness polls are scripted.
class QuilloryAppTest : public ::testing::Test, protected fakes::FakeServerRig {
 protected:
  // Replaced by the update test on each pass, so each build starts from fresh flags and a fresh
  // view.
  std::shared_ptr<fakes::FakeShellApplication> application = std::make_shared<fakes::FakeShellApplication>();
  std::shared_ptr<NotificationCenter> notifications = std::make_shared<NotificationCenter>();
  std::shared_ptr<EmbeddedServer> server;
  std::shared_ptr<QuilloryApp> app;
  std::shared_ptr<fakes::FakeAccessibility> accessibility = std::make_shared<fakes::FakeAccessibility>();
  // Every script message that reaches the bridge handler returned by `connectBridge`, in order of
  // arrival.
  std::vector<ScriptMessage> bridged;
  std::shared_ptr<Updater> updater;  // none unless a test makes one

  void SetUp() override {
    // Every readiness poll answers: a started server runs on its next turn.
    answerEveryPoll();
  }
  void TearDown() override {
    // The server is stopped before the fixture is destroyed, so no supervised child is left
    // running.
    if (server) server->stop();
  }

  void launch(bool packaged) {
    // `makePackaged` must run before `makeServer`; the tests expect no server in a development
    // build and a server in a packaged one.
    if (packaged) dirs->makePackaged();
    server = makeServer();
    // The designated initializers follow the declaration order of `Dependencies`, and members that
    // are not named are value-initialized.
    app = QuilloryApp::make(QuilloryApp::Dependencies{
        .application = application,
        .server = server,
        .notifications = notifications,
        .connectBridge =
            [this](std::shared_ptr<ShellPageView>) {
              // The connector returns the handler that the page's script messages are sent to.
              // This one only records them.
              return [this](const ScriptMessage& m) { bridged.push_back(m); };
            },
        .updater = updater,
        .accessibility = accessibility,
    });
    app->run();
    // The first `activated` is the launch itself, and it is what opens the main window.
    application->handlers.activated();
  }
  std::vector<std::string> loads() const {
    // The view exists only after a window has been opened, so this returns no loads before then.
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
  // A build tree loads the fixed development address and starts no child process.
  EXPECT_EQ(loads(), std::vector<std::string>{"http://localhost:3091/home"})
      << "a build tree is a development build";
  EXPECT_TRUE(children->launched.empty()) << "no server in a development build";

  // A script message from the page goes to the bridge once.
  application->view->events.scriptMessage({"{}", "http://localhost:3091"});
  EXPECT_EQ(bridged.size(), 1u) << "the page's requests reach the bridge";
  // A request for a new window opens the URL outside the app instead of in a second view.
  application->view->events.newWindowRequested("https://example.com/help");
  EXPECT_EQ(application->opened, std::vector<std::string>{"https://example.com/help"});
}

TEST_F(QuilloryAppTest, AnInstalledBuildShowsItsServerOnceRunningAndFollowsItToANewPortAfterACrash) {
  // The fake hands out ports in this order: 41000 for the first server, 41001 for its restart.
  ports->ports = {41000, 41001};
  launch(true);
  ASSERT_EQ(children->launched.size(), 1u);
  // The page loads only after a readiness poll has answered, and that happens on the next turn of
  // the queue.
  EXPECT_TRUE(loads().empty()) << "nothing while the server starts";
  core.mainQueue->drain();
  EXPECT_EQ(loads(), std::vector<std::string>{"http://127.0.0.1:41000/home"});

  children->last()->exit();  // killed
  // The restart after a crash waits one second of queue time, then takes the next port. The view
  // then loads the new address, after the old one.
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
  // A second activation presents the existing window rather than opening another.
  application->handlers.activated();
  EXPECT_EQ(application->windowsOpened, 1);
  EXPECT_EQ(application->presented, 1);
}

TEST_F(QuilloryAppTest, ClosingTheWindowStopsTheServerOnlyWhenNoOtherWindowIsVisible) {
  ports->ports = {41000, 41001};
  launch(true);
  core.mainQueue->drain();
  // A visible second window keeps the server running when the main window closes.
  application->otherWindowVisible = true;  // the recording HUD
  application->closeMainWindow();
  EXPECT_EQ(children->last()->terminateRequests(), 0);

  application->handlers.activated();
  application->otherWindowVisible = false;
  application->closeMainWindow();
  EXPECT_EQ(children->last()->terminateRequests(), 1);
  // With no other window left, the server is asked to terminate, but the process itself does not
  // quit.
  EXPECT_FALSE(application->quitCalled) << "the process stays";
}

TEST_F(QuilloryAppTest, AWindowOpenedAfterTheServerWasStoppedWaitsForTheNewServer) {
  ports->ports = {41000, 41001};
  launch(true);
  core.mainQueue->drain();
  // The window is closed and its server exits, so a later window cannot reuse the old address.
  application->closeMainWindow();
  children->last()->exit();
  core.mainQueue->drain();

  application->handlers.activated();
  EXPECT_TRUE(loads().empty()) << "not the stopped server's address";
  core.mainQueue->drain();
  EXPECT_EQ(loads(), std::vector<std::string>{"http://127.0.0.1:41001/home"});
  // A third launch after this exit shows that the new server is supervised too.
  children->last()->exit();  // and it is supervised again
  core.mainQueue->advance(1s);
  EXPECT_EQ(children->launched.size(), 3u);
}

TEST_F(QuilloryAppTest, ReloadUIReloadsTheWindowsPageThroughTheNotification) {
  launch(false);
  // Both routes end in a reload from origin on the current view: the shell's reload handler and a
  // posted notification.
  application->handlers.reloadRequested();
  EXPECT_EQ(application->view->calls.back(), "reloadFromOrigin");
  notifications->post("dev.brevant.quillory.reloadUI");  // from the menu of the status item
  // The posted notification adds one more call after the handler's reload.
  EXPECT_EQ(application->view->calls.size(), 3u);
  application->closeMainWindow();
  // With the window closed there is no view, so the request must be ignored without touching one.
  application->handlers.reloadRequested();  // without a window: nothing to do
}

// The application with its recorder and status item: the controller and the server each
// on their own fake core.
class QuilloryAppWithRecorderTest : public ::testing::Test, protected quillory::testing::ControllerRig {
 protected:
  // A separate rig, so the server's queue and children are apart from the controller's core and
  // engines.
  fakes::FakeServerRig serverRig;
  std::shared_ptr<fakes::FakeShellApplication> application = std::make_shared<fakes::FakeShellApplication>();
  std::shared_ptr<fakes::FakeStatusItem> item = std::make_shared<fakes::FakeStatusItem>();
  std::shared_ptr<NotificationCenter> notifications = std::make_shared<NotificationCenter>();
  std::shared_ptr<EmbeddedServer> server;
  std::shared_ptr<QuilloryApp> app;

  void SetUp() override {
    serverRig.answerEveryPoll();
    serverRig.ports->ports = {41000, 41001};
    serverRig.dirs->makePackaged();
    server = serverRig.makeServer();
    app = QuilloryApp::make(QuilloryApp::Dependencies{
        .application = application,
        .server = server,
        .notifications = notifications,
        .connectBridge = nullptr,
        .mainQueue = core.mainQueue,
        .recorder = controller,
        .statusItem = item,
    });
  }
  void TearDown() override { server->stop(); }
};

TEST_F(QuilloryAppWithRecorderTest, InTheBackgroundOnlyTheStatusItemShowsUntilOpenQuilloryIsPressed) {
  // `run(true)` starts in the background: the status item shows, but no window opens and no server
  // starts.
  app->run(true);
  EXPECT_TRUE(application->background);
  application->handlers.activated();  // the start itself
  EXPECT_EQ(application->windowsOpened, 0);
  EXPECT_TRUE(serverRig.children->launched.empty()) << "no editor server without its window";
  EXPECT_EQ(item->iconName, "quillory-record-circle");

  // "Open Quillory" opens the window and starts its server; a second press only brings the window
  // forward.
  ASSERT_TRUE(item->press("Open Quillory"));
  EXPECT_EQ(application->windowsOpened, 1);
  EXPECT_EQ(serverRig.children->launched.size(), 1u);
  ASSERT_TRUE(item->press("Open Quillory"));
  EXPECT_EQ(application->presented, 1) << "an open window comes forward";

  // Closing the window stops the server; the status item stays and brings both back.
  serverRig.core.mainQueue->drain();
  // Closing the window stops the server, and a press on the status item then opens a new window
  // and a new server.
  application->closeMainWindow();
  EXPECT_EQ(serverRig.children->last()->terminateRequests(), 1);
  serverRig.children->last()->exit();
  serverRig.core.mainQueue->drain();
  ASSERT_TRUE(item->press("Open Quillory"));
  EXPECT_EQ(application->windowsOpened, 2);
  EXPECT_EQ(serverRig.children->launched.size(), 2u);
  serverRig.core.mainQueue->drain();

  // The count is taken after the server is ready, so the reload adds exactly one call.
  const int calls = static_cast<int>(application->view->calls.size());
  ASSERT_TRUE(item->press("Reload UI"));
  EXPECT_EQ(application->view->calls.size(), calls + 1u);
  EXPECT_EQ(application->view->calls.back(), "reloadFromOrigin");
}

TEST_F(QuilloryAppWithRecorderTest, QuitFinishesARecordingInProgressBeforeTheApplicationEnds) {
  app->run(false);
  application->handlers.activated();
  // With no recording under way, quit proceeds at once.
  ASSERT_TRUE(item->press("Quit Quillory"));
  EXPECT_TRUE(application->quitCalled) << "nothing to wait for";

  struct Case {
    const char* name;
    bool startFirst;  // the quit arrives while the recording is still starting
    bool stopFails;
  } cases[] = {{"recording", false, false}, {"starting", true, false}, {"stop fails", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is reset so each case sees only its own quit.
    application->quitCalled = false;
    ASSERT_TRUE(item->press("Start Recording"));
    if (!c.startFirst) {
      engines.last().finishStart();
      core.mainQueue->drain();
    }
    // This is the window's quit route rather than the status item's, and it must wait for the
    // recording in the same way.
    application->handlers.quitRequested();  // Ctrl+Q in the window
    core.mainQueue->drain();
    EXPECT_FALSE(application->quitCalled);
    if (c.startFirst) {
      // A quit that arrives while starting requests no stop until the start has finished.
      EXPECT_EQ(engines.last().stops, 0);
      engines.last().finishStart();
      core.mainQueue->drain();
    }
    EXPECT_EQ(engines.last().stops, 1);
    EXPECT_FALSE(application->quitCalled) << "not before the movie is finished";
    if (c.stopFails)
      finishStop(std::unexpected(CaptureFailure(CaptureError::writerFailed("The disk is full."))));
    else
      finishStop(output(2000, 0));
    EXPECT_TRUE(application->quitCalled);
    EXPECT_EQ(controller->state(), RecorderState::idle);
  }
}

}  // namespace

// Packaged or not decides whether Quillory looks for updates at all; what it finds shows
// in the main window, with the button that installs an offer.
TEST_F(QuilloryAppTest, OnlyAPackagedBuildChecksForUpdatesAndShowsWhatItFinds) {
  // The same feed URL is passed to the updater and matched by the HTTP script.
  const std::string feedURL = "https://updates.example.test/appcast.json";
  for (bool packaged : {false, true}) {
    SCOPED_TRACE(packaged ? "packaged" : "build tree");
    // Each pass gets a new fake application, so flags and notices from the previous pass don't
    // carry over.
    application = std::make_shared<fakes::FakeShellApplication>();
    http->requests.clear();
    // The feed offers one item that has a version and a URL but no signature fields.
    http->script = [this, feedURL](const std::string& url, int) -> Result<HttpResponse> {
      if (url == feedURL)
        return HttpResponse{200, R"({"items": [{"version": "0.0.1", "url": "https://x.test/q.deb"}]})"};
      return proven(url);  // the server's readiness polls
    };
    updater = Updater::make(Updater::Dependencies{
        .mainQueue = core.mainQueue,
        .http = http,
        .childProcesses = children,
        .downloadDirectory = dirs->home / ".cache/Quillory/updates",
        .settings = {feedURL, "", InstalledRelease{"0.0.0", "amd64"}},
    });
    launch(packaged);
    core.mainQueue->drain();
    // Only a packaged build enables the update check in the shell.
    EXPECT_EQ(application->canCheckForUpdates, packaged);
    EXPECT_EQ(http->requestsTo(feedURL), packaged ? 1 : 0) << "a packaged build checks at start";
    // The scheduled check at start finds nothing to offer and sets no notice. The user's check
    // below sets one.
    EXPECT_FALSE(application->notice) << "a scheduled check that offers nothing stays quiet";

    application->handlers.checkForUpdatesRequested();
    core.mainQueue->drain();
    EXPECT_EQ(http->requestsTo(feedURL), packaged ? 2 : 0);
    if (packaged) {
      ASSERT_TRUE(application->notice);
      EXPECT_EQ(application->notice->message, "Quillory 0.0.1 is not signed, so it is not offered.");
      // Nothing is offered, so the notice has no action label to install with.
      EXPECT_TRUE(application->notice->actionLabel.empty());
    }
    application->handlers.activated();  // a second start hands over: no second schedule
    // One `checkInterval` of queue time adds exactly one request, so the second activation added
    // no second schedule.
    core.mainQueue->advance(Updater::checkInterval);
    EXPECT_EQ(http->requestsTo(feedURL), packaged ? 3 : 0) << "and once a day";
    // The server and the app are torn down before the next pass rebuilds both with new fakes.
    server->stop();
    app.reset();
  }
}
