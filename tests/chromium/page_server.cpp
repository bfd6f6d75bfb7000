// The program's front end over loopback HTTP, for the page tests in Chromium:
// every answer comes from the shell's own asset server (status, bytes,
// Content-Type, Content-Security-Policy), plus one blank test page of the same
// origin. HTTP only frames it (length, one request per connection).
//
//   page_server facts   prints what the tests take from the program: the bridge
//                       script, the batch limits, the CSP, the version
//   page_server serve   serves on 127.0.0.1 (a free port, printed first) until
//                       its standard input ends
//   page_server batches LABEL
//                       reads a JSON array of events ({"event", "payload"})
//                       and answers ({"id", "ok", "value"}) for the window
//                       LABEL, and prints the batches (a JSON array of texts)
//                       that the shell's core hands that page for them
#include <arpa/inet.h>
#include <brotli/encode.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "main/embedded_assets.h"
#include "project/version.h"
#include "shell/asset_server.h"
#include "shell/bridge_script.h"
#include "shell/shell_core.h"

namespace {

using quillark::shell::AssetTable;
using quillark::shell::EmbeddedAsset;

constexpr const char* kBlankPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body></body></html>";

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

int facts() {
  const quillark::shell::BatchLimits limits;
  nlohmann::json out{{"bridge_script", quillark::shell::kBridgeScript},
                     {"batch_bytes", limits.bytes},
                     {"batch_messages", limits.messages},
                     {"csp", quillark::shell::kContentSecurityPolicy},
                     {"version", quillark::kVersion}};
  std::cout << out.dump() << std::endl;
  return 0;
}

// Takes every batch as the page would, at once.
class BatchRecorder final : public quillark::shell::Backend {
 public:
  quillark::OpenWindowResult open_window(const quillark::WindowRequest&) override {
    return quillark::OpenWindowResult::failed;
  }
  bool present_window(const quillark::WindowRequest&) override { return false; }
  quillark::shell::Delivery deliver(std::uint64_t, const std::string& messages) override {
    batches.push_back(messages);
    return quillark::shell::Delivery::delivered;
  }
  std::vector<std::string> batches;
};

// The messages go through the core as a worker's emit and answer would, all
// queued before the main loop drains: the core cuts them as it cuts a burst.
int batches(const std::string& label) {
  const auto items = nlohmann::json::parse(std::cin, nullptr, false);
  if (!items.is_array()) {
    std::cerr << "page_server batches: standard input holds no JSON array\n";
    return 2;
  }
  auto core = quillark::shell::ShellCore::create({});
  bool woken = false;
  core->set_waker([&woken] { woken = true; });
  BatchRecorder recorder;
  core->attach(&recorder);
  auto window = core->invoking_window(1, label);
  for (const auto& item : items) {
    if (item.contains("event")) {
      window->emit(item.at("event").get<std::string>(), item.at("payload").dump());
    } else {
      window->answer(quillark::shell::CallId{item.at("id").get<std::uint64_t>()},
                     item.at("ok").get<bool>(), item.at("value"));
    }
  }
  while (woken) {
    woken = false;
    core->drain();
  }
  core->attach(nullptr);
  std::cout << nlohmann::json(recorder.batches).dump() << std::endl;
  return 0;
}

// Reads the request head; the request target of a GET, or "" for anything else.
std::string read_target(int client) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
    pollfd waiting{client, POLLIN, 0};
    if (poll(&waiting, 1, 10000) <= 0) return "";
    ssize_t got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return "";
    head.append(buffer, static_cast<std::size_t>(got));
  }
  if (head.rfind("GET ", 0) != 0) return "";
  std::size_t end = head.find(' ', 4);
  return end == std::string::npos ? "" : head.substr(4, end - 4);
}

void send_all(int client, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void answer(const AssetTable& assets, const std::string& origin, int client) {
  const std::string target = read_target(client);
  auto served = quillark::shell::serve_asset(assets, origin, origin + target);
  std::string head =
      "HTTP/1.1 " + std::to_string(served.status) + " " + std::string(served.reason) + "\r\n";
  for (const auto& [name, value] : served.headers()) {
    head.append(name).append(": ").append(value).append("\r\n");
  }
  // Only what HTTP needs to frame the answer is added.
  head += "Content-Length: " + std::to_string(served.body.size()) + "\r\nConnection: close\r\n\r\n";
  send_all(client, head);
  send_all(client,
           std::string_view(reinterpret_cast<const char*>(served.body.data()), served.body.size()));
  shutdown(client, SHUT_WR);
  close(client);
}

int serve() {
  std::vector<EmbeddedAsset> entries;
  for (const auto& asset : quillark::embedded_assets().entries()) entries.push_back(asset);
  const auto blank = brotli(kBlankPage);
  entries.push_back({"/test/blank.html", blank, std::string_view(kBlankPage).size()});
  const AssetTable assets(entries);

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("cannot listen on 127.0.0.1");
    return 1;
  }
  const int port = ntohs(address.sin_port);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  std::cout << port << std::endl;

  std::atomic<bool> stop{false};
  std::thread watcher([&stop] {
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    stop = true;
  });
  std::vector<std::thread> workers;
  while (!stop) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 100) <= 0) continue;
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    workers.emplace_back([&assets, &origin, client] { answer(assets, origin, client); });
  }
  for (auto& worker : workers) worker.join();
  watcher.join();
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "facts") return facts();
  if (mode == "serve") return serve();
  if (mode == "batches" && argc == 3) {
    try {
      return batches(argv[2]);
    } catch (const std::exception& error) {
      std::cerr << "page_server batches: " << error.what() << "\n";
      return 2;
    }
  }
  std::cerr << "usage: page_server facts|serve|batches LABEL\n";
  return 2;
}
