#include "fakes/FakeServerPlatform.hpp"

#include <unistd.h>

#include <fstream>

namespace quillory::fakes {

namespace fs = std::filesystem;

void FakeChildProcess::exit(std::optional<int> status) {
  if (exited_) return;
  exited_ = true;
  status_ = status;
  queue_->async([handler = std::move(onExit_)] { handler(); });
}

Result<std::shared_ptr<ChildProcess>> FakeChildProcessLauncher::launch(const ChildProcessSpec& processSpec,
                                                                       TerminationHandler onExit) {
  if (failToStart) return fail(*failToStart);
  auto child = std::make_shared<FakeChildProcess>(queue_, nextPid_++, processSpec, std::move(onExit));
  if (processSpec.outputFile) std::ofstream(*processSpec.outputFile, std::ios::app) << firstOutput;
  launched.push_back(child);
  if (dieOnStart) child->exit();
  return child;
}

void FakeHttpClient::get(const std::string& url, std::chrono::nanoseconds timeout, Completion completion) {
  requests.push_back({url, timeout});
  int attempt = counts_[url]++;
  auto answer = script(url, attempt);
  queue_->asyncAfter(latency, [completion = std::move(completion), answer] { completion(answer); });
}

int FakeHttpClient::requestsTo(const std::string& url) const {
  auto it = counts_.find(url);
  return it == counts_.end() ? 0 : it->second;
}

std::optional<std::uint16_t> FakePortProbe::freeLoopbackPort() {
  if (broken) return std::nullopt;
  if (!ports.empty()) {
    auto port = ports.front();
    ports.erase(ports.begin());
    return port;
  }
  return next_++;
}

FakeAppDirectories::FakeAppDirectories() {
  std::string pattern = (fs::temp_directory_path() / "quillory-fake-dirs.XXXXXX").string();
  root = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::temp_directory_path() / "quillory-fake-dirs";
  home = root / "home";
  fs::create_directories(home);
}

FakeAppDirectories::~FakeAppDirectories() {
  std::error_code ec;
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
