/*
 * Implements the server-supervision fakes. The launcher hands out children with rising pids and
 * appends a first log line to each child's output file; a child's exit is posted to the main
 * queue. The HTTP client answers by script after a virtual latency. The listeners hand out ports
 * and descriptors without opening sockets. The directories live in a temporary tree that is
 * removed when the fake is destroyed.
 */
#include "fakes/FakeServerPlatform.hpp"

#include <unistd.h>

#include <fstream>

namespace quillory::fakes {

namespace fs = std::filesystem;

void FakeChildProcess::exit(std::optional<int> status) {
  // A second exit is ignored, so the first status stands and the handler, which is moved out
  // below, is queued only once.
  if (exited_) return;
  exited_ = true;
  status_ = status;
  // Posting instead of calling means the handler runs only when the test drains or advances the
  // main queue.
  queue_->async([handler = std::move(onExit_)] { handler(); });
}

Result<std::shared_ptr<ChildProcess>> FakeChildProcessLauncher::launch(const ChildProcessSpec& processSpec,
                                                                       TerminationHandler onExit) {
  if (failToStart) return fail(*failToStart);
  auto child = std::make_shared<FakeChildProcess>(queue_, nextPid_++, processSpec, std::move(onExit));
  // Appending instead of truncating lets children that share one output file each add firstOutput.
  if (processSpec.outputFile) std::ofstream(*processSpec.outputFile, std::ios::app) << firstOutput;
  launched.push_back(child);
  // The child is recorded before it dies, so launched still lists it; its handler is queued but
  // not yet run when launch returns.
  if (dieOnStart) child->exit();
  return child;
}

void FakeHttpClient::get(const std::string& url, std::chrono::nanoseconds timeout, Completion completion) {
  requests.push_back({url, timeout});
  // attempt is the number of earlier requests to this exact URL: 0 for the first, 1 for the
  // second.
  int attempt = counts_[url]++;
  auto answer = script(url, attempt);
  // Even with a latency of 0, the answer arrives only when the main queue is drained.
  queue_->asyncAfter(latency, [completion = std::move(completion), answer] { completion(answer); });
}

int FakeHttpClient::requestsTo(const std::string& url) const {
  auto it = counts_.find(url);
  return it == counts_.end() ? 0 : it->second;
}

namespace {
class FakeListener final : public LoopbackListener {
 public:
  FakeListener(std::uint16_t port, int descriptor) : port_(port), descriptor_(descriptor) {}
  std::uint16_t port() const override { return port_; }
  int descriptor() const override { return descriptor_; }

 private:
  std::uint16_t port_;
  int descriptor_;
};
}  // namespace

Result<std::shared_ptr<LoopbackListener>> FakeLoopbackListeners::listen(std::uint16_t port) {
  if (broken || (port == 0 && noFreePort)) return fail("Address already in use");
  if (port == 0 && !ports.empty()) {
    port = ports.front();
    ports.erase(ports.begin());
  } else if (port == 0) {
    port = next_++;
  }
  auto listener = std::make_shared<FakeListener>(port, nextDescriptor_++);
  made.push_back({port, listener->descriptor(), listener});
  return listener;
}

FakeAppDirectories::FakeAppDirectories() {
  std::string pattern = (fs::temp_directory_path() / "quillory-fake-dirs.XXXXXX").string();
  // mkdtemp fills in the X's in place; if it fails, a fixed name under the temporary directory is
  // used instead.
  root = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::temp_directory_path() / "quillory-fake-dirs";
  home = root / "home";
  fs::create_directories(home);
}

FakeAppDirectories::~FakeAppDirectories() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root, ec);
}

void FakeAppDirectories::makePackaged(bool withNode, bool withFfmpeg) {
  resources = root / "share/quillory";
  fs::create_directories(*resources / "web/apps/web");
  std::ofstream(*resources / "web/apps/web/server.js") << "// the editor\n";
  if (withNode) std::ofstream(*resources / "node") << "#!/bin/sh\n";
  if (withFfmpeg) fs::create_directories(*resources / "ffmpeg");
}

}  // namespace quillory::fakes
