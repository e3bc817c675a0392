#pragma once
// A test on the real file system: a fresh folder under /tmp, removed with the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quillory::fakes {

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillory-files-XXXXXX";
    root = ::mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  static std::string text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path root;
};

}  // namespace quillory::fakes
