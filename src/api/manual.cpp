#include "api/manual.h"

#include <optional>

#include "api/cl_steps.h"
#include "api/install_args.h"
#include "api/install_log.h"
#include "api/output_text.h"
#include "api/resources.h"
#include "os/os.h"

namespace quillark {
namespace {

std::string resolved_text(const Application& app, const std::string& relative) {
  const std::optional<std::filesystem::path> path = app.resolve_resource(relative);
  return path ? os::path_text(*path) : std::string();
}

std::string without_extended_prefix(std::string path) {
  static constexpr std::string_view kPrefix = "\\\\?\\";
  for (size_t at; (at = path.find(kPrefix)) != std::string::npos;) path.erase(at, kPrefix.size());
  return path;
}

// A text as the body of a single-quoted script string: backslashes doubled
// first, then quotes and line breaks escaped, so that the script reads back
// exactly the text.
std::string escape_script_string(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // U+2028 and U+2029 end a line in a script string too.
        if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size() &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
          out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace

std::string manual_steps_html(const std::string& package_name, const InstallValues& values,
                              const std::string& remote_folder) {
  std::string steps = "<li>Logon as QSECOFR or user profile with USRCLS(*SECOFR)</li>";
  for (const std::string& command :
       cl_commands_html(ClValues{remote_folder, package_name, values})) {
    steps += "<li>" + command + "</li>";
  }
  return steps;
}

void install_manuel(Application& app, Window& window, const InstallRequest& request) {
  const std::string folder = remote_folder(request.product());
  const std::string package_name = find_package_file(app);
  // "bin/" + "" resolves to bin/ itself when there is no package.
  const std::string package_path =
      without_extended_prefix(resolved_text(app, "bin/" + package_name));
  const std::string bin_path = resolved_text(app, "bin");
  const std::string steps = manual_steps_html(package_name, request.values(), folder);

  // The markup (`</br>`, the page's global `wizzard`) is what the page has
  // always been given: kept as it is.
  std::string block;
  block +=
      "<div><strong>Copy:</strong></br><div class=\"margin-top-15 margin-1_5-em\"><a href='#' "
      "onclick=\"wizzard.open_file('";
  // Read first by the page as an attribute value, then by its script as a string.
  block += html_escape(escape_script_string(bin_path));
  block += "')\">";
  block += html_escape(package_path);
  block +=
      "</a></div><p><strong>To folder on IBM i:</strong><br><div class=\"margin-top-15 "
      "margin-1_5-em\">";
  block += html_escape(folder);
  block += "</div></p></br><strong>Do the following on the IBM i:</strong><ol>";
  block += steps;
  block += "</ol></div>";

  InstallLog(window).line(std::move(block));
}

}  // namespace quillark
