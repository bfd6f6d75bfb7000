// Opens the newest saved job log in a second window.
#pragma once

#include "api/host.h"

namespace quillark {

// Shows the newest job log of log/ in the viewer window (labelled "label",
// titled with the file name, 1024 x 800). While that window is open, a further
// call brings it to the front with the newest log instead. No job log: nothing.
void open_file(Application& app);

}  // namespace quillark
