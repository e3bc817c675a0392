#pragma once
#include "platform/FileViewer.hpp"

namespace quillory::lnx {

// Reveals files through the desktop's file manager (org.freedesktop.FileManager1.ShowItems
// on the session bus); when no file manager answers, opens the first file's folder with the
// default handler for folders. Main thread (the answer arrives on the GLib main loop).
class DBusFileViewer final : public FileViewer {
 public:
  void revealItems(const std::vector<std::filesystem::path>& files) override;
};

}  // namespace quillory::lnx
