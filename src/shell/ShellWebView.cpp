/*
 * Hosts the editor page in a web view and decides where that view may go. make builds the shell,
 * routes the view's events to it through a weak pointer, and issues the first load; update, reload
 * and loadChosen then keep loadedURL_ as the record of the last load issued, and allowsNavigation
 * adds that load's origin to the allowed ones. A failed load swaps in the fallback document, whose
 * Retry link comes back through navigationRequested and turns into reload(). Dependencies are
 * asked afresh on each call, so a server that starts or stops changes the answers without
 * rebuilding the shell.
 */
#include "shell/ShellWebView.hpp"

#include <algorithm>
#include <cctype>

#include "shell/EmbeddedServer.hpp"

namespace quillory {

ShellWebView::ShellWebView(Dependencies dependencies, std::shared_ptr<ShellPageView> view)
    : dependencies_(std::move(dependencies)), view_(std::move(view)) {}

std::shared_ptr<ShellWebView> ShellWebView::make(Dependencies dependencies,
                                                 std::shared_ptr<ShellPageView> view) {
  // The constructor is private, so std::make_shared cannot reach it and the object is built with
  // new.
  std::shared_ptr<ShellWebView> shell(new ShellWebView(std::move(dependencies), std::move(view)));
  // The view keeps these callbacks and the shell owns the view, so capturing a strong pointer
  // would keep both alive forever; each callback locks the weak one instead.
  std::weak_ptr<ShellWebView> weak = shell;
  shell->view_->setEvents(WebViewEvents{
      .scriptMessage =
          [weak](const ScriptMessage& message) {
            // A message that arrives after the shell is gone, or while no handler is set, is
            // dropped.
            if (auto self = weak.lock(); self && self->dependencies_.scriptMessages)
              self->dependencies_.scriptMessages(message);
          },
      // Whatever the error: the address stays the loaded one, so only the retry link or a
      // reload brings the editor back.
      .loadFailed =
          [weak] {
            if (auto self = weak.lock()) self->view_->loadHTML(fallbackHTML());
          },
      .newWindowRequested =
          [weak](const std::string& address) {
            auto self = weak.lock();
            // A new-window request never opens inside this view: a web or mail address goes to the
            // default handler, anything else is ignored.
            if (self && opensOutside(address) && self->dependencies_.openExternally)
              self->dependencies_.openExternally(address);
          },
      .navigationRequested =
          [weak](const std::string& address) {
            auto self = weak.lock();
            // Once the shell is gone every navigation is refused.
            return self && self->allowsNavigation(address);
          },
  });
  // The first load is issued only after the events are set, so a failure of that load still
  // reaches loadFailed.
  shell->update();
  return shell;
}

ShellPageView::Configuration ShellWebView::configuration() {
  // Aggregate order: name, version, message handler name; the RGBA background array is copied
  // separately because a C array member cannot be initialised from another array.
  ShellPageView::Configuration c{applicationName, applicationVersion, messageHandlerName};
  std::copy(std::begin(backgroundColor), std::end(backgroundColor), c.background);
  return c;
}

std::optional<std::string> ShellWebView::chooseAddress(const EmbeddedServer& server) {
  // A packaged server that is not running has no url, which leaves the shell with nothing to load.
  if (server.isPackaged()) return server.url();
  return std::string(devURL);
}

std::vector<std::string> ShellWebView::editorOrigins(const EmbeddedServer& server) {
  // A build tree trusts the development origin whether or not that server runs; a packaged build
  // with no running server yields an empty list, leaving only the last loaded address's origin
  // allowed.
  if (!server.isPackaged()) return {webOrigin(devURL)};
  if (auto url = server.url()) return {webOrigin(*url)};
  return {};
}

std::optional<std::string> ShellWebView::chosenAddress() const {
  return dependencies_.address ? dependencies_.address() : std::nullopt;
}

void ShellWebView::update() {
  auto address = chosenAddress();
  // No address leaves the current page as it is; an unchanged address is not loaded twice, which
  // also means a failed load is not retried here.
  if (!address || address == loadedURL_) return;
  loadChosen(*address);
}

bool ShellWebView::allowsNavigation(const std::string& address) {
  // The retry link is never followed: it triggers reload() and the navigation itself is cancelled.
  if (address == retryAddress) {
    reload();
    return false;
  }
  if (address == "about:blank") return true;  // the fallback document
  // An address that yields no origin skips the origin check and is refused below.
  const std::string origin = webOrigin(address);
  if (!origin.empty()) {
    auto allowed = dependencies_.editorOrigins ? dependencies_.editorOrigins() : std::vector<std::string>{};
    // The editor we loaded may still move within itself while its server restarts.
    if (loadedURL_) allowed.push_back(webOrigin(*loadedURL_));
    if (std::find(allowed.begin(), allowed.end(), origin) != allowed.end()) return true;
  }
  // Refused web and mail addresses still reach the user through the default handler; any other
  // refused scheme is simply dropped.
  if (opensOutside(address) && dependencies_.openExternally) dependencies_.openExternally(address);
  return false;
}

void ShellWebView::loadChosen(const std::string& address) {
  // Recorded before the load starts, so the navigation this load raises already finds its origin
  // allowed through loadedURL_.
  loadedURL_ = address;
  view_->load(address);
}

void ShellWebView::reload() {
  const auto address = chosenAddress();
  const auto shown = view_->url();
  // Same origin: a reload bypassing the cache keeps whatever page of the editor is shown instead
  // of returning to the chosen address.
  if (address && shown && webOrigin(*shown) == webOrigin(*address)) {
    view_->reloadFromOrigin();
    return;
  }
  if (address) {
    loadChosen(*address);
    return;
  }
  // Nothing to show: an old page's address may by now be anyone's.
  view_->loadHTML(fallbackHTML());
}

bool ShellWebView::opensOutside(const std::string& address) {
  // Without a colon there is no scheme, so a bare word or relative path never leaves.
  auto colon = address.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = address.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

std::string ShellWebView::fallbackHTML() {
  // Built by concatenation so the Retry href is exactly retryAddress, which allowsNavigation
  // compares with ==.
  return std::string(R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
body { font: 15px/1.6 -apple-system, sans-serif; background: #f5f6f8; color: #44403C;
       display: grid; place-items: center; height: 100vh; margin: 0 }
.card { background: white; border-radius: 20px; padding: 40px 48px;
        box-shadow: 0 8px 30px rgba(120, 60, 0, 0.08); text-align: center; max-width: 26rem }
h1 { font-size: 19px; margin: 0 0 8px; color: #292524 }
code { background: #FDF0E1; border-radius: 6px; padding: 2px 7px; font-size: 13px }
a { display: inline-block; margin-top: 18px; background: #EA7317; color: white;
    text-decoration: none; padding: 9px 22px; border-radius: 999px; font-weight: 600 }
</style></head><body><div class="card">
<h1>Quin can’t reach the editor</h1>
<p>Start the web app with <code>pnpm --filter @quillory/web dev</code>,
  then try again.</p>
<a href=")") +
         retryAddress + R"(">Retry</a>
</div></body></html>
)";
}

}  // namespace quillory
