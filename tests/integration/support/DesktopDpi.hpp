#pragma once
#include "ProcessTree.hpp"

namespace quillory::testing {

// The desktop's Xft.dpi for one scope, as a desktop sets it with `xrdb -merge`; the
// resources that were there before come back at the end (every test in a session shares
// them).
class DesktopDpi {
 public:
  explicit DesktopDpi(int dpi);
  ~DesktopDpi();
  DesktopDpi(const DesktopDpi&) = delete;
  DesktopDpi& operator=(const DesktopDpi&) = delete;

 private:
  TempDir saved_;
};

}  // namespace quillory::testing
