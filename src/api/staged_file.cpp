#include "api/staged_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quillark {

int remove_path_entry(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  const int error = errno;
  // unlink never follows a link; only a real folder is left, which goes
  // only when empty.
  if ((error == EISDIR || error == EPERM) && ::rmdir(path.c_str()) == 0) return 0;
  return error;
}

StagedFile::StagedFile(std::filesystem::path target) : target_(std::move(target)) {
  // mkostemp creates the file with O_EXCL: never through a link.
  std::string pattern =
      (target_.parent_path() / ("." + target_.filename().string() + ".XXXXXX")).string();
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  temporary_ = pattern;
  ::fchmod(fd_, 0644);
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void StagedFile::fail(int error) {
  if (error_ == 0) error_ = error;
}

void StagedFile::write(const char* data, size_t size) {
  size_t done = 0;
  while (error_ == 0 && done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<size_t>(n);
  }
}

int StagedFile::commit() {
  if (error_ != 0) return error_;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    fail(errno);
    return error_;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    fail(errno);
    return error_;
  }
  committed_ = true;
  return 0;
}

}  // namespace quillark
