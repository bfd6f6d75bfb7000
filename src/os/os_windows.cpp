// The platform layer on Windows: Winsock, Windows error codes and their
// system messages, UTF-16 text, files by wide-character paths.
#ifdef _WIN32

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <type_traits>

#include "os/os.h"
#include "os/sockets.h"

namespace quillark {
namespace {

// Winsock is started once, before the first socket call, and stays.
void start_sockets() {
  // The flag is a function-local static, so concurrent first calls from several threads still run
  // WSAStartup only once; its result is not checked.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace

// Returns the system's message for a Windows error code, converted to UTF-8 and passed to
// error_form together with the code.
std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its pointer in
  // `buffer`. That is why the pointer's address is passed in place of a buffer, and why LocalFree
  // releases it afterwards.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length == 0 || !buffer) {
    // GetLastError is read here, before anything else runs, so it still holds FormatMessageW's own
    // failure code.
    message = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
              std::to_string(::GetLastError()) + ")";
  } else {
    message = os::narrow(std::wstring_view(buffer, length));
  }
  // Released only after narrow has copied the text out, since the wstring_view above points into
  // this memory.
  if (buffer) ::LocalFree(buffer);
  return os::error_form(std::move(message), code);
}

namespace os {

int last_error() {
  return static_cast<int>(::GetLastError());
}
// What Windows itself answers for a folder opened as a file.
const int kIsDirectory = ERROR_ACCESS_DENIED;
const int kNotRegularFile = ERROR_INVALID_PARAMETER;

// Both codes count as absent: a missing file, and a missing folder somewhere along the path.
bool is_not_found(int code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

std::string result_text(long result) {
  // HRESULT_FROM_WIN32 puts a Windows error code into the low word.
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return os_error_text(HRESULT_CODE(result));
  return os_error_text(static_cast<int>(result));
}

// A hand-written UTF-16 to UTF-8 conversion that never fails: a surrogate pair becomes one
// four-byte sequence, and a lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text) {
  const std::size_t length = text.size();
  std::string out;
  // One byte per UTF-16 unit is only a lower bound; characters above U+007F take two to four bytes
  // and grow the string.
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t c = static_cast<std::uint16_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length &&
        static_cast<std::uint16_t>(text[i + 1]) >= 0xDC00 &&
        static_cast<std::uint16_t>(text[i + 1]) <= 0xDFFF) {
      // Example: the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra
      // increment skips the low unit.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint16_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // This branch takes a high surrogate at the end of the text or without a low one after it,
      // and a low surrogate on its own; either becomes EF BF BD.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Example: U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring widen(std::string_view text) {
  // Empty input returns at once, because MultiByteToWideChar fails on a zero length instead of
  // returning zero units.
  if (text.empty()) return {};
  // The first call only measures the output; the second call fills a string of exactly that many
  // units.
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// Resolves a host name to its IPv4 and IPv6 addresses. The service "80" only gives each address a
// port, and SOCK_STREAM stops the same address coming back once per socket type.
Result<std::vector<SocketAddress>> resolve(const std::string& name) {
  // Winsock must be started before GetAddrInfoW can succeed.
  start_sockets();
  addrinfoW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfoW* found = nullptr;
  // getaddrinfo answers a Windows error code itself.
  const int rc = ::GetAddrInfoW(widen(name).c_str(), L"80", &hints, &found);
  if (rc != 0) return Error{os_error_text(rc)};
  std::vector<SocketAddress> addresses;
  for (const addrinfoW* entry = found; entry; entry = entry->ai_next) {
    // Only IPv4 and IPv6 entries are copied, so the result can be empty when the name resolved to
    // neither family.
    if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
    SocketAddress address;
    // For these two families ai_addrlen is at most the size of sockaddr_storage, so the copy stays
    // inside the storage.
    std::memcpy(&SocketAddressAccess::storage(address), entry->ai_addr, entry->ai_addrlen);
    addresses.push_back(address);
  }
  ::FreeAddrInfoW(found);
  return addresses;
}

namespace {

// Connects the non-blocking `socket` within `timeout`; 0 or a Winsock code.
int connect_within(SOCKET socket, const sockaddr* address, int length,
                   std::chrono::milliseconds timeout) {
  // On a non-blocking socket a connect that has started returns WSAEWOULDBLOCK. Any other failure,
  // such as an unreachable address family, is returned at once.
  if (::connect(socket, address, length) == 0) return 0;
  const int started = ::WSAGetLastError();
  if (started != WSAEWOULDBLOCK) return started;
  WSAPOLLFD entry{};
  entry.fd = socket;
  entry.events = POLLOUT;
  // Writability comes when the connection completes or fails. The count is cast to INT, so the
  // timeout must fit in an int of milliseconds.
  const int ready = ::WSAPoll(&entry, 1, static_cast<INT>(timeout.count()));
  if (ready < 0) return ::WSAGetLastError();
  // Zero ready sockets means the timeout ran out before the connection settled.
  if (ready == 0) return WSAETIMEDOUT;
  // A refused connection shows as POLLERR/POLLHUP, its code in SO_ERROR.
  int error = 0;
  int size = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
    return ::WSAGetLastError();
  }
  // If poll reported an error or hang-up while SO_ERROR is still 0, a refusal is reported, so a
  // failed attempt never returns 0.
  if (error == 0 && (entry.revents & (POLLERR | POLLHUP))) return WSAECONNREFUSED;
  return error;
}

}  // namespace

// SocketHandle must be the Winsock SOCKET type, so handles pass to and from Winsock calls without
// conversion.
static_assert(std::is_same_v<SocketHandle, SOCKET>);

// Opens a TCP socket of the address's family and connects it within `timeout`. On any failure the
// socket is closed and only the error text is returned, so a socket leaves this function only once
// it is connected.
Result<SocketHandle> connect_stream(const SocketAddress& address,
                                    std::chrono::milliseconds timeout) {
  const sockaddr_storage& target = SocketAddressAccess::storage(address);
  start_sockets();
  // Winsock wants the length of the concrete structure for the family, not that of
  // sockaddr_storage.
  const int length = target.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  const SOCKET socket = ::WSASocketW(target.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return Error{os_error_text(::WSAGetLastError())};
  u_long non_blocking = 1;
  // Nothing switches the socket back, so it stays non-blocking after this function returns.
  if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) {
    // The error is read before closesocket, which could replace the thread's last Winsock error.
    const int error = ::WSAGetLastError();
    ::closesocket(socket);
    return Error{os_error_text(error)};
  }
  const int error =
      connect_within(socket, reinterpret_cast<const sockaddr*>(&target), length, timeout);
  if (error != 0) {
    ::closesocket(socket);
    return Error{os_error_text(error)};
  }
  // TCP_NODELAY sends small writes at once. The call's result is ignored, so a failure here does
  // not fail the connection.
  const BOOL on = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return socket;
}

void shutdown_socket(SocketHandle socket) {
  ::shutdown(socket, SD_BOTH);
}

void close_socket(SocketHandle socket) {
  ::closesocket(socket);
}

// Polls one socket for the requested directions. It answers ready when a requested direction is
// available, failed when only error or hang-up bits came back, and quiet on timeout and also when
// WSAPoll itself fails.
SocketState wait_socket(SocketHandle socket, bool in, bool out, int timeout_ms) {
  WSAPOLLFD entry{};
  entry.fd = socket;
  if (in) entry.events |= POLLRDNORM;
  if (out) entry.events |= POLLWRNORM;
  const int ready = ::WSAPoll(&entry, 1, timeout_ms);
  if (ready > 0 && (entry.revents & (POLLRDNORM | POLLWRNORM))) return SocketState::ready;
  if (ready > 0) return SocketState::failed;
  return SocketState::quiet;
}

namespace {

HANDLE open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  // All three share modes let others read, write, rename or delete the file while it is open.
  // FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too.
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

}  // namespace

File File::open_read(const std::filesystem::path& path) {
  // Folders open too (backup semantics), so that describe() can tell them.
  HANDLE handle = open_handle(path, GENERIC_READ, OPEN_EXISTING);
  // INVALID_HANDLE_VALUE is stored as nullptr, which is the value that is_open and the destructor
  // test, and the failure code is kept in the File.
  return File(handle == INVALID_HANDLE_VALUE ? nullptr : handle,
              handle == INVALID_HANDLE_VALUE ? static_cast<int>(::GetLastError()) : 0);
}

File File::open_read_no_wait(const std::filesystem::path& path) {
  // Opening never waits here: a pipe's name opens or fails at once.
  return open_read(path);
}

// Creates a new file whose name is `prefix` plus six random letters, trying up to 100 names while
// each one is taken; `created` is set only on success. The prefix is joined as text, so it must
// carry the folder and the start of the name.
File File::create_unique(const std::filesystem::path& prefix, std::filesystem::path& created) {
  static constexpr wchar_t kLetters[] =
      L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  LARGE_INTEGER seed{};
  ::QueryPerformanceCounter(&seed);
  // The seed mixes the performance counter with the process id, so two processes that read the
  // same counter value still start from different states.
  std::uint64_t state = static_cast<std::uint64_t>(seed.QuadPart) ^ ::GetCurrentProcessId();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name = prefix.native();
    for (int i = 0; i < 6; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      // The state steps as a 64-bit linear congruential generator, and its upper bits pick one of
      // 62 letters. The array holds 63 elements because of the terminating null, hence the minus
      // one.
      name += kLetters[(state >> 33) % (sizeof kLetters / sizeof kLetters[0] - 1)];
    }
    // CREATE_NEW fails on anything already there, a link included (the link
    // itself is looked at, never followed).
    HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      created = name;
      return File(handle, 0);
    }
    const DWORD error = ::GetLastError();
    // Only a taken name leads to another try; any other error, such as a missing folder or denied
    // access, returns at once.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return File(nullptr, static_cast<int>(error));
    }
  }
  // Every one of the 100 names was already taken.
  return File(nullptr, ERROR_FILE_EXISTS);
}

