// A local file that appears whole or not at all: written under a temporary
// name in its folder, created exclusively, and renamed into place when
// complete.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "os/os.h"

namespace quillark {

class StagedFile {
 public:
  // Creates the temporary file next to `target`; see error().
  explicit StagedFile(std::filesystem::path target);
  // Removes the temporary file unless it was committed.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // 0 while all is well, else the code of the first failure; once
  // failed, writes are ignored.
  int error() const { return error_; }
  void write(const char* data, size_t size);
  // Closes the file and renames it to the target, replacing whatever is
  // there (a link is replaced, not followed). 0, or the code of the failure.
  int commit();

 private:
  void fail(int error);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  os::File file_;
  int error_ = 0;
  bool committed_ = false;
};

// Removes from `folder` the temporary files of StagedFiles whose target name
// `is_target` accepts, left there by a program that ended while writing. Only
// names of that form go; a link goes itself, never what it points to; a folder
// stays. Failures are passed over: a leftover is untidy, not harmful.
void remove_staged_leftovers(const std::filesystem::path& folder,
                             bool (*is_target)(std::string_view name));

}  // namespace quillark
