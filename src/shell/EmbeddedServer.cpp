/*
 * Runs the bundled Node server under a /bin/sh wrapper and gives it a loopback socket opened here.
 * It then polls the server's launch endpoint until the reply equals an HMAC of a fresh challenge
 * under this launch's secret. launch() prepares the listener, environment, log and child, and
 * waitUntilReady() chains its retries on the main queue. childDied() drops the held process and
 * schedules launch() again after a growing delay. launchId_ ties each poll and exit handler to one
 * launch, so supersedeLaunch() makes older chains stop at their next step, and stopping_ blocks
 * restarts until startIfPackaged() clears it.
 */
#include "shell/EmbeddedServer.hpp"

#include <sodium.h>

#include <array>
#include <system_error>

#include "BuildConfig.hpp"
#include "platform/AppDirectories.hpp"
#include "platform/ChildProcess.hpp"
#include "platform/HttpClient.hpp"
#include "platform/Log.hpp"
#include "platform/LoopbackListener.hpp"
#include "platform/NewFiles.hpp"
#include "platform/ProcessInfo.hpp"

namespace quillory {

namespace fs = std::filesystem;

// Running and Failed are checked first for their payloads; of the two payload-free cases, anything
// that is not Starting reads as idle.
std::string EmbeddedServer::State::description() const {
  if (auto running = asRunning()) return "running(" + running->url + ")";
  if (auto failed = asFailed()) return "failed(" + failed->message + ")";
  return std::holds_alternative<Starting>(value) ? "starting" : "idle";
}

EmbeddedServer::Settings EmbeddedServer::Settings::fromBuild() { return {build::apiURL, build::siteURL}; }

// Uses new instead of make_shared because the constructor is private.
std::shared_ptr<EmbeddedServer> EmbeddedServer::make(Dependencies deps, Settings settings) {
  return std::shared_ptr<EmbeddedServer>(new EmbeddedServer(std::move(deps), std::move(settings)));
}

std::shared_ptr<EmbeddedServer> EmbeddedServer::shared(const Dependencies& deps) {
  static std::shared_ptr<EmbeddedServer> instance = make(deps);
  return instance;
}

EmbeddedServer::EmbeddedServer(Dependencies deps, Settings settings)
    : deps_(std::move(deps)), settings_(std::move(settings)) {}

EmbeddedServer::~EmbeddedServer() {
  // Timers hold us weakly or are ours to cancel; the server itself is left to its wrapper's
  // watchdog, as after a crash, unless stop() ran.
  if (restartTimer_) deps_.mainQueue->cancel(restartTimer_);
  if (pollTimer_) deps_.mainQueue->cancel(pollTimer_);
}

std::optional<std::string> EmbeddedServer::url() const {
  if (auto running = state_.asRunning()) return running->url;
  return std::nullopt;
}

// Missing resources or a missing script both give none; exists() reports errors through ec, and an
// error counts as absent rather than throwing.
std::optional<fs::path> EmbeddedServer::bundledServerPath() const {
  auto resources = deps_.directories->resourceDirectory();
  if (!resources) return std::nullopt;
  fs::path script = *resources / serverScriptPath;
  std::error_code ec;
  if (!fs::exists(script, ec)) return std::nullopt;
  return script;
}

fs::path EmbeddedServer::logFilePath() const { return deps_.directories->logDirectory() / logFileName; }

std::string EmbeddedServer::logDisplayPath() const {
  const std::string log = logFilePath().lexically_normal().string();
  std::string home = deps_.directories->homeDirectory().lexically_normal().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // Trailing slashes are trimmed so the match needs a separator after the home path: with home
  // /Users/a/, the log /Users/a/Library/x.log becomes ~/Library/x.log, while /Users/ab/x.log stays
  // in full. A home of "/" is never abbreviated.
  if (!home.empty() && home != "/" && log.starts_with(home + "/")) return "~" + log.substr(home.size());
  return log;
}

// Each state change goes through here, so stateChanged fires even when the new state equals the
// old one.
void EmbeddedServer::setState(State state) {
  state_ = std::move(state);
  stateChanged.send();
}

// A negative pid is clamped to 0. In the script, $0 and $1 are the words after the script text
// under sh -c; the subshell checks the pid with kill -0 every two seconds, and "wait" makes the
// wrapper last exactly as long as the server.
std::string EmbeddedServer::wrapperScript(std::int32_t recorderPid) {
  const std::string pid = std::to_string(recorderPid < 0 ? 0 : recorderPid);
  // Only the server keeps the listening socket: the watchdog closes its copy.
  return "\"$0\" \"$1\" &\n"
         "server=$!\n"
         "( while kill -0 " +
         pid +
         " 2>/dev/null; do sleep 2; done\n"
         "  kill $server 2>/dev/null ) 3<&- &\n"
         "wait $server";
}

namespace {
// sodium_bin2hex writes a terminating NUL, so the buffer has one extra byte, which is then
// dropped: 32 bytes give 64 characters.
std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  text.pop_back();
  return text;
}
}  // namespace

