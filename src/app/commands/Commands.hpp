#pragma once
// The subcommands of the quillory executable, one file each in this folder; main.cpp lists
// them in its table.
#include "app/Command.hpp"

namespace quillory {

Command exportCommand();
Command inspectCommand();
Command microphonesCommand();
Command pickCommand();
Command recordCommand();
Command recordingsCommand();
Command serveCommand();
Command sidecarCommand();
Command sourcesCommand();

}  // namespace quillory
