// Sets an environment variable for a scope (null: unset), on either system.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace quillark::testing {

inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  value ? setenv(name, value, 1) : unsetenv(name);
#endif
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before set_env changes the variable, because the pointer getenv
    // returns may not stay valid afterwards.
    if (const char* old = getenv(name)) previous_ = old;
    set_env(name, value);
  }
  ~ScopedEnv() { set_env(name_, previous_ ? previous_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name's text must outlive this object: the destructor passes
  // it to set_env again.
  const char* name_;
  std::optional<std::string> previous_;
};

}  // namespace quillark::testing
