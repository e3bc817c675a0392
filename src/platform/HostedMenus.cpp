#include "platform/HostedMenus.hpp"

namespace quillory {

namespace {

template <class T>
void keep(std::vector<T>& notes, T note) {
  notes.push_back(note);
  if (notes.size() > HostedMenus::remembered) notes.erase(notes.begin());
}

}  // namespace

void HostedMenus::aboutToShow(MonoTime at) {
  state_.with([&](State& s) { keep(s.answers, at); });
}

void HostedMenus::opened(MonoTime at) {
  state_.with([&](State& s) {
    keep(s.answers, at);
    // Opened again without a close in between: one menu, open since the first time.
    if (s.opens.empty() || s.opens.back().end) keep(s.opens, Open{at, std::nullopt});
  });
}

void HostedMenus::closed(MonoTime at) {
  state_.with([&](State& s) {
    if (!s.opens.empty() && !s.opens.back().end) s.opens.back().end = at;
  });
}

void HostedMenus::chosen(MonoTime at) {
  state_.with([&](State& s) {
    keep(s.answers, at);
    // Choosing closes the menu; a panel that reports the opening may not say so.
    if (!s.opens.empty() && !s.opens.back().end) s.opens.back().end = at;
  });
}

bool HostedMenus::ownsPress(MonoTime at, std::optional<MonoTime> nextPress) const {
  return state_.with([&](const State& s) {
    for (const Open& open : s.opens)
      if (open.start <= at && (!open.end || at <= *open.end)) return true;
    for (MonoTime answer : s.answers)
      if (at <= answer && answer - at <= answerDelay && (!nextPress || answer <= *nextPress)) return true;
    return false;
  });
}

}  // namespace quillory
