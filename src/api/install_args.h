// The user's install arguments as the install commands receive them, read once
// into an InstallRequest, and the checks that keep them from changing what the
// remote shell or CL command does.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/result.h"

namespace quillark {

inline constexpr const char* kLibraryKey = "QUILLARK_LIBL";
inline constexpr const char* kIfsKey = "QUILLARK_IFS";
inline constexpr const char* kPortKey = "QUILLARK_SERVER_PORT";

// One install argument: the compact JSON text of args[key] (null when `args`
// is not an object or lacks the key) with every double quote removed and white
// space trimmed at both ends. So "7000" and 7000 both read 7000.
std::string install_arg(const nlohmann::json& args, std::string_view key);

struct InstallValues {
  std::string library;
  std::string ifs;
  std::string port;
};

// The library, the IFS folder and the port, read in that order.
InstallValues read_install_values(const nlohmann::json& args);

// Why a value can't be put into the install job's command lines, naming the
// field; succeeds when all four are safe. The library and the port stand bare
// inside a double-quoted shell word and a CL parameter, the IFS folder inside a
// quoted CL string within it, and the product unquoted in the shell's
// "mkdir -p" and "cd" commands.
Outcome check_install_values(const std::string& product, const InstallValues& values);

// The page's install request, read and checked once where it comes in; below
// that edge the engine takes this, never the page's JSON. Made only by read().
class InstallRequest {
 public:
  // The three values by the rule above, and check_install_values on them and
  // the product after a check of the page's own texts, so that a refusal
  // names the character as the user typed it (a line feed, a tab, a double
  // quote) rather than its JSON escape.
  static InstallRequest read(std::string product, const nlohmann::json& args);

  const std::string& product() const { return product_; }
  const InstallValues& values() const { return values_; }
  // Why the product or the values can't be put into the install job's
  // command lines; none when they can. The manual path shows them anyway,
  // escaped. The job reports it only once it holds the job slot.
  const std::optional<Error>& refusal() const { return refusal_; }

 private:
  InstallRequest() = default;
  std::string product_;
  InstallValues values_;
  std::optional<Error> refusal_;
};

// Why the package file name can't be put into the copy command's quoted
// stream-file path or the SCP header, naming the file; succeeds when it is
// safe. The name comes from the local folder, outside the program's control.
Outcome check_package_name(std::string_view name);

}  // namespace quillark