// Feeds key and message through libsodium's incremental HMAC-SHA-256; the 32-byte tag comes back
// as 64 hex characters.
std::string EmbeddedServer::launchProof(const std::string& secret, const std::string& challenge) {
  crypto_auth_hmacsha256_state state;
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(challenge.data()),
                                challenge.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  return hex(mac.data(), mac.size());
}

std::string EmbeddedServer::randomToken() {
  // sodium_init() runs on every call and succeeds on repeat calls; a failure is only logged, and
  // randombytes_buf is still used.
  if (sodium_init() < 0) log::warning(log::domain::shell, "libsodium did not initialise");
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return hex(bytes.data(), bytes.size());
}

void EmbeddedServer::startIfPackaged() {
  // isPackaged() checks the disk on each call; a held process_ means a server is already starting
  // or running, so it is never launched twice.
  if (!isPackaged() || process_) return;
  // A start after stop() (the main window opened again) is supervised like the first one.
  stopping_ = false;
  launch();
}

void EmbeddedServer::stop() {
  // stopping_ is set before terminate(), so if the exit is reported while process_ is still held,
  // childDied() returns without scheduling a restart. Dropping listener_ gives up the port.
  stopping_ = true;
  if (restartTimer_) deps_.mainQueue->cancel(restartTimer_);
  restartTimer_ = 0;
  supersedeLaunch();
  if (process_) process_->terminate();
  process_.reset();
  listener_.reset();
}

void EmbeddedServer::supersedeLaunch() {
  // The bumped id makes every callback or retry of an earlier launch return at its id check;
  // cancelling pollTimer_ also drops a retry that is already queued.
  ++launchId_;
  if (pollTimer_) deps_.mainQueue->cancel(pollTimer_);
  pollTimer_ = 0;
}

Result<std::shared_ptr<LoopbackListener>> EmbeddedServer::listen() const {
  // Port 0 asks for any free port. fallbackPort is tried only when that fails, and its result,
  // success or error, is returned as it is.
  auto any = deps_.listeners->listen(0);
  if (any) return any;
  log::warning(log::domain::shell, "no free loopback port (%s); trying %u", any.error().message.c_str(),
               unsigned(fallbackPort));
  return deps_.listeners->listen(fallbackPort);
}

std::map<std::string, std::string> EmbeddedServer::childEnvironment(const fs::path& resources) const {
  // Starts from this process's environment and overrides single entries. The ffmpeg directory is
  // passed only when the resources contain one.
  auto env = deps_.processInfo->environment();
  env["NODE_ENV"] = "production";
  // The socket is the server's address: nothing of ours may make it listen elsewhere.
  for (const char* ignored : {"PORT", "HOSTNAME"}) env.erase(ignored);
  env[listenDescriptorVariable] = std::to_string(ChildProcessSpec::listeningSocketDescriptor);
  env["QUIN_API_URL"] = settings_.apiURL;
  env["QUIN_SITE_URL"] = settings_.siteURL;
  env["QUILLORY_VIDEO_ENCODER"] = "libx264";  // what the recorder itself encodes with
  std::error_code ec;
  if (fs::exists(resources / "ffmpeg", ec)) env["QUILLORY_FFMPEG_DIR"] = (resources / "ffmpeg").string();
  env["QUILLORY_RECORDINGS_DIR"] = deps_.directories->recordingsRoot().string();
  return env;
}

