#include "gen_source.h"

#include <array>
#include <string_view>

namespace bench {

namespace {

// splitmix64: small, fast and reproducible across platforms.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return size_t(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <size_t N>
  std::string_view pick(const std::array<std::string_view, N>& xs) {
    return xs[below(N)];
  }

 private:
  uint64_t state_;
};

constexpr std::array<std::string_view, 12> kVars = {
    "x", "y", "n", "acc", "total", "count", "left", "right", "value", "item", "width", "depth"};
constexpr std::array<std::string_view, 8> kWords = {
    "alpha", "beta", "gamma", "delta", "orbit", "vector", "kernel", "signal"};
constexpr std::array<std::string_view, 6> kIntOps = {"+", "-", "*", "//", "%", "+"};
constexpr std::array<std::string_view, 6> kCompare = {"<", ">", "<=", ">=", "==", "!="};
constexpr std::array<std::string_view, 5> kUnits = {"m", "s", "kg", "m/s", "m/s^2"};

class Generator {
 public:
  Generator(size_t lines, uint64_t seed) : target_(lines), rng_(seed) {}

  std::string run() {
    line("## Generated program: every construct of the language, many times over.");
    line("extern import math");
    line("extern import json as js");
    line("measure m");
    line("measure s");
    line("measure kg");
    line("measure N = kg m / s^2");
    line("");
    while (lines_ < target_) {
      ++id_;
      switch (rng_.below(14)) {
        case 0: record_type(); break;
        case 1: sum_type_and_match(); break;
        case 2: pipeline(); break;
        case 3: strings(); break;
        case 4: conditional(); break;
        case 5: async_ce(); break;
        case 6: seq_and_result(); break;
        case 7: units(); break;
        case 8: externs(); break;
        case 9: mutable_loop(); break;
        case 10: list_patterns(); break;
        case 11: active_pattern(); break;
        case 12: arithmetic(); break;
        default: bracketed_call(); break;
      }
      line("");
    }
    return std::move(out_);
  }

 private:
  void line(std::string_view text) {
    out_ += text;
    out_ += '\n';
    ++lines_;
  }
  std::string n() const { return std::to_string(id_); }
  std::string num(size_t bound) { return std::to_string(rng_.below(bound)); }

  // An integer expression over `vars`, nested up to `depth`.
  std::string int_expr(int depth, std::string_view v1, std::string_view v2) {
    if (depth == 0 || rng_.chance(30)) {
      switch (rng_.below(4)) {
        case 0: return std::string(v1);
        case 1: return std::string(v2);
        case 2: return num(1000);
        default: return rng_.chance(50) ? "1_000" : "0x" + std::string(rng_.chance(50) ? "FF" : "1F");
      }
    }
    std::string lhs = int_expr(depth - 1, v1, v2);
    std::string rhs = int_expr(depth - 1, v1, v2);
    std::string e = lhs + " " + std::string(rng_.pick(kIntOps)) + " " + rhs;
    return rng_.chance(40) ? "(" + e + ")" : e;
  }

  void doc() {
    if (rng_.chance(60))
      line("## " + std::string(rng_.pick(kWords)) + " helper number " + n() + ".");
  }

  void record_type() {
    doc();
    line("type Point" + n() + " = { x: float, y: float, label: string, tags: List string }");
    line("let origin" + n() + " = Point" + n() + " { x = 0.0, y = " + num(100) + ".5, label = \"origin\", tags = [] }");
    line("let moved" + n() + " = { origin" + n() + " with x = 2.25, label = \"moved\" }");
    line("let norm" + n() + " p =");
    line("    let sq = p.x * p.x + p.y * p.y");
    line("    math.sqrt sq");
  }

  void sum_type_and_match() {
    doc();
    line("type Shape" + n() + " a =");
    line("    | Circle" + n() + " float");
    line("    | Rect" + n() + " float float");
    line("    | Tagged" + n() + " a (List int)");
    line("    | Empty" + n());
    line("let area" + n() + " shape =");
    line("    match shape:");
    line("        case Circle" + n() + " r: 3.14159 * r * r");
    line("        case Rect" + n() + " w h:");
    line("            let a = w * h");
    line("            a + 0.0");
    line("        case Tagged" + n() + " _ [first, *rest] if first > 0: 1.0");
    line("        case Tagged" + n() + " _ _ | Empty" + n() + ": 0.0");
  }

  void pipeline() {
    std::string_view v = rng_.pick(kVars);
    if (v == "acc") v = "x";
    doc();
    line("let total" + n() + " xs =");
    line("    xs");
    line("    |> List.map (fun " + std::string(v) + " -> " + int_expr(2, v, "1") + ")");
    line("    |> List.filter (fun " + std::string(v) + " -> " + std::string(v) + " % 3 != 0)");
    line("    |> List.fold (fun acc " + std::string(v) + " -> acc + " + std::string(v) + ") 0");
    line("let composed" + n() + " = List.map (fun x -> x + 1) >> List.rev << List.sort");
    line("let sections" + n() + " = List.fold (+) 0 [1, 2, 3] + List.fold (*) 1 [4, 5]");
  }

