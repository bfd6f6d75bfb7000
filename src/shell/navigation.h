// Where a window's page may go. The bridged window stays on the application
// origin; no page ever opens a window of its own. A followed link to the web,
// mail or telephone goes to the system's handler instead, unless it names the
// application origin's own host.
#pragma once

#include <string_view>

namespace quillark::shell {

enum class NavigationKind {
  same_view,   // the page itself moves to the address
  new_window,  // the page asks for a new window showing the address
};

struct NavigationDecision {
  bool allow = false;            // the web view goes ahead
  bool open_externally = false;  // the address goes to the system's handler
};

// `link` is set for a link the user followed (or a script's click on one).
NavigationDecision decide_navigation(std::string_view origin, bool bridged, NavigationKind kind,
                                     bool link, std::string_view uri);

// Addresses that the system's handler gets from a followed link.
bool is_external_link(std::string_view uri);

}  // namespace quillark::shell
