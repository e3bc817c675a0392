#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillory {

// Facts about this machine and this build. Thread-safe; cheap after the first call.
class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // The machine's model (/sys/class/dmi/id/product_name); absent when unreadable or empty.
  virtual std::optional<std::string> hardwareModel() const = 0;
  // The operating system as "NAME VERSION_ID" from os-release ("Debian GNU/Linux 12").
  virtual std::string operatingSystemText() const = 0;
  // This build's version ("0.0.0"); absent when the build does not say.
  virtual std::optional<std::string> applicationVersion() const = 0;
  // This application's id, "dev.brevant.quillory"; absent when unknown.
  virtual std::optional<std::string> ownBundleIdentifier() const = 0;
  // Where recording folders go: the XDG videos directory (else ~/Videos) + "Quillory".
  // Not created here.
  virtual std::filesystem::path recordingsRoot() const = 0;
  // Pixels per point of the display with this identifier (Xft.dpi / 96, 1.0 when unset);
  // absent when no display has that identifier.
  virtual std::optional<double> scaleFactor(std::uint32_t displayID) const = 0;
};

}  // namespace quillory
