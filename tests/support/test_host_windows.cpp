// The test host under Wine: asked of test_host/broker.py (its address in
// QUILLARK_TEST_BROKER, set by scripts/test-windows.sh) over a loopback TCP
// connection that lives as long as the host.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "os/os.h"
#include "support/scoped_env.h"
#include "support/test_host.h"

namespace quillark::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::uintptr_t kNone = ~std::uintptr_t{0};

// A connection to the broker; kNone when there is none.
std::uintptr_t connect_broker() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  const char* where = std::getenv("QUILLARK_TEST_BROKER");
  if (!started || !where) return kNone;
  const std::string text = where;
  const auto colon = text.rfind(':');
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::stoi(text.substr(colon + 1))));
  ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr);
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNone;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(s);
    return kNone;
  }
  return s;
}

void send_line(std::uintptr_t s, const std::string& line) {
  const std::string text = line + "\n";
  ::send(s, text.data(), static_cast<int>(text.size()), 0);
}

// Reads lines until one equals `last` (or the connection ends).
std::string read_until(std::uintptr_t s, const std::string& last) {
  std::string text;
  char c;
  while (::recv(s, &c, 1, 0) == 1) {
    text += c;
    if (c == '\n' && (text == last + "\n" || text.ends_with("\n" + last + "\n"))) break;
  }
  return text;
}

void close_broker(std::uintptr_t& s) {
  if (s == kNone) return;
  ::closesocket(s);
  s = kNone;
}

}  // namespace

TestHost::TestHost(TestHostOptions options) {
  std::string request = "host";
  if (!options.home) request += " --no-home";
  if (!options.small_tmp.empty()) request += " --small-tmp " + options.small_tmp;
  if (!options.compression) request += " --no-compression";
  if (options.ipv6) request += " --ipv6";
  broker_ = connect_broker();
  if (broker_ == kNone) {
    failure_ = "no test host broker: run the Windows tests with scripts/test-windows.sh";
    return;
  }
  send_line(broker_, request);
  const std::string text = read_until(broker_, "ready");
  auto values = key_values(text);
  if (!text.ends_with("ready\n") || values["pid"].empty()) {
    failure_ = "the test host did not start (see the broker's messages)";
    close_broker(broker_);
    return;
  }
  take(values);
}

void TestHost::signal_sessions(int signal) {
  if (broker_ == kNone) return;
  send_line(broker_, "signal " + std::to_string(signal));
  read_until(broker_, "ok");
}

void TestHost::stop() {
  if (broker_ == kNone) return;
  send_line(broker_, "stop");
  read_until(broker_, "ok");
  close_broker(broker_);
}

ScopedDataHome::ScopedDataHome() {
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const auto candidate =
        fs::temp_directory_path() / ("quillark-data." + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) path_ = candidate;
  }
  // The program takes the folder from the system alone, which has one for
  // the whole prefix: the platform layer's test hook points it here.
  os::set_data_home_for_tests(path_);
}

ScopedDataHome::~ScopedDataHome() {
  os::set_data_home_for_tests(std::nullopt);
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

SilentListener::SilentListener() {
  broker_ = connect_broker();
  if (broker_ == kNone) return;
  send_line(broker_, "listen");
  auto values = key_values(read_until(broker_, "ready"));
  address_ = values["address"];
  if (address_.empty()) close_broker(broker_);
}

SilentListener::~SilentListener() {
  close_broker(broker_);
}

void open_to_all(const fs::path& folder) {
  // Wine maps no Unix modes: the broker changes them on the Linux side.
  run_command("chmod 0777 '" + folder.string() + "'");
}

std::string run_command(const std::string& command_line) {
  std::uintptr_t s = connect_broker();
  if (s == kNone) return "";
  send_line(s, "run " + command_line);
  std::string output;
  char buffer[4096];
  for (int n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) output.append(buffer, n);
  close_broker(s);
  return output;
}

}  // namespace quillark::testing
