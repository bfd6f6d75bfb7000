#include "api/download.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "api/connection.h"
#include "api/output_text.h"
#include "api/ssh_session.h"
#include "api/staged_file.h"
#include "os/os.h"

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

// A refused start: the host won't send the file (a download that didn't
// happen), unless the connection itself is gone.
Result<bool> start_failure(const Error& error) {
  print_line("Error: " + error.message);
  if (is_connection_error(error)) return Error{connection_lost_text(error)};
  return false;
}

// A transfer that failed once started.
Error transfer_failure(const Error& error) {
  print_line("Error: " + error.message);
  if (is_connection_error(error)) return Error{connection_lost_text(error)};
  return Error{error.text};
}

}  // namespace

Result<bool> download_file(const std::filesystem::path& local_path,
                           const std::string& remote_path) {
  SessionHolder& holder = ssh_session();
  std::lock_guard<std::mutex> guard(holder.lock);

  std::string remote = remote_path;
  std::replace(remote.begin(), remote.end(), '\\', '/');
  auto opened = open_scp_receive(holder.session, remote);
  if (!opened) return start_failure(opened.error());
  auto& [channel, size] = opened.value();

  // Whatever is there goes first, so that a failed download leaves nothing.
  // A local failure doesn't stop the transfer: the host's side ends cleanly,
  // and the session stays usable.
  int local_error = os::remove_entry(local_path);
  std::optional<StagedFile> file;
  if (local_error == 0) {
    file.emplace(local_path);
    local_error = file->error();
  }

  // Exactly the announced size: the host sends nothing after it until told.
  // Written out as it arrives, whatever size the host claims.
  constexpr size_t kBlock = size_t{64} << 10;
  std::vector<char> block(kBlock);
  Waiter waiter = Waiter::transfer();
  for (std::uint64_t received = 0; received < size;) {
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(size - received, kBlock));
    auto read = channel->read_exactly(block.data(), want, waiter);
    if (!read) return transfer_failure(read.error());
    if (local_error == 0) {
      file->write(block.data(), read.value());
      local_error = file->error();
    }
    if (read.value() != want) {
      print_line("Error: the host ended the transfer early");
      return Error{"the host ended the transfer early"};
    }
    received += want;
  }
  for (auto step : {&SshChannel::send_eof, &SshChannel::wait_eof, &SshChannel::close,
                    &SshChannel::wait_closed}) {
    if (Outcome done = ((*channel).*step)(waiter); !done) return transfer_failure(done.error());
  }
  if (local_error == 0) local_error = file->commit();
  if (local_error != 0) {
    print_local_failure(local_error, local_path);
    return Error{"could not write " + os::path_text(local_path) + ": " +
                 os_error_text(local_error)};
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
