#pragma once
// Races the Python that Orvel compiles a program to against the same work
// written by hand in Python, at n and at 4n elements. Both programs print
// their result, which must agree; each run's processor time (user + system
// of the child) is taken, the best of the runs kept, and the table gives
// both, their ratio and the growth from n to 4n (about 4 when linear).
// `{n}` in a program text stands for the number of elements. The Orvel
// source is compiled by the library, or by the `orvel` executable given (to
// measure another build).

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/compile.h"

namespace bench {

struct Race {
  const char* name;
  const char* orvel;   // the Orvel program
  const char* python;  // the same work by hand
};

inline std::string with_n(const char* text, long n) {
  std::string out(text);
  const std::string v = std::to_string(n);
  for (std::size_t at = out.find("{n}"); at != std::string::npos; at = out.find("{n}", at))
    out.replace(at, 3, v);
  return out;
}

inline bool write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs(text.c_str(), f);
  return std::fclose(f) == 0;
}

inline double children_cpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs `command`; its standard output in `out`, false when it failed.
inline bool run_command(const std::string& command, std::string& out) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return false;
  out.clear();
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  return pclose(p) == 0;
}

// Processor seconds of one run of `python path`; its output in `out`.
inline double timed_run(const std::string& python, const std::string& path, std::string& out,
                        bool& failed) {
  const double before = children_cpu();
  if (!run_command(python + " " + path, out)) failed = true;
  return children_cpu() - before;
}

// The Python of `source`: from the library, or from `orvel compile` of the
// executable `orvel` when it is not empty.
inline bool compile_to(const std::string& source, const std::string& orvel,
                       const std::string& dir, std::string& python) {
  if (orvel.empty()) {
    auto compiled = orvel::compile(source);
    if (!compiled) {
      std::fprintf(stderr, "the program does not compile: %s\n",
                   compiled.error().display().c_str());
      return false;
    }
    python = compiled.value();
    return true;
  }
  const std::string src = dir + "/prog.orvel";
  return write_text(src, source) && run_command(orvel + " compile " + src, python);
}

// The race at n and 4n, `runs` runs each, alternating; prints one line per
// size and the growth. False when a program fails or the two disagree.
inline bool race(const Race& r, long n, int runs, const std::string& python,
                 const std::string& orvel) {
  char dir[] = "/tmp/orvel_raceXXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  const std::string compiled = std::string(dir) + "/compiled.py";
  const std::string by_hand = std::string(dir) + "/by_hand.py";
  double best_compiled[2] = {1e300, 1e300};
  bool ok = true;
  for (int size = 0; size < 2 && ok; ++size) {
    const long elems = size == 0 ? n : 4 * n;
    std::string py;
    ok = compile_to(with_n(r.orvel, elems), orvel, dir, py) && write_text(compiled, py) &&
         write_text(by_hand, with_n(r.python, elems));
    double best_hand = 1e300;
    std::string out_compiled, out_hand;
    bool failed = false;
    for (int i = 0; ok && i < runs; ++i) {
      best_compiled[size] = std::min(best_compiled[size], timed_run(python, compiled, out_compiled, failed));
      best_hand = std::min(best_hand, timed_run(python, by_hand, out_hand, failed));
    }
    if (ok && (failed || out_compiled != out_hand)) {
      std::fprintf(stderr, "%s: the programs failed or disagree: %s vs %s\n", r.name,
                   out_compiled.c_str(), out_hand.c_str());
      ok = false;
    }
    if (ok)
      std::printf("%-28s %8ld elements: compiled %.3f s, by hand %.3f s, ratio %.2f\n", r.name,
                  elems, best_compiled[size], best_hand, best_compiled[size] / best_hand);
  }
  if (ok)
    std::printf("%-28s growth from n to 4n: %.2f\n", r.name, best_compiled[1] / best_compiled[0]);
  std::remove(compiled.c_str());
  std::remove(by_hand.c_str());
  std::remove((std::string(dir) + "/prog.orvel").c_str());
  rmdir(dir);
  return ok;
}

// The command line shared by the races: [n] [runs] [python] [orvel].
inline int race_main(int argc, char** argv, const char* usage, const Race* races, int count) {
  const long n = argc > 1 ? std::atol(argv[1]) : 20000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string python = argc > 3 ? argv[3] : "python3";
  const std::string orvel = argc > 4 ? argv[4] : "";
  if (n <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return 1;
  }
  int status = 0;
  for (int i = 0; i < count; ++i)
    if (!race(races[i], n, runs, python, orvel)) status = 1;
  return status;
}

}  // namespace bench
