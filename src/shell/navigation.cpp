/*
 * Decides whether a web view may follow an address, and whether a followed link goes to the
 * system's handler instead.
 */
#include "shell/navigation.h"

#include "shell/origin.h"

namespace quillark::shell {
namespace {

// Only the text is lowered, so each prefix must be lower case; "HTTPS:" in the text matches
// "https:".
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_external_link(std::string_view uri) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (starts_with_ignoring_case(uri, scheme)) return true;
  }
  return false;
}

NavigationDecision decide_navigation(std::string_view origin, bool bridged, NavigationKind kind,
                                     bool link, std::string_view uri) {
  // New-window requests are never allowed. A bridged window may move only within the origin.
  if (kind == NavigationKind::same_view && (!bridged || is_app_uri(origin, uri))) {
    return {true, false};
  }
  // Our own host resolves nowhere: never the system's business.
  return {false, link && is_external_link(uri) && !names_origin_host(origin, uri)};
}

}  // namespace quillark::shell
