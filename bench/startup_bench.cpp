// The start-up cost of a program that does not recurse deeply:
//   startup_bench <orvel binary> [runs] [python]
// Compiles a hello-world program, writes it twice (as compiled, and without
// its start-up line) and times `python <file>` for each, alternating, then
// times `orvel run hello.orvel`; reports the median wall time of each in
// milliseconds. The difference of the first two is the cost of the line.

#include <fcntl.h>
#include <spawn.h>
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

// Runs `argv` with its output discarded; the wall time in seconds, or -1.
double timed_run(const std::vector<std::string>& argv) {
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
  if (error != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = bench::seconds(start, bench::Clock::now());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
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

  std::vector<double> with_times, without_times, run_times;
  for (int i = 0; i < runs; ++i) {
    without_times.push_back(timed_run({python, without_path.string()}));
    with_times.push_back(timed_run({python, with_path.string()}));
    run_times.push_back(timed_run({orvel, "run", source_path.string()}));
  }
  fs::remove_all(dir);
  for (const auto* times : {&with_times, &without_times, &run_times})
    for (double t : *times)
      if (t < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
      }
  std::printf("python, without the start-up line: %.2f ms\n", bench::median(without_times) * 1e3);
  std::printf("python, with the start-up line:    %.2f ms\n", bench::median(with_times) * 1e3);
  std::printf("orvel run hello.orvel:             %.2f ms\n", bench::median(run_times) * 1e3);
  return 0;
}
