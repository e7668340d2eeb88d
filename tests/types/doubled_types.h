#pragma once
// A type whose written-out text doubles with each level while its nodes do
// not, for the tests of walks and printing over shared parts.

#include "types/ty.h"

namespace types::testing {

// A pair of pairs of pairs ... of `leaf`, `levels` deep, each level one node
// whose halves are the level below.
inline Ty doubled(Ty leaf, int levels) {
  for (int i = 0; i < levels; ++i) leaf = tuple({leaf, leaf});
  return leaf;
}

}  // namespace types::testing
