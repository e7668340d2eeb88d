// Language-server latency as an editor sees it, over pipes to `orvel lsp`:
//   lsp_bench <orvel binary> [runs [bursts]]
// For generated programs of 10,000 and 50,000 lines it reports the time from
// sending a didChange to receiving its diagnostics and from sending a hover
// to receiving its answer (median and worst of the runs). At 50,000 lines it
// also reports the processor time of one full analysis against that of
// `orvel check` on the same text; the time until a hover, completion or
// definition sent right after a mid-file edit is answered (and the processor
// time the server spent until then); and, for seven
// bursts of 24 keystrokes sent 50 ms apart into the middle of the file, with
// no request or with a hover, completion or documentSymbol after every key,
// how long after the last key its diagnostics arrive and how long after the
// first the server had taken every key off the pipe (an editor's write waits
// until then); the keys go as whole texts, and, with no request or a hover
// after each, as edits of ranges. Beside wall-clock
// times stands the processor time the server spent (from
// /proc/<pid>/schedstat), which a busy machine does not inflate.
//   lsp_bench <orvel binary> [runs] shapes
// measures texts of one-line items instead: 40,000 of them with each kind of
// line break (LF, CR LF, a lone CR) sent whole and typed into as edits of
// ranges, and 20,000 of them rewritten by one didChange of 16,000 edits (as
// a replace-all sends it, last first, and first to last) against one whole
// text.

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <fstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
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
// What the bench is measuring, for the message of a failure.
const char* phase = "starting";

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "lsp_bench: %s (while measuring %s)\n", why, phase);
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
    reader_ = std::thread([this] { read_replies(); });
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
    reader_.join();
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  void send(const std::string& body) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      ++frames_sent_;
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
      {
        std::lock_guard<std::mutex> lock(mutex_);
        written_ = Clock::now();
        ++frames_written_;
      }
      written_all_.notify_all();
    }
  }

  // When the server has taken every frame sent so far off the pipe (the
  // last of them written whole): an editor's write returns then.
  Clock::time_point all_written() {
    std::unique_lock<std::mutex> lock(mutex_);
    written_all_.wait(lock, [this] { return queue_.empty() && frames_written_ == frames_sent_; });
    return written_;
  }

  // The next message body, or empty when none arrives within `timeout_ms`;
  // `arrived` is when its last byte was read.
  std::string receive(int timeout_ms = 60000) {
    std::unique_lock<std::mutex> lock(in_mutex_);
    const bool got = arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                       [this] { return !inbox_.empty() || ended_; });
    if (!got || inbox_.empty()) return "";
    std::string body = std::move(inbox_.front().second);
    last_arrival_ = inbox_.front().first;
    inbox_.pop_front();
    return body;
  }

  // When the body last returned by `receive` or `wait_for` arrived.
  Clock::time_point last_arrival() const { return last_arrival_; }

  // Like an editor, the client reads every reply as it comes, so that the
  // server never waits for a full pipe. Long replies (the symbols of a
  // large file) are kept by their head alone, which holds their id.
  void read_replies() {
    std::string buffer;
    char chunk[1 << 16];
    while (true) {
      size_t blank;
      while ((blank = buffer.find("\r\n\r\n")) != std::string::npos) {
        const size_t length = std::stoul(buffer.substr(16, blank - 16));
        if (buffer.size() < blank + 4 + length) break;
        constexpr size_t kKept = 1 << 18;
        std::string body = buffer.substr(blank + 4, std::min(length, kKept));
        buffer.erase(0, blank + 4 + length);
        {
          std::lock_guard<std::mutex> lock(in_mutex_);
          inbox_.emplace_back(Clock::now(), std::move(body));
        }
        arrived_.notify_one();
      }
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(in_mutex_);
      ended_ = true;
    }
    arrived_.notify_one();
  }

  // Drops the replies that have arrived so far.
  void drain() {
    std::lock_guard<std::mutex> lock(in_mutex_);
    inbox_.clear();
  }

  // The processor time the server has used, in milliseconds.
  double cpu_ms() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/schedstat");
    double ns = 0;
    stat >> ns;
    return ns / 1e6;
  }

  // Reads until diagnostics with no problem arrive: those of the generated
  // program, which checks.
  void wait_for_clean_diagnostics() { wait_for("\"diagnostics\":[]"); }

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
  std::thread writer_;
  std::thread reader_;
  std::mutex in_mutex_;
  std::condition_variable arrived_;
  std::deque<std::pair<Clock::time_point, std::string>> inbox_;
  bool ended_ = false;
  Clock::time_point last_arrival_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  bool closing_ = false;
  std::condition_variable written_all_;
  Clock::time_point written_;
  size_t frames_sent_ = 0;
  size_t frames_written_ = 0;
};

