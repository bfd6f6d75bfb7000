#include "api/staged_file.h"

#include <string>

namespace quillark {
namespace {

// "<folder>/.<name>." to which the temporary name's own part is added.
std::filesystem::path temporary_prefix(const std::filesystem::path& target) {
  std::filesystem::path name = ".";
  name += target.filename();
  name += ".";
  return target.parent_path() / name;
}

}  // namespace

StagedFile::StagedFile(std::filesystem::path target)
    : target_(std::move(target)),
      file_(os::File::create_unique(temporary_prefix(target_), temporary_)),
      error_(file_.open_error()) {}

StagedFile::~StagedFile() {
  if (file_.is_open()) file_.close();
  if (!committed_ && !temporary_.empty()) os::remove_file(temporary_);
}

void StagedFile::fail(int error) {
  if (error_ == 0) error_ = error;
}

void StagedFile::write(const char* data, size_t size) {
  if (error_ != 0) return;
  fail(file_.write_all(data, size));
}

int StagedFile::commit() {
  if (error_ != 0) return error_;
  fail(file_.close());
  if (error_ != 0) return error_;
  fail(os::replace_file(temporary_, target_));
  if (error_ != 0) return error_;
  committed_ = true;
  return 0;
}

}  // namespace quillark
