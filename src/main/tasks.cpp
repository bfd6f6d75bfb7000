/*
 * Implements the command handlers that run as tasks. Each reads its arguments in a fixed order,
 * rejects with the first argument error, then calls the engine and answers. run_task wraps every
 * body except close's and turns a thrown exception into a rejection naming the command. The
 * install result passes through map_install_error and serialize_install_result to a Reply, which
 * goes back through the window's answer. The other handlers resolve with a status object or with
 * null.
 */
#include "main/tasks.h"

#include <exception>
#include <string>
#include <utility>

#include "api/connection.h"
#include "api/install.h"
#include "api/job_log_viewer.h"
#include "api/manual.h"
#include "api/process.h"
#include "main/args.h"

namespace quillark {
namespace {

// Runs a task's body so that no exception leaves the worker and the page's
// promise is always settled: an engine failure becomes an error answer.
template <class Body>
void run_task(const shell::Invocation& command, Body&& body) {
  try {
    body();
  } catch (const std::exception& error) {
    command.reject("command " + command.name + " failed: " + error.what());
  } catch (...) {
    // An exception not derived from std::exception has no text, so only the command name is
    // reported.
    command.reject("command " + command.name + " failed");
  }
}

}  // namespace

InstallCommandResult map_install_error(Result<Installation> result) {
  // The Installation is moved out of the Result rather than copied.
  if (result.ok()) return std::move(result.value());
  return Failure{nlohmann::json(result.error().text)};
}

Reply serialize_install_result(const InstallCommandResult& result) {
  if (const auto* failure = std::get_if<Failure>(&result)) return Reply{false, failure->value};
  try {
    // If to_reply_json throws a JSON error, the catch below turns it into a failed reply carrying
    // its text, so it never reaches run_task.
    return Reply{true, std::get<Installation>(result).to_reply_json()};
  } catch (const nlohmann::json::exception& error) {
    return Reply{false, nlohmann::json(error.what())};
  }
}

void verify_connection_task(shell::Invocation command) {
  run_task(command, [&] {
    auto host = read_string_arg(command.payload, "host", command.name);
    // Arguments are read as host, user, then password; only the first missing or mistyped one is
    // reported.
    if (!host) return command.reject(host.error().text);
    auto user = read_string_arg(command.payload, "user", command.name);
    if (!user) return command.reject(user.error().text);
    auto password = read_string_arg(command.payload, "password", command.name);
    if (!password) return command.reject(password.error().text);
    // A failed connection or log-on comes back inside the Status.
    Status status = verify_connection(host.value(), user.value(), password.value());
    command.resolve(status.to_reply_json());
  });
}

void install_task(shell::Invocation command) {
  run_task(command, [&] {
    auto& app = command.window->app();
    auto product = read_string_arg(command.payload, "product", command.name);
    if (!product) return command.reject(product.error().text);
    auto args = read_value_arg(command.payload, "args", command.name);
    if (!args) return command.reject(args.error().text);
    // args may be any JSON value, null included; interpreting it is left to InstallRequest::read.
    const InstallRequest request = InstallRequest::read(product.value(), args.value());
    auto reply =
        serialize_install_result(map_install_error(install(app, *command.window, request)));
    // The reply's flag and value go to the page through answer instead of resolve or reject.
    command.window->answer(command.call, reply.success, reply.value);
  });
}

void install_manuel_task(shell::Invocation command) {
  run_task(command, [&] {
    auto& app = command.window->app();
    auto product = read_string_arg(command.payload, "product", command.name);
    if (!product) return command.reject(product.error().text);
    auto args = read_value_arg(command.payload, "args", command.name);
    if (!args) return command.reject(args.error().text);
    // Nothing from install_manuel is passed on; the page gets null once it returns.
    install_manuel(app, *command.window, InstallRequest::read(product.value(), args.value()));
    command.resolve(nullptr);
  });
}

void open_file_task(shell::Invocation command) {
  run_task(command, [&] {
    open_file(command.window->app());
    command.resolve(nullptr);
  });
}

void close_task(shell::Invocation command) {
  // Ends the process at once with status 0; the page gets no answer.
  close(command.window->app());
}

}  // namespace quillark
