#pragma once
// Quillory's menus that another process shows: the status item's, which the panel draws
// from what the item exports. A press on one reaches the input monitor as a press in the
// panel's windows, not in ours, so the backend that hears from the panel notes here what
// the panel said of the menu, and whoever judges presses asks. Times are on the monotonic
// clock of the platform's Clock. Thread-safe.
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/Clock.hpp"
#include "platform/Guarded.hpp"

namespace quillory {

class HostedMenus {
 public:
  // How long after a press the panel's word that the press showed the menu or chose one of
  // its entries may come: the panel answers at once, but the main thread that hears of it
  // may be busy for a while starting or stopping a recording.
  static constexpr std::chrono::milliseconds answerDelay{1000};
  // The oldest notes are forgotten past this many of each kind; a recording looks back
  // only at its own.
  static constexpr std::size_t remembered = 1024;

  // The panel is about to show a menu (it asks for its entries). Panels drawing with the
  // GTK client of the menu protocol say nothing more when it opens or closes.
  void aboutToShow(MonoTime at);
  // The panel shows a menu / closed it.
  void opened(MonoTime at);
  void closed(MonoTime at);
  // An entry was chosen: the press that chose it came just before, and the menu closes.
  void chosen(MonoTime at);

  // Whether a press made at `at` went to one of the menus: it came while one was open (one
  // opened and not reported closed yet counts as open), or the panel answered it: a menu
  // showed, or an entry was chosen, at most `answerDelay` after it and before `nextPress`,
  // the next press made anywhere (if any).
  bool ownsPress(MonoTime at, std::optional<MonoTime> nextPress) const;

 private:
  struct Open {
    MonoTime start;
    std::optional<MonoTime> end;  // none: still open
  };
  struct State {
    std::vector<Open> opens;
    std::vector<MonoTime> answers;  // when a menu showed or an entry was chosen
  };
  Guarded<State> state_;
};

}  // namespace quillory
