// A backend's open windows, by id; each window state has a `label`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

namespace quillark::shell {

template <class State>
using WindowMap = std::map<std::uint64_t, std::unique_ptr<State>>;

// The window of that id, or null.
template <class State>
State* find_window(const WindowMap<State>& windows, std::uint64_t id) {
  auto it = windows.find(id);
  return it == windows.end() ? nullptr : it->second.get();
}

// The open window of that label, or null.
template <class State>
State* find_window(const WindowMap<State>& windows, std::string_view label) {
  for (const auto& [id, state] : windows) {
    if (state->label == label) return state.get();
  }
  return nullptr;
}

}  // namespace quillark::shell
