#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>

#include "capture/CaptureEngine.hpp"
#include "fakes/FakeCapture.hpp"

namespace quillory::testing {

using namespace std::chrono_literals;

// An engine on the fake capture seam with one 1440×900 display at scale 2. The queues run
// work at once, so start and stop answer inside the call unless a fake holds them back.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx.useStandardScreen();
    engine = CaptureEngine::create(fx.dependencies());
  }

  std::optional<CaptureResult<void>> start(
      CaptureEngine::Source source = CaptureEngine::Source::mainDisplay()) {
    std::optional<CaptureResult<void>> result;
    engine->start(source, [&](CaptureResult<void> r) { result = std::move(r); });
    return result;
  }
  // Starts and checks that it worked.
  void startOK(CaptureEngine::Source source = CaptureEngine::Source::mainDisplay()) {
    auto r = start(source);
    ASSERT_TRUE(r.has_value()) << "start did not answer";
    ASSERT_TRUE(r->has_value()) << r->error().localizedDescription();
  }
  // Begins a stop; the answer lands in `stopped`.
  void beginStop() {
    engine->stop([this](CaptureResult<CaptureEngine::Output> r) { stopped = std::move(r); });
  }
  const CaptureResult<CaptureEngine::Output>& stop() {
    beginStop();
    if (!stopped)
      fx.core.mainQueue->advance(
          std::chrono::duration_cast<std::chrono::nanoseconds>(CaptureEngine::streamStopBound) + 100ms);
    EXPECT_TRUE(stopped.has_value()) << "stop did not answer";
    return *stopped;
  }
  std::string stopError() {
    auto& r = stop();
    return r ? std::string("(no error)") : r.error().localizedDescription();
  }

  fakes::FakeScreenStream& stream() { return *fx.capture->last(); }
  fakes::FakeMovieWriter& writer() { return *fx.writers->last(); }
  MonoTime at(double seconds) { return std::chrono::duration_cast<MonoTime>(Seconds(seconds)); }
  void frame(double seconds) { stream().deliver(fakes::FakeScreenStream::completeFrame(at(seconds))); }

  // The only recording folder under the root, if there is one.
  std::optional<std::filesystem::path> folder() const {
    if (!std::filesystem::exists(fx.system->root)) return std::nullopt;
    for (auto& e : std::filesystem::directory_iterator(fx.system->root)) return e.path();
    return std::nullopt;
  }
  std::set<std::string> filesInFolder() const {
    std::set<std::string> names;
    if (auto f = folder())
      for (auto& e : std::filesystem::directory_iterator(*f)) names.insert(e.path().filename().string());
    return names;
  }

  fakes::FakeCapturePlatform fx;
  std::shared_ptr<CaptureEngine> engine;
  std::optional<CaptureResult<CaptureEngine::Output>> stopped;
};

}  // namespace quillory::testing
