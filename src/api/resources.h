// The local resource folders bin/ and log/, the package version, and the path
// forms used for remote paths.
#pragma once

#include <string>
#include <string_view>

#include "api/host.h"

namespace quillark {

struct PackageFile {
  // The last regular file in listing order whose extension is exactly
  // "savf", double quotes removed ("" when none).
  std::string name;
  // The text after the last hyphen of the last such name (double quotes
  // removed before the extension test), ".savf" removed ("" when none).
  std::string version;
};

// The package save file in bin/, from one listing of the folder.
PackageFile find_package(const Application& app);
// Its name and its version alone.
std::string find_package_file(const Application& app);
std::string get_version(const Application& app);

struct JobLog {
  std::string address;  // job_log_address() of the file's absolute path
  std::string name;     // the file name, e.g. joblog-20260101-120000.pdf
};

// The newest "pdf" file in log/ by modification time (whole seconds; the first
// listed wins a tie). Both texts empty when there is none.
JobLog latest_joblog(const Application& app);

// The text with every `separator` replaced by a backslash; nothing else changes.
std::string to_windows_path(std::string text, char separator);

// A rooted path with Windows separators ("\" and "/") written back with "/":
// empty and "." components dropped, ".." kept; a final "/" only when the path
// ends in a backslash or is the root alone.
std::string from_windows_path(std::string_view native);

// The folder on the host that the package is uploaded to: /tmp/<product>, tidied.
std::string remote_folder(const std::string& product);

// The package's path on the host, as it reaches SCP (every backslash made "/",
// doubled slashes and "." components kept).
std::string remote_package_file(const std::string& product, const std::string& package_name);

// Where the product's install command leaves its job log on the host.
std::string remote_job_log();

// The address under which the job-log viewer opens an absolute local path:
// on Windows the path with its extended-length prefix "\\?\" made "file:/"
// (as in file:/C:\Apps\Installer\log\x.pdf; a network share's
// "\\?\UNC\server\share" made "file://server\share"); elsewhere file_url().
std::string job_log_address(std::string_view absolute_path);

// The `file://` URL of an absolute local path, each byte other than the
// unreserved characters and "/" percent-encoded.
std::string file_url(std::string_view absolute_path);

}  // namespace quillark
