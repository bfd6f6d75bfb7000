/*
 * Keeps one process-wide SSH session and replaces it on each connect. connect_ssh swaps a freshly
 * created session into the holder, then connects, handshakes, checks the host key and logs in
 * while holding the holder's lock. verify_connection claims the connection-check job slot first
 * and turns any failure into a Status for the page.
 */
#include "api/connection.h"

#include "api/job_slot.h"
#include "api/ssh_address.h"
#include "api/ssh_settings.h"

namespace quillark {

SessionHolder& ssh_session() {
  // Built once on first call and never deleted, so the holder stays valid for the rest of the
  // process.
  static SessionHolder* holder = [] {
    auto* created = new SessionHolder;
    if (auto session = SshSession::create()) created->session = std::move(session.value());
    return created;
  }();
  return *holder;
}

Outcome connect_ssh(const std::string& user, const std::string& password, const std::string& host) {
  // Checked before name resolution, so a NUL never reaches the resolver.
  if (host.find('\0') != std::string::npos) {
    return Error{"file name contained an unexpected NUL byte"};
  }
  auto addresses = resolve_host(host);
  if (!addresses) return addresses.error();

  auto created = SshSession::create();
  if (!created) return created.error();
  std::shared_ptr<SshSession> replaced = std::move(created.value());

  SessionHolder& holder = ssh_session();
  {
    std::lock_guard<std::mutex> guard(holder.lock);
    holder.session.swap(replaced);
  }
  // The old session goes here, unless a channel still holds it.
  replaced.reset();

  // Held through connect and login, so no other user of the lock sees a half-connected session.
  std::lock_guard<std::mutex> guard(holder.lock);
  const std::shared_ptr<SshSession> session = holder.session;
  if (!session) return Error{"could not create an SSH session"};

  auto socket = connect_port(addresses.value(), ssh_port(), ssh_timeouts().connect);
  if (!socket) return socket.error();
  if (Outcome compressed = session->enable_compression(); !compressed) {
    // Not yet attached to the session, so the socket is closed here.
    os::close_socket(socket.value());
    return compressed;
  }
  session->attach_socket(socket.value());
  if (Outcome shaken = session->handshake(); !shaken) return shaken;
  // Nothing of the login goes out before the host is known.
  if (Outcome known = session->check_host_key(host); !known) return known;
  if (user.find('\0') != std::string::npos || password.find('\0') != std::string::npos) {
    return ssh_error(LIBSSH2_ERROR_INVAL,
                     "provided data contained a nul byte and could not be used as as string");
  }
  return session->login(user, password);
}

Status verify_connection(const std::string& host, const std::string& user,
                         const std::string& password) {
  // Claimed before connecting, so a running install makes this return without contacting any host.
  const Result<JobClaim> claim = claim_job(JobKind::connection_check);
  if (!claim) return Status{.error = true, .message = claim.error().text, .prevmessage = ""};
  Outcome outcome = connect_ssh(user, password, host);
  if (outcome) return Status{};
  return Status{.error = true, .message = outcome.error().text, .prevmessage = ""};
}

}  // namespace quillark
