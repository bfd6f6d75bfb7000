#include "api/staged_file.h"

#include <string>
#include <system_error>
#include <vector>

namespace quillark {
namespace {

// "<folder>/.<name>." to which the temporary name's own part is added.
std::filesystem::path temporary_prefix(const std::filesystem::path& target) {
  std::filesystem::path name = ".";
  name += target.filename();
  name += ".";
  return target.parent_path() / name;
}

// Six letters or digits, as create_unique() adds them.
bool is_unique_part(std::string_view part) {
  if (part.size() != 6) return false;
  for (const char c : part) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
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

void remove_staged_leftovers(const std::filesystem::path& folder,
                             bool (*is_target)(std::string_view name)) {
  // Listed first, removed after: removing while listing may skip entries.
  std::vector<std::filesystem::path> leftovers;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = os::path_text(it->path().filename());
    // "." + target + "." + the unique part.
    if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.') continue;
    if (!is_unique_part(std::string_view(name).substr(name.size() - 6))) continue;
    if (!is_target(std::string_view(name).substr(1, name.size() - 8))) continue;
    leftovers.push_back(it->path());
  }
  // A plain file removal: unlinks a link itself and refuses a folder.
  for (const auto& path : leftovers) os::remove_file(path);
}

}  // namespace quillark
