#pragma once
#include <filesystem>
#include <vector>

namespace quillory {

// The desktop's file manager. Main thread only.
class FileViewer {
 public:
  virtual ~FileViewer() = default;
  // Opens a file-manager window with the files selected; returns at once. When no file
  // manager answers, opens the folder of the first file with the default handler instead.
  virtual void revealItems(const std::vector<std::filesystem::path>& files) = 0;
};

}  // namespace quillory
