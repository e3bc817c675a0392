#pragma once

namespace quillory::lnx {

// Sends the diagnostic log (platform/Log.hpp) to GLib's structured log, which writes to
// the journal when stderr is connected to it and to stderr otherwise. A domain shows only
// when G_MESSAGES_DEBUG names it (or "all"): warnings too, since each one is a failure the
// code went on after, not something a user needs to see. Call once, at the start of main.
void useGLibLog();

}  // namespace quillory::lnx
