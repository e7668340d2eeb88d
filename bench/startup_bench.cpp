// The start-up cost of a program that does not recurse deeply:
//   startup_bench <orvel binary> [runs] [python]
// Compiles a hello-world program, writes it twice (as compiled, and without
// its start-up line) and times `python <file>` for each, alternating, then
// times `orvel run hello.orvel`; reports the median wall time of each in
// milliseconds, wall and CPU. The difference of the first two is the cost of
// the line.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "lib/compile.h"

extern char** environ;

namespace {

constexpr const char* kHello = "print \"hello\"\n";

struct Timing {
  double wall = -1;
  double cpu = -1;  // user and system time of the child
};

// Runs `argv` with its output discarded; its times in seconds, or -1.
Timing timed_run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = bench::Clock::now();
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return {};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double took = bench::seconds(start, bench::Clock::now());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return {took, secs(usage.ru_utime) + secs(usage.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: startup_bench <orvel binary> [runs] [python]\n");
    return 2;
  }
  const std::string orvel = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const std::string python = argc > 3 ? argv[3] : "python3";

  auto compiled = orvel::compile(kHello);
  if (!compiled) {
    std::fprintf(stderr, "hello does not compile\n");
    return 1;
  }
  const std::string& with_line = compiled.value();
  std::string without_line;
  std::size_t from = 0;
  while (from < with_line.size()) {
    std::size_t end = with_line.find('\n', from);
    if (end == std::string::npos) end = with_line.size();
    const std::string line = with_line.substr(from, end - from);
    if (line.rfind("if __name__ == \"__main__\"", 0) != 0) without_line += line + "\n";
    from = end + 1;
  }
  if (without_line == with_line) std::fprintf(stderr, "note: no start-up line found\n");

  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("orvel_startup_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path with_path = dir / "with_line.py";
  const fs::path without_path = dir / "without_line.py";
  const fs::path source_path = dir / "hello.orvel";
  std::ofstream(with_path) << with_line;
  std::ofstream(without_path) << without_line;
  std::ofstream(source_path) << kHello;

  struct Series {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> wall, cpu;
  };
  std::vector<Series> series{
      {"python, without the start-up line", {python, without_path.string()}, {}, {}},
      {"python, with the start-up line", {python, with_path.string()}, {}, {}},
      {"orvel run hello.orvel", {orvel, "run", source_path.string()}, {}, {}},
  };
  bool failed = false;
  for (int i = 0; i < runs && !failed; ++i) {
    for (Series& s : series) {
      const Timing t = timed_run(s.argv);
      failed = failed || t.wall < 0;
      s.wall.push_back(t.wall);
      s.cpu.push_back(t.cpu);
    }
  }
  fs::remove_all(dir);
  if (failed) {
    std::fprintf(stderr, "a run failed\n");
    return 1;
  }
  // CPU time is the steadier figure on a busy machine.
  for (const Series& s : series)
    std::printf("%-36s wall %8.2f ms   cpu %8.2f ms\n", s.name, bench::median(s.wall) * 1e3,
                bench::median(s.cpu) * 1e3);
  return 0;
}
