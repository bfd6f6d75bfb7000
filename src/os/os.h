// The platform layer: what the engine and the shell backends need of the
// operating system (error texts, UTF-16 text, sockets, files, places, local
// time, ending the process, opening with the system's handler), each held
// once. os_posix.cpp and os_windows.cpp implement it, os_error.cpp what both
// share; nothing above this layer calls these system functions itself, and
// this header includes no system header.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/result.h"

namespace quillark {

// The system's message for an error code (errno here, a Windows error code
// there), trailing white space removed, followed by " (os error N)".
std::string os_error_text(int code);

namespace os {

// ---- Errors ---------------------------------------------------------------

// The system's message for `code` in the form above.
std::string error_form(std::string message, int code);

#ifdef _WIN32
// The text of a COM result (HRESULT) in the form above: a Windows error code
// wrapped in one (HRESULT_FROM_WIN32) with that code, any other with its own.
std::string result_text(long result);

// UTF-8 to UTF-16 and back; a code unit that forms no character becomes
// U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
#endif

// The code of the calling thread's last failed file or process call.
int last_error();
// Codes for a path that names a folder, or something other than a file.
extern const int kIsDirectory;
extern const int kNotRegularFile;
// Whether `code` says that nothing is at the path.
bool is_not_found(int code);

// ---- Sockets --------------------------------------------------------------

#ifdef _WIN32
using SocketHandle = std::uintptr_t;  // SOCKET
#else
using SocketHandle = int;
#endif
inline constexpr SocketHandle kNoSocket = static_cast<SocketHandle>(-1);

// An IPv4 or IPv6 address with a port, as the system keeps it.
class SocketAddress {
 public:
  enum class Family { ipv4, ipv6 };
  // The literal address `text` of `family` (dotted IPv4; IPv6 without
  // brackets) with port 0; nullopt when the text is none.
  static std::optional<SocketAddress> parse(Family family, const std::string& text);
  // The same address on `port`; a resolver's flow and scope are not kept.
  SocketAddress on_port(std::uint16_t port) const;

 private:
  friend struct SocketAddressAccess;
  // A sockaddr_storage.
  alignas(8) unsigned char storage_[128] = {};
};

// The addresses of `name` from the system resolver (stream sockets, any
// family, port 80), in its order; the error text of a failed lookup.
Result<std::vector<SocketAddress>> resolve(const std::string& name);
// A non-blocking TCP socket connected to `target` within `timeout`, with
// Nagle's delay off; the code of the failure.
Result<SocketHandle> connect_stream(const SocketAddress& target, std::chrono::milliseconds timeout);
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
// ~/.local/share; on Windows the user's local application-data folder as the
// system's known-folder API gives it (no environment variable). The error
// says why there is none.
Result<std::filesystem::path> data_home();

#ifdef _WIN32
// For tests only, which can't point the system's known folder elsewhere for
// one process: data_home() answers `folder` from now on, or the system's
// folder again when none. The program never calls it.
void set_data_home_for_tests(std::optional<std::filesystem::path> folder);

// An absolute path in the extended-length form: "C:\a" as "\\?\C:\a",
// "\\server\share\a" as "\\?\UNC\server\share\a"; "." and ".." resolved
// first (that form takes every name literally). One already in that form
// stays as it is.
std::filesystem::path extended_length_path(const std::filesystem::path& absolute);
#endif

// The folder of the running executable in its canonical form (links
// followed); on Windows in the extended-length form ("\\?\C:\..." or
// "\\?\UNC\server\share\..."). Where the system can't say the canonical
// path of the file (some network and virtual file systems), the path the
// executable was started by, in the same form.
std::optional<std::filesystem::path> executable_folder();

// ---- Time and process -----------------------------------------------------

std::tm local_time(std::time_t when);

// Ends the process at once with `status`: no exit handlers, since other
// threads may be in the middle of a task.
[[noreturn]] void exit_now(int status);

// Opens `target` (an address, or else a path) with the system's default
// handler for it, never showing a dialog of its own; fails with the system's
// text when it can't.
Outcome open_with_system_handler(const std::string& target);

}  // namespace os
}  // namespace quillark
