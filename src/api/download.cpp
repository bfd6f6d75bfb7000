#include "api/download.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "api/connection.h"
#include "api/os.h"
#include "api/output_text.h"
#include "api/ssh_session.h"

namespace quillark {
namespace {

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_local_failure(int error, const std::filesystem::path& path) {
  print_line("ERROR: " + os_error_text(error));
  print_line("Path: " + debug_path(path));
}

// A failed SSH step: the connection is gone (an error), or the host refused
// (a download that didn't happen).
Result<bool> ssh_failure(const SshError& error) {
  print_line("Error: " + error.message);
  if (is_connection_error(error)) {
    return Error{connection_lost_text(error)};
  }
  return false;
}

// 0, or the code of the failure.
int write_whole_file(const std::filesystem::path& path, const std::vector<char>& content) {
  os::File file = os::File::create(path);
  if (!file.is_open()) return file.open_error();
  if (const int error = file.write_all(content.data(), content.size()); error != 0) return error;
  return file.close();
}

}  // namespace

Result<bool> download_file(const std::filesystem::path& local_path,
                           const std::string& remote_path) {
  SessionHolder& holder = ssh_session();
  std::lock_guard<std::mutex> guard(holder.lock);

  std::string remote = remote_path;
  std::replace(remote.begin(), remote.end(), '\\', '/');
  auto opened = open_scp_receive(holder.session, remote);
  if (!opened.ok()) return ssh_failure(opened.error);
  auto& [channel, size] = *opened.value;

  // Whatever is there goes first, so that a failed download leaves nothing.
  int remove_error = 0;
  std::error_code ec;
  if (std::filesystem::exists(local_path, ec)) remove_error = os::remove_file(local_path);

  // Exactly the announced size: the host sends nothing after it until told.
  // The buffer grows with what really arrives, so a size the host only claims
  // can't take the memory.
  constexpr size_t kStep = size_t{1} << 20;
  std::vector<char> content;
  Waiter waiter = Waiter::idle();
  while (content.size() < size) {
    const size_t offset = content.size();
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(size - offset, kStep));
    content.resize(offset + want);
    auto read = channel->read_exactly(content.data() + offset, want, waiter);
    if (!read.ok()) return ssh_failure(read.error);
    if (*read.value != want) {
      print_line("Error: the host ended the transfer early");
      return false;
    }
  }
  for (auto step : {&SshChannel::send_eof, &SshChannel::wait_eof, &SshChannel::close,
                    &SshChannel::wait_closed}) {
    if (auto failure = ((*channel).*step)(waiter)) return ssh_failure(*failure);
  }
  if (remove_error != 0) {
    print_local_failure(remove_error, local_path);
    return false;
  }
  if (const int error = write_whole_file(local_path, content); error != 0) {
    print_local_failure(error, local_path);
    return false;
  }
  return true;
}

std::string debug_path(const std::filesystem::path& path) {
  const std::string text = os::path_text(path);
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // A whole valid character passes unchanged; a stray byte is shown as \xNN.
      if (const size_t length = utf8_char_length(text, i); length > 0) {
        out.append(text, i, length);
        i += length;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[12];
          std::snprintf(hex, sizeof hex, "\\u{%x}", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out + "\"";
}

}  // namespace quillark
