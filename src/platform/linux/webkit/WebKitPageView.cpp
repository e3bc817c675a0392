#include "platform/linux/webkit/WebKitPageView.hpp"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "platform/Log.hpp"

namespace quillory::lnx {

namespace {

// The DOM event that carries a request from the page's world to the isolated one. Both
// worlds share the document; only the isolated world can reach the handler.
constexpr const char* requestEvent = "quillory-shell-request";

std::string jsString(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace

std::string WebKitPageView::pageWorldScript(const std::string& handlerName) {
  // Defined before any script of the page runs, and frozen, so the page's own code finds
  // the usual window.webkit.messageHandlers shape and cannot swap the forwarder for frames.
  return "(() => {\n"
         "  const post = (body) => {\n"
         "    const text = JSON.stringify(body === undefined ? null : body);\n"
         "    document.dispatchEvent(new CustomEvent(" +
         jsString(requestEvent) +
         ", { detail: String(text) }));\n"
         "  };\n"
         "  const handlers = Object.freeze({ [" +
         jsString(handlerName) +
         "]: Object.freeze({ postMessage: post }) });\n"
         "  Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: handlers }),\n"
         "                                           enumerable: false, configurable: false, writable: false "
         "});\n"
         "})();\n";
}

std::string WebKitPageView::isolatedWorldScript(const std::string& handlerName) {
  // location here is this world's own wrapper: the page cannot change what it answers.
  return "(() => {\n"
         "  const handler = window.webkit.messageHandlers[" +
         jsString(handlerName) +
         "];\n"
         "  document.addEventListener(" +
         jsString(requestEvent) +
         ", (event) => {\n"
         "    if (typeof event.detail !== 'string') return;\n"
         "    handler.postMessage(JSON.stringify({ origin: location.origin, body: event.detail }));\n"
         "  }, true);\n"
         "})();\n";
}

struct WebKitPageView::Signals {
  static void scriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<WebKitPageView*>(data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!jsc_value_is_string(value)) return;
    g_autofree char* text = jsc_value_to_string(value);
    auto forwarded = nlohmann::json::parse(text, nullptr, false);
    if (!forwarded.is_object() || !forwarded["origin"].is_string() || !forwarded["body"].is_string()) {
      log::debug(log::domain::shell, "dropped a malformed forwarded request");
      return;
    }
    if (self->events_.scriptMessage)
      self->events_.scriptMessage(ScriptMessage{forwarded["body"].get<std::string>(),
                                                forwarded["origin"].get<std::string>(), self->page_.number});
  }

  static void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<WebKitPageView*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    self->page_ = Page{self->page_.number + 1, webOrigin(uri ? uri : "")};
  }

  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
    auto* self = static_cast<WebKitPageView*>(data);
    if (!self->events_.navigationRequested) return FALSE;
    // Every navigation, redirects included, is decided before its request leaves. A
    // navigation action does not say whether it is the top frame's: the editor has no
    // frames of other origins (its pages allow none), so one of those is refused too.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const std::string address = uri ? uri : "";
    self->deciding_ = true;
    const bool allowed = self->events_.navigationRequested(address);
    self->deciding_ = false;
    if (allowed) return FALSE;  // the engine's own decision
    log::debug(log::domain::shell, "kept the page from going to %s", address.c_str());
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, char* failingURI, GError* error,
                             gpointer data) {
    auto* self = static_cast<WebKitPageView*>(data);
    // A navigation the owner refused is no failure: the page it wanted to leave stays.
    if (error && error->domain == WEBKIT_POLICY_ERROR) return TRUE;
    bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    log::debug(log::domain::shell, "load of %s failed: %s", failingURI ? failingURI : "(none)",
               error ? error->message : "(no error)");
    self->reportFailure(failingURI ? failingURI : "", cancelled);
    return TRUE;  // no engine error page: the owner shows its own
  }

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebKitPageView*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && *uri && self->events_.newWindowRequested) self->events_.newWindowRequested(uri);
    return nullptr;
  }
};

