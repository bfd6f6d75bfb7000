// The application origin: where the embedded front end is served from. Each
// backend has its own ("quillark://localhost", "https://quillark.invalid");
// the rules for its addresses are the same.
#pragma once

#include <optional>
#include <string_view>

namespace quillark::shell {

// Whether `uri` belongs to `origin` ("scheme://host"): the origin followed by "/".
bool is_app_uri(std::string_view origin, std::string_view uri);

// Whether `uri` names the host of `origin`, whatever its scheme, user, port,
// letter case or trailing dot: "HTTP://Quillark.Invalid.:80/" for the origin
// "https://quillark.invalid". Such an address is never one of the web's.
bool names_origin_host(std::string_view origin, std::string_view uri);

// The path of an address of `origin` ("/quillark/www/index.html"), without its
// query and fragment; nullopt for an address of any other origin.
std::optional<std::string_view> app_path(std::string_view origin, std::string_view uri);

}  // namespace quillark::shell
