// One job at a time on the one SSH session. An install has the session to
// itself from its first step to its answer: a connection check would swap
// the session under it, a second install would interleave its commands with
// the first. Connection checks may run side by side (the session lock orders
// them), but not while an install runs.
#pragma once

#include <optional>

#include "api/result.h"

namespace quillark {

enum class JobKind { install, connection_check };

// Holds the claim of one job; moving it moves the claim, and the claim is
// given back when the last holder goes, whichever way the job ends.
class JobClaim {
 public:
  JobClaim(JobClaim&& other) noexcept;
  JobClaim& operator=(JobClaim&&) = delete;
  JobClaim(const JobClaim&) = delete;
  JobClaim& operator=(const JobClaim&) = delete;
  ~JobClaim();

 private:
  friend Result<JobClaim> claim_job(JobKind kind);
  explicit JobClaim(JobKind kind) : kind_(kind) {}
  std::optional<JobKind> kind_;
};

// The claim, or why the job may not start now.
Result<JobClaim> claim_job(JobKind kind);

// Whether `refusal` (from claim_job) is for an install that is running, as
// opposed to a connection check.
bool refused_for_running_install(const Error& refusal);

}  // namespace quillark
