/*
 * Keeps one process-wide record of running jobs under a mutex: one install, or any number of
 * connection checks, never both. claim_job checks and records in one locked step. A JobClaim's
 * destructor undoes its record. A moved-from claim holds no kind, so only the last holder gives
 * the claim back.
 */
#include "api/job_slot.h"

#include <mutex>

namespace quillark {
namespace {

struct Jobs {
  std::mutex lock;
  bool install = false;
  int checks = 0;
};

constexpr const char* kInstallRunning = "An installation is already running: wait for it to end.";
constexpr const char* kInstallRunningForCheck =
    "An installation is running: the connection can't be checked until it has ended.";

Jobs& jobs() {
  // Never freed, so a claim destroyed during program exit still finds its lock and counts.
  static Jobs* instance = new Jobs;
  return *instance;
}

}  // namespace

JobClaim::JobClaim(JobClaim&& other) noexcept : kind_(other.kind_) {
  other.kind_.reset();
}

JobClaim::~JobClaim() {
  if (!kind_) return;
  Jobs& j = jobs();
  std::lock_guard<std::mutex> guard(j.lock);
  if (*kind_ == JobKind::install) {
    j.install = false;
  } else {
    --j.checks;
  }
}

Result<JobClaim> claim_job(JobKind kind) {
  Jobs& j = jobs();
  std::lock_guard<std::mutex> guard(j.lock);
  if (j.install) {
    return Error{kind == JobKind::install ? kInstallRunning : kInstallRunningForCheck};
  }
  if (kind == JobKind::install) {
    if (j.checks > 0) {
      return Error{"A connection check is running: wait for it to end."};
    }
    j.install = true;
  } else {
    ++j.checks;
  }
  return JobClaim(kind);
}

// Matches by text, so it holds only while claim_job refuses with exactly these two constants.
bool refused_for_running_install(const Error& refusal) {
  return refusal.text == kInstallRunning || refusal.text == kInstallRunningForCheck;
}

}  // namespace quillark
