// The install job's sequence of steps and events, over the remote operations
// it needs. install() runs it on the SSH session; tests hand it their own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/host.h"
#include "api/install_args.h"
#include "api/records.h"
#include "api/result.h"

namespace quillark {

// What the job does on the host. Each reports a lost connection or a channel
// that can't be opened as an Error.
struct RemoteSteps {
  // Runs one command line and waits for it to end.
  std::function<Outcome(const std::string& command_line)> run_and_wait;
  // Sends the package by SCP with progress events to `window`; sends no error
  // event itself. The page's red line shows the error's message.
  std::function<Outcome(const std::string& package_name, const std::filesystem::path& local_path,
                        const std::string& remote_path, Window& window)>
      upload_package;
  // Runs each line after "cd " + folder + " && ", its output chunks as events;
  // the value tells whether standard error was written to.
  std::function<Result<bool>(Window& window, const std::vector<std::string>& commands,
                             const std::string& remote_folder)>
      run_commands;
  // Fetches a remote file into a local one; the value tells whether it was
  // saved (false: the host has no such file). An Error says why a transfer
  // failed on the way or the file could not be saved.
  std::function<Result<bool>(const std::filesystem::path& local_path,
                             const std::string& remote_path)>
      download_file;
};

// The command lines of the preparation batch and of the install command
// (cl_steps.h).
std::vector<std::string> preparation_batch(const std::string& remote_folder,
                                           const std::string& package_name);
std::string install_command_line(const InstallValues& values);

// The whole job: checks, remote folder, upload, both batches, job log, final
// status. Every failure ends in one red "Error: ..." event and an Error.
// A refused request ends it before the host is asked to do anything.
Result<Installation> run_install_job(const RemoteSteps& steps, Application& app, Window& window,
                                     const InstallRequest& request);

// Sends the waiting notices, runs both batches with their phase events and
// spinner blocks; the value tells whether the install command wrote to
// standard error. Runs nothing for a refused request.
Result<bool> run_install_batches(const RemoteSteps& steps, const std::string& package_name,
                                 const InstallRequest& request, const std::string& remote_folder,
                                 Window& window);

// "joblog-" + local time as %Y%m%d-%H%M%S + ".pdf".
std::string job_log_file_name(std::time_t now);
// Whether `name` has that form.
bool is_job_log_file_name(std::string_view name);

}  // namespace quillark
