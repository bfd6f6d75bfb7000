// Opens the newest saved job log in a second window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/host.h"

namespace quillark {

// Shows the newest job log of log/ in the viewer window (labelled "label",
// titled with the file name, 1024 x 800), at its address made a URL by
// file_address_url(). While that window is open, a further call brings it to
// the front with the newest log instead. No job log: nothing.
void open_file(Application& app);

// The URL that a URL parser makes of a job-log address (job_log_address()):
// file:/C:\My Logs\x.pdf gives file:///C:/My%20Logs/x.pdf, and
// file://server\share\x.pdf gives file://server/share/x.pdf. Backslashes
// separate the path like slashes; a drive letter starts the path ("C|" is made
// "C:"); "." and ".." segments are resolved; spaces, quotes, controls, <>`{}
// and bytes above 0x7E are percent-encoded, "%" is kept as it is (an address
// that is already a URL stays the same). Unlike a web address, "?" and "#"
// are part of the file name: they are encoded too. nullopt for an address
// that is not a file address.
std::optional<std::string> file_address_url(std::string_view address);

}  // namespace quillark