File File::create(const std::filesystem::path& path) {
  // CREATE_ALWAYS either cuts an existing file to zero length or makes a new one.
  HANDLE handle = open_handle(path, GENERIC_WRITE, CREATE_ALWAYS);
  return File(handle == INVALID_HANDLE_VALUE ? nullptr : handle,
              handle == INVALID_HANDLE_VALUE ? static_cast<int>(::GetLastError()) : 0);
}

File File::open_append(const std::filesystem::path& path) {
  // FILE_APPEND_DATA without write-data access makes every write land at the end of the file, and
  // OPEN_ALWAYS creates the file when it is missing. Read access lets last_byte look at the
  // current end.
  HANDLE handle = open_handle(path, GENERIC_READ | FILE_APPEND_DATA, OPEN_ALWAYS);
  return File(handle == INVALID_HANDLE_VALUE ? nullptr : handle,
              handle == INVALID_HANDLE_VALUE ? static_cast<int>(::GetLastError()) : 0);
}

// Only the handle moves: the source keeps its error code, and its destructor then has nothing to
// close.
File::File(File&& other) noexcept : handle_(other.handle_), error_(other.error_) {
  other.handle_ = nullptr;
}

File::~File() {
  if (handle_) ::CloseHandle(handle_);
}

bool File::is_open() const {
  return handle_ != nullptr;
}

