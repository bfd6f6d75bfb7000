#include "api/job_log_viewer.h"

#include "api/resources.h"

namespace quillark {

void open_file(Application& app) {
  JobLog log = latest_joblog(app);
  if (log.address.empty()) return;
  WindowRequest request;
  request.label = "label";
  request.url = std::move(log.address);
  request.title = std::move(log.name);
  request.width = 1024.0;
  request.height = 800.0;
  if (app.open_window(request) == OpenWindowResult::label_taken) {
    // The viewer is already open: show it the newest log rather than fail.
    // If the user closed it meanwhile, open it afresh.
    if (!app.present_window(request)) app.open_window(request);
  }
}

}  // namespace quillark
