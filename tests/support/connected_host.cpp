#include "support/connected_host.h"

#include "api/connection.h"
#include "api/ssh_settings.h"

namespace quillark::testing {

Status check_connection(const TestHost& host) {
  return verify_connection(host.address(), host.user(), host.password());
}

// Tests change the timeouts and the port, which are the process's own.
ConnectedHostTest::ConnectedHostTest() {
  set_ssh_timeouts(SshTimeouts{});
  set_ssh_port(kSshPort);
}

ConnectedHostTest::~ConnectedHostTest() {
  set_ssh_timeouts(SshTimeouts{});
  set_ssh_port(kSshPort);
}

// The new host starts while the old one still holds its address: it gets
// another one, whose key the known-hosts file doesn't hold yet.
void ConnectedHostTest::start_host(TestHostOptions options) {
  host_ = std::make_unique<TestHost>(std::move(options));
  ASSERT_EQ(host_->failure(), "");
}

void ConnectedHostTest::log_in() {
  ASSERT_TRUE(host_) << "no host started";
  const Status status = check_connection(*host_);
  ASSERT_FALSE(status.error) << status.message;
}

void ConnectedHostTest::connect(TestHostOptions options) {
  ASSERT_NO_FATAL_FAILURE(start_host(std::move(options)));
  ASSERT_NO_FATAL_FAILURE(log_in());
}

}  // namespace quillark::testing
