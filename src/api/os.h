// The engine's one module that knows the operating system: sockets, error
// texts, files, paths as text, local time, the data folder and ending the
// process. os_posix.cpp and os_windows.cpp implement it; nothing else in the
// engine includes a system header.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/result.h"

namespace quillark {

// The system's message for an error code (errno here, a Windows error code
// there), trailing white space removed, followed by " (os error N)".
std::string os_error_text(int code);

namespace os {

// ---- Errors ---------------------------------------------------------------

// The system's message for `code` in the form above (defined with the other
// error texts in ssh_error.cpp, for both systems).
std::string error_form(std::string message, int code);

// The code of the calling thread's last failed file or process call.
int last_error();
// Codes for a path that names a folder, or something other than a file.
extern const int kIsDirectory;
extern const int kNotRegularFile;
// Whether `code` says that nothing is at the path.
bool is_not_found(int code);

// ---- Sockets --------------------------------------------------------------

#ifdef _WIN32
using SocketHandle = SOCKET;
#else
using SocketHandle = int;
#endif
inline constexpr SocketHandle kNoSocket = static_cast<SocketHandle>(-1);

// The addresses of `name` from the system resolver (stream sockets, any
// family, port 80), in its order; the error text of a failed lookup.
Result<std::vector<sockaddr_storage>> resolve(const std::string& name);
// A non-blocking TCP socket connected to `target` within `timeout`, with
// Nagle's delay off; the code of the failure.
Result<SocketHandle> connect_stream(const sockaddr_storage& target,
                                    std::chrono::milliseconds timeout);
// Fails every later send and receive at once (a peer that waits sees the end).
void shutdown_socket(SocketHandle socket);
void close_socket(SocketHandle socket);

enum class SocketState { ready, failed, quiet };
// Waits up to `timeout_ms` until the socket can be read (`in`) or written
// (`out`): ready, failed (an error or hang-up on it), or quiet (nothing).
SocketState wait_socket(SocketHandle socket, bool in, bool out, int timeout_ms);

// ---- Files ----------------------------------------------------------------

// An open file, closed when it goes. Paths are the system's own (wide
// characters on Windows).
class File {
 public:
  static File open_read(const std::filesystem::path& path);
  // For reading, without waiting for a writer: a FIFO opens at once, so that
  // describe() can refuse it before anything blocks.
  static File open_read_no_wait(const std::filesystem::path& path);
  // Created or emptied, for writing.
  static File create(const std::filesystem::path& path);
  // Created if missing, for reading and appending (owner-only access).
  static File open_append(const std::filesystem::path& path);
  // A new file named `prefix` and six more letters or digits, created
  // exclusively (never through a link) with the access of create(), for
  // writing; its path in `created`.
  static File create_unique(const std::filesystem::path& prefix, std::filesystem::path& created);

  File(File&& other) noexcept;
  File& operator=(File&& other) = delete;
  File(const File&) = delete;
  ~File();

  bool is_open() const;
  // Why the file could not be opened.
  int open_error() const { return error_; }

  // Fills `buffer` up to `size` bytes unless the file ends first; -1 on an
  // error (last_error()).
  long long read(char* buffer, std::size_t size);
  // 0, or the code of the failure.
  int write_all(const char* data, std::size_t size);
  // 0, or the code of the failure; `regular` false for a folder and others.
  int describe(bool& regular, bool& directory, std::uint64_t& size);
  // The file's last byte, if it has one.
  std::optional<char> last_byte();
  // 0, or the code of the failure (a delayed write error shows here).
  int close();

 private:
#ifdef _WIN32
  explicit File(void* handle, int error) : handle_(handle), error_(error) {}
  void* handle_;
#else
  explicit File(int fd, int error) : fd_(fd), error_(error) {}
  int fd_;
#endif
  int error_;
};

// 0, or the code of the failure.
int remove_file(const std::filesystem::path& path);
// Removes whatever is at `path` (a file, a link itself, an empty folder),
// never following a link. 0, or the code of the failure; nothing there is no
// failure.
int remove_entry(const std::filesystem::path& path);
// Renames `from` to `to`, replacing a file there (a link is replaced, not
// followed). 0, or the code of the failure.
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A path as text: its bytes here; UTF-8 on Windows, where a code unit that
// forms no character becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// ---- Places ---------------------------------------------------------------

// The folder under which the program keeps its data: $XDG_DATA_HOME, or
// ~/.local/share; on Windows the user's local application-data folder.
Result<std::filesystem::path> data_home();

// The folder of the running executable in its canonical form (links
// followed); on Windows in the extended-length form ("\\?\C:\..." or
// "\\?\UNC\server\share\...").
std::optional<std::filesystem::path> executable_folder();

// ---- Time and process -----------------------------------------------------

std::tm local_time(std::time_t when);

// Ends the process at once with `status`: no exit handlers, since other
// threads may be in the middle of a task.
[[noreturn]] void exit_now(int status);

#ifdef _WIN32
// Opens `target` (an address or a path) with the system's handler for it;
// fails with the system's text when it refuses. The GTK shell has its own.
Outcome open_with_system_handler(const std::string& target);
#endif

}  // namespace os
}  // namespace quillark
