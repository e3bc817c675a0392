/*
 * Saves the X resources into a temporary directory, merges the given Xft.dpi, and loads the saved
 * file back when the scope ends.
 */
#include "DesktopDpi.hpp"

#include <string>

#include "TestWindows.hpp"

namespace quillory::testing {

DesktopDpi::DesktopDpi(int dpi) {
  shell("xrdb -query > " + saved_.path + "/resources");
  shell("echo 'Xft.dpi: " + std::to_string(dpi) + "' | xrdb -nocpp -merge");
}

DesktopDpi::~DesktopDpi() { shell("xrdb -nocpp -load " + saved_.path + "/resources"); }

}  // namespace quillory::testing
