#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/ShellApplication.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;

namespace quillory::lnx {

class WebKitPageView;

// The GtkApplication "dev.brevant.quillory": unique on the session bus, so a second start
// activates the running instance; the process outlives its main window until "Quit
// Quillory". The main window is a GtkApplicationWindow with a header bar whose menu holds
// "Reload UI" (Ctrl+R), "About Quillory", "Check for Updates…" and "Quit Quillory", and an
// info bar above the web view for notices. Its windows carry WM_CLASS "dev.brevant.quillory"
// (the desktop entry's StartupWMClass) and the application's icon, looked up in the icon
// theme and, first, in `iconThemePath` (the icons of a build tree or of an unusual prefix).
// Main thread only.
class GtkShellApplication final : public ShellApplication {
 public:
  static constexpr const char* applicationId = "dev.brevant.quillory";

  explicit GtkShellApplication(std::optional<std::filesystem::path> iconThemePath = std::nullopt);
  ~GtkShellApplication() override;
  GtkShellApplication(const GtkShellApplication&) = delete;
  GtkShellApplication& operator=(const GtkShellApplication&) = delete;

  int run(Handlers handlers, bool background) override;
  void quit() override;
  std::shared_ptr<ShellPageView> openMainWindow(const WindowStyle& style,
                                                const ShellPageView::Configuration& configuration) override;
  void presentMainWindow() override;
  bool hasMainWindow() const override { return window_ != nullptr; }
  bool anyWindowVisible() const override;
  void openWithDefaultHandler(const std::string& address) override;
  void setCanCheckForUpdates(bool enabled) override;
  void showNotice(std::optional<Notice> notice) override;

 private:
  struct Callbacks;
  GtkApplication* app_ = nullptr;
  std::optional<std::filesystem::path> iconThemePath_;
  GtkWidget* window_ = nullptr;
  GtkWidget* closing_ = nullptr;  // the main window while its closing is reported
  std::shared_ptr<WebKitPageView> view_;
  Handlers handlers_;
  bool held_ = false;
  GtkWidget* noticeBar_ = nullptr;  // the main window's info bar, while there is one
  std::optional<Notice> notice_;
};

}  // namespace quillory::lnx
