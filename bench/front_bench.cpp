// The front end against CPython's: `orvel parse` of a generated program
// (100,000 lines by default) next to CPython's `compile()` of the equivalent
// Python, the program as `orvel compile` lowers it, in one run:
//   front_bench [lines] [runs]
// The Orvel side is timed twice: in this process (lexing, parsing and
// printing the canonical text) and as the command, a whole `orvel parse`
// process writing to /dev/null (the binary is $ORVEL_BIN, default `orvel`
// beside this program's directory). The interpreter is $ORVEL_BENCH_PYTHON
// (default `python3`); the Python is lowered for its version (3.11 or 3.12)
// and compile() is timed inside the interpreter. Each side reports its best
// run; half of the Orvel runs come before the Python ones and half after, so
// that both see the machine's load alike. Prints both ratios to compile().

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "gen_source.h"
#include "lib/compile.h"
#include "lib/parse.h"

namespace {

using bench::Clock;
using bench::seconds;

// The interpreter's whole standard output for `command`, or nothing on failure.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  if (pclose(pipe) != 0) return std::string();
  return out;
}

// The best wall time of `command` run through the shell, or a negative time
// when it fails.
double best_command(const std::string& command, int runs) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    const int status = std::system(command.c_str());
    auto stop = Clock::now();
    if (status != 0) return -1;
    best = std::min(best, seconds(start, stop));
  }
  return best;
}

double best_parse(const std::string& src, int runs, size_t& canonical_bytes) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto canonical = orvel::format(src);
    auto stop = Clock::now();
    if (!canonical) {
      std::fprintf(stderr, "front_bench: generated program does not parse: %s\n",
                   canonical.error().display().c_str());
      std::exit(1);
    }
    canonical_bytes = canonical->size();
    best = std::min(best, seconds(start, stop));
  }
  return best;
}

const char* const kTimeCompile =
    "import sys, time\n"
    "src = open(sys.argv[1], encoding=\"utf-8\").read()\n"
    "best = 1e300\n"
    "for _ in range(int(sys.argv[2])):\n"
    "    t = time.perf_counter()\n"
    "    compile(src, sys.argv[1], \"exec\")\n"
    "    best = min(best, time.perf_counter() - t)\n"
    "print(best)\n";

}  // namespace

int main(int argc, char** argv) {
  const bench::Input input = bench::generated_input(argc, argv, 3);
  const char* env_python = std::getenv("ORVEL_BENCH_PYTHON");
  const std::string python = env_python && *env_python ? env_python : "python3";

  const std::string minor =
      run_capture(python + " -c 'import sys; print(sys.version_info[1])'");
  if (minor.empty()) {
    std::fprintf(stderr, "front_bench: cannot run %s\n", python.c_str());
    return 1;
  }
  const bool py311 = std::atoi(minor.c_str()) < 12;
  auto compiled = orvel::compile_collecting(input.src, py311);
  if (!compiled) {
    std::fprintf(stderr, "front_bench: generated program does not compile: %s\n",
                 compiled.error().display().c_str());
    return 1;
  }

  std::string orvel_bin;
  if (const char* env_bin = std::getenv("ORVEL_BIN"); env_bin && *env_bin) {
    orvel_bin = env_bin;
  } else {
    const std::string self = argv[0];
    const size_t slash = self.rfind('/');
    orvel_bin = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/../orvel";
  }
  char source_path[] = "/tmp/orvel_front_benchXXXXXX";
  const int source_fd = mkstemp(source_path);
  if (source_fd < 0 || write(source_fd, input.src.data(), input.src.size()) !=
                           ssize_t(input.src.size())) {
    std::perror("front_bench: cannot write the generated program");
    return 1;
  }
  close(source_fd);
  const std::string parse_command = orvel_bin + " parse " + source_path + " > /dev/null";

  char path[] = "/tmp/orvel_front_benchXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    std::perror("front_bench: mkstemp");
    return 1;
  }
  const std::string& text = compiled->python;
  const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  if (!written) {
    std::fprintf(stderr, "front_bench: cannot write %s\n", path);
    unlink(path);
    return 1;
  }

  size_t canonical_bytes = 0;
  const int half = std::max(input.runs / 2, 1);
  double orvel_best = best_parse(input.src, half, canonical_bytes);
  double command_best = best_command(parse_command, half);
  const std::string script = std::string("'") + kTimeCompile + "'";
  const std::string cpython_out = run_capture(python + " -c " + script + " " + path + " " +
                                              std::to_string(input.runs));
  unlink(path);
  orvel_best = std::min(orvel_best, best_parse(input.src, std::max(input.runs - half, 1),
                                               canonical_bytes));
  if (command_best >= 0)
    command_best = std::min(command_best, best_command(parse_command, std::max(input.runs - half, 1)));
  unlink(source_path);
  if (cpython_out.empty()) {
    std::fprintf(stderr, "front_bench: CPython's compile() failed on the lowered program\n");
    return 1;
  }
  const double cpython_best = std::strtod(cpython_out.c_str(), nullptr);

  std::printf("%zu lines, %zu bytes of Orvel (%zu canonical); %zu bytes of Python %s\n",
              input.lines, input.src.size(), canonical_bytes, text.size(),
              py311 ? "3.11" : "3.12");
  std::printf("orvel parse (lex, parse, print), best of %d: %.1f ms  %.0f lines/s\n", input.runs,
              orvel_best * 1e3, double(input.lines) / orvel_best);
  std::printf("CPython compile() (%s), best of %d: %.1f ms\n", python.c_str(), input.runs,
              cpython_best * 1e3);
  if (command_best >= 0) {
    std::printf("orvel parse as a command (%s), best of %d: %.1f ms\n", orvel_bin.c_str(),
                input.runs, command_best * 1e3);
  } else {
    std::printf("orvel parse as a command: %s failed\n", orvel_bin.c_str());
  }
  std::printf("ratio to CPython compile(): in process %.3f", orvel_best / cpython_best);
  if (command_best >= 0) std::printf(", command %.3f", command_best / cpython_best);
  std::printf("\n");
  return 0;
}
