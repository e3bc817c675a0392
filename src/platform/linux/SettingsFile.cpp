/*
 * Stores string settings as members of one JSON object in a file. Each read parses the whole file
 * and treats a missing, unparsable or non-object file as holding nothing; each write reads,
 * changes one key and writes the whole object back through files::replaceFile, first moving an
 * unparsable file aside under a .unreadable name.
 */
#include "platform/linux/SettingsFile.hpp"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/JsonText.hpp"
#include "platform/NewFiles.hpp"

namespace quillory::lnx {

namespace fs = std::filesystem;

namespace {

enum class Read { ok, missing, unreadable };

Read readObject(const fs::path& file, nlohmann::json& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Read::missing;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad JSON gives a discarded value instead of throwing; a valid non-object
  // such as an array counts as unreadable too.
  out = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (out.is_discarded() || !out.is_object()) return Read::unreadable;
  return Read::ok;
}

}  // namespace

SettingsFile::SettingsFile(fs::path file) : file_(std::move(file)) {}

fs::path SettingsFile::defaultLocation() {
  fs::path config;
  // XDG_CONFIG_HOME counts only when set, non-empty and absolute; then HOME/.config; with neither,
  // the temporary directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    config = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    config = fs::path(home) / ".config";
  else
    config = fs::temp_directory_path();
  return config / "Quillory" / "settings.json";
}

std::optional<std::string> SettingsFile::string(std::string_view key) const {
  nlohmann::json object;
  if (readObject(file_, object) != Read::ok) return std::nullopt;
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<void> SettingsFile::setString(std::string_view key, std::optional<std::string> value) {
  nlohmann::json object = nlohmann::json::object();
  std::error_code ec;
  switch (readObject(file_, object)) {
    case Read::ok:
      break;
    case Read::missing:
      object = nlohmann::json::object();
      break;
    case Read::unreadable:
      // A failed rename is ignored through ec; the object then starts empty, so keys from the
      // unreadable file are not carried over.
      fs::rename(file_, fs::path(file_) += ".unreadable", ec);
      object = nlohmann::json::object();
      break;
  }
  if (value)
    object[std::string(key)] = *value;
  else
    object.erase(std::string(key));

  fs::create_directories(file_.parent_path(), ec);
  // A new file takes the old one's place: a link at the name is replaced, never written
  // through, and a reader never sees half a file.
  if (!files::replaceFile(file_, jsonText(object) + "\n"))
    return fail("Could not write the settings file " + file_.string() + ".");
  return {};
}

}  // namespace quillory::lnx