void EmbeddedServer::launch() {
  // Whoever launches now (the restart timer itself, or startIfPackaged() while a restart
  // waits) makes a pending restart redundant: one server at a time.
  if (restartTimer_) deps_.mainQueue->cancel(restartTimer_);
  restartTimer_ = 0;
  auto script = bundledServerPath();
  auto resources = deps_.directories->resourceDirectory();
  // No script or no resources means a development build, so it returns without touching state.
  if (!script || !resources) return;

  std::error_code ec;
  const fs::path node = *resources / "node";
  if (!fs::exists(node, ec)) {
    setState(State::failed("The bundled Node runtime is missing from Resources."));
    return;
  }

  auto listener = listen();
  if (!listener) {
    setState(State::failed("Couldn't start the app server: " + listener.error().localizedDescription()));
    return;
  }
  // A new secret for each launch, so a server left over from an earlier launch cannot pass a later
  // poll.
  const std::string secret = randomToken();
  ChildProcessSpec processSpec;
  processSpec.executable = "/bin/sh";
  // Under sh -c, node and the server script become $0 and $1, which wrapperScript runs.
  processSpec.arguments = {"-c", wrapperScript(deps_.processInfo->processIdentifier()), node.string(),
                           script->string()};
  processSpec.workingDirectory = script->parent_path();
  processSpec.environment = childEnvironment(*resources);
  processSpec.environment[launchSecretVariable] = secret;
  processSpec.listeningSocket = (*listener)->descriptor();

  // A fresh log for every launch, restarts included; without one the server writes where
  // we write.
  fs::create_directories(deps_.directories->logDirectory(), ec);
  const fs::path log = logFilePath();
  // When the empty log can't be written, outputFile stays unset.
  if (files::replaceFile(log, "", 0644)) processSpec.outputFile = log;

  // The handler names its launch: the end of a child that stop() already forgot must not
  // touch a later one.
  auto launchOfChild = std::make_shared<std::uint64_t>(0);
  std::weak_ptr<EmbeddedServer> weak = weak_from_this();
  auto child = deps_.childProcesses->launch(processSpec, [weak, launchOfChild] {
    if (auto self = weak.lock()) self->childDied(*launchOfChild);
  });
  if (!child) {
    setState(State::failed("Couldn't start the app server: " + child.error().localizedDescription()));
    return;
  }
  // The id is bumped only once the child exists, so a failed launch leaves the previous id alone;
  // the exit handler, processLaunchId_ and the first poll all share the new id.
  supersedeLaunch();
  *launchOfChild = launchId_;
  processLaunchId_ = launchId_;
  process_ = *child;
  listener_ = *listener;
  launchSecret_ = secret;
  setState(State::starting());
  // Polls the listener's real port, which may be the fallback, starting at attempt 0.
  waitUntilReady(listener_->port(), 0, launchId_);
}

void EmbeddedServer::waitUntilReady(std::uint16_t port, int attempt, std::uint64_t launchId) {
  // This call is either the first step or the timer firing, so there is nothing left to cancel.
  pollTimer_ = 0;
  if (launchId != launchId_) return;
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  const std::string url = origin + "/home";
  // A new challenge each time: an answer seen once proves nothing later.
  const std::string challenge = randomToken();
  const std::string expected = launchProof(launchSecret_, challenge);
  std::weak_ptr<EmbeddedServer> weak = weak_from_this();
  const std::string poll = origin + launchPath + "?challenge=" + challenge;
  deps_.http->get(
      poll, pollTimeout, [weak, url, port, attempt, launchId, expected](Result<HttpResponse> response) {
        auto self = weak.lock();
        if (!self || launchId != self->launchId_) return;
        // Only a 200 whose whole body equals the proof counts. Any other status or body, and a
        // failed or timed-out request, falls through to a retry.
        if (response && response->statusCode == 200 && response->body == expected) {
          // The count resets after a good start, so later crashes get the full allowance again.
          self->restartAttempts_ = 0;
          self->setState(State::running(url));
          return;
        }
        // Attempts 0 to 120 give 121 polls with 120 pauses of 250 ms between them, so failure
        // comes after at least 30 seconds.
        if (attempt < lastPollAttempt) {
          // The retry holds us strongly for its quarter second, as a chain in flight should.
          self->pollTimer_ = self->deps_.mainQueue->asyncAfter(pollInterval, [self, port, attempt, launchId] {
            self->waitUntilReady(port, attempt + 1, launchId);
          });
          return;
        }
        self->setState(State::failed("The app server never came up — see " + self->logDisplayPath() + "."));
      });
}

void EmbeddedServer::childDied(std::uint64_t launchOfChild) {
  if (!process_ || launchOfChild != processLaunchId_) return;  // already forgotten by stop()
  process_.reset();
  listener_.reset();
  // The dead server's readiness chain has nothing left to find.
  supersedeLaunch();
  // A stopped server stays down, and the state is left as it was.
  if (stopping_) return;
  ++restartAttempts_;
  // Delays grow with the count: the first three deaths restart after 1, 2 and 3 seconds, and the
  // fourth (4 > 3) reports failure.
  if (restartAttempts_ > maxRestarts) {
    setState(State::failed("The app server keeps crashing — see " + logDisplayPath() + "."));
    return;
  }
  std::weak_ptr<EmbeddedServer> weak = weak_from_this();
  restartTimer_ = deps_.mainQueue->asyncAfter(std::chrono::seconds(restartAttempts_), [weak] {
    if (auto self = weak.lock()) self->launch();
  });
}

}  // namespace quillory