// Reads until `size` bytes have arrived or the end is reached, so a short count means end of file;
// it returns -1 on a failed read, even after some bytes arrived. Each request is capped at 2^30
// bytes so that it fits a DWORD, and 3 GiB therefore takes three calls.
long long File::read(char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(handle_, buffer + done, want, &got, nullptr)) return -1;
    if (got == 0) break;
    done += got;
  }
  return static_cast<long long>(done);
}

// Returns 0 once every byte is written, else the Windows error code; bytes written before a
// failure stay in the file.
int File::write_all(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(handle_, data + done, want, &wrote, nullptr)) {
      return static_cast<int>(::GetLastError());
    }
    // A write that reports success with zero bytes would loop forever, so it becomes
    // ERROR_WRITE_FAULT.
    if (wrote == 0) return ERROR_WRITE_FAULT;
    done += wrote;
  }
  return 0;
}

// Fills the three outputs and returns 0, or returns the error code and leaves them untouched.
int File::describe(bool& regular, bool& directory, std::uint64_t& size) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_, &info)) return static_cast<int>(::GetLastError());
  directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Regular means a disk file: pipes and character devices report other file types even though
  // their attributes show no folder.
  regular = !directory && ::GetFileType(handle_) == FILE_TYPE_DISK;
  // Example: a high word of 1 and a low word of 0 give 4294967296 bytes.
  size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return 0;
}

// Reads the final byte at an explicit offset. It gives nullopt for an empty file, a failed size
// query or a failed read.
std::optional<char> File::last_byte() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_, &size) || size.QuadPart <= 0) return std::nullopt;
  OVERLAPPED at{};
  // Example: a 10-byte file is read at Offset 9 with OffsetHigh 0.
  at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
  char last;
  DWORD got = 0;
  if (!::ReadFile(handle_, &last, 1, &got, &at) || got != 1) return std::nullopt;
  return last;
}

int File::close() {
  HANDLE handle = handle_;
  // handle_ is cleared before CloseHandle so the destructor never closes the handle a second time,
  // whether or not this close succeeds.
  handle_ = nullptr;
  return ::CloseHandle(handle) ? 0 : static_cast<int>(::GetLastError());
}

int remove_file(const std::filesystem::path& path) {
  return ::DeleteFileW(path.c_str()) ? 0 : static_cast<int>(::GetLastError());
}

// Removes a file or an empty folder. An entry that is already gone counts as success, both at the
// first lookup and if it vanishes before the delete.
int remove_entry(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return is_not_found(static_cast<int>(error)) ? 0 : static_cast<int>(error);
  }
  // A link to a folder is a folder entry itself: RemoveDirectoryW takes the
  // link, never what it points to, and a real folder only when empty.
  const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                               : ::DeleteFileW(path.c_str());
  if (removed) return 0;
  const DWORD error = ::GetLastError();
  return is_not_found(static_cast<int>(error)) ? 0 : static_cast<int>(error);
}

