#pragma once
// The kernel's frame encoding, written out by hand for the tests: an
// eight-digit decimal length, then the payload.

#include <cstdio>
#include <string>

namespace kernel_testing {

inline std::string frame(const std::string& payload) {
  char header[9];
  std::snprintf(header, sizeof header, "%08zu", payload.size());
  return header + payload;
}

}  // namespace kernel_testing
