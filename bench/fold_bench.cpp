// Run time of compiled folds that build a map and a set, against the same
// work written by hand in Python:
//   fold_bench [entries] [rounds] [runs]
// (20,000 entries, 20 rounds and 3 runs by default). The folds use the
// spellings that users write: accumulators named like top-level bindings
// (`m`, `s`) and folders that call other top-level functions, one a lambda
// and one a named function. Each program builds the map and the set `rounds`
// times, so that the building outweighs the start of Python; both run under
// `python3`, alternately, and the best wall time of each is reported with
// their ratio. The outputs must agree.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_timing.h"
#include "lib/compile.h"

namespace {

// `{n}` stands for the number of entries, `{r}` for the rounds.
const char* const kOrvel =
    "let m = 1\n"
    "let s = 2\n"
    "let key x = x * 3 + m\n"
    "let keep x = x % 7 != s\n"
    "let addEntry m x = if keep x then Map.add (key x) x m else m\n"
    "let buildMap xs = List.fold addEntry Map.empty xs\n"
    "let buildSet xs = List.fold (fun s x -> if keep x then Set.add (key x) s else s) Set.empty xs\n"
    "let xs = List.range 0 {n}\n"
    "let once total r = total + Map.len (buildMap xs) + Set.len (buildSet xs) + r * 0\n"
    "print (List.fold once 0 (List.range 0 {r}))\n";

const char* const kPython =
    "m = 1\n"
    "s = 2\n"
    "def key(x):\n"
    "    return x * 3 + m\n"
    "def keep(x):\n"
    "    return x % 7 != s\n"
    "def build_map(xs):\n"
    "    out = {}\n"
    "    for x in xs:\n"
    "        if keep(x):\n"
    "            out[key(x)] = x\n"
    "    return out\n"
    "def build_set(xs):\n"
    "    out = set()\n"
    "    for x in xs:\n"
    "        if keep(x):\n"
    "            out.add(key(x))\n"
    "    return out\n"
    "xs = list(range(0, {n}))\n"
    "total = 0\n"
    "for r in range(0, {r}):\n"
    "    total = total + len(build_map(xs)) + len(build_set(xs)) + r * 0\n"
    "print(total)\n";

std::string filled(const char* text, long entries, long rounds) {
  std::string out(text);
  for (auto [key, value] : {std::pair<std::string, long>{"{n}", entries}, {"{r}", rounds}}) {
    const std::string v = std::to_string(value);
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at))
      out.replace(at, key.size(), v);
  }
  return out;
}

bool write_file(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs(text.c_str(), f);
  return std::fclose(f) == 0;
}

// Wall seconds of one run of `python3 path`; its output in `output`.
double run_once(const std::string& path, std::string& output, bool& failed) {
  const std::string cmd = "python3 " + path;
  auto t0 = bench::Clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    failed = true;
    return 0;
  }
  output.clear();
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) output += buf;
  if (pclose(p) != 0) failed = true;
  return bench::seconds(t0, bench::Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  const long entries = argc > 1 ? std::atol(argv[1]) : 20000;
  const long rounds = argc > 2 ? std::atol(argv[2]) : 20;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  if (entries <= 0 || rounds <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: fold_bench [entries] [rounds] [runs]\n");
    return 1;
  }
  auto python = orvel::compile(filled(kOrvel, entries, rounds));
  if (!python) {
    std::fprintf(stderr, "fold_bench: the program does not compile: %s\n",
                 python.error().display().c_str());
    return 1;
  }
  char dir[] = "/tmp/orvel_fold_benchXXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("fold_bench: mkdtemp");
    return 1;
  }
  const std::string compiled = std::string(dir) + "/compiled.py";
  const std::string by_hand = std::string(dir) + "/by_hand.py";
  if (!write_file(compiled, python.value()) ||
      !write_file(by_hand, filled(kPython, entries, rounds))) {
    std::fprintf(stderr, "fold_bench: cannot write to %s\n", dir);
    return 1;
  }
  double best_compiled = 1e300, best_hand = 1e300;
  std::string out_compiled, out_hand;
  bool failed = false;
  for (int i = 0; i < runs; ++i) {
    best_compiled = std::min(best_compiled, run_once(compiled, out_compiled, failed));
    best_hand = std::min(best_hand, run_once(by_hand, out_hand, failed));
  }
  std::remove(compiled.c_str());
  std::remove(by_hand.c_str());
  rmdir(dir);
  if (failed || out_compiled != out_hand) {
    std::fprintf(stderr, "fold_bench: the programs failed or disagree: %s vs %s\n",
                 out_compiled.c_str(), out_hand.c_str());
    return 1;
  }
  std::printf("map and set folds, %ld entries, %ld rounds, best of %d: compiled %.3f s, "
              "by hand %.3f s, ratio %.2f\n",
              entries, rounds, runs, best_compiled, best_hand, best_compiled / best_hand);
  return 0;
}
