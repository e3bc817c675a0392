#pragma once
// The fakes an EmbeddedServer uses, on one fake core: scripted children, readiness polls,
// ports, process and directories. makeServer() builds a server on them.
#include <memory>

#include "fakes/FakeServerPlatform.hpp"
#include "fakes/Fakes.hpp"
#include "shell/EmbeddedServer.hpp"

namespace quillory::fakes {

struct FakeServerRig {
  FakePlatformCore core;
  std::shared_ptr<FakeChildProcessLauncher> children =
      std::make_shared<FakeChildProcessLauncher>(core.mainQueue);
  std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>(core.mainQueue);
  std::shared_ptr<FakeLoopbackListeners> ports = std::make_shared<FakeLoopbackListeners>();
  std::shared_ptr<FakeProcessInfo> info = std::make_shared<FakeProcessInfo>();
  std::shared_ptr<FakeAppDirectories> dirs = std::make_shared<FakeAppDirectories>();

  // What the server launched last answers to a readiness poll: the proof of its secret.
  Result<HttpResponse> proven(const std::string& url) const {
    auto child = children->last();
    const auto at = url.find("challenge=");
    if (!child || at == std::string::npos) return fail("Could not connect: Connection refused");
    const auto& env = child->processSpec().environment;
    auto secret = env.find(EmbeddedServer::launchSecretVariable);
    if (secret == env.end()) return HttpResponse{404};
    return HttpResponse{200, EmbeddedServer::launchProof(secret->second, url.substr(at + 10))};
  }
  // Every readiness poll is answered as the server launched last would answer it.
  void answerEveryPoll() {
    http->script = [this](const std::string& url, int) { return proven(url); };
  }
  // The readiness polls sent to `port`.
  int pollsTo(std::uint16_t port) const {
    const std::string prefix = "http://127.0.0.1:" + std::to_string(port) + EmbeddedServer::launchPath + "?";
    int polls = 0;
    for (auto& r : http->requests) polls += r.url.starts_with(prefix);
    return polls;
  }
  // The port of the socket a child was handed, 0 when it got none.
  std::uint16_t portOf(const FakeChildProcess& child) const {
    for (auto& made : ports->made)
      if (child.processSpec().listeningSocket == made.descriptor) return made.port;
    return 0;
  }

  std::shared_ptr<EmbeddedServer> makeServer() {
    return EmbeddedServer::make({core.mainQueue, children, http, ports, info, dirs},
                                {"https://api.example.test", "https://site.example.test"});
  }
};

}  // namespace quillory::fakes
