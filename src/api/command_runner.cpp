#include "api/command_runner.h"

#include <functional>
#include <memory>
#include <string_view>

#include "api/connection.h"
#include "api/install_log.h"
#include "api/output_text.h"
#include "api/ssh_session.h"

namespace quillark {
namespace {

constexpr size_t kChunkSize = 1024;
constexpr std::string_view kChdirNotice = "Could not chdir to home directory";

// Where a command's chunks go: the chunk and whether it came from standard
// error.
using ChunkSink = std::function<void(const std::string&, bool)>;

// One output stream of a running command. A multi-byte character that a
// read boundary splits is held back and put in front of the stream's next
// chunk, so that neither half is dropped as invalid.
struct OutputStream {
  int id;
  std::string carry;
  bool ended = false;

  // One read attempt. On data, `chunk` holds the held-back bytes and the new
  // ones, minus an incomplete character at its end.
  ssize_t read(SshChannel& channel, std::string& chunk) {
    char buffer[kChunkSize];
    const ssize_t n = channel.try_read(id, buffer, kChunkSize - carry.size());
    if (n > 0) {
      chunk = carry;
      chunk.append(buffer, static_cast<size_t>(n));
      const size_t tail = incomplete_utf8_tail(chunk);
      carry = chunk.substr(chunk.size() - tail);
      chunk.resize(chunk.size() - tail);
    } else if (n == 0) {
      ended = true;
      // A character still incomplete at the end goes out as it is (and is
      // shown as invalid).
      if (!carry.empty()) {
        chunk.swap(carry);
        return static_cast<ssize_t>(chunk.size());
      }
    }
    return n;
  }
};

Error failure(const std::string& what, const Error& error) {
  if (is_connection_error(error)) return Error{connection_lost_text(error)};
  return Error{what + ": " + error.text};
}

// Opens a channel (the holder's lock held only for that), starts
// `command_line` and hands its output chunks to `sink` until both streams
// have ended. With `exit_status`, then waits for the channel's close and
// reads the command's exit status.
Outcome run_channel(const std::string& command_line, const ChunkSink& sink,
                    int* exit_status = nullptr) {
  std::unique_ptr<SshChannel> channel;
  {
    SessionHolder& holder = ssh_session();
    std::lock_guard<std::mutex> guard(holder.lock);
    auto opened = open_session_channel(holder.session);
    if (!opened) return failure("could not open a channel to the host", opened.error());
    channel = std::move(opened.value());
  }
  if (Outcome started = channel->exec(command_line); !started) {
    return failure("could not start a command on the host", started.error());
  }

  OutputStream out{0, {}}, err{1, {}};
  Waiter waiter = Waiter::idle();
  while (!(out.ended && err.ended)) {
    std::string err_chunk, out_chunk;
    ssize_t err_rc = err.ended ? 0 : err.read(*channel, err_chunk);
    const ssize_t out_rc = out.ended ? 0 : out.read(*channel, out_chunk);
    // A read takes in everything that has come over the socket: standard
    // error may have arrived with the read of standard output. Look again
    // before waiting for more.
    if (err_rc == LIBSSH2_ERROR_EAGAIN && out_rc == LIBSSH2_ERROR_EAGAIN) {
      err_rc = err.read(*channel, err_chunk);
    }
    for (const ssize_t rc : {err_rc, out_rc}) {
      if (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN) {
        return failure("could not read the output of a command",
                       channel->session().error(static_cast<int>(rc), waiter));
      }
    }
    if (err_rc > 0 || out_rc > 0) {
      waiter.traffic();
      if (err_rc > 0 && sink) sink(err_chunk, true);
      if (out_rc > 0 && sink) sink(out_chunk, false);
      continue;
    }
    if (out.ended && err.ended) break;
    if (const int rc = channel->session().wait(waiter); rc != 0) {
      return failure("could not read the output of a command",
                     channel->session().error(rc, waiter));
    }
  }
  if (exit_status) {
    for (auto step : {&SshChannel::close, &SshChannel::wait_closed}) {
      if (Outcome done = ((*channel).*step)(waiter); !done) {
        return failure("could not end a command on the host", done.error());
      }
    }
    *exit_status = channel->exit_status();
  }
  return Ok{};
}

// `chunk` without each line that holds the missing-home notice (with its line
// feed); every other byte stays as it came. A line feed is never part of a
// multi-byte character, so what is left is as valid UTF-8 as the chunk was.
std::string without_chdir_notice(const std::string& chunk) {
  std::string rest;
  size_t start = 0;
  while (start < chunk.size()) {
    const size_t feed = chunk.find('\n', start);
    const size_t end = feed == std::string::npos ? chunk.size() : feed + 1;
    const std::string_view line(chunk.data() + start, end - start);
    if (line.find(kChdirNotice) == std::string_view::npos) rest += line;
    start = end;
  }
  return rest;
}

// The error text of a command, without the missing-home notice and with
// blanks trimmed at both ends.
std::string error_text_of(const std::string& raw) {
  std::string text;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    const std::string line = raw.substr(start, end - start);
    if (line.find(kChdirNotice) == std::string::npos && !line.empty()) {
      if (!text.empty()) text += ' ';
      text += line;
    }
    start = end + 1;
  }
  return replace_invalid_utf8(text);
}

}  // namespace

Result<bool> run_commands(Window& window, const std::vector<std::string>& commands,
                          const std::string& remote_folder) {
  bool had_error = false;
  InstallLog log(window);
  const ChunkSink send = [&](const std::string& chunk, bool is_error) {
    // Checked on the bytes as the host wrote them. The host's notice about a
    // missing home folder is dropped by its line: error text in the same read
    // is shown and counted. Nothing else is dropped: bytes that aren't UTF-8
    // are shown as U+FFFD, and standard error counts whatever its encoding.
    const std::string kept = is_error && chunk.find(kChdirNotice) != std::string::npos
                                 ? without_chdir_notice(chunk)
                                 : chunk;
    if (kept.empty()) return;
    const std::string text = is_valid_utf8(kept) ? kept : replace_invalid_utf8(kept);
    log.output(text, is_error ? Stream::standard_error : Stream::standard_output);
    if (is_error) had_error = true;
  };
  for (const std::string& command : commands) {
    Outcome outcome = run_channel("cd " + remote_folder + " && " + command, send);
    if (!outcome) return outcome.error();
  }
  return had_error;
}

Outcome run_and_wait(const std::string& command_line) {
  constexpr size_t kKeptError = 4096;
  std::string errors;
  const ChunkSink keep = [&](const std::string& chunk, bool is_error) {
    if (is_error && errors.size() < kKeptError) errors += chunk.substr(0, kKeptError);
  };
  int status = 0;
  if (Outcome outcome = run_channel(command_line, keep, &status); !outcome) return outcome;
  if (status == 0) return Ok{};
  const std::string text = error_text_of(errors);
  if (!text.empty()) return Error{text};
  return Error{"the command ended with exit status " + std::to_string(status)};
}

}  // namespace quillark
