#include "api/install_job.h"

#include <ctime>

#include "api/cl_steps.h"
#include "api/install_log.h"
#include "api/output_text.h"
#include "api/resources.h"
#include "api/staged_file.h"
#include "os/os.h"
#include "project/progress_blocks.h"

namespace quillark {
namespace {

// The job ends: one red line on the page, then the rejection.
Error fail(InstallLog& log, Error error) {
  log.error(error.message);
  return error;
}

Error fail(InstallLog& log, const std::string& text) {
  return fail(log, Error{text});
}

// The install command's CL text, as the host runs it.
std::string install_command(const InstallValues& values) {
  return cl_commands(ClValues{"", "", values}).back();
}

}  // namespace

std::vector<std::string> preparation_batch(const std::string& remote_folder,
                                           const std::string& package_name) {
  std::vector<std::string> lines = cl_command_lines(ClValues{remote_folder, package_name, {}});
  lines.resize(kClPreparationSteps);
  return lines;
}

std::string install_command_line(const InstallValues& values) {
  return cl_command_lines(ClValues{"", "", values}).back();
}

std::string job_log_file_name(std::time_t now) {
  const std::tm local = os::local_time(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return std::string("joblog-") + stamp + ".pdf";
}

bool is_job_log_file_name(std::string_view name) {
  constexpr std::string_view kForm = "joblog-00000000-000000.pdf";
  if (name.size() != kForm.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool matches = kForm[i] == '0' ? name[i] >= '0' && name[i] <= '9' : name[i] == kForm[i];
    if (!matches) return false;
  }
  return true;
}

Result<bool> run_install_batches(const RemoteSteps& steps, const std::string& package_name,
                                 const InstallRequest& request, const std::string& remote_folder,
                                 Window& window) {
  // The values go into a shell command line unquoted: never run unsafe ones.
  if (request.refusal()) return *request.refusal();
  const InstallValues& values = request.values();

  InstallLog log(window);
  log.line("Installing please wait this may take some time\n");
  log.line("This typically takes 5 - 10 mins.\n");
  log.phase(InstallPhase::started);
  // The page finds the spinner blocks in its log by their exact text.
  log.block(kPreparingBlock);
  // Errors of the preparation batch are shown but don't count: on a first
  // install there is no INSTBOX to delete.
  const Result<bool> prepared =
      steps.run_commands(window, preparation_batch(remote_folder, package_name), remote_folder);
  if (!prepared) return prepared.error();
  log.phase(InstallPhase::prepared);
  log.block(kInstallingBlock);
  // Checked values hold no markup.
  log.block("Command is > " + install_command(values) + " <\n");
  Result<bool> had_error =
      steps.run_commands(window, {install_command_line(values)}, remote_folder);
  if (!had_error) return had_error.error();
  log.phase(InstallPhase::command_ended);
  log.block("<hr></hr>Install complete<hr></hr>");
  return had_error;
}

Result<Installation> run_install_job(const RemoteSteps& steps, Application& app, Window& window,
                                     const InstallRequest& request) {
  InstallLog log(window);
  // Everything is checked before the host is asked to do anything.
  if (request.refusal()) return fail(log, *request.refusal());
  const std::string folder = remote_folder(request.product());
  const std::string package_name = find_package_file(app);
  const std::optional<std::filesystem::path> bin = app.resolve_resource("bin");
  const std::optional<std::filesystem::path> local_package =
      app.resolve_resource("bin/" + package_name);
  if (!bin || !local_package) {
    return fail(log, "The installer's resource folder can't be found.");
  }
  if (package_name.empty()) {
    return fail(log,
                "No package file (.savf) found in the bin folder " + os::path_text(*bin) + ".");
  }
  if (Outcome safe = check_package_name(package_name); !safe) return fail(log, safe.error());

  // The upload needs the folder: wait for it to exist.
  if (const Outcome made = steps.run_and_wait("mkdir -p " + folder); !made) {
    return fail(log,
                "Could not create the folder " + folder + " on the host: " + made.error().text);
  }
  if (Outcome uploaded =
          steps.upload_package(package_name, *local_package,
                               remote_package_file(request.product(), package_name), window);
      !uploaded) {
    return fail(log, uploaded.error());
  }

  const Result<bool> had_error = run_install_batches(steps, package_name, request, folder, window);
  if (!had_error) return fail(log, had_error.error().text);

  // The install has run: a job log that can't be had is told, not a failure.
  bool downloaded = false;
  if (const auto log_folder = app.resolve_resource("log")) {
    // A program that ended during an earlier download left its temporary file.
    remove_staged_leftovers(*log_folder, is_job_log_file_name);
    const Result<bool> fetched =
        steps.download_file(*log_folder / job_log_file_name(std::time(nullptr)), remote_job_log());
    if (fetched) {
      downloaded = fetched.value();
    } else {
      log.error("The job log could not be fetched or saved: " + fetched.error().text);
    }
  }

  // "durring" is the wording users and the page know: kept as it is.
  log.final_status(had_error.value() ? "Warnings or errors durring installation" : "",
                   had_error.value());
  return Installation{true, downloaded};
}

}  // namespace quillark