WebKitPageView::WebKitPageView(const Configuration& configuration) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                       "website-policies", policies, nullptr));
  g_object_ref_sink(view_);
  g_object_unref(policies);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_user_agent_with_application_details(settings, configuration.applicationName.c_str(),
                                                          configuration.applicationVersion.c_str());
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, TRUE);

  GdkRGBA background{configuration.background[0], configuration.background[1], configuration.background[2],
                     configuration.background[3]};
  webkit_web_view_set_background_color(view_, &background);

  const std::string& name = configuration.messageHandlerName;
  std::string detailed = "script-message-received::" + name;
  handlerIds_[0] = g_signal_connect(content, detailed.c_str(), G_CALLBACK(Signals::scriptMessage), this);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(content, name.c_str(),
                                                                            handlerWorld))
    log::warning(log::domain::shell, "could not register the %s message handler", name.c_str());
  auto addScript = [&](const std::string& source, const char* world) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                                 nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  // The isolated world listens before the page world can post.
  addScript(isolatedWorldScript(name), handlerWorld);
  addScript(pageWorldScript(name), nullptr);
  g_object_unref(content);  // the view holds it

  handlerIds_[1] = g_signal_connect(view_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
  handlerIds_[2] = g_signal_connect(view_, "create", G_CALLBACK(Signals::create), this);
  handlerIds_[3] = g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
  handlerIds_[4] = g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
}

WebKitPageView::~WebKitPageView() {
  *alive_ = false;
  // A window that was destroyed with the view in it disposed the view, and that already
  // disconnected its handlers.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  if (content && g_signal_handler_is_connected(content, handlerIds_[0]))
    g_signal_handler_disconnect(content, handlerIds_[0]);
  for (int i : {1, 2, 3, 4})
    if (g_signal_handler_is_connected(view_, handlerIds_[i]))
      g_signal_handler_disconnect(view_, handlerIds_[i]);
  g_object_unref(view_);
}

void WebKitPageView::reportFailure(std::string failingURI, bool cancelled) {
  // Decided on the next turn of the loop, once a load that superseded this one has started:
  // a navigation the shell replaced by a newer load (a restarted server's address while the
  // old one was still loading) is not a failure, and neither is a failure of the fallback
  // document itself, which would otherwise replace itself forever.
  struct Deferred {
    WebKitPageView* self;
    std::weak_ptr<bool> alive;
    std::string failingURI;
    bool cancelled;
  };
  auto* deferred = new Deferred{this, alive_, std::move(failingURI), cancelled};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Deferred*>(data);
        auto alive = d->alive.lock();
        if (!alive || !*alive) return G_SOURCE_REMOVE;
        // The cancel of a replaced load may arrive after its successor finished: then the view
        // already shows another address.
        const char* current = webkit_web_view_get_uri(d->self->view_);
        bool superseded = d->cancelled && (webkit_web_view_is_loading(d->self->view_) ||
                                           d->failingURI != (current ? current : ""));
        bool fallbackItself = d->failingURI == "about:blank";
        if (!superseded && !fallbackItself && d->self->events_.loadFailed) d->self->events_.loadFailed();
        return G_SOURCE_REMOVE;
      },
      deferred, [](gpointer data) { delete static_cast<Deferred*>(data); });
}

void WebKitPageView::evaluateJavaScript(const std::string& script) {
  // The page's own world of the top frame; the result is not needed.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void WebKitPageView::whenDecided(std::function<void()> action) {
  if (!deciding_) {
    action();
    return;
  }
  struct Deferred {
    std::weak_ptr<bool> alive;
    std::function<void()> action;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Deferred*>(data);
        if (auto alive = d->alive.lock(); alive && *alive) d->action();
        return G_SOURCE_REMOVE;
      },
      new Deferred{alive_, std::move(action)}, [](gpointer data) { delete static_cast<Deferred*>(data); });
}

void WebKitPageView::load(const std::string& address) {
  whenDecided([this, address] { webkit_web_view_load_uri(view_, address.c_str()); });
}

void WebKitPageView::loadHTML(const std::string& html) {
  whenDecided([this, html] { webkit_web_view_load_html(view_, html.c_str(), nullptr); });
}

std::optional<std::string> WebKitPageView::url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

void WebKitPageView::reloadFromOrigin() {
  whenDecided([this] { webkit_web_view_reload_bypass_cache(view_); });
}

void WebKitPageView::setEvents(WebViewEvents events) { events_ = std::move(events); }

GtkWidget* WebKitPageView::widget() const { return GTK_WIDGET(view_); }

}  // namespace quillory::lnx
