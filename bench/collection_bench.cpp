// Run time of compiled programs that build a persistent map or set one key at
// a time by tail recursion:
//   collection_bench [entries] [runs]
// (20,000 entries and 3 runs by default). Each shape is compiled once with
// `orvel::compile`, written to a temporary file and run under `python3` the
// given number of times; the best wall time of the runs is reported with the
// program's output, which names the size it built, so a wrong result shows.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "lib/compile.h"

namespace {

struct Shape {
  const char* name;
  const char* source;  // `{}` stands for the number of entries
};

// Each program folds over 0 .. n-1 with a self tail call, so the loop itself
// costs the same in every shape and the difference is the collection step.
const std::vector<Shape> kShapes = {
    {"Map.add",
     "let build i n m =\n"
     "    if i == n then m else build (i + 1) n (Map.add i (i * 2) m)\n"
     "let m = build 0 {} Map.empty\n"
     "print (Map.len m, Map.findOr 7 0 m)\n"},
    {"Map.remove",
     "let fill i n m =\n"
     "    if i == n then m else fill (i + 1) n (Map.add i i m)\n"
     "let drain i n m =\n"
     "    if i == n then m else drain (i + 1) n (Map.remove i m)\n"
     "let n = {}\n"
     "print (Map.len (drain 0 n (fill 0 n Map.empty)))\n"},
    {"Set.add",
     "let build i n s =\n"
     "    if i == n then s else build (i + 1) n (Set.add i s)\n"
     "print (Set.len (build 0 {} Set.empty))\n"},
    {"Set.remove",
     "let fill i n s =\n"
     "    if i == n then s else fill (i + 1) n (Set.add i s)\n"
     "let drain i n s =\n"
     "    if i == n then s else drain (i + 1) n (Set.remove i s)\n"
     "let n = {}\n"
     "print (Set.len (drain 0 n (fill 0 n Set.empty)))\n"},
};

std::string with_size(const char* source, long entries) {
  std::string out(source);
  const std::string size = std::to_string(entries);
  for (std::size_t at = out.find("{}"); at != std::string::npos; at = out.find("{}", at)) {
    out.replace(at, 2, size);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const long entries = argc > 1 ? std::atol(argv[1]) : 20000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (entries <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: collection_bench [entries] [runs]\n");
    return 1;
  }
  char dir[] = "/tmp/orvel_collection_benchXXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("collection_bench: mkdtemp");
    return 1;
  }
  const std::string path = std::string(dir) + "/prog.py";
  int status = 0;
  for (const Shape& shape : kShapes) {
    auto python = orvel::compile(with_size(shape.source, entries));
    if (!python) {
      std::fprintf(stderr, "collection_bench: %s does not compile: %s\n", shape.name,
                   python.error().display().c_str());
      status = 1;
      continue;
    }
    if (FILE* f = std::fopen(path.c_str(), "w")) {
      std::fputs(python.value().c_str(), f);
      std::fclose(f);
    }
    std::vector<double> times;
    std::string output;
    for (int i = 0; i < runs; ++i) {
      const std::string cmd = "python3 " + path;
      auto t0 = bench::Clock::now();
      FILE* p = popen(cmd.c_str(), "r");
      if (p == nullptr) break;
      output.clear();
      char buf[256];
      while (std::fgets(buf, sizeof buf, p) != nullptr) output += buf;
      const int rc = pclose(p);
      times.push_back(bench::seconds(t0, bench::Clock::now()));
      if (rc != 0) status = 1;
    }
    if (!output.empty() && output.back() == '\n') output.pop_back();
    double best = 1e300;
    for (double t : times) best = std::min(best, t);
    std::printf("%-10s %ld entries: best of %d %.3f s  (output %s)\n", shape.name, entries, runs,
                best, output.c_str());
  }
  std::remove(path.c_str());
  rmdir(dir);
  return status;
}