const std::string kUri = "file:///tmp/lsp_bench_main.orvel";

// One edit of a range: (line, character) to (line, character), UTF-16 units.
struct RangeEdit {
  int line0, char0, line1, char1;
  std::string text;
};

std::string did_change_ranges(const std::vector<RangeEdit>& edits) {
  std::string changes;
  for (const RangeEdit& e : edits) {
    if (!changes.empty()) changes += ",";
    changes += R"({"range":{"start":{"line":)" + std::to_string(e.line0) + R"(,"character":)" +
               std::to_string(e.char0) + R"(},"end":{"line":)" + std::to_string(e.line1) +
               R"(,"character":)" + std::to_string(e.char1) + R"(}},"text":)" + quoted(e.text) +
               "}";
  }
  return R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"textDocument":{"uri":)" +
         quoted(kUri) + R"(,"version":2},"contentChanges":[)" + changes + "]}}";
}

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

enum class Asked { Nothing, Hover, Completion, Symbols };

const char* asked_name(Asked asked) {
  switch (asked) {
    case Asked::Nothing:
      return "no request";
    case Asked::Hover:
      return "a hover";
    case Asked::Completion:
      return "a completion";
    case Asked::Symbols:
      return "documentSymbol";
  }
  return "";
}

std::string position_request(int id, const char* method, int line, int character) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
         R"(","params":{"textDocument":{"uri":)" + quoted(kUri) + R"(},"position":{"line":)" +
         std::to_string(line) + R"(,"character":)" + std::to_string(character) + "}}}";
}

