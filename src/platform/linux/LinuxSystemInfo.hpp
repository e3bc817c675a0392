#pragma once
#include <functional>
#include <memory>

#include "platform/Guarded.hpp"
#include "platform/SystemInfo.hpp"

namespace quillory::lnx {

class X11Connection;

// Facts about this machine: DMI product name, os-release, the build's version, the XDG
// recordings root, and the scale from Xft.dpi for the RandR monitors (or from the
// compositor's outputs, on Wayland). Thread-safe.
class LinuxSystemInfo final : public SystemInfo {
 public:
  // The scale of a display by its identifier; thread-safe.
  using ScaleLookup = std::function<std::optional<double>(std::uint32_t displayID)>;
  // Without a lookup the scale comes from the X server.
  explicit LinuxSystemInfo(ScaleLookup scaleOf = {});
  ~LinuxSystemInfo() override;
  std::optional<std::string> hardwareModel() const override;
  std::string operatingSystemText() const override;
  std::optional<std::string> applicationVersion() const override;
  std::optional<std::string> ownBundleIdentifier() const override;
  std::filesystem::path recordingsRoot() const override;
  std::optional<double> scaleFactor(std::uint32_t displayID) const override;

 private:
  // Opened at the first scale asked for, and again after the server went away.
  mutable Guarded<std::unique_ptr<X11Connection>> conn_;
  ScaleLookup scaleOf_;
};

// "NAME VERSION_ID" from the text of an os-release file (quotes removed); NAME alone when
// there is no VERSION_ID (rolling releases); "Linux" when there is no NAME.
std::string osReleaseText(const std::string& osRelease);

}  // namespace quillory::lnx
