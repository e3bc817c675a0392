#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WebView.hpp"

namespace quillory {

class EmbeddedServer;

// Shows the editor in the main window's web view: loads the editor's address (the
// embedded server's in an installed build, the development server's in a build tree)
// once per address, shows a fallback page with a retry link when a load fails, reloads on
// the "dev.brevant.quillory.reloadUI" notification (reload()), and sends pages that ask
// for a new window, and navigations of the window away from the editor, to the default
// browser: the window only ever shows the editor it chose. Main thread only.
class ShellWebView : public std::enable_shared_from_this<ShellWebView> {
 public:
  static constexpr const char* devURL = "http://localhost:3091/home";
  // Where the fallback page's Retry link goes: the shell takes it for reload().
  static constexpr const char* retryAddress = "quillory-shell:retry";
  static constexpr const char* applicationName = "QuilloryShell";
  static constexpr const char* applicationVersion = "0.0.0";
  static constexpr const char* messageHandlerName = "quillory";
  static constexpr const char* reloadNotification = "dev.brevant.quillory.reloadUI";
  static constexpr const char* windowTitle = "Quillory";
  static constexpr double backgroundColor[4] = {0.961, 0.965, 0.973, 1.0};

  struct Dependencies {
    // The address to show now, none while there is nothing to load (see chooseAddress).
    std::function<std::optional<std::string>()> address;
    // Where the page's requests go (the shell bridge).
    std::function<void(const ScriptMessage&)> scriptMessages;
    // Opens an address in the user's default handler; only http, https and mailto get here.
    std::function<void(const std::string& address)> openExternally;
    // The origins the window may show (see editorOrigins), asked afresh each time. Null:
    // only the origin of the address this shell loaded last.
    std::function<std::vector<std::string>()> editorOrigins;
  };

  // Sets up `view`'s events and loads the address there is.
  static std::shared_ptr<ShellWebView> make(Dependencies dependencies, std::shared_ptr<ShellPageView> view);

  // How a backend configures the web view it makes for the shell.
  static ShellPageView::Configuration configuration();

  // The installed build's server address while it runs, the development address in a build
  // tree, none otherwise.
  static std::optional<std::string> chooseAddress(const EmbeddedServer& server);

  // The origins whose pages the bridge answers: in an installed build the embedded
  // server's while it runs, which only the server Quillory started can answer on; in a
  // build tree the development server's. An installed build never trusts the development
  // address: anyone on the machine can listen there.
  static std::vector<std::string> editorOrigins(const EmbeddedServer& server);

  // The document shown when a load fails.
  static std::string fallbackHTML();

  // Whether the window may go to `address`: the retry link (which reloads instead), the
  // fallback document, and the editor's origins may; anything else is refused, and a web
  // or mail address opens in the default browser instead.
  bool allowsNavigation(const std::string& address);

  // Whether a new-window request for `address` may leave for the default handler.
  static bool opensOutside(const std::string& address);

  // Loads the chosen address when it is not the last one loaded. Call after each change of
  // what the address depends on (the embedded server's state).
  void update();

  // What the reload notification and the retry link do: reload the editor's page bypassing
  // the cache when the window shows it, else load the address there is; with none (an
  // installed build whose server does not run) show the fallback page.
  void reload();

  // The address of the last load this shell issued.
  const std::optional<std::string>& loadedURL() const { return loadedURL_; }
  std::shared_ptr<ShellPageView> view() const { return view_; }

 private:
  ShellWebView(Dependencies dependencies, std::shared_ptr<ShellPageView> view);
  std::optional<std::string> chosenAddress() const;
  void loadChosen(const std::string& address);

  Dependencies dependencies_;
  std::shared_ptr<ShellPageView> view_;
  std::optional<std::string> loadedURL_;
};

}  // namespace quillory
