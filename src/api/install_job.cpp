#include "api/install_job.h"

#include <ctime>

#include "api/os.h"
#include "api/output_text.h"
#include "api/resources.h"
#include "api/staged_file.h"
#include "project/progress_blocks.h"

namespace quillark {
namespace {

constexpr const char* kInstallStart = "install-start";
constexpr const char* kInstallPrepareEnd = "install-prepare-end";
constexpr const char* kInstallCommandEnd = "install-command-end";

void send_status(Window& window, bool update, bool error, std::string message) {
  window.emit(kInstallStatusEvent,
              Status{update, error, false, std::move(message), ""}.to_event_json());
}

// Phase events carry the empty text as their payload.
void send_phase(Window& window, const char* event) {
  window.emit(event, "\"\"");
}

// The job ends: one red line on the page, then the rejection.
Error fail(Window& window, Error error) {
  send_status(window, false, true, "Error: " + html_escape(error.message));
  return error;
}

Error fail(Window& window, const std::string& text) {
  return fail(window, Error{text});
}

std::string install_command(const InstallValues& v) {
  return "INSTBOX/QLKINSTALL LIB(" + v.library + ") IFSPATH('" + v.ifs + "') ADMINPORT(" + v.port +
         ")";
}

}  // namespace

std::vector<std::string> preparation_batch(const std::string& remote_folder,
                                           const std::string& package_name) {
  return {
      "system -v -q \"crtlib QLKPKGTMP\"\n",
      "system -v  \"clrlib QLKPKGTMP\"\n",
      "system -v -q \"dltlib INSTBOX\"\n",
      "system -v \"CPYFRMSTMF FROMSTMF('" + remote_folder + "/" + package_name +
          "') TOMBR('/QSYS.LIB/QLKPKGTMP.LIB/QLKPKG.FILE') MBROPT(*REPLACE)\"\n",
      "system -v -q \"RSTLIB SAVLIB(KORVALD) DEV(*SAVF) SAVF(QLKPKGTMP/QLKPKG) RSTLIB(INSTBOX)\"\n",
      "system -v -q \"CHGCMD CMD(INSTBOX/QLKINSTALL) PRDLIB(INSTBOX)\"\n",
  };
}

std::string install_command_line(const InstallValues& values) {
  return "system -s \"" + install_command(values) + "\"\n";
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
                                 const nlohmann::json& args, const std::string& remote_folder,
                                 Window& window) {
  const InstallValues values = read_install_values(args);
  // The values go into a shell command line unquoted: never run unsafe ones.
  if (Outcome safe = check_install_values("", values); !safe) return safe.error();

  send_status(window, false, false, "Installing please wait this may take some time\n");
  send_status(window, false, false, "This typically takes 5 - 10 mins.\n");
  send_phase(window, kInstallStart);
  // The page finds the spinner blocks in its log by their exact text.
  send_status(window, true, false, kPreparingBlock);
  // Errors of the preparation batch are shown but don't count: on a first
  // install there is no INSTBOX to delete.
  const Result<bool> prepared =
      steps.run_commands(window, preparation_batch(remote_folder, package_name), remote_folder);
  if (!prepared) return prepared.error();
  send_phase(window, kInstallPrepareEnd);
  send_status(window, true, false, kInstallingBlock);
  // Checked values hold no markup.
  send_status(window, true, false, "Command is > " + install_command(values) + " <\n");
  Result<bool> had_error =
      steps.run_commands(window, {install_command_line(values)}, remote_folder);
  if (!had_error) return had_error.error();
  send_phase(window, kInstallCommandEnd);
  send_status(window, true, false, "<hr></hr>Install complete<hr></hr>");
  return had_error;
}

Result<Installation> run_install_job(const RemoteSteps& steps, Application& app, Window& window,
                                     const std::string& product, const nlohmann::json& args) {
  // Everything is checked before the host is asked to do anything.
  if (Outcome safe = check_install_args(product, args); !safe) return fail(window, safe.error());
  const std::string folder = remote_folder(product);
  const std::string package_name = find_package_file(app);
  const std::optional<std::filesystem::path> bin = app.resolve_resource("bin");
  const std::optional<std::filesystem::path> local_package =
      app.resolve_resource("bin/" + package_name);
  if (!bin || !local_package) {
    return fail(window, "The installer's resource folder can't be found.");
  }
  if (package_name.empty()) {
    return fail(window,
                "No package file (.savf) found in the bin folder " + os::path_text(*bin) + ".");
  }
  if (Outcome safe = check_package_name(package_name); !safe) return fail(window, safe.error());

  // The upload needs the folder: wait for it to exist.
  if (const Outcome made = steps.run_and_wait("mkdir -p " + folder); !made) {
    return fail(window,
                "Could not create the folder " + folder + " on the host: " + made.error().text);
  }
  if (Outcome uploaded = steps.upload_package(package_name, *local_package,
                                              remote_package_file(product, package_name), window);
      !uploaded) {
    return fail(window, uploaded.error());
  }

  const Result<bool> had_error = run_install_batches(steps, package_name, args, folder, window);
  if (!had_error) return fail(window, had_error.error().text);

  // The install has run: a job log that can't be had is told, not a failure.
  bool downloaded = false;
  if (const auto log = app.resolve_resource("log")) {
    // A program that ended during an earlier download left its temporary file.
    remove_staged_leftovers(*log, is_job_log_file_name);
    const Result<bool> fetched =
        steps.download_file(*log / job_log_file_name(std::time(nullptr)), remote_job_log());
    if (fetched) {
      downloaded = fetched.value();
    } else {
      send_status(window, false, true,
                  "Error: " + html_escape("The job log could not be fetched or saved: " +
                                          fetched.error().text));
    }
  }

  // "durring" is the wording users and the page know: kept as it is.
  send_status(window, false, had_error.value(),
              had_error.value() ? "Warnings or errors durring installation" : "");
  return Installation{true, downloaded};
}

}  // namespace quillark
