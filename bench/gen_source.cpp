/*
 * Builds a large synthetic Orvel program from a line count and a seed, as input for the
 * benchmarks. A generator loops until enough lines are out, giving each item a fresh number and
 * drawing at random which kind of item to write. Items append their text through one line writer,
 * which fills in the item number and keeps the line count. Many items also leave callable
 * expressions in pools sorted by type, and later items draw from those pools to call earlier code.
 * Choices come from a single random stream, so adding, removing or reordering a draw changes the
 * text that follows it.
 */
#include "gen_source.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

namespace {

// splitmix64: small, fast and reproducible across platforms.
class Rng {
 public:
  // Any seed works, zero included, because next() adds an odd constant before it mixes.
  explicit Rng(uint64_t seed) : state_(seed) {}
  // The state itself only moves by a fixed step modulo 2^64; the shifts and multiplications
  // scramble a copy of it. Since the step is odd, the state visits all 2^64 values before it
  // repeats.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The result lies in 0 to n - 1, and n must not be zero because of the modulo. The bias of the
  // modulo is negligible for the small bounds used here.
  size_t below(size_t n) { return size_t(next() % n); }
  // True for draws below the percentage: chance(30) accepts 0 to 29 out of 0 to 99.
  bool chance(unsigned percent) { return below(100) < percent; }
  template <size_t N>
  std::string_view pick(const std::array<std::string_view, N>& xs) {
    return xs[below(N)];
  }
  // Returns a reference into the vector, so it must be used or copied before the vector grows. An
  // empty vector would mean a modulo by zero; callers check for that first.
  const std::string& pick(const std::vector<std::string>& xs) { return xs[below(xs.size())]; }

 private:
  uint64_t state_;
};

// Names for parameters that the templates splice in. An item that binds a second name beside one
// of these has to rule out a clash itself, as pipeline() and arithmetic() do.
constexpr std::array<std::string_view, 12> kVars = {
    "x", "y", "n", "acc", "total", "count", "left", "right", "value", "item", "width", "depth"};
// These are pasted unescaped into string, raw string and f-string literals, so an entry must not
// contain quotes, backslashes, braces or '@'.
constexpr std::array<std::string_view, 8> kWords = {
    "alpha", "beta", "gamma", "delta", "orbit", "vector", "kernel", "signal"};
// "+" is listed twice, which gives it two chances in six. Each operator here yields an int from
// two ints, so expressions keep their type however they are combined.
constexpr std::array<std::string_view, 6> kIntOps = {"+", "-", "*", "//", "%", "+"};
constexpr std::array<std::string_view, 6> kCompare = {"<", ">", "<=", ">=", "==", "!="};
// Built only from m, s and kg, which run() declares in the prologue. An entry with another base
// unit needs its own measure line there.
constexpr std::array<std::string_view, 5> kUnits = {"m", "s", "kg", "m/s", "m/s^2"};

// A record field the generator can declare, with a value of its type.
struct FieldKind {
  std::string_view name;
  std::string_view type;
  std::string_view value;
  // May mention count0 and flag0, the parameters of the emitted changed@ function, and no other
  // local name.
  std::string_view other;  // a second value, for updates
};

// Names must stay distinct, since one record can take several of these entries. The `value` texts
// stand alone, without count0 or flag0.
constexpr std::array<FieldKind, 9> kFields = {{
    {"count", "int", "3", "count0 + 1"},
    {"ratio", "float", "0.75", "1.5"},
    {"title", "string", "\"first\"", "\"second\""},
    {"enabled", "bool", "true", "not flag0"},
    {"items", "List int", "[1, 2, 3]", "[count0]"},
    {"note", "Option string", "Some \"n\"", "None"},
    {"pair", "(int, string)", "(1, \"one\")", "(count0, \"many\")"},
    {"weights", "Map string float", "Map.ofList [(\"a\", 1.0)]", "Map.empty"},
    {"scale", "float -> float", "fun v -> v * 2.0", "fun v -> v + 0.5"},
}};

// Each item uses identifiers numbered with the item's id ('@' in a template
// stands for it), so items never clash; later items call functions of
// earlier ones through the pools below, whose members have the named types.
class Generator {
 public:
  Generator(size_t lines, uint64_t seed) : target_(lines), rng_(seed) {}

  // Good for one call per generator, since the finished text is moved out at the end. The prologue
  // is nine lines long and is written whatever the target, so a target of 5 still gives nine
  // lines.
  std::string run() {
    ln("## Generated program: every construct of the language, many times over.");
    ln("extern import math");
    ln("extern import json as js");
    ln("measure m");
    ln("measure s");
    ln("measure kg");
    ln("measure N = kg m / s^2");
    ln("measure Hz = 1 / s");
    ln("");
    // The target is checked between items, so an item is never cut short and the output can run
    // past the target by part of the last one.
    while (lines_ < target_) {
      // The first item gets number 1, and numbers are never reused; that is what keeps top-level
      // names unique.
      set_id(id_ + 1);
      // Cases 0 to 20 have one chance in 24 each, mixed() has two, and the default is reached only
      // by 23. A new case needs a larger bound here, or it takes its share from the default.
      switch (rng_.below(24)) {
        case 0: record_type(); break;
        case 1: shaped_record(); break;
        case 2: sum_type_and_match(); break;
        case 3: tree(); break;
        case 4: pipeline(); break;
        case 5: strings(); break;
        case 6: conditional(); break;
        case 7: async_ce(); break;
        case 8: seq_option_result(); break;
        case 9: units(); break;
        case 10: externs(); break;
        case 11: mutable_loop(); break;
        case 12: list_patterns(); break;
        case 13: active_pattern(); break;
        case 14: arithmetic(); break;
        case 15: bracketed_call(); break;
        case 16: recursion(); break;
        case 17: let_blocks(); break;
        case 18: effects_and_try(); break;
        case 19: nested_module(); break;
        case 20: codec(); break;
        case 21:
        case 22: mixed(); break;
        default: uses_of_earlier(); break;
      }
      ln("");
    }
    // The explicit move is needed because out_ is a member, which a plain return would copy.
    return std::move(out_);
  }

