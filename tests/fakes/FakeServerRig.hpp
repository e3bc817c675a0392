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
  std::shared_ptr<FakePortProbe> ports = std::make_shared<FakePortProbe>();
  std::shared_ptr<FakeProcessInfo> info = std::make_shared<FakeProcessInfo>();
  std::shared_ptr<FakeAppDirectories> dirs = std::make_shared<FakeAppDirectories>();

  std::shared_ptr<EmbeddedServer> makeServer() {
    return EmbeddedServer::make({core.mainQueue, children, http, ports, info, dirs},
                                {"https://api.example.test", "https://site.example.test"});
  }
};

}  // namespace quillory::fakes