std::string symbols_request(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"textDocument/documentSymbol","params":{"textDocument":{"uri":)" +
         quoted(kUri) + "}}}";
}

// The offset of a line start near the middle of the text, and its line.
std::pair<size_t, int> middle_line(const std::string& src) {
  size_t at = src.find("\nlet ", src.size() / 2) + 1;
  int line = 0;
  for (size_t i = 0; i < at; ++i) line += src[i] == '\n';
  return {at, line};
}

struct Burst {
  double latency_ms = 0;
  double cpu_ms = 0;
  double accepted_ms = 0;  // from the first key sent until the last was taken off the pipe
};

int next_request_id = 1000;

// The keys go as whole texts, or as edits of ranges (the last key also adds
// the marker line at the end, as a second edit of its notification).
Burst type_burst(Server& server, const std::string& src, Asked asked, int run,
                 bool incremental = false) {
  const auto [at, line] = middle_line(src);
  const std::string marker = "bench_burst_marker_" + std::to_string(static_cast<int>(asked)) + "_" +
                             std::to_string(run) + (incremental ? "_ranges" : "");
  const int end_line = static_cast<int>(std::count(src.begin(), src.end(), '\n')) + 1;
  // Every key's messages are made before the burst, so that the keys go
  // out 50 ms apart whatever making a text of megabytes costs.
  std::string typed = "# typing ";
  std::vector<std::vector<std::string>> keys;
  for (int key = 0; key < 24; ++key) {
    typed += 'x';
    const bool last = key == 23;
    std::vector<std::string>& messages = keys.emplace_back();
    if (incremental) {
      std::vector<RangeEdit> edits;
      if (key == 0) {
        edits.push_back({line, 0, line, 0, typed + "\n"});
      } else {
        const int column = static_cast<int>(typed.size()) - 1;
        edits.push_back({line, column, line, column, "x"});
      }
      if (last) edits.push_back({end_line, 0, end_line, 0, "let bench_probe = " + marker + "\n"});
      messages.push_back(did_change_ranges(edits));
    } else {
      const std::string text = src.substr(0, at) + typed + "\n" + src.substr(at) +
                               (last ? "let bench_probe = " + marker + "\n" : "");
      messages.push_back(did_change(text));
    }
    const int id = next_request_id++;
    // The request asks about the line just typed on and the one below it.
    if (asked == Asked::Hover)
      messages.push_back(position_request(id, "textDocument/hover", line + 1, 5));
    if (asked == Asked::Completion)
      messages.push_back(position_request(id, "textDocument/completion", line, 9 + key));
    if (asked == Asked::Symbols) messages.push_back(symbols_request(id));
  }
  const double cpu = server.cpu_ms();
  const Clock::time_point first_sent = Clock::now();
  Clock::time_point last_sent;
  for (size_t key = 0; key < keys.size(); ++key) {
    std::this_thread::sleep_until(first_sent + std::chrono::milliseconds(50 * key));
    last_sent = Clock::now();
    for (std::string& message : keys[key]) server.send(std::move(message));
  }
  server.wait_for(marker);
  Burst b{ms(last_sent, server.last_arrival()), server.cpu_ms() - cpu,
          ms(first_sent, server.all_written())};
  // Back to the program as it was, for the next burst.
  server.send(did_change(src));
  server.wait_for_clean_diagnostics();
  return b;
}

// One request after an edit in the middle of the program: the time until
// its answer.
void measure_requests_after_edit(Server& server, const std::string& src, int runs) {
  const auto [at, line] = middle_line(src);
  struct Kind {
    const char* name;
    const char* method;
    bool in_edit = false;  // asked on a name in the edited item, not the one below it
    // The edit leaves a bracket open, so that the whole text is parsed
    // again; asked on the edited item's parameter.
    bool open = false;
  };
  for (Kind kind : {Kind{"hover", "textDocument/hover"},
                    Kind{"completion", "textDocument/completion"},
                    Kind{"definition", "textDocument/definition"},
                    Kind{"hover in the edited item", "textDocument/hover", true},
                    Kind{"definition in the edited item", "textDocument/definition", true},
                    Kind{"hover, a bracket left open", "textDocument/hover", true, true},
                    Kind{"definition, a bracket left open", "textDocument/definition", true,
                         true}}) {
    phase = kind.name;
    std::vector<double> times;
    std::vector<double> cpu;
    for (int run = 0; run < runs; ++run) {
      // The edit adds an error that names it, so that its diagnostics are
      // told apart from those of the text before and after.
      // Asked in the edit: a definition on the top-level name it uses
      // ("let bench_edit x = x + " comes before it), a hover on `x`.
      const char* head = kind.open      ? "let bench_edit x = (x + "
                         : kind.in_edit ? "let bench_edit x = x + "
                                        : "let bench_edit = ";
      const std::string text = src.substr(0, at) + head + "bench_missing_" +
                               std::to_string(run) + "\n" + src.substr(at);
      const std::string change = did_change(text);
      const int id = next_request_id++;
      const double cpu_before = server.cpu_ms();
      Clock::time_point sent = Clock::now();
      server.send(change);
      const int in_edit_at =
          kind.open ? 15 : kind.method == std::string("textDocument/hover") ? 19 : 23;
      server.send(kind.in_edit ? position_request(id, kind.method, line, in_edit_at)
                               : position_request(id, kind.method, line + 1, 5));
      server.wait_for("\"id\":" + std::to_string(id) + ",");
      times.push_back(ms(sent, server.last_arrival()));
      // About up to the answer: the check that follows it is not the request's.
      cpu.push_back(server.cpu_ms() - cpu_before);
      server.send(did_change(src));
      server.wait_for_clean_diagnostics();
    }
    const Figures f = summarise(times);
    std::printf(
        "%6s lines: %-31s after a mid-file edit: median %7.1f ms, worst %7.1f ms (processor "
        "until the answer, median %7.1f ms)\n",
        "", kind.name, f.median, f.worst, bench::median(cpu));
  }
}

// The processor time of `orvel check` on the text, from its own usage.
double check_cpu_ms(const std::string& binary, const std::string& path) {
  pid_t pid = ::fork();
  if (pid < 0) fail("cannot start orvel check");
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(binary.c_str(), binary.c_str(), "check", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  auto as_ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return as_ms(usage.ru_utime) + as_ms(usage.ru_stime);
}

// One full analysis (a document opened afresh) against `orvel check` of
// the same text, in processor time.
void measure_full_analysis(const std::string& binary, Server& server, const std::string& src,
                           int runs) {
  const std::string path = "/tmp/lsp_bench_check_" + std::to_string(::getpid()) + ".orvel";
  {
    std::ofstream file(path);
    file << src;
  }
  std::vector<double> check;
  std::vector<double> analysis;
  for (int run = 0; run < runs; ++run) {
    check.push_back(check_cpu_ms(binary, path));
    const std::string uri = "file:///tmp/lsp_bench_full_" + std::to_string(run) + ".orvel";
    const double cpu = server.cpu_ms();
    server.send(
        R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":)" +
        quoted(uri) + R"(,"languageId":"orvel","version":1,"text":)" + quoted(src) + "}}}");
    server.wait_for(uri);
    // The work the server does once the diagnostics are out (readying the
    // next edit's check) counts too: a request answered after it marks its end.
    const int id = next_request_id++;
    server.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                R"(,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///none"},)"
                R"("position":{"line":0,"character":0}}})");
    server.wait_for("\"id\":" + std::to_string(id) + ",");
    analysis.push_back(server.cpu_ms() - cpu);
    server.send(R"({"jsonrpc":"2.0","method":"textDocument/didClose","params":{"textDocument":{"uri":)" +
                quoted(uri) + "}}}");
    server.wait_for(uri);
  }
  std::remove(path.c_str());
  const double a = bench::median(analysis);
  const double c = bench::median(check);
  std::printf("%6s lines: one full analysis %7.1f ms of processor, orvel check %7.1f ms: %.2fx\n",
              "", a, c, a / c);
}