 private:
  // Keeps the number and its text in step; the text is cached because put() inserts it at each
  // '@'.
  void set_id(size_t id) {
    id_ = id;
    ids_ = std::to_string(id);
  }

  // Copies the text piece by piece, swapping each '@' for the current number: with id 7, "let b@ =
  // a@" becomes "let b7 = a7". The replacement also happens inside string literals and comments,
  // so a literal '@' cannot be written this way.
  void put(std::string_view text) {
    size_t at;
    while ((at = text.find('@')) != std::string_view::npos) {
      out_ += text.substr(0, at);
      out_ += ids_;
      // Drops the part already copied together with its '@', so the next search starts behind it
      // and the loop ends.
      text.remove_prefix(at + 1);
    }
    out_ += text;
  }
  // One line of output from its pieces; '@' in any piece becomes the item's id.
  template <class... Parts>
  void ln(const Parts&... parts) {
    (put(std::string_view(parts)), ...);
    out_ += '\n';
    // Counts one line per call, so a piece must not contain a real newline. Multi-line constructs
    // are written with one call per line.
    ++lines_;
  }

  // Pool entries are made with the number already filled in. They are printed later under another
  // item's number, so an '@' left in them would turn into the wrong name.
  std::string named(std::string_view stem) const { return std::string(stem) + ids_; }
  // The bound is exclusive: num(10) gives "0" to "9", and zero is a possible result.
  std::string num(size_t bound) { return std::to_string(rng_.below(bound)); }

  // An integer expression over two int variables, nested up to `depth`.
  std::string int_expr(int depth, std::string_view v1, std::string_view v2) {
    // Depth 0 must give a leaf, which ends the recursion; above that, 30 percent of calls stop
    // early. With depth 4 an expression has at most 16 leaves.
    if (depth == 0 || rng_.chance(30)) {
      switch (rng_.below(4)) {
        case 0: return std::string(v1);
        case 1: return std::string(v2);
        case 2: return num(1000);
        // Digit separators and hexadecimal literals are mixed in so that more than plain decimal
        // numbers gets lexed.
        default: return rng_.chance(50) ? "1_000" : "0x" + std::string(rng_.chance(50) ? "FF" : "1F");
      }
    }
    // The two sides are drawn in separate statements, so the draws for the left side come before
    // those for the right.
    std::string lhs = int_expr(depth - 1, v1, v2);
    std::string rhs = int_expr(depth - 1, v1, v2);
    std::string e = lhs + " " + std::string(rng_.pick(kIntOps)) + " " + rhs;
    // Without the parentheses, operator precedence may regroup the text: "a + b" placed to the
    // left of "* c" reads as a + (b * c). The result is still an int expression, so both forms are
    // usable.
    return rng_.chance(40) ? "(" + e + ")" : e;
  }

  // A dimensionless float expression over one float variable.
  std::string float_expr(int depth, std::string_view v) {
    if (depth == 0 || rng_.chance(30)) {
      switch (rng_.below(3)) {
        case 0: return std::string(v);
        // Joins two integers around a point, such as "37" and "4" into "37.4", so the literal is a
        // float even when both parts are zero.
        case 1: return num(100) + "." + num(10);
        default: return "2.5e-3";
      }
    }
    static constexpr std::array<std::string_view, 4> ops = {"+", "-", "*", "/"};
    std::string e = float_expr(depth - 1, v) + " " + std::string(rng_.pick(ops)) + " " +
                    float_expr(depth - 1, v);
    return rng_.chance(40) ? "(" + e + ")" : e;
  }

  // Writes a doc comment for about 60 percent of the calls, so an item's length can vary by a
  // line. The word is drawn only when the line is written.
  void doc() {
    if (rng_.chance(60)) ln("## ", rng_.pick(kWords), " helper number @.");
  }

  // Covers records: declaration on one line and over several, construction with fields out of
  // declared order, copies with changes, a nested field update, and destructuring in parameters.
  // Box@ is built with an int, a string and a float to use its type parameter at different types.
  void record_type() {
    doc();
    ln("type Point@ = { x: float, y: float, label: string, tags: List string }");
    ln("type Segment@ = {");
    ln("    start: Point@,");
    ln("    finish: Point@,");
    ln("    weight: int,");
    ln("}");
    ln("type Box@ a = { value: a, note: string }");
    ln("let origin@ = Point@ { x = 0.0, y = ", num(100), ".5, label = \"origin\", tags = [] }");
    ln("let moved@ = { origin@ with x = 2.25, label = \"moved\" }");
    ln("let segment@ = Segment@ { weight = ", num(9), ", start = origin@, finish = moved@ }");
    ln("let stretched@ = { segment@ with finish.y = 7.5, weight = segment@.weight + 1 }");
    ln("let norm@ (Point@ { x, y }) =");
    ln("    let sq = x * x + y * y");
    ln("    sqrt sq");
    ln("let length@ (Segment@ { start, finish }) = norm@ finish - norm@ start");
    ln("let labels@ = [origin@, moved@] |> List.map (fun p -> p.label)");
    ln("let boxed@ = (Box@ { value = 3, note = \"int\" }, Box@ { value = \"s\", note = \"string\" })");
    ln("let unbox@ (Box@ { value }) = value");
    ln("let far@ = length@ stretched@ + moved@.x + unbox@ (Box@ { value = 1.5, note = \"f\" })");
    // This entry is a whole float expression, such as "norm7 origin7", and not a function; the
    // user of this pool adds to it directly.
    float_vals_.push_back(named("norm") + " origin" + ids_);
  }

