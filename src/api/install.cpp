#include "api/install.h"

#include "api/command_runner.h"
#include "api/download.h"
#include "api/install_job.h"
#include "api/upload.h"

namespace quillark {
namespace {

// The job's remote steps on the process-wide SSH session.
RemoteSteps session_steps() {
  RemoteSteps steps;
  steps.run_and_wait = [](const std::string& line) { return run_and_wait(line); };
  steps.upload_package = [](const std::string& name, const std::filesystem::path& local,
                            const std::string& remote,
                            Window& window) -> std::optional<UploadFailure> {
    if (auto e = upload_package(name, local, remote, window)) {
      return UploadFailure{e->message, e->text};
    }
    return std::nullopt;
  };
  steps.run_commands = [](Window& window, const std::vector<std::string>& commands,
                          const std::string& folder) {
    return run_commands(window, commands, folder);
  };
  steps.download_file = [](const std::filesystem::path& local, const std::string& remote) {
    return download_file(local, remote);
  };
  return steps;
}

}  // namespace

Result<Installation> install(Application& app, Window& window, const std::string& product,
                             const nlohmann::json& args) {
  return run_install_job(session_steps(), app, window, product, args);
}

Result<bool> run_install_batches(const std::string& package_name, const nlohmann::json& args,
                                 const std::string& remote_folder, Window& window) {
  return run_install_batches(session_steps(), package_name, args, remote_folder, window);
}

}  // namespace quillark
