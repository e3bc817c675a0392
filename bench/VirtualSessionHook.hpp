#pragma once
// Included once by a benchmark that needs a desktop: without a display, the process starts
// again inside a virtual session of its own (scripts/virtual-session), with the same arguments.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace quillory::bench {

[[maybe_unused]] inline const int virtualSessionHook = [] {
  if (!std::getenv("DISPLAY") && !std::getenv("QUILLORY_VIRTUAL_SESSION") &&
      !std::getenv("QUILLORY_TEST_PAINTER")) {
    std::string script = std::string(QUILLORY_SOURCE_DIR) + "/scripts/virtual-session";
    std::ifstream cmdline("/proc/self/cmdline");
    std::vector<std::string> args{script, "--", "/proc/self/exe"};
    std::string arg;
    std::getline(cmdline, arg, '\0');  // our own path
    while (std::getline(cmdline, arg, '\0')) args.push_back(arg);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) args[2].assign(self, static_cast<std::size_t>(n));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(script.c_str(), argv.data());
  }
  return 0;
}();

}  // namespace quillory::bench
