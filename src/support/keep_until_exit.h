#pragma once
// Objects that a one-shot command no longer needs just before the process
// exits: freeing a large syntax tree node by node costs more than the system
// reclaiming its pages at exit. The objects stay reachable from a list that
// is itself never freed, so leak checkers do not report them.

#include <type_traits>
#include <utility>
#include <vector>

namespace support {

template <class T>
void keep_until_exit(T&& value) {
  static auto* kept = new std::vector<void*>;
  kept->push_back(new std::decay_t<T>(std::forward<T>(value)));
}

}  // namespace support
