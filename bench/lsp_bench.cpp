// Language-server latency as an editor sees it, over pipes to `orvel lsp`:
//   lsp_bench <orvel binary> [runs]
// For generated programs of 10,000 and 50,000 lines it reports the time from
// sending a didChange to receiving its diagnostics and from sending a hover
// to receiving its answer (median and worst of the runs), and, at 50,000
// lines, how long after the last of 24 keystrokes sent 50 ms apart its
// diagnostics arrive. Beside each wall-clock time stands the processor time
// the server spent (from /proc/<pid>/schedstat), which a busy machine does
// not inflate.

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <fstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_timing.h"
#include "gen_source.h"
#include "lsp/json.h"

namespace {

using bench::Clock;
using bench::seconds;

// Ends the bench at a failure. Once the writer thread runs, `std::exit` would
// run static destructors under it; `_exit` ends the process at once (the
// server sees its input close and ends too), after the figures printed so
// far are flushed.
[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "lsp_bench: %s\n", why);
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(1);
}

std::string quoted(const std::string& text) {
  std::string out;
  lsp::json::write_string(text, out);
  return out;
}

// `orvel lsp` as a child process.
class Server {
 public:
  explicit Server(const std::string& binary) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) fail("cannot make pipes");
    pid_ = ::fork();
    if (pid_ < 0) fail("cannot start the server");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      ::execl(binary.c_str(), binary.c_str(), "lsp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    // Like an editor, the client queues what it sends and never waits for
    // the pipe: a thread of its own writes the queue out.
    writer_ = std::thread([this] { write_queue(); });
  }
  ~Server() {
    send(R"({"jsonrpc":"2.0","id":999999,"method":"shutdown"})");
    send(R"({"jsonrpc":"2.0","method":"exit"})");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    ready_.notify_one();
    writer_.join();
    ::close(to_);
    while (!receive(10000).empty()) {
    }
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  void send(const std::string& body) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    ready_.notify_one();
  }

  void write_queue() {
    while (true) {
      std::string frame;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        frame = std::move(queue_.front());
        queue_.pop_front();
      }
      size_t done = 0;
      while (done < frame.size()) {
        ssize_t n = ::write(to_, frame.data() + done, frame.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot write to the server");
        done += static_cast<size_t>(n);
      }
    }
  }

  // The next message body, or empty when none arrives within `timeout_ms`.
  std::string receive(int timeout_ms = 60000) {
    while (true) {
      size_t blank = buffer_.find("\r\n\r\n");
      if (blank != std::string::npos) {
        size_t length = std::stoul(buffer_.substr(16, blank - 16));
        if (buffer_.size() >= blank + 4 + length) {
          std::string body = buffer_.substr(blank + 4, length);
          buffer_.erase(0, blank + 4 + length);
          return body;
        }
      }
      pollfd request{from_, POLLIN, 0};
      if (::poll(&request, 1, timeout_ms) <= 0) return "";
      char chunk[1 << 16];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // The processor time the server has used, in milliseconds.
  double cpu_ms() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/schedstat");
    double ns = 0;
    stat >> ns;
    return ns / 1e6;
  }

  // Reads until a message containing `needle` arrives.
  std::string wait_for(const std::string& needle) {
    while (true) {
      std::string body = receive();
      if (body.empty()) fail(("no reply holding " + needle).c_str());
      if (body.find(needle) != std::string::npos) return body;
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  bool closing_ = false;
};

const std::string kUri = "file:///tmp/lsp_bench_main.orvel";

std::string did_change(const std::string& text) {
  return R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":)" +
         quoted(kUri) + R"(,"version":2},"contentChanges":[{"text":)" + quoted(text) + "}]}}";
}

double ms(Clock::time_point a, Clock::time_point b) { return seconds(a, b) * 1000.0; }

struct Figures {
  double median = 0;
  double worst = 0;
};

Figures summarise(std::vector<double> times) {
  Figures f;
  f.median = bench::median(times);
  for (double t : times) f.worst = std::max(f.worst, t);
  return f;
}

void measure(const std::string& binary, size_t lines, int runs, bool burst) {
  const std::string src = bench::generate_source(lines);
  Server server(binary);
  server.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
  server.wait_for("\"id\":1");
  server.send(R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
  server.send(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":)" +
              quoted(kUri) + R"(,"languageId":"orvel","version":1,"text":)" + quoted(src) + "}}}");
  server.wait_for("publishDiagnostics");

  // Each change adds an error that names the run, so that its diagnostics
  // are told apart from any earlier ones.
  std::vector<double> change_times;
  std::vector<double> change_cpu;
  for (int run = 0; run < runs; ++run) {
    const std::string marker = "bench_marker_" + std::to_string(run);
    const std::string text = src + "let bench_probe = " + marker + "\n";
    const double cpu = server.cpu_ms();
    Clock::time_point sent = Clock::now();
    server.send(did_change(text));
    server.wait_for(marker);
    change_times.push_back(ms(sent, Clock::now()));
    change_cpu.push_back(server.cpu_ms() - cpu);
  }
  server.send(did_change(src));
  server.wait_for("publishDiagnostics");

  // A hover in the middle of the program, on the first letter of a line.
  size_t at = src.size() / 2;
  at = src.find("\nlet ", at);
  int line = 0;
  for (size_t i = 0; i <= at && i < src.size(); ++i) line += src[i] == '\n';
  std::vector<double> hover_times;
  std::vector<double> hover_cpu;
  for (int run = 0; run < runs; ++run) {
    const std::string id = std::to_string(100 + run);
    const double cpu = server.cpu_ms();
    Clock::time_point sent = Clock::now();
    server.send(R"({"jsonrpc":"2.0","id":)" + id +
                R"(,"method":"textDocument/hover","params":{"textDocument":{"uri":)" +
                quoted(kUri) + R"(},"position":{"line":)" + std::to_string(line) +
                R"(,"character":5}}})");
    server.wait_for("\"id\":" + id + ",");
    hover_times.push_back(ms(sent, Clock::now()));
    hover_cpu.push_back(server.cpu_ms() - cpu);
  }

  const Figures change = summarise(change_times);
  const Figures hover = summarise(hover_times);
  const Figures change_p = summarise(change_cpu);
  const Figures hover_p = summarise(hover_cpu);
  std::printf(
      "%6zu lines: didChange -> diagnostics median %7.1f ms, worst %7.1f ms (processor %7.1f / "
      "%7.1f ms)\n",
      lines, change.median, change.worst, change_p.median, change_p.worst);
  std::printf("%6zu lines: hover median %7.2f ms, worst %7.2f ms (processor %7.2f / %7.2f ms)\n",
              lines, hover.median, hover.worst, hover_p.median, hover_p.worst);

  if (!burst) return;
  // Typing: 24 keystrokes 50 ms apart, each its own text; only the last
  // one's text holds the marker.
  std::string typed = "# typing ";
  Clock::time_point last_sent;
  const double burst_cpu = server.cpu_ms();
  for (int key = 0; key < 24; ++key) {
    typed += 'x';
    const bool last = key == 23;
    const std::string text =
        src + typed + "\n" + (last ? "let bench_probe = bench_marker_last\n" : "");
    last_sent = Clock::now();
    server.send(did_change(text));
    if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  server.wait_for("bench_marker_last");
  std::printf(
      "%6zu lines: 24 keystrokes 50 ms apart, last diagnostics %7.1f ms after the last "
      "(processor %7.1f ms for the burst)\n",
      lines, ms(last_sent, Clock::now()), server.cpu_ms() - burst_cpu);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lsp_bench <orvel binary> [runs]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::string binary = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  measure(binary, 10000, runs, false);
  measure(binary, 50000, runs, true);
  return 0;
}
