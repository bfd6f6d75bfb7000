// A test host and the engine's session to it: what the tests of the engine's
// remote parts start from.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "api/records.h"
#include "support/test_host.h"

namespace quillark::testing {

// The connection check, as the page calls it, against `host`.
Status check_connection(const TestHost& host);

// Each test starts with the default SSH timeouts and a known-hosts file of its
// own; the host is started by the test (start_host or connect).
class ConnectedHostTest : public ::testing::Test {
 protected:
  ConnectedHostTest();
  ~ConnectedHostTest() override;

  // Starts a new host (the previous one stops once it is up).
  void start_host(TestHostOptions options = {});
  // The connection check against the running host; the engine's session then
  // belongs to it (a new check replaces the session).
  void log_in();
  // Both: a new host with a logged-in session.
  void connect(TestHostOptions options = {});

  ScopedDataHome data_home_;
  std::unique_ptr<TestHost> host_;
};

}  // namespace quillark::testing
