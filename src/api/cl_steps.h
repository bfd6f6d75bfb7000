// The seven CL commands that put the package in place and install it on the
// IBM i. The install job runs them through the host's `system` command; the
// manual path lists them for the user to type. One table holds their texts,
// so what runs and what is shown can't drift apart.
#pragma once

#include <string>
#include <vector>

#include "api/install_args.h"

namespace quillark {

// What the commands' values stand for.
struct ClValues {
  std::string remote_folder;  // where the package was copied on the host
  std::string package_name;   // the package file's name
  InstallValues install;      // the library, the IFS folder and the port
};

// The first six commands prepare the package's library; the seventh installs.
inline constexpr size_t kClPreparationSteps = 6;

// Each command as CL text, the values put in as they are.
std::vector<std::string> cl_commands(const ClValues& values);
// Each command as the manual shows it: the same texts, the values HTML-escaped.
std::vector<std::string> cl_commands_html(const ClValues& values);
// Each command as a line for the host's shell: system, its options, the
// command between double quotes, a line feed.
std::vector<std::string> cl_command_lines(const ClValues& values);

}  // namespace quillark