void measure_bursts(Server& server, const std::string& src, size_t lines);

void measure(const std::string& binary, size_t lines, int runs, bool burst,
             bool bursts_only = false) {
  const std::string src = bench::generate_source(lines);
  Server server(binary);
  server.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
  server.wait_for("\"id\":1");
  server.send(R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
  server.send(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":)" +
              quoted(kUri) + R"(,"languageId":"orvel","version":1,"text":)" + quoted(src) + "}}}");
  server.wait_for("publishDiagnostics");

  if (bursts_only) {
    measure_bursts(server, src, lines);
    return;
  }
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
  measure_full_analysis(binary, server, src, runs);
  measure_requests_after_edit(server, src, runs);
  measure_bursts(server, src, lines);
}

// A text of `items` one-line items, each line ended by `eol`.
std::string one_line_items(size_t items, const std::string& eol, const std::string& prefix = "v") {
  std::string out;
  for (size_t i = 0; i < items; ++i)
    out += "let " + prefix + std::to_string(i) + " = " + std::to_string(i) + eol;
  return out;
}

// A server with `text` open, its first diagnostics read.
void open_text(Server& server, const std::string& text) {
  server.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
  server.wait_for("\"id\":1");
  server.send(R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
  server.send(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":)" +
              quoted(kUri) + R"(,"languageId":"orvel","version":1,"text":)" + quoted(text) + "}}}");
  server.wait_for("publishDiagnostics");
}

// The time from sending `change` until diagnostics holding `marker` arrive,
// and the server's processor time until then.
std::pair<double, double> time_change(Server& server, std::string change,
                                      const std::string& marker) {
  const double cpu = server.cpu_ms();
  const Clock::time_point sent = Clock::now();
  server.send(std::move(change));
  server.wait_for(marker);
  return {ms(sent, server.last_arrival()), server.cpu_ms() - cpu};
}

void print_shape(const char* what, const std::vector<double>& times,
                 const std::vector<double>& cpu) {
  const Figures f = summarise(times);
  std::printf("%-58s median %8.1f ms, worst %8.1f ms (processor median %8.1f ms)\n", what,
              f.median, f.worst, bench::median(cpu));
}

void measure_line_breaks(const std::string& binary, int runs) {
  constexpr size_t kItems = 40000;
  for (const auto& [name, eol] : {std::pair<const char*, std::string>{"LF", "\n"},
                                  {"CR LF", "\r\n"},
                                  {"CR", "\r"}}) {
    const std::string src = one_line_items(kItems, eol);
    Server server(binary);
    open_text(server, src);
    std::vector<double> whole, whole_cpu, keys, keys_cpu;
    for (int run = 0; run < runs; ++run) {
      phase = "whole texts";
      const std::string marker = "bench_whole_" + std::to_string(run);
      auto [t, c] = time_change(server, did_change(src + "let probe = " + marker + eol), marker);
      whole.push_back(t);
      whole_cpu.push_back(c);
    }
    server.send(did_change(src));
    server.wait_for_clean_diagnostics();
    // A key typed into the middle line: its value becomes an unbound name
    // that names the run.
    const int line = static_cast<int>(kItems / 2);
    const std::string head = "let v" + std::to_string(line) + " = ";
    int length = static_cast<int>((head + std::to_string(line)).size());
    for (int run = 0; run < runs; ++run) {
      phase = "keys typed as ranges";
      const std::string value = "bench_key_" + std::to_string(run);
      auto [t, c] = time_change(
          server, did_change_ranges({{line, static_cast<int>(head.size()), line, length, value}}),
          value);
      length = static_cast<int>(head.size() + value.size());
      keys.push_back(t);
      keys_cpu.push_back(c);
    }
    std::printf("%zu one-line items, %s line breaks:\n", kItems, name);
    print_shape("  the whole text sent again -> diagnostics", whole, whole_cpu);
    print_shape("  a key typed as an edit of a range -> diagnostics", keys, keys_cpu);
  }
}

void measure_many_changes(const std::string& binary, int runs) {
  constexpr size_t kItems = 20000;
  constexpr size_t kChanges = 16000;
  const std::string src = one_line_items(kItems, "\n");
  Server server(binary);
  open_text(server, src);
  // Every `v` of the first lines renamed `w`, one edit each, and a probe
  // added at the end by the last edit.
  std::vector<double> descending, descending_cpu, ascending, ascending_cpu, whole, whole_cpu;
  for (int run = 0; run < runs; ++run) {
    const std::string marker = "bench_many_" + std::to_string(run);
    const RangeEdit probe{static_cast<int>(kItems), 0, static_cast<int>(kItems), 0,
                          "let probe = " + marker + "\n"};
    std::vector<RangeEdit> edits;
    for (size_t i = kChanges; i-- > 0;)
      edits.push_back({static_cast<int>(i), 4, static_cast<int>(i), 5, "w"});
    edits.insert(edits.begin(), probe);
    phase = "many changes, last first";
    auto [t, c] = time_change(server, did_change_ranges(edits), marker);
    descending.push_back(t);
    descending_cpu.push_back(c);
    server.send(did_change(src));
    server.wait_for_clean_diagnostics();
    std::reverse(edits.begin(), edits.end());
    phase = "many changes, first to last";
    std::tie(t, c) = time_change(server, did_change_ranges(edits), marker);
    ascending.push_back(t);
    ascending_cpu.push_back(c);
    server.send(did_change(src));
    server.wait_for_clean_diagnostics();
    phase = "the same as one whole text";
    const std::string renamed = one_line_items(kChanges, "\n", "w") +
                                src.substr(one_line_items(kChanges, "\n").size()) +
                                probe.text;
    std::tie(t, c) = time_change(server, did_change(renamed), marker);
    whole.push_back(t);
    whole_cpu.push_back(c);
    server.send(did_change(src));
    server.wait_for_clean_diagnostics();
  }
  std::printf("%zu one-line items, %zu of them renamed in one didChange:\n", kItems, kChanges);
  print_shape("  as edits of ranges, last first -> diagnostics", descending, descending_cpu);
  print_shape("  as edits of ranges, first to last -> diagnostics", ascending, ascending_cpu);
  print_shape("  as one whole text -> diagnostics", whole, whole_cpu);
}

void measure_bursts(Server& server, const std::string& src, size_t lines) {
  // Typing: 24 keystrokes 50 ms apart into the middle of the program, each
  // its own text, with no request or a request after every key; only the
  // last text holds the burst's marker. Seven bursts of each kind.
  struct Kind {
    Asked asked;
    bool incremental;
  };
  for (Kind kind : {Kind{Asked::Nothing, false}, Kind{Asked::Hover, false},
                    Kind{Asked::Completion, false}, Kind{Asked::Symbols, false},
                    Kind{Asked::Nothing, true}, Kind{Asked::Hover, true}}) {
    phase = asked_name(kind.asked);
    std::vector<double> latencies;
    std::vector<double> cpu;
    std::vector<double> accepted;
    for (int burst_run = 0; burst_run < 7; ++burst_run) {
      const Burst b = type_burst(server, src, kind.asked, burst_run, kind.incremental);
      latencies.push_back(b.latency_ms);
      cpu.push_back(b.cpu_ms);
      accepted.push_back(b.accepted_ms);
    }
    const Figures latency = summarise(latencies);
    const Figures taken = summarise(accepted);
    std::printf(
        "%6zu lines: 24 keys 50 ms apart mid-file, %-6s %-14s after each: last diagnostics "
        "median %7.1f ms, worst %7.1f ms after the last key; all accepted median %7.1f ms, "
        "worst %7.1f ms after the first (processor %7.1f ms a burst)\n",
        lines, kind.incremental ? "ranges" : "texts", asked_name(kind.asked), latency.median,
        latency.worst, taken.median, taken.worst, bench::median(cpu));
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lsp_bench <orvel binary> [runs [bursts|shapes]]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const std::string binary = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  // "bursts" after the runs: only the typing bursts at 50,000 lines.
  if (argc > 3 && std::string(argv[3]) == "bursts") {
    measure(binary, 50000, runs, true, true);
    return 0;
  }
  // "shapes" after the runs: the line-break and many-changes texts.
  if (argc > 3 && std::string(argv[3]) == "shapes") {
    measure_line_breaks(binary, runs);
    measure_many_changes(binary, runs);
    return 0;
  }
  measure(binary, 10000, runs, false);
  measure(binary, 50000, runs, true);
  return 0;
}
