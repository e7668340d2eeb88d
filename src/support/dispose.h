#pragma once
// Large trees a one-shot command no longer needs. Freeing a syntax tree or a
// Python tree node by node costs more than the system reclaiming its pages
// at exit, so once the process has declared that it ends soon (`exit_soon`,
// called by the batch commands, never by the servers), `dispose` keeps what
// it is given until then; otherwise it frees it at once. What is kept stays
// reachable from a list that is itself never freed, so leak checkers do not
// report it.

#include <type_traits>
#include <utility>
#include <vector>

namespace support {

namespace dispose_detail {
inline bool exiting_soon = false;
}  // namespace dispose_detail

inline void exit_soon() { dispose_detail::exiting_soon = true; }

template <class T>
void dispose(T&& value) {
  static_assert(!std::is_lvalue_reference_v<T>, "dispose takes what the caller gives up");
  using Value = std::decay_t<T>;
  if (!dispose_detail::exiting_soon) {
    Value dropped(std::forward<T>(value));
    return;
  }
  static auto* kept = new std::vector<void*>;
  kept->push_back(new Value(std::forward<T>(value)));
}

}  // namespace support
