#include "api/upload.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "api/connection.h"
#include "api/install_log.h"
#include "api/output_text.h"
#include "api/ssh_session.h"
#include "os/os.h"

namespace quillark {
namespace {

// Progress is counted per 4096-byte chunk of the file, but the channel gets
// bigger blocks: each write becomes one SSH packet, and small packets make
// the transfer far slower than OpenSSH's scp.
constexpr size_t kProgressChunk = 4096;
constexpr size_t kWriteBlock = 16 * kProgressChunk;
constexpr int kRemoteMode = 0751;

// The progress lines: one event each time the whole percent changes.
class Progress {
 public:
  // The file's name is outside input: it is shown as text.
  Progress(const std::string& name, std::uint64_t size, Window& window)
      : name_(html_escape(name)), size_(size), log_(window) {
    last_sent_ = line(0);
    previous_ = last_sent_;
    log_.first_progress(last_sent_);
  }

  void sent(std::uint64_t count) {
    const unsigned percent = percent_of(count);
    const std::string current = line(percent);
    if (percent > 0) previous_ = line(percent - 1);
    if (current != last_sent_) {
      last_sent_ = current;
      log_.progress(current, previous_);
    }
  }

 private:
  // The quotient first, then times 100, truncated and kept within 0..255.
  unsigned percent_of(std::uint64_t count) const {
    const double quotient = static_cast<double>(count) / static_cast<double>(size_);
    const double percent = quotient * 100.0;
    if (std::isnan(percent) || percent <= 0.0) return 0;
    if (percent >= 255.0) return 255;
    return static_cast<unsigned>(percent);
  }
  std::string line(unsigned percent) const {
    return name_ + " - " + std::to_string(percent) + "%\n";
  }

  const std::string name_;
  const std::uint64_t size_;
  InstallLog log_;
  std::string last_sent_;
  std::string previous_;
};

Error local_error(const std::string& what, const std::filesystem::path& path, int error) {
  return Error{what + " " + os::path_text(path) + ": " + os_error_text(error)};
}

// After the data: the end-of-file byte, then the host's one-byte answer,
// which is followed by its error text when it isn't 0.
Outcome finish_transfer(SshChannel& channel, Waiter& waiter) {
  const char end_of_file = '\0';
  if (Outcome sent = channel.write_all(&end_of_file, 1, waiter); !sent) return sent;
  char answer = 0;
  auto read = channel.read_exactly(&answer, 1, waiter);
  if (!read) return read.error();
  if (read.value() == 0) return Error{"the host ended the transfer without confirming it"};
  if (answer == '\0') return Ok{};
  std::string text;
  for (char c = 0; text.size() < 1024;) {
    auto got = channel.read_exactly(&c, 1, waiter);
    if (!got || got.value() == 0 || c == '\n') break;
    text += c;
  }
  if (text.empty()) text = "the host could not write the file";
  return Error{text};
}

}  // namespace

Outcome upload_package(const std::string& package_name, const std::filesystem::path& local_path,
                       const std::string& remote_path, Window& window) {
  SessionHolder& holder = ssh_session();
  std::lock_guard<std::mutex> guard(holder.lock);

  // Not waiting for a writer: anything but a regular file is refused below.
  os::File file = os::File::open_read_no_wait(local_path);
  if (!file.is_open()) {
    return local_error("could not open the package file", local_path, file.open_error());
  }
  bool regular = false, directory = false;
  std::uint64_t size = 0;
  if (const int error = file.describe(regular, directory, size); error != 0)
    return local_error("could not read the package file", local_path, error);
  if (!regular) {
    return local_error("could not read the package file", local_path,
                       directory ? os::kIsDirectory : os::kNotRegularFile);
  }

  std::string remote = remote_path;
  std::replace(remote.begin(), remote.end(), '\\', '/');
  auto opened = open_scp_send(holder.session, remote, kRemoteMode, size);
  if (!opened) return opened.error();
  std::unique_ptr<SshChannel> channel = std::move(opened.value());

  Progress progress(package_name, size, window);
  std::vector<char> block(kWriteBlock);
  Waiter waiter = Waiter::transfer();
  std::uint64_t sent = 0;
  while (sent < size) {
    // Never more than announced, whatever happens to the file meanwhile.
    const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(kWriteBlock, size - sent));
    const long long n = file.read(block.data(), wanted);
    if (n < 0) return local_error("could not read the package file", local_path, os::last_error());
    if (n == 0) {
      return Error{"the package file " + os::path_text(local_path) +
                   " became shorter while it was sent"};
    }
    if (Outcome written = channel->write_all(block.data(), static_cast<size_t>(n), waiter);
        !written) {
      return written;
    }
    for (size_t offset = 0; offset < static_cast<size_t>(n); offset += kProgressChunk) {
      sent += std::min(kProgressChunk, static_cast<size_t>(n) - offset);
      progress.sent(sent);
    }
  }
  return finish_transfer(*channel, waiter);
}

}  // namespace quillark
