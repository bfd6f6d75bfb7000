// The platform layer on Linux (and other POSIX systems).
#ifndef _WIN32

#include <fcntl.h>
#include <gio/gio.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "os/os.h"
#include "os/sockets.h"

namespace quillark {

// The 256-byte buffer holds the message only when the library does not return one of its own;
// either way the text is copied into the result before the buffer goes.
std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r: returns the message, possibly not in `buffer`.
  return os::error_form(strerror_r(code, buffer, sizeof buffer), code);
}

namespace os {

int last_error() {
  return errno;
}
const int kIsDirectory = EISDIR;
const int kNotRegularFile = EINVAL;

bool is_not_found(int code) {
  return code == ENOENT;
}

Result<std::vector<SocketAddress>> resolve(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The service "80" gives every returned address port 80; callers can change it with on_port.
  const int rc = ::getaddrinfo(name.c_str(), "80", &hints, &found);
  if (rc != 0) {
    // Resolver failures carry no OS error code on this platform, except
    // EAI_SYSTEM, which stands for the errno value.
    if (rc == EAI_SYSTEM) return Error{os_error_text(errno)};
    return Error{std::string("failed to lookup address information: ") + gai_strerror(rc)};
  }
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    // Only IPv4 and IPv6 entries are copied, and ai_addrlen bytes of either fit the 128-byte
    // storage.
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    SocketAddress address;
    std::memcpy(&SocketAddressAccess::storage(address), entry->ai_addr, entry->ai_addrlen);
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

namespace {

// Connects `fd` within `timeout`; 0 or an errno value.
int connect_within(int fd, const sockaddr* address, socklen_t length,
                   std::chrono::milliseconds timeout) {
  // A non-blocking socket normally reports EINPROGRESS here; an immediate success or any other
  // error returns at once.
  if (::connect(fd, address, length) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd entry{fd, POLLOUT, 0};
  int ready;
  do {
    // A signal restarts the wait with the whole timeout again.
    ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return errno;
  // No writability before the timeout passed is reported as ETIMEDOUT.
  if (ready == 0) return ETIMEDOUT;
  int error = 0;
  socklen_t size = sizeof error;
  // Writability alone doesn't mean the connection succeeded; SO_ERROR holds the connect's result,
  // 0 when connected.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

Result<SocketHandle> connect_stream(const SocketAddress& address,
                                    std::chrono::milliseconds timeout) {
  const sockaddr_storage& target = SocketAddressAccess::storage(address);
  // The length follows the stored family: the IPv6 structure's size for AF_INET6, the IPv4
  // structure's for anything else.
  const socklen_t length =
      target.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  // SOCK_NONBLOCK lets connect return early so the timeout can apply; SOCK_CLOEXEC keeps the
  // socket out of child processes.
  const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error{os_error_text(errno)};
  const int error = connect_within(fd, reinterpret_cast<const sockaddr*>(&target), length, timeout);
  if (error != 0) {
    ::close(fd);
    // The descriptor is closed first, so a failed connect leaves nothing open.
    return Error{os_error_text(error)};
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

void shutdown_socket(SocketHandle socket) {
  ::shutdown(socket, SHUT_RDWR);
}

void close_socket(SocketHandle socket) {
  ::close(socket);
}

SocketState wait_socket(SocketHandle socket, bool in, bool out, int timeout_ms) {
  pollfd entry{socket, 0, 0};
  if (in) entry.events |= POLLIN;
  if (out) entry.events |= POLLOUT;
  const int ready = ::poll(&entry, 1, timeout_ms);
  // Readiness wins even if an error or hang-up flag comes with it; those flags alone give failed.
  if (ready > 0 && (entry.revents & (POLLIN | POLLOUT))) return SocketState::ready;
  if (ready > 0) return SocketState::failed;
  // A timeout and a failing poll, one interrupted by a signal included, both read as quiet.
  return SocketState::quiet;
}

File File::open_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return File(fd, fd < 0 ? errno : 0);
}

File File::open_read_no_wait(const std::filesystem::path& path) {
  // O_NONBLOCK stays on the descriptor, so later reads of a FIFO don't wait either.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return File(fd, fd < 0 ? errno : 0);
}

File File::create_unique(const std::filesystem::path& prefix, std::filesystem::path& created) {
  // Not mkostemp: its 0600 would need a chmod that ignores the umask. O_EXCL
  // never creates through a link; 0644 less the umask, as a plain create.
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The seed mixes nanoseconds, seconds and the process id, so processes starting together draw
  // different names.
  std::uint64_t state = static_cast<std::uint64_t>(now.tv_nsec) ^
                        (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
                        (static_cast<std::uint64_t>(::getpid()) << 40);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix.native();
    for (int i = 0; i < 6; ++i) {
      // Each step advances a linear congruential state, and its high bits pick a letter: 65 there,
      // modulo the 62 letters (the terminating NUL excluded), gives index 3, 'D'.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      name += kLetters[(state >> 33) % (sizeof kLetters - 1)];
    }
    // O_EXCL fails with EEXIST when any entry, a link included, already has the name.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      created = name;
      return File(fd, 0);
    }
    // Any error but a name clash ends the search at once; clashes move to the next name, up to 100
    // names, then EEXIST is reported.
    if (errno != EEXIST) return File(-1, errno);
  }
  return File(-1, EEXIST);
}

File File::create(const std::filesystem::path& path) {
  // O_TRUNC empties an existing file; mode 0644, less the umask, applies only when the file is
  // created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return File(fd, fd < 0 ? errno : 0);
}

File File::open_append(const std::filesystem::path& path) {
  // Mode 0600 applies only on creation, so an existing file keeps its access; O_APPEND makes every
  // write go to the end.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  return File(fd, fd < 0 ? errno : 0);
}

File::File(File&& other) noexcept : fd_(other.fd_), error_(other.error_) {
  // The moved-from file holds -1, so its destructor and is_open treat it as closed.
  other.fd_ = -1;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

bool File::is_open() const {
  return fd_ >= 0;
}

long long File::read(char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd_, buffer + done, size - done);
    // A signal retries the same read; a zero-byte read ends the loop, so a count below size means
    // the file ended.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

int File::write_all(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int File::describe(bool& regular, bool& directory, std::uint64_t& size) {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return errno;
  regular = S_ISREG(info.st_mode);
  directory = S_ISDIR(info.st_mode);
  size = static_cast<std::uint64_t>(info.st_size);
  return 0;
}

std::optional<char> File::last_byte() {
  // lseek leaves the file offset at the end, while pread reads without moving it; an empty file
  // gives nullopt.
  const off_t size = ::lseek(fd_, 0, SEEK_END);
  char last;
  if (size > 0 && ::pread(fd_, &last, 1, size - 1) == 1) return last;
  return std::nullopt;
}

int File::close() {
  const int fd = fd_;
  // fd_ is cleared before closing, so the destructor never closes the descriptor again, even when
  // close fails.
  fd_ = -1;
  return ::close(fd) != 0 ? errno : 0;
}

int remove_file(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) != 0 ? errno : 0;
}

int remove_entry(const std::filesystem::path& path) {
  // A missing entry counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  const int error = errno;
  // unlink never follows a link; only a real folder is left, which goes
  // only when empty.
  if ((error == EISDIR || error == EPERM) && ::rmdir(path.c_str()) == 0) return 0;
  return error;
}

int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
}

std::string path_text(const std::filesystem::path& path) {
  return path.native();
}

Result<std::filesystem::path> data_home() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME is used; an unset, empty or relative value falls back to the
  // home folder.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  std::string home_text = home ? home : "";
  if (home_text.empty()) {
    // With HOME unset or empty, the password entry of the real user id supplies the home folder.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
      home_text = entry->pw_dir;
    }
  }
  if (home_text.empty()) {
    return Error{"no home folder is set"};
  }
  // A home folder of /home/u gives /home/u/.local/share.
  return std::filesystem::path(home_text) / ".local" / "share";
}

std::optional<std::filesystem::path> executable_folder() {
  std::error_code ec;
  // /proc/self/exe links to the executable; canonical follows it, and any failure gives nullopt.
  const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

std::tm local_time(std::time_t when) {
  std::tm local{};
  // localtime_r fills a local struct instead of localtime's shared one, so threads can call this
  // at the same time.
  localtime_r(&when, &local);
  return local;
}

void exit_now(int status) {
  // All C streams are flushed first, because _exit skips exit handlers and stdio's own flushing.
  std::fflush(nullptr);
  _exit(status);
}

Outcome open_with_system_handler(const std::string& target) {
  // A text with a scheme of two letters or more is an address; anything else
  // (a drive letter included) is a path.
  g_autofree char* scheme = g_uri_parse_scheme(target.c_str());
  std::string uri;
  if (scheme != nullptr && std::strlen(scheme) > 1) {
    uri = target;
  } else {
    g_autoptr(GFile) file = g_file_new_for_path(target.c_str());
    // g_autoptr and g_autofree release the GFile and both strings when their scope ends.
    g_autofree char* file_uri = g_file_get_uri(file);
    uri = file_uri;
  }
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    // The GError's message alone becomes the failure text.
    return Error{error->message};
  }
  return Ok{};
}

}  // namespace os
}  // namespace quillark

#endif
