/*
 * Reads the desktop's double-click time and distance. It fetches the XSETTINGS manager's property
 * blob once and parses named integers out of it, and for each value on its own it falls back to
 * GTK 3's settings.ini files. Any value that is missing or out of range keeps the struct's
 * default.
 */
#include "platform/linux/x11/DoubleClickSettings.hpp"

#include <X11/Xatom.h>
#include <glib.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace quillory::lnx {

// Reads the entry count at offset 8, then walks entries in order with one cursor shared by `card`.
// Each entry holds a type, a name length, the padded name and a serial, followed by a value whose
// size depends on the type, so an unknown type ends the walk with nothing.
std::optional<int> xsettingsInteger(std::string_view blob, std::string_view name) {
  if (blob.size() < 12) return std::nullopt;
  // The first byte gives the byte order: 1 means most significant byte first, and anything else
  // means least significant byte first.
  const bool msb = blob[0] == 1;
  std::size_t pos = 0;
  // Reads a `bytes`-wide unsigned number at pos and advances pos; returns nothing, leaving pos
  // unchanged, when the read would run past the end. Example: bytes 0x34 0x12 with msb false give
  // 0x1234.
  auto card = [&](std::size_t bytes) -> std::optional<std::uint32_t> {
    if (pos + bytes > blob.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      auto b = static_cast<std::uint8_t>(blob[pos + (msb ? i : bytes - 1 - i)]);
      v = (v << 8) | b;
    }
    pos += bytes;
    return v;
  };
  // Rounds up to a multiple of four: 5 gives 8, 8 stays 8, 0 stays 0.
  auto pad4 = [](std::size_t n) { return (n + 3) & ~std::size_t(3); };
  pos = 8;
  auto count = card(4);
  if (!count) return std::nullopt;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto type = card(1);
    // Skips the unused byte after the type.
    pos += 1;
    auto nameLen = card(2);
    // A name that, with its padding, would run past the blob ends the walk.
    if (!type || !nameLen || pos + pad4(*nameLen) > blob.size()) return std::nullopt;
    std::string_view settingName = blob.substr(pos, *nameLen);
    pos += pad4(*nameLen);
    pos += 4;  // serial of the last change
    if (*type == 0) {
      auto v = card(4);
      if (!v) return std::nullopt;
      // The cast turns the stored 32 bits back into a signed value, so 0xFFFFFFFF becomes -1; the
      // first entry with the name wins.
      if (settingName == name) return static_cast<std::int32_t>(*v);
    } else if (*type == 1) {
      // A string value is a length followed by that many bytes, padded to four.
      auto len = card(4);
      if (!len) return std::nullopt;
      pos += pad4(*len);
    } else if (*type == 2) {
      // A colour value takes 8 bytes.
      pos += 8;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

namespace {

// Nothing when no window owns this screen's settings selection or the property read fails.
std::optional<std::string> xsettingsBlob(Display* d) {
  std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(d));
  Window owner = XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False));
  if (owner == None) return std::nullopt;
  Atom type = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, owner, type, 0, 1 << 20, False, type, &actual, &format, &count, &after, &data) !=
          Success ||
      !data)
    return std::nullopt;
  // Only an 8-bit format yields bytes; any other format gives an empty blob, which
  // xsettingsInteger rejects as shorter than 12.
  std::string blob(reinterpret_cast<const char*>(data), format == 8 ? count : 0);
  XFree(data);
  return blob;
}

// The user's file is read before the system one; the first file that loads and has an integer
// under [Settings] wins.
std::optional<int> settingsIni(const char* key) {
  std::string paths[] = {std::string(g_get_user_config_dir()) + "/gtk-3.0/settings.ini",
                         "/etc/gtk-3.0/settings.ini"};
  for (const auto& path : paths) {
    GKeyFile* kf = g_key_file_new();
    std::optional<int> value;
    if (g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
      GError* error = nullptr;
      int v = g_key_file_get_integer(kf, "Settings", key, &error);
      // A missing key or a non-integer value sets error; it is freed and the next file is tried.
      if (!error)
        value = v;
      else
        g_error_free(error);
    }
    g_key_file_free(kf);
    if (value) return value;
  }
  return std::nullopt;
}

}  // namespace

DoubleClickSettings readDoubleClickSettings(Display* d) {
  DoubleClickSettings s;
  const std::string blob = xsettingsBlob(d).value_or(std::string());
  // settings.ini is consulted only when XSETTINGS has no such integer; a zero or negative time
  // keeps the 400 ms default.
  if (auto time = xsettingsInteger(blob, "Net/DoubleClickTime").or_else([] {
        return settingsIni("gtk-double-click-time");
      });
      time && *time > 0)
    s.time = std::chrono::milliseconds(*time);
  // A distance of 0 is accepted; only negatives keep the default of 5.
  if (auto distance = xsettingsInteger(blob, "Net/DoubleClickDistance").or_else([] {
        return settingsIni("gtk-double-click-distance");
      });
      distance && *distance >= 0)
    s.distance = *distance;
  return s;
}

}  // namespace quillory::lnx