  void strings() {
    std::string w(rng_.pick(kWords));
    doc();
    line("let describe" + n() + " p =");
    line("    let name = \"" + w + "-" + n() + "\\t\\\"quoted\\\" \\u{1F600}\"");
    line("    let path = r\"C:\\data\\" + w + "\\n\"");
    line("    f\"{name}: ({p.x}, {p.y}) {{literal}} {String.length name = } {f\"inner {w" + n() +
         "}\"}\"");
    line("let banner" + n() + " = \"\"\"multi-line");
    line("  text with \"quotes\" and " + w + " \u00e9\u00e8 \u2713");
    line("end\"\"\"");
    line("let w" + n() + " = \"" + w + "\"");
  }

  void conditional() {
    std::string_view v = rng_.pick(kVars);
    doc();
    line("let classify" + n() + " " + std::string(v) + " =");
    line("    if " + std::string(v) + " " + std::string(rng_.pick(kCompare)) + " " + num(50) +
         " then \"small\"");
    line("    elif " + std::string(v) + " == " + num(100) + " and not (" + std::string(v) +
         " < 0) then");
    line("        \"exact\"");
    line("    else");
    line("        let half = " + std::string(v) + " // 2");
    line("        if half > 10 or half < -10 then \"large\" else \"medium\"");
  }

  void async_ce() {
    doc();
    line("let fetch" + n() + " url retries =");
    line("    async {");
    line("        let! body = Async.fetch url");
    line("        do! Async.sleep " + num(500));
    line("        let size = String.length body");
    line("        for attempt in [1, 2, 3]:");
    line("            do! Async.log (f\"attempt {attempt} of {retries}\")");
    line("        return size + retries");
    line("    }");
  }

  void seq_and_result() {
    doc();
    line("let evens" + n() + " = seq { for x in [1, 2, 3, 4]: yield x * 2 }");
    line("let checked" + n() + " a b =");
    line("    result {");
    line("        let! x = parse" + n() + " a");
    line("        let! y = parse" + n() + " b");
    line("        return x + y");
    line("    }");
    line("let parse" + n() + " text = if String.length text > 0 then Ok 1 else Error \"empty\"");
  }

  void units() {
    std::string u1(rng_.pick(kUnits)), u2(rng_.pick(kUnits));
    line("let speed" + n() + " = 9.81<m/s^2> * " + num(60) + ".0<s>");
    line("let force" + n() + " = 3.5<kg> * 9.81<m/s^2> + 0.0<N>");
    line("let mixed" + n() + " = [1.0<" + u1 + ">, 2.5e3<" + u1 + ">, 1e-3<" + u1 + ">]");
    line("let ratio" + n() + " = 5<1> + " + num(9) + "<1>");
    line("let other" + n() + " = 2.0<" + u2 + "> * 1.5");
  }

  void externs() {
    line("extern sqrt" + n() + " : float -> float = math.sqrt");
    line("extern pure upper" + n() + " : string -> string = .upper()");
    line("extern dumps" + n() + " : string ->{io} string = js.dumps(indent=2, sort_keys=true)");
    line("extern type Handle" + n() + " a");
    line("opaque type Id" + n() + " = int");
  }

  void mutable_loop() {
    doc();
    line("let counter" + n() + " n =");
    line("    let mut c = " + num(10));
    line("    let mut step = 1");
    line("    c <- c + n * step");
    line("    step <- step ** 2");
    line("    c");
  }

  void list_patterns() {
    doc();
    line("let head" + n() + " xs =");
    line("    match xs:");
    line("        case [x, *rest]: Some x");
    line("        case []: None");
    line("let swap" + n() + " (a, b) = (b, a)");
    line("let pick" + n() + " pair =");
    line("    match pair:");
    line("        case (0, y) | (y, 0): y");
    line("        case (x, _) as whole: x");
  }

  void active_pattern() {
    line("let (|Even" + n() + "|Odd" + n() + "|) n = if n % 2 == 0 then Even" + n() + " else Odd" +
         n());
    line("let (|Between" + n() + "|_|) lo hi n = if n >= lo and n <= hi then Some n else None");
    line("let parity" + n() + " n =");
    line("    match n:");
    line("        case Even" + n() + ": \"even\"");
    line("        case Odd" + n() + ": \"odd\"");
  }

  void arithmetic() {
    std::string_view a = rng_.pick(kVars), b = rng_.pick(kVars);
    if (a == b) b = "other";
    line("let compute" + n() + " " + std::string(a) + " " + std::string(b) + " =");
    line("    let first = " + int_expr(4, a, b));
    line("    let second = " + int_expr(3, a, b));
    line("    # mix the two, then mask");
    line("    (first + second) % 0b1010_1010 + 0o17 - 1_000_000");
  }

  void bracketed_call() {
    line("let call" + n() + " =");
    line("    List.map (fun x ->");
    line("        x + 1) [1, 2,");
    line("            3, " + num(100) + "]");
    line("let table" + n() + " = Map.ofList [");
    line("    (\"a\", 1),");
    line("    (\"b\", ?later),");
    line("]");
  }

  size_t target_;
  size_t lines_ = 0;
  size_t id_ = 0;
  Rng rng_;
  std::string out_;
};

}  // namespace

std::string generate_source(size_t lines, uint64_t seed) { return Generator(lines, seed).run(); }

}  // namespace bench
