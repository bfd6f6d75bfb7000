#include "api/install.h"

#include "api/command_runner.h"
#include "api/download.h"
#include "api/install_job.h"
#include "api/install_log.h"
#include "api/job_slot.h"
#include "api/output_text.h"
#include "api/upload.h"

namespace quillark {
namespace {

// The job's remote steps on the process-wide SSH session.
RemoteSteps session_steps() {
  RemoteSteps steps;
  steps.run_and_wait = run_and_wait;
  steps.upload_package = upload_package;
  steps.run_commands = run_commands;
  steps.download_file = download_file;
  return steps;
}

}  // namespace

Result<Installation> install(Application& app, Window& window, const InstallRequest& request) {
  const Result<JobClaim> claim = claim_job(JobKind::install);
  if (!claim) {
    // Beside a running install, refused without an event: the page's log
    // belongs to that job. A connection check owns no log: the page says
    // why in the red line of every other refusal.
    if (!refused_for_running_install(claim.error()))
      InstallLog(window).error(claim.error().message);
    return claim.error();
  }
  return run_install_job(session_steps(), app, window, request);
}

}  // namespace quillark
