/*
 * Lets a test on the main thread drive a WebKit web view by running the default GLib main context
 * until a condition holds. spin_until is the base for the rest: await_callback, run_js, load and
 * NavigationRequests::wait_for each poll state that a signal handler or async callback writes
 * while the loop runs. run_js and load keep that state in a struct on their own stack, so they
 * wait for the callback or disconnect the handler before returning. NavigationRequests records
 * navigation decisions through an emission hook and a handler on "decide-policy", and its
 * destructor removes both from `view_`.
 */
#include "web.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace quillark::testing {

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Blocks in the loop; the timer wakes it to look at `done` and the clock
  // also when nothing else happens (work of other threads, for instance).
  guint wake = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = false;
  // `done` is tested before the clock and before any iteration, so a condition that already holds
  // returns true without running the loop.
  while (!(held = done()) && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  // The timer is removed on return so it stops waking the loop for later callers.
  g_source_remove(wake);
  return held;
}

void spin_for(std::chrono::milliseconds time) {
  // The condition never holds, so this always runs the full `time`.
  spin_until([] { return false; }, time);
}

bool await_callback(const bool& done, std::chrono::milliseconds timeout) {
  if (spin_until([&] { return done; }, timeout)) return true;
  // The second wait is bounded at 24 hours; the result stays false so the caller still learns that
  // the first bound passed.
  spin_until([&] { return done; }, std::chrono::hours(24));
  return false;
}

nlohmann::json run_js(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string text;
    std::string error;
  } outcome;
  std::string wrapped = "return JSON.stringify(await (async () => {\n" + body + "\n})() ?? null);";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // `data` points at `outcome` in run_js's frame, which stays alive because await_callback
        // never returns before `done` is set.
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          out->error = error != nullptr ? error->message : "no value";
          g_clear_error(&error);
        } else {
          // The value is the JSON string itself; its newly allocated copy is freed once it has
          // been taken into `text`.
          char* text = jsc_value_to_string(value);
          out->text = text;
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  if (!await_callback(outcome.done)) return {{"error", "timed out"}};
  if (!outcome.error.empty()) return {{"error", outcome.error}};
  // With exceptions off, bad text yields a discarded value instead of throwing.
  auto parsed = nlohmann::json::parse(outcome.text, nullptr, false);
  if (parsed.is_discarded()) return {{"error", "not JSON: " + outcome.text}};
  return parsed;
}

bool load(WebKitWebView* view, const std::string& uri) {
  // Done when that address has committed and its load has then finished: a
  // load still finishing from before must not count.
  struct State {
    std::string uri;
    bool committed = false;
    bool finished = false;
  } state{uri};
  gulong id = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
        auto* s = static_cast<State*>(data);
        const char* now = webkit_web_view_get_uri(v);
        // The comparison is exact, so an address differing in any character never counts and the
        // wait runs to its timeout.
        bool same = now != nullptr && s->uri == now;
        // A new start clears both flags, so a commit from an earlier load cannot pair with a later
        // finish.
        if (event == WEBKIT_LOAD_STARTED) s->committed = s->finished = false;
        if (event == WEBKIT_LOAD_COMMITTED) s->committed = same;
        if (event == WEBKIT_LOAD_FINISHED) s->finished = s->committed && same;
      }),
      &state);
  webkit_web_view_load_uri(view, uri.c_str());
  bool ok = spin_until([&] { return state.finished; });
  // The handler points at `state` on this frame, so it is disconnected before returning.
  g_signal_handler_disconnect(view, id);
  return ok;
}

namespace {

// The address of a navigation that `view` asks about; null for other decisions.
const char* navigation_uri(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // Only navigation and new-window decisions carry a navigation action; response decisions give
  // null.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return nullptr;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // An empty string rather than null, so a navigation without an address is still recorded.
  return uri != nullptr ? uri : "";
}

}  // namespace

NavigationRequests::NavigationRequests(WebKitWebView* view) : view_(view) {
  // An emission hook runs before every handler: it sees also what the
  // shell's handler answers and ends the emission with.
  signal_ = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  hook_ = g_signal_add_emission_hook(
      signal_, 0,
      [](GSignalInvocationHint*, guint count, const GValue* values, gpointer data) -> gboolean {
        auto* self = static_cast<NavigationRequests*>(data);
        // The hook sees this signal on every web view, so it keeps only emissions whose instance
        // is `view_` and that carry the decision and its type; returning TRUE keeps the hook
        // installed.
        if (count < 3 || g_value_get_object(&values[0]) != self->view_) return TRUE;
        const char* uri =
            navigation_uri(WEBKIT_POLICY_DECISION(g_value_get_object(&values[1])),
                           static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2])));
        if (uri != nullptr) self->asked_.push_back(uri);
        return TRUE;  // stays
      },
      this, nullptr);
  // Runs only when every handler before it left the decision open.
  handler_ =
      g_signal_connect(view, "decide-policy",
                       G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                         if (const char* uri = navigation_uri(decision, type)) {
                           static_cast<NavigationRequests*>(data)->allowed_.push_back(uri);
                         }
                         // FALSE leaves the decision open for the handlers after this one and the
                         // default.
                         return FALSE;
                       }),
                       this);
}

NavigationRequests::~NavigationRequests() {
  // The hook goes first, so no emission still in progress can push into this object once it is
  // gone.
  g_signal_remove_emission_hook(signal_, hook_);
  g_signal_handler_disconnect(view_, handler_);
}

bool NavigationRequests::wait_for(const std::string& uri, std::chrono::milliseconds timeout) {
  // The search covers the whole list, so an address asked about before the call also satisfies it.
  return spin_until([&] { return std::find(asked_.begin(), asked_.end(), uri) != asked_.end(); },
                    timeout);
}

}  // namespace quillark::testing