  // A record of a few fields drawn at random, built with its fields in a
  // shuffled order, updated, matched and read.
  void shaped_record() {
    std::array<size_t, kFields.size()> order;
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A Fisher-Yates shuffle: position i swaps with one of 0 to i, itself included, and is then
    // settled. Taking a prefix of the shuffled order gives distinct fields.
    for (size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[rng_.below(i + 1)]);
    // Gives 2 to 5 fields, which must stay within the size of kFields.
    size_t count = 2 + rng_.below(4);
    std::vector<const FieldKind*> fields;
    // The pointers refer to the constant table, so they stay valid.
    for (size_t i = 0; i < count; ++i) fields.push_back(&kFields[order[i]]);
    doc();
    std::string decl = "type Rec@ = { ";
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) decl += ", ";
      decl += std::string(fields[i]->name) + ": " + std::string(fields[i]->type);
    }
    ln(decl, " }");
    ln("let make@ count0 flag0 =");
    ln("    Rec@ {");
    // Walks the fields backwards, so the construction order is the reverse of the declaration. The
    // test runs before the decrement: three fields give 2, 1, 0, and the unsigned index does not
    // wrap inside the body.
    for (size_t i = fields.size(); i-- > 0;)
      ln("        ", fields[i]->name, " = ", fields[i]->value, ",");
    ln("    }");
    const FieldKind* f = fields[rng_.below(fields.size())];
    ln("let changed@ count0 flag0 = { make@ count0 flag0 with ", f->name, " = ", f->other, " }");
    ln("let first@ = changed@ ", num(50), " ", rng_.chance(50) ? "true" : "false");
    ln("let peek@ (Rec@ { ", fields[0]->name, " }) = ", fields[0]->name);
    ln("let again@ = peek@ first@ == first@.", fields[0]->name);
  }

  // Covers sum types with and without a type parameter, and matches with a guard, a list pattern,
  // alternatives and inline cases.
  void sum_type_and_match() {
    doc();
    ln("type Shape@ a =");
    ln("    | Circle@ float");
    ln("    | Rect@ float float");
    ln("    | Tagged@ a (List int)");
    ln("    | Empty@");
    ln("type Color@ = Red@ | Green@ | Blue@");
    ln("let area@ shape =");
    ln("    match shape:");
    ln("        case Circle@ r: 3.14159 * r * r");
    ln("        case Rect@ w h:");
    ln("            let a = w * h");
    ln("            a + 0.0");
    ln("        case Tagged@ _ [first, *rest] if first > 0: 1.0");
    ln("        case Tagged@ _ _ | Empty@: 0.0");
    ln("let colorName@ c = match c: case Red@: \"red\" case Green@: \"green\" case Blue@: \"blue\"");
    ln("let shapes@ = [Circle@ 1.0, Rect@ 2.0 3.0, Tagged@ \"t\" [", num(9), "], Empty@]");
    ln("let totalArea@ = shapes@ |> List.map area@ |> List.fold (+) 0.0");
    // colorName@ takes a Color@, so a lambda adapts it to int -> string: positive numbers map to
    // Red@, the rest to Blue@. The outer parentheses let the entry be pasted where a function name
    // would go.
    str_of_int_fns_.push_back("(fun k -> colorName" + ids_ + " (if k > 0 then Red" + ids_ +
                              " else Blue" + ids_ + "))");
  }

  // A recursive generic type with recursive functions over it. Only treeSum@ goes into a pool, as
  // it has the List int -> int shape that the pool asks for.
  void tree() {
    doc();
    ln("type Tree@ a =");
    ln("    | Leaf@");
    ln("    | Node@ (Tree@ a) a (Tree@ a)");
    ln("let insert@ x tree =");
    ln("    match tree:");
    ln("        case Leaf@: Node@ Leaf@ x Leaf@");
    ln("        case Node@ l v r:");
    ln("            if x < v then Node@ (insert@ x l) v r");
    ln("            elif x > v then Node@ l v (insert@ x r)");
    ln("            else tree");
    ln("let toList@ tree =");
    ln("    match tree:");
    ln("        case Leaf@: []");
    ln("        case Node@ l v r: List.concat (toList@ l) (List.concat [v] (toList@ r))");
    ln("let size@ tree = match tree: case Leaf@: 0 case Node@ l _ r: size@ l + 1 + size@ r");
    ln("let sorted@ xs = xs |> List.fold (fun t x -> insert@ x t) Leaf@ |> toList@");
    ln("let treeSum@ xs = List.sum (sorted@ xs)");
    list_fns_.push_back(named("treeSum"));
  }

  void pipeline() {
    std::string v(rng_.pick(kVars));
    // The fold below binds acc next to this name, and one lambda must not bind the same name
    // twice.
    if (v == "acc") v = "x";
    doc();
    ln("let total@ xs =");
    ln("    xs");
    // The literal 1 stands in for the second variable, as this lambda has only one in scope.
    ln("    |> List.map (fun ", v, " -> ", int_expr(2, v, "1"), ")");
    ln("    |> List.filter (fun ", v, " -> ", v, " % 3 != 0)");
    ln("    |> List.fold (fun acc ", v, " -> acc + ", v, ") 0");
    ln("let composed@ = List.map (fun x -> x + 1) >> List.rev << List.sort");
    ln("let sections@ = List.fold (+) 0 [1, 2, 3] + List.fold (*) 1 [4, 5]");
    ln("let ranked@ xs =");
    ln("    xs");
    ln("    |> List.indexed");
    ln("    |> List.filter (fun (i, _) -> i % 2 == 0)");
    ln("    |> List.sortBy snd");
    ln("    |> List.map (fun (i, ", v, ") -> i * ", v, ")");
    ln("let backwards@ = print <| String.fromInt <| total@ [", num(10), ", ", num(10), "]");
    list_fns_.push_back(named("total"));
    // ranked@ and composed@ return lists, so they are wrapped in a sum and a length to fit the
    // List int -> int pool.
    list_fns_.push_back("(fun xs -> List.sum (ranked" + ids_ + " xs))");
    list_fns_.push_back("(fun xs -> List.len (composed" + ids_ + " xs))");
  }

  void strings() {
    std::string w(rng_.pick(kWords));
    doc();
    ln("let w@ = \"", w, "\"");
    ln("let describe@ n =");
    ln("    let name = \"", w, "-@\\t\\\"quoted\\\" \\u{1F600}\"");
    // A raw string in the output: the \n at its end reaches the lexer as a backslash and an n.
    ln("    let path = r\"C:\\data\\", w, "\\n\"");
    // Packs the f-string forms into one line: plain and computed holes, doubled braces for literal
    // ones, the trailing "=" form, and an f-string nested inside another with the same quotes.
    ln("    f\"{name}: ({n}, {n * 2}) {{literal}} {String.len name = } {f\"inner {w@}\"} {path}\"");
    // The triple-quoted string spans three calls, which keeps the line count right.
    ln("let banner@ = \"\"\"multi-line");
    ln("  text with \"quotes\" and ", w, " \u00e9\u00e8 \u2713");
    ln("end\"\"\"");
    ln("let shout@ s = String.concat (String.upper s) \"!\"");
    ln("let words@ = banner@ |> String.split \" \" |> List.map String.strip |> String.join \", \"");
    ln("let padded@ = Format.padLeft ", num(20), " \".\" (shout@ w@)");
    str_fns_.push_back(named("shout"));
    str_of_int_fns_.push_back(named("describe"));
  }

  void conditional() {
    std::string v(rng_.pick(kVars));
    doc();
    ln("let classify@ ", v, " =");
    ln("    if ", v, " ", rng_.pick(kCompare), " ", num(50), " then \"small\"");
    ln("    elif ", v, " == ", num(100), " and not (", v, " < 0) then");
    ln("        \"exact\"");
    ln("    else");
    ln("        let half = ", v, " // 2");
    ln("        if half > 10 or half < -10 then \"large\" else \"medium\"");
    ln("let sign@ n = if n < 0 then -1 elif n == 0 then 0 else 1");
    ln("let inRange@ a b c = a < b <= c and not (a == c)");
    str_of_int_fns_.push_back(named("classify"));
    int_fns_.push_back(named("sign"));
  }

  // Covers async blocks with bound, discarded and returned steps, a loop, and a handler. Nothing
  // is pooled, since these values are asynchronous and fit none of the pool types.
  void async_ce() {
    doc();
    ln("let fetch@ url =");
    ln("    async {");
    ln("        do! Async.sleep 0.", num(10));
    ln("        let size = String.len url");
    ln("        return size * 2");
    ln("    }");
    ln("let gather@ urls retries =");
    ln("    async {");
    ln("        let! sizes = Async.parallel (List.map fetch@ urls)");
    ln("        let! first = Async.timeout 2.0 (fetch@ \"primary\")");
    ln("        for attempt in [1, 2, 3]:");
    ln("            do! Async.sleep 0.1");
    ln("        print (f\"attempt of {retries}\")");
    ln("        return List.sum sizes + Option.withDefault 0 first + retries");
    ln("    }");
    ln("let guarded@ = async { let! r = Async.catch (fetch@ \"x\") return Result.withDefault 0 r }");
    ln("let delayed@ = async { return! gather@ [\"a\", \"b\"] ", num(5), " }");
    // The task scope example appears in about half of these items, as it is the longest way to
    // nest a block inside a call.
    if (rng_.chance(50)) {
      ln("let scoped@ =");
      ln("    Task.scope (fun scope ->");
      ln("        async {");
      ln("            Task.start scope (async { do! Async.sleep 0.1 })");
      ln("            return 1");
      ln("        })");
    }
  }

  void seq_option_result() {
    doc();
    ln("let evens@ = seq { for x in [1, 2, 3, 4]: yield x * 2 }");
    ln("let parse@ text =");
    ln("    match String.toInt text:");
    ln("        case Some n: Ok n");
    ln("        case None: Error f\"not a number: {text}\"");
    ln("let checked@ a b =");
    ln("    result {");
    ln("        let! x = parse@ a");
    ln("        let! y = parse@ b");
    ln("        return x + y");
    ln("    }");
    ln("let firstTwo@ xs =");
    ln("    option {");
    ln("        let! a = List.head xs");
    ln("        let! b = List.get 1 xs");
    ln("        return (a, b)");
    ln("    }");
    ln("let grid@ =");
    ln("    seq {");
    ln("        for x in [1, 2]:");
    ln("            for y in Seq.range 0 ", num(5) , ":");
    ln("                yield (x, y)");
    ln("        yield! Seq.ofList [(0, 0)]");
    ln("    }");
    ln("let gridSum@ = grid@ |> Seq.map (fun (a, b) -> a * b) |> Seq.sum");
    ln("let orZero@ a b = checked@ a b |> Result.withDefault 0");
    // firstTwo@ gives an optional pair, so the wrapper falls back to (0, 0) and takes the first
    // part. Lists with fewer than two elements therefore give 0.
    list_fns_.push_back("(fun xs -> Option.withDefault (0, 0) (firstTwo" + ids_ +
                        " xs) |> fst)");
  }

  // Relies on the measures from the prologue: kg times m/s^2 matches the declared N, so the sum in
  // force@ has one unit, and Hz times s cancels out.
  void units() {
    std::string u1(rng_.pick(kUnits)), u2(rng_.pick(kUnits));
    ln("let speed@ = 9.81<m/s^2> * ", num(60), ".0<s>");
    ln("let force@ = 3.5<kg> * 9.81<m/s^2> + 0.0<N>");
    // The three elements share one drawn unit because a list holds a single type.
    ln("let mixed@ = [1.0<", u1, ">, 2.5e3<", u1, ">, 1e-3<", u1, ">]");
    ln("let ratio@ = 5<1> + ", num(9), "<1>");
    ln("let other@ = 2.0<", u2, "> * 1.5");
    ln("let kinetic@ mass v = 0.5 * mass * v * v");
    ln("let energy@ = kinetic@ 2.0<kg> 3.0<m/s>");
    ln("let side@ = sqrt 16.0<m^2> + 1.0<m>");
    ln("let shown@ = Format.fixed 2 speed@");
    ln("let summed@ = List.sumBy (fun d -> d * 2.0) mixed@");
    ln("let rate@ = 50.0<Hz> * 2.0<s>");
    // Dividing by one unit of the same measure removes it, leaving a plain number to round.
    ln("let steps@ = round (other@ / 1.0<", u2, ">) + floor 2.5");
  }

  // Covers declarations of foreign functions, methods, attributes and types. The math and js names
  // come from the imports in the prologue.
  void externs() {
    ln("extern sqrt@ : float -> float = math.sqrt");
    ln("extern pure upper@ : string -> string = .upper()");
    ln("extern dumps@ : string ->{io} string = js.dumps(indent=2, sort_keys=true)");
    ln("extern type Handle@ a");
    ln("extern size@ : Handle@ int -> int = .size");
    ln("extern apply@ : (int -> int) -> List int -> List int = helpers.apply");
    ln("opaque type Id@ = int");
    ln("let root@ = sqrt@ 2.0 + 1.0");
    ln("let loud@ s = upper@ (String.strip s)");
    ln("let doubled@ = apply@ (fun k -> k * 2) [1, 2, 3]");
    str_fns_.push_back(named("loud"));
  }

  void mutable_loop() {
    doc();
    ln("let counter@ n =");
    ln("    let mut c = ", num(10));
    ln("    let mut step = 1");
    ln("    c <- c + n * step");
    ln("    step <- step * 2");
    ln("    c <- c + step");
    ln("    c");
    int_fns_.push_back(named("counter"));
  }

  void list_patterns() {
    doc();
    ln("let head@ xs =");
    ln("    match xs:");
    ln("        case [x, *rest]: Some x");
    ln("        case []: None");
    ln("let swap@ (a, b) = (b, a)");
    ln("let pick@ pair =");
    ln("    match pair:");
    // Both alternatives bind y, as the shared body uses it.
    ln("        case (0, y) | (y, 0): y");
    ln("        case (x, _) as whole: x + fst whole");
    ln("let ends@ xs =");
    ln("    match xs:");
    ln("        case []: 0");
    ln("        case [x]: x");
    ln("        case [first, *_, last]: first + last");
    ln("let opts@ o =");
    ln("    match o:");
    ln("        case Some (Some x): x");
    ln("        case Some None: -1");
    ln("        case None: 0");
    ln("let pairs@ = List.zip [1, 2, 3] [\"a\", \"b\", \"c\"] |> List.map swap@");
    list_fns_.push_back(named("ends"));
    // head@ returns an option, so the wrapper supplies 0 for an empty list to keep the pool's int
    // result.
    list_fns_.push_back("(fun xs -> Option.withDefault 0 (head" + ids_ + " xs))");
  }

  // Covers total, partial, parameterised and boolean active patterns. In bucket@, 5 gives "digit
  // 5", -3 falls through Between@ to "small", and 12 reaches "other"; product@ splits 7 into 3 and
  // 4 and gives 12.
  void active_pattern() {
    ln("let (|Even@|Odd@|) n = if n % 2 == 0 then Even@ else Odd@");
    ln("let (|Between@|_|) lo hi n = if n >= lo and n <= hi then Some n else None");
    ln("let (|Small@|_|) n = n < 10");
    ln("let (|Halves@|) n = Halves@ (n // 2) (n - n // 2)");
    ln("let parity@ n =");
    ln("    match n:");
    ln("        case Even@: \"even\"");
    ln("        case Odd@: \"odd\"");
    ln("let bucket@ n =");
    ln("    match n:");
    ln("        case Between@ 0 9 x: f\"digit {x}\"");
    ln("        case Small@: \"small\"");
    ln("        case _: \"other\"");
    ln("let product@ n = match n: case Halves@ a b: a * b");
    str_of_int_fns_.push_back(named("parity"));
    str_of_int_fns_.push_back(named("bucket"));
    int_fns_.push_back(named("product"));
  }

  void arithmetic() {
    std::string_view a = rng_.pick(kVars), b = rng_.pick(kVars);
    // "other" is not in kVars, so the two parameters are sure to differ.
    if (a == b) b = "other";
    ln("let compute@ ", a, " ", b, " =");
    ln("    let first = ", int_expr(4, a, b));
    ln("    let second = ", int_expr(3, a, b));
    ln("    # mix the two, then mask");
    ln("    (first + second) % 0b1010_1010 + 0o17 - 1_000_000");
    ln("let scaled@ f = ", float_expr(3, "f"));
    ln("let power@ = 2 ** 3 ** 2 + scaled@ 1.5");
    // compute@ takes two ints; fixing the second one turns it into the int -> int shape of the
    // pool.
    int_fns_.push_back("(fun k -> compute" + ids_ + " k " + num(100) + ")");
  }

  // Breaks lines inside open brackets with uneven indentation and trailing commas, where the usual
  // block layout does not apply.
  void bracketed_call() {
    ln("let call@ =");
    ln("    List.map (fun x ->");
    ln("        x + 1) [1, 2,");
    ln("            3, ", num(100), "]");
    ln("let table@ = Map.ofList [");
    ln("    (\"a\", 1),");
    ln("    (\"b\", ", num(100), "),");
    ln("]");
    ln("let lookup@ key = Map.findOr key 0 table@ + Map.len table@");
    ln("let members@ = Set.ofList [\"x\", \"y\"] |> Set.add \"z\" |> Set.contains \"y\"");
    ln("let tupled@ = (");
    ln("  1,");
    ln("      \"two\")");
  }

  // Covers self-recursion and mutual recursion, with functions that are used before their
  // definition. The three-way cycle crosses all its members: ping@ 5 calls pong@ 4, pang@ 2 and
  // ping@ -1, which adds up to 0 + 3 + 2 + 1 = 6.
  void recursion() {
    doc();
    ln("let fact@ n = if n <= 1 then 1 else n * fact@ (n - 1)");
    ln("let gcd@ a b = if b == 0 then a else gcd@ b (a % b)");
    ln("let sumList@ xs =");
    ln("    match xs:");
    ln("        case []: 0");
    ln("        case [x, *rest]: x + sumList@ rest");
    ln("let isEven@ n = if n == 0 then true else isOdd@ (n - 1)");
    ln("let isOdd@ n = if n == 0 then false else isEven@ (n - 1)");
    ln("let ping@ n = if n <= 0 then 0 else pong@ (n - 1) + 1");
    ln("let pong@ n = if n <= 0 then 0 else pang@ (n // 2) + 2");
    ln("let pang@ n = if n <= 0 then 0 else ping@ (n - 3) + 3");
    int_fns_.push_back(named("fact"));
    int_fns_.push_back(named("ping"));
    int_fns_.push_back("(fun k -> gcd" + ids_ + " k " + num(60) + ")");
    list_fns_.push_back(named("sumList"));
  }

  // Nests let blocks three deep, so several indentation levels close in a row. If the drawn number
  // is 40, then c + 1 is 41, doubled is 82, and deep@ is 83. This item uses no pool, which lets
  // uses_of_earlier() fall back on it.
  void let_blocks() {
    doc();
    ln("let deep@ =");
    ln("    let a =");
    ln("        let b =");
    ln("            let c = ", num(100));
    ln("            c + 1");
    ln("        b * 2");
    ln("    a + 1");
    ln("let withBlocks@ flag =");
    ln("    let chosen =");
    ln("        if flag then");
    ln("            let t = 10");
    ln("            t + deep@");
    ln("        else");
    ln("            0");
    ln("    let (lo, hi) = (chosen - 1, chosen + 1)");
    ln("    lo * hi");
    ln("let a@ = 1 let b@ = 2");
  }

  void effects_and_try() {
    doc();
    ln("let mut hits@ = 0");
    ln("let record@ x =");
    ln("    hits@ <- hits@ + x");
    ln("    hits@");
    ln("let safeParse@ s = try String.toInt s");
    ln("let risky@ n =");
    // The division sits inside the try, so n = 0 takes the Error case and the function still
    // returns an int.
    ln("    match try (100 // n):");
    ln("        case Ok v: v");
    ln("        case Error e: String.len e.errorMessage");
    ln("let pure square@ n = n * n");
    ln("print (square@ ", num(20), ")");
    int_fns_.push_back(named("record"));
    int_fns_.push_back(named("risky"));
    int_fns_.push_back(named("square"));
  }

  void nested_module() {
    ln("module Maths@ =");
    ln("    let double x = x * 2");
    ln("    let pure triple x = x * 3");
    ln("    let clamp lo hi x =");
    ln("        if x < lo then lo");
    ln("        elif x > hi then hi");
    ln("        else x");
    ln("let clamped@ = Maths@.clamp 0 10 (Maths@.double ", num(20), ")");
    // Written out by hand because the number belongs in the middle, as in Maths7.triple, while
    // named() can only add it at the end.
    int_fns_.push_back("Maths" + ids_ + ".triple");
  }

  // Covers decoding and encoding of declared types. No type annotation is written beside
  // Decode.auto; the patterns that follow are what mention the expected types.
  void codec() {
    doc();
    ln("type Item@ = { sku: string, qty: int, price: float }");
    ln("type Event@ = Created@ Item@ | Deleted@ string");
    ln("let decodeItem@ text =");
    ln("    match Decode.decodeString Decode.auto text:");
    ln("        case Ok (Item@ { qty, price }): price * 2.0");
    ln("        case Error e: 0.0");
    ln("let decodeEvents@ text =");
    ln("    match Decode.decodeString Decode.auto text:");
    ln("        case Ok [Created@ item, *_]: item.sku");
    ln("        case Ok _: \"\"");
    ln("        case Error _: \"bad\"");
    ln("let encoded@ = Encode.auto (Item@ { sku = \"a\", qty = ", num(9), ", price = 2.5 })");
    ln("let pairDecoder@ = Decode.map2 (fun a b -> (a, b)) (Decode.field \"a\" Decode.int) (Decode.field \"b\" Decode.string)");
  }

  // ---- random well-typed expressions ----
  enum class Kind { Int, Str, Bool, Ints, Count };

  // The names in scope by kind, innermost last.
  struct Scope {
    // One list per kind, with Kind::Count giving the number of lists; it is not a kind to ask for.
    std::array<std::vector<std::string>, size_t(Kind::Count)> vars;
    std::vector<std::string>& of(Kind k) { return vars[size_t(k)]; }
  };

  std::string literal(Kind k) {
    switch (k) {
      case Kind::Int: return num(100);
      case Kind::Str: return "\"" + std::string(rng_.pick(kWords)) + "\"";
      case Kind::Bool: return rng_.chance(50) ? "true" : "false";
      default: return "[" + num(10) + ", " + num(10) + "]";
    }
  }

  // Prefers a name in scope in 70 percent of cases and writes a literal otherwise, or whenever no
  // name of that kind exists. The emptiness test must come first, as pick() cannot draw from an
  // empty list.
  std::string atom(Kind k, Scope& sc) {
    auto& vs = sc.of(k);
    if (!vs.empty() && rng_.chance(70)) return rng_.pick(vs);
    return literal(k);
  }

  // A parenthesised sub-expression, for argument positions.
  std::string arg(Kind k, int depth, Scope& sc) {
    std::string e = expr(k, depth, sc);
    // Application binds its arguments one by one, so "String.len s" must become "(String.len s)"
    // before it can be passed on.
    return is_atomic(e) ? e : "(" + e + ")";
  }

  // Whether the text is one name or literal, or one bracketed whole such as
  // `[a, b]` (but not `[a, b] |> List.rev`).
  static bool is_atomic(std::string_view e) {
    // Text without a space is a single token or a tight group such as "(-5)". Past this line the
    // text holds at least one space, so front() is valid.
    if (e.find(' ') == std::string_view::npos) return true;
    if (e.front() != '[' && e.front() != '(') return false;
    int depth = 0;
    for (size_t i = 0; i < e.size(); ++i) {
      if (e[i] == '[' || e[i] == '(') ++depth;
      if (e[i] == ']' || e[i] == ')') --depth;
      // The first bracket closes here, so the text is one whole only if this is also its end. "[a,
      // b]" closes at index 5 of 6 characters and passes; "[a, b] |> List.rev" closes at the same
      // index of 18 and does not.
      if (depth == 0) return i + 1 == e.size();
    }
    return false;
  }

  // A lambda over one int parameter whose body has kind `body`.
  std::string lambda(Kind body, int depth, Scope& sc) {
    // Numbering by the count of int names in scope keeps nested lambdas apart: with only n in
    // scope the outer parameter is k1, and one inside its body is k2.
    std::string k = "k";
    k += std::to_string(sc.of(Kind::Int).size());
    // The parameter is visible only while the body is generated. The pop below must match this
    // push, or later expressions would use a name that is out of scope.
    sc.of(Kind::Int).push_back(k);
    std::string e = "(fun " + k + " -> " + expr(body, depth, sc) + ")";
    sc.of(Kind::Int).pop_back();
    return e;
  }

  // Returns text of the requested kind, choosing a form and filling its holes with smaller
  // expressions. Operands and arguments go through arg(), which adds parentheses where needed;
  // holes closed off by keywords, commas or braces take expr() directly.
  std::string expr(Kind k, int depth, Scope& sc) {
    // Depth drops by one at each level, so this is where the recursion is sure to end; a quarter
    // of the calls stop sooner for variety.
    if (depth <= 0 || rng_.chance(25)) return atom(k, sc);
    int d = depth - 1;
    switch (k) {
      case Kind::Int:
        switch (rng_.below(8)) {
          case 0:
          case 1: return arg(Kind::Int, d, sc) + " " + std::string(rng_.pick(kIntOps)) + " " + arg(Kind::Int, d, sc);
          case 2: return "String.len " + arg(Kind::Str, d, sc);
          case 3: return "List.len " + arg(Kind::Ints, d, sc);
          case 4: return "if " + expr(Kind::Bool, d, sc) + " then " + expr(Kind::Int, d, sc) + " else " + expr(Kind::Int, d, sc);
          // The parentheses mark where the last inline case ends, so text that follows is not
          // taken into it.
          case 5: return "(match " + expr(Kind::Int, d, sc) + ": case 0: " + expr(Kind::Int, d, sc) + " case _: " + expr(Kind::Int, d, sc) + ")";
          case 6: return "List.fold (fun acc k -> acc + k) 0 " + arg(Kind::Ints, d, sc);
          // Wrapped so that a negated value stays one argument and its minus is not read as a
          // subtraction from what stands before it.
          default: return "(-" + arg(Kind::Int, d, sc) + ")";
        }
      case Kind::Str:
        switch (rng_.below(6)) {
          case 0: return "String.concat " + arg(Kind::Str, d, sc) + " " + arg(Kind::Str, d, sc);
          // The holes can contain further string literals and f-strings with the same quote
          // character, which exercises nested lexing.
          case 1: return "f\"<{" + expr(Kind::Int, d, sc) + "}|{" + expr(Kind::Str, d, sc) + "}>\"";
          case 2: return "String.upper " + arg(Kind::Str, d, sc);
          case 3: return "String.fromInt " + arg(Kind::Int, d, sc);
          case 4: return "if " + expr(Kind::Bool, d, sc) + " then " + expr(Kind::Str, d, sc) + " else " + expr(Kind::Str, d, sc);
          default: return "String.join \", \" (List.map String.fromInt " + arg(Kind::Ints, d, sc) + ")";
        }
      case Kind::Bool:
        switch (rng_.below(6)) {
          case 0: return arg(Kind::Int, d, sc) + " " + std::string(rng_.pick(kCompare)) + " " + arg(Kind::Int, d, sc);
          case 1: return arg(Kind::Str, d, sc) + " == " + arg(Kind::Str, d, sc);
          case 2: return "not " + arg(Kind::Bool, d, sc);
          case 3: return arg(Kind::Bool, d, sc) + (rng_.chance(50) ? " and " : " or ") + arg(Kind::Bool, d, sc);
          case 4: return "String.contains " + arg(Kind::Str, d, sc) + " " + arg(Kind::Str, d, sc);
          default: return "List.exists " + lambda(Kind::Bool, d, sc) + " " + arg(Kind::Ints, d, sc);
        }
      default:
        switch (rng_.below(5)) {
          case 0: return "[" + expr(Kind::Int, d, sc) + ", " + expr(Kind::Int, d, sc) + "]";
          case 1: return "List.map " + lambda(Kind::Int, d, sc) + " " + arg(Kind::Ints, d, sc);
          case 2: return "List.filter " + lambda(Kind::Bool, d, sc) + " " + arg(Kind::Ints, d, sc);
          case 3: return arg(Kind::Ints, d, sc) + " |> List.rev |> List.take " + arg(Kind::Int, d, sc);
          default: return "List.range 0 " + arg(Kind::Int, d, sc);
        }
    }
  }

  // A function of random statements over an int, a string, a flag and a list.
  void mixed() {
    static constexpr std::array<Kind, 4> kinds = {Kind::Int, Kind::Str, Kind::Bool, Kind::Ints};
    Scope sc;
    // One parameter of each kind is entered up front, so atom() has a name to choose for any kind
    // from the first statement on.
    sc.of(Kind::Int).push_back("n");
    sc.of(Kind::Str).push_back("s");
    sc.of(Kind::Bool).push_back("flag");
    sc.of(Kind::Ints).push_back("xs");
    doc();
    ln("let mixed@ n s flag xs =");
    // Gives 2 to 6 let lines before the result.
    size_t statements = 2 + rng_.below(5);
    for (size_t i = 0; i < statements; ++i) {
      Kind k = kinds[rng_.below(kinds.size())];
      std::string name = "v";
      name += std::to_string(i);
      ln("    let ", name, " = ", expr(k, 3, sc));
      // Added only after its own line is written, so a statement can refer to earlier ones but not
      // to itself.
      sc.of(k).push_back(name);
    }
    // The result is a string whatever the statements were, so the call below has a known type.
    ln("    ", expr(Kind::Str, 3, sc));
    ln("let mixedUse@ = mixed@ ", num(50), " \"", rng_.pick(kWords), "\" true [1, 2]");
  }

  // Calls functions of earlier items, each at the type its pool promises.
  void uses_of_earlier() {
    // Drawing from an empty pool is not possible, and early in a run some pools may still be
    // empty, so a self-contained item is written instead. The float pool is tested on its own
    // further down.
    if (int_fns_.empty() || list_fns_.empty() || str_fns_.empty() || str_of_int_fns_.empty()) {
      let_blocks();
      return;
    }
    doc();
    ln("let use@ n =");
    ln("    let a = ", rng_.pick(int_fns_), " n");
    ln("    let b = ", rng_.pick(int_fns_), " (a + ", num(10), ")");
    ln("    let total = ", rng_.pick(list_fns_), " [a, b, n]");
    // The types chain through the pools: the int total becomes a string, which then passes through
    // a string function.
    ln("    let text = ", rng_.pick(str_fns_), " (", rng_.pick(str_of_int_fns_), " total)");
    ln("    f\"{text} {a + b}\"");
    if (!float_vals_.empty()) ln("let measured@ = ", rng_.pick(float_vals_), " + 1.0");
    ln("print (use@ ", num(10), ")");
    // use@ is itself int -> string, so later items can call it, and call chains grow deeper as the
    // program gets longer.
    str_of_int_fns_.push_back(named("use"));
  }

  size_t target_;
  // Counts what ln() has written, blank lines and prologue included; run() compares it with the
  // target.
  size_t lines_ = 0;
  size_t id_ = 0;
  // Empty until the first item starts, so the prologue must not contain '@'.
  std::string ids_;
  Rng rng_;
  std::string out_;
  // Functions of earlier items by type (int -> int, List int -> int,
  // string -> string, int -> string) and float values.
  std::vector<std::string> int_fns_, list_fns_, str_fns_, str_of_int_fns_, float_vals_;
};

}  // namespace

// The text has at least the requested number of lines; zero gives the prologue alone.
std::string generate_source(size_t lines, uint64_t seed) { return Generator(lines, seed).run(); }

// Reads the line count from the first argument and the number of runs from the second. The seed is
// fixed at 1, so runs of one build with the same line count measure the same program.
Input generated_input(int argc, char** argv, int default_runs) {
  size_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  Input in;
  // atoi gives 0 for text that is not a number, and the clamp turns that, or a negative count,
  // into one run.
  in.runs = std::max(argc > 2 ? std::atoi(argv[2]) : default_runs, 1);
  in.src = generate_source(lines, 1);
  // Counted from the text because the generator usually overshoots the requested number, and rates
  // per line need the real one.
  in.lines = size_t(std::count(in.src.begin(), in.src.end(), '\n'));
  return in;
}

}  // namespace bench
