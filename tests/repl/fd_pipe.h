#pragma once
// A pipe preloaded with bytes and closed for writing, so that code under test
// reads exactly those bytes and then end of input. Inputs stay below the
// pipe's capacity.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace repl_testing {

class InputPipe {
 public:
  explicit InputPipe(const std::string& bytes) {
    int fds[2];
    if (::pipe(fds) != 0) ADD_FAILURE() << "pipe failed";
    read_ = fds[0];
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
  }
  ~InputPipe() { ::close(read_); }
  InputPipe(const InputPipe&) = delete;
  InputPipe& operator=(const InputPipe&) = delete;

  int fd() const { return read_; }

 private:
  int read_ = -1;
};

}  // namespace repl_testing
