/*
 * Keeps every subcommand in one list that is built on the first call of registry(), whatever the
 * order of static initialisation, and sorted by name.
 */
#include "app/Command.hpp"

#include <algorithm>

namespace quillory {

namespace {
std::vector<Command>& registry() {
  static std::vector<Command> commands;
  return commands;
}
}  // namespace

void CommandRegistry::add(Command command) {
  auto& all = registry();
  all.push_back(std::move(command));
  // Each add re-sorts the whole list, so all() lists by name. Sorting moves entries, so a pointer
  // returned by find becomes invalid after a later add.
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.name < b.name; });
}

const std::vector<Command>& CommandRegistry::all() { return registry(); }

const Command* CommandRegistry::find(const std::string& name) {
  for (auto& c : registry())
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace quillory
