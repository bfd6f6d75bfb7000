// The one SSH session to the IBM i and the connection check behind the page's
// CONNECT button.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "api/records.h"
#include "api/result.h"
#include "api/ssh_session.h"

namespace quillark {

// The process-wide session and the lock that its users take: around opening
// a channel, or for a whole transfer. The session may be null when the SSH
// library could not create one.
struct SessionHolder {
  std::mutex lock;
  std::shared_ptr<SshSession> session;
};

// The holder, created with a session of its own on first access.
SessionHolder& ssh_session();

// Resolves `host`, puts a fresh session in the holder, connects it to port
// 22, checks the host key and logs in with the password. The error text is
// the page's message.
Outcome connect_ssh(const std::string& user, const std::string& password, const std::string& host);

// Replaces the process-wide session with a fresh one, connected to port 22 of
// `host` and logged in. Never fails as a command: failures come back inside
// the Status (`error` set, the error text as `message`). While an install
// runs, nothing is sent to any host and the Status says why.
Status verify_connection(const std::string& host, const std::string& user,
                         const std::string& password);

}  // namespace quillark