int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED, MoveFileExW fails when the two paths lie on different volumes.
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)
             ? 0
             : static_cast<int>(::GetLastError());
}

std::string path_text(const std::filesystem::path& path) {
  return narrow(path.native());
}

namespace {

// Guards the override below, which set_data_home_for_tests writes and data_home reads, possibly
// from different threads.
std::mutex data_home_mutex;
std::optional<std::filesystem::path> data_home_for_tests;

}  // namespace

// Passing nullopt removes the override, so data_home asks the system again.
void set_data_home_for_tests(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(data_home_mutex);
  data_home_for_tests = std::move(folder);
}

Result<std::filesystem::path> data_home() {
  {
    // The inner scope drops the lock before the system call below.
    std::lock_guard lock(data_home_mutex);
    if (data_home_for_tests) return *data_home_for_tests;
  }
  wchar_t* folder = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::optional<std::filesystem::path> found;
  if (SUCCEEDED(hr) && folder) found = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);
  if (!found) return Error{"no local application-data folder: " + result_text(hr)};
  return *found;
}

std::filesystem::path extended_length_path(const std::filesystem::path& absolute) {
  std::wstring path = absolute.native();
  if (path.starts_with(LR"(\\?\)")) return absolute;
  // Resolves "." and "..", and turns slashes into backslashes.
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  // The first call returns the size needed including the terminating null, and the second returns
  // the length without it, so success shows as 0 < length < size. If either call fails, the path
  // is prefixed as it was given.
  if (size != 0) {
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length != 0 && length < size) {
      full.resize(length);
      path = std::move(full);
    }
  }
  if (path.starts_with(LR"(\\?\)")) return path;
  if (path.starts_with(LR"(\\.\)")) return LR"(\\?\)" + path.substr(4);
  if (path.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + path.substr(2);
  return LR"(\\?\)" + path;
}

namespace {

// The path of the running executable as it was started.
std::optional<std::wstring> module_path() {
  // GetModuleFileNameW returns the full buffer size when it cut the path short, so the buffer
  // doubles (260, 520, ...) until the length fits below the size.
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (length == 0) return std::nullopt;
    if (length < module.size()) {
      module.resize(length);
      return module;
    }
    module.resize(module.size() * 2);
  }
}

// The canonical form of `file`: links followed, in the extended-length form
// that the system gives for a handle ("\\?\C:\..." or "\\?\UNC\server\share\...").
// None where the file system can't say it.
std::optional<std::wstring> final_path(const std::wstring& file) {
  // Access 0 asks for no read or write rights, and backup semantics allow a folder as well.
  HANDLE handle =
      ::CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring path(MAX_PATH, L'\0');
  DWORD length =
      ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  // When the buffer is too small, the return value is the size needed including the null; the
  // second call then returns the length without it.
  if (length >= path.size()) {
    path.resize(length + 1);
    length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), 0);
  }
  ::CloseHandle(handle);
  // The handle is already closed here; a zero length or a second result that still doesn't fit
  // gives nullopt.
  if (length == 0 || length >= path.size()) return std::nullopt;
  path.resize(length);
  return path;
}

}  // namespace

std::optional<std::filesystem::path> executable_folder() {
  const auto module = module_path();
  if (!module) return std::nullopt;
  // Some network and virtual file systems can't name a file's canonical
  // path: the path the program was started by serves then.
  const auto canonical = final_path(*module);
  const std::wstring file = canonical ? *canonical : extended_length_path(*module).native();
  const auto slash = file.find_last_of(L"\\/");
  // With no separator in the path there is no folder part to return.
  if (slash == std::wstring::npos) return std::nullopt;
  return std::filesystem::path(file.substr(0, slash));
}

std::tm local_time(std::time_t when) {
  std::tm local{};
  ::localtime_s(&local, &when);
  return local;
}

void exit_now(int status) {
  // _exit skips atexit handlers and the C runtime's own flushing, so all open output streams are
  // flushed here first.
  std::fflush(nullptr);
  ::_exit(status);
}

// Asks the shell to open `target` with the program registered for it. `file` outlives the call,
// which matters because lpFile points into it.
Outcome open_with_system_handler(const std::string& target) {
  const std::wstring file = widen(target);
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  // No dialog on failure: the caller reports it.
  request.fMask = SEE_MASK_FLAG_NO_UI;
  request.lpVerb = L"open";
  request.lpFile = file.c_str();
  request.nShow = SW_SHOWNORMAL;
  if (::ShellExecuteExW(&request)) return Ok{};
  return Error{os_error_text(static_cast<int>(::GetLastError()))};
}

}  // namespace os
}  // namespace quillark

#endif
