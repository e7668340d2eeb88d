#pragma once
// `orvel lsp` as a child process for the tests that drive the server through
// its protocol: framed messages written to its input one at a time, replies
// read back from its output.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lsp_test_util.h"
#include "testlib/process.h"

namespace lsp_test {

// `orvel lsp` as a child process, fed and read through pipes.
class LspProcess {
 public:
  LspProcess() {
    int in[2];
    int out[2];
    int err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    const std::string binary = testing_support::orvel_binary();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      ::execl(binary.c_str(), binary.c_str(), "lsp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    to_server_ = in[1];
    from_server_ = ::fdopen(out[0], "r");
    errors_ = err[0];
    // Requests are answered only after the session has begun.
    exchange(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  }
  ~LspProcess() { finish(); }

  void send(const std::string& body) {
    send_raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  void send_raw(const std::string& frame) {
    size_t done = 0;
    while (done < frame.size()) {
      ssize_t n = ::write(to_server_, frame.data() + done, frame.size() - done);
      if (n <= 0) {
        ADD_FAILURE() << "write to the server failed";
        return;
      }
      done += static_cast<size_t>(n);
    }
  }

  // The next framed message from the server.
  Json receive() {
    std::string header;
    while (header.size() < 4 || header.compare(header.size() - 4, 4, "\r\n\r\n") != 0) {
      int c = std::fgetc(from_server_);
      if (c == EOF) {
        ADD_FAILURE() << "the server ended its output";
        return Json();
      }
      header += static_cast<char>(c);
    }
    const std::string prefix = "Content-Length: ";
    EXPECT_EQ(header.compare(0, prefix.size(), prefix), 0) << header;
    std::string body(std::stoul(header.substr(prefix.size())), '\0');
    if (std::fread(body.data(), 1, body.size(), from_server_) != body.size())
      ADD_FAILURE() << "short body";
    return parse_json(body);
  }

  // Sends a message that has exactly one reply and returns it.
  Json exchange(const std::string& body) {
    send(body);
    return receive();
  }

  // Ends the session as an editor does ("shutdown", then "exit") and waits
  // for the server; true when it exited with status 0.
  bool finish() {
    if (to_server_ >= 0) {
      send(R"({"jsonrpc":"2.0","id":"finish","method":"shutdown"})");
      send(R"({"jsonrpc":"2.0","method":"exit"})");
      ::close(to_server_);
      to_server_ = -1;
    }
    if (from_server_) {
      // Read to the end, so that the server never writes into a closed pipe.
      char buffer[4096];
      while (std::fread(buffer, 1, sizeof buffer, from_server_) > 0) {
      }
      std::fclose(from_server_);
      from_server_ = nullptr;
    }
    if (errors_ >= 0) {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(errors_, buffer, sizeof buffer)) > 0) error_.append(buffer, n);
      ::close(errors_);
      errors_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      pid_ = -1;
    }
    return ok_;
  }

  // What the server wrote on its standard error.
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  int to_server_ = -1;
  std::FILE* from_server_ = nullptr;
  int errors_ = -1;
  bool ok_ = false;
  std::string error_;
};

}  // namespace lsp_test
