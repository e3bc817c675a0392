#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/Guarded.hpp"

namespace quillory {

// Who listens to one kind of change: entries (a handler, or a handler with what it asks
// for) under the tokens that remove them. Thread-safe. Entries are called outside the
// lock, so a called entry may add and remove entries, itself included.
template <class Entry>
class ObserverRegistry {
 public:
  using Token = std::uint64_t;  // 0 is never a valid token

  Token add(Entry entry) {
    auto shared = std::make_shared<const Entry>(std::move(entry));
    return state_.with([&](State& s) {
      Token token = s.nextToken++;
      s.entries.emplace(token, std::move(shared));
      return token;
    });
  }
  // Once it returns, the entry is not called again (unless the caller is that very entry,
  // running now). An unknown token is ignored.
  void remove(Token token) {
    state_.with([&](State& s) { s.entries.erase(token); });
  }
  std::size_t size() const {
    return state_.with([](const State& s) { return s.entries.size(); });
  }

  // Calls call(const Entry&) for each entry there now, in the order they were added. Each
  // is looked up again right before its call: one removed meanwhile (by an earlier call,
  // say) is not called; one added meanwhile waits for the next time.
  template <class Call>
  void forEach(Call&& call) const {
    auto tokens = state_.with([](const State& s) {
      std::vector<Token> now;
      now.reserve(s.entries.size());
      for (const auto& [token, entry] : s.entries) now.push_back(token);
      return now;
    });
    for (Token token : tokens) {
      auto entry = state_.with([&](const State& s) -> std::shared_ptr<const Entry> {
        auto it = s.entries.find(token);
        return it == s.entries.end() ? nullptr : it->second;
      });
      if (entry) call(*entry);
    }
  }

 private:
  struct State {
    std::map<Token, std::shared_ptr<const Entry>> entries;
    Token nextToken = 1;
  };
  Guarded<State> state_;
};

}  // namespace quillory
