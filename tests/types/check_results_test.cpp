// The results of a check: hover records, exported values and descriptors,
// typed holes, codecs of decode sites, ordering types, carried records and
// extern types, and the subsets the four entry points return.

#include <gtest/gtest.h>

#include <algorithm>

#include "check_harness.h"
#include "types/show.h"

namespace types::testing {
namespace {

CheckOutcome checked(const std::string& source, const Imports& imports = {}) {
  auto out = check_source(source, imports);
  if (!out) {
    ADD_FAILURE() << source << ": " << out.error();
    return {};
  }
  return std::move(out).value();
}

// What the check gives the lowering for `source`; a parse failure fails the
// test.
CheckOutcome for_lowering(const std::string& source) {
  auto module = parse_source(source);
  if (!module) {
    ADD_FAILURE() << module.error();
    return {};
  }
  return check_for_lowering(module.value());
}

// "type [effects] covered text" for each hover record, in recording order.
std::vector<std::string> hover_lines(const std::string& source, const CheckOutcome& out) {
  std::vector<std::string> lines;
  for (const TypeSpan& t : out.type_spans)
    lines.push_back(t.ty + (t.effects ? " [" + *t.effects + "]" : "") + " " +
                    source.substr(t.span.start, t.span.end - t.span.start));
  return lines;
}

// (text under the span, shape) of each open number used at float, sorted.
std::vector<std::pair<std::string, std::string>> shapes_of(const std::string& source,
                                                           const CheckOutcome& out) {
  std::vector<std::pair<std::string, std::string>> shapes;
  for (const auto& [span, shape] : out.open_number_shapes)
    shapes.emplace_back(source.substr(span.start, span.end - span.start), shape);
  std::sort(shapes.begin(), shapes.end());
  return shapes;
}

// The source text under each span, in order.
std::vector<std::string> texts_at(const std::string& source,
                                  const std::vector<lexer::token::Span>& spans) {
  std::vector<std::string> texts;
  for (const lexer::token::Span& s : spans) texts.push_back(source.substr(s.start, s.end - s.start));
  return texts;
}

// The hover records of recursive group members and of their uses at several
// effects afterwards.
TEST(CheckResults, RecursiveGroupMembersCarryTheGroupsEffects) {
  const std::string source =
      "let f cb x = if x > 0 then g cb (x - 1) else cb x\n"
      "let g cb x =\n    print x\n    if x > 0 then f cb (x - 1) else cb x\n"
      "let quiet = f (fun y -> ())\nlet timed = g (fun y -> async { return () })\n";
  std::vector<std::string> lines = hover_lines(source, checked(source));
  auto has = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // Both members perform `io` and what their callback performs.
  EXPECT_TRUE(has("(int -> 'a) -> int ->{io} 'a [io] f"));
  EXPECT_TRUE(has("(int -> 'a) -> int ->{io} 'a [io] g"));
  // Used afterwards with a pure callback and with one that performs `async`.
  EXPECT_TRUE(has("(int -> unit) -> int ->{io} unit [io] f"));
  EXPECT_TRUE(has("int ->{io} unit [io] quiet"));
  EXPECT_TRUE(has("(int ->{async} Async unit) -> int ->{io, async} Async unit [io, async] g"));
  EXPECT_TRUE(has("int ->{io, async} Async unit [io, async] timed"));
}

TEST(CheckResults, HoverRecordsInRecordingOrder) {
  const std::string source = "let x = 1.5\nlet f y = print y\n";
  EXPECT_EQ(hover_lines(source, checked(source)),
            (std::vector<std::string>{"float 1.5", "float x", "'a y", "'a ->{io} unit [io] print",
                                      "'a y", "unit print y", "'a ->{io} unit [io] f"}));
  // The final substitution is applied: `n` is known to be an int only later.
  const std::string later = "let g n =\n    let m = n\n    m + 1\n";
  std::vector<std::string> lines = hover_lines(later, checked(later));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "int n");
}

// Each case of a total active pattern is a constructor and gets a hover
// record at its name; the cases of a partial one are not and get none.
TEST(CheckResults, HoverRecordsOfActivePatternCases) {
  const std::string source =
      "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
      "let (|Pair|One|) xs =\n    match xs:\n        case [a, b]: Pair a b\n"
      "        case _: One xs\n"
      "let (|Pos|_|) n = if n > 0 then Some n else None\n";
  CheckOutcome out = checked(source);
  EXPECT_TRUE(out.errors.empty());
  auto at = [&](const std::string& needle) {
    std::vector<std::string> types;
    for (const TypeSpan& t : out.type_spans)
      if (std::to_string(t.span.start) + ".." + std::to_string(t.span.end) ==
          span_of(source, needle))
        types.push_back(t.ty);
    return types;
  };
  EXPECT_EQ(at("Even"), std::vector<std::string>{"(|Even|Odd|)"});
  EXPECT_EQ(at("Odd"), std::vector<std::string>{"(|Even|Odd|)"});
  EXPECT_EQ(at("Pair"), std::vector<std::string>{"'a -> 'a -> (|Pair|One|)"});
  EXPECT_EQ(at("One"), std::vector<std::string>{"(List 'a) -> (|Pair|One|)"});
  EXPECT_EQ(at("Pos"), std::vector<std::string>{});
}

TEST(CheckResults, CollectingOnlyAddsHoverRecords) {
  const std::string source =
      "type P = { x: int }\ntype T = A | B\nlet c = A < B\nlet h = ?todo + 1\n"
      "let parse s = Decode.decodeString Decode.auto s\n"
      "let r = match parse \"{}\":\n    case Ok p: p.x\n    case Error e: 0\n"
      "let bad = nothere\n";
  auto module = parse_source(source);
  ASSERT_TRUE(module.ok()) << module.error();
  CheckOutcome on = run(module.value(), true, {});
  CheckOutcome off = run(module.value(), false, {});
  EXPECT_FALSE(on.type_spans.empty());
  EXPECT_TRUE(off.type_spans.empty());
  EXPECT_EQ(on.errors, off.errors);
  EXPECT_EQ(on.holes, off.holes);
  EXPECT_EQ(on.ord_types, off.ord_types);
  EXPECT_EQ(on.codecs, off.codecs);
  EXPECT_EQ(on.exports, off.exports);
  EXPECT_EQ(on.codecs.by_span.size(), 1u);
  EXPECT_EQ(on.holes.size(), 1u);
  EXPECT_EQ(on.errors.size(), 1u);

  // Each entry point keeps its own part of the outcome.
  CheckOutcome module_only = check_module(module.value(), {});
  EXPECT_EQ(module_only.errors, on.errors);
  EXPECT_EQ(module_only.exports, on.exports);
  EXPECT_TRUE(module_only.type_spans.empty() && module_only.holes.empty() &&
              module_only.ord_types.empty() && module_only.codecs.by_span.empty());

  CheckOutcome collecting = check_collecting(module.value());
  EXPECT_EQ(collecting.type_spans, on.type_spans);
  EXPECT_EQ(collecting.holes, on.holes);
  EXPECT_EQ(collecting.ord_types, on.ord_types);
  EXPECT_EQ(collecting.codecs, on.codecs);
  EXPECT_EQ(collecting.exports, ModuleExports{});

  CheckOutcome project = check_module_collecting(module.value(), {});
  EXPECT_EQ(project.exports, on.exports);
  EXPECT_EQ(project.codecs, on.codecs);
  EXPECT_EQ(project.type_spans, on.type_spans);
  EXPECT_TRUE(project.holes.empty() && project.ord_types.empty());

  CheckOutcome analysis = check_collecting_with_imports(module.value(), {});
  EXPECT_EQ(analysis.holes, on.holes);
  EXPECT_EQ(analysis.type_spans, on.type_spans);
  EXPECT_TRUE(analysis.ord_types.empty() && analysis.codecs.by_span.empty());
  EXPECT_EQ(analysis.exports, ModuleExports{});
}

// The reads and completed calls that hold an int where their type is
// `float`: only where the value's scheme leaves its result kind open and no
// parameter shares it (`add`'s arguments are floats there already), only
// uses that end at `float`, and only for the lowering.
TEST(CheckResults, OpenNumberReadsAtFloat) {
  const std::string source =
      "let zero = 0\nlet k _ = 0\nlet add a b = a + b - a - b\nlet half = 0.5\n"
      "let fixed x = x * 1.0\nlet k2 a b = 0\n"
      "let uses = ([zero, 2.5], zero + 1, k () + 0.5, k () + 1, add 1 2 + 0.5, half, fixed 1.0)\n"
      "let partial = k2 \"a\"\nlet more = [partial true, 0.5]\n"
      "let local _ =\n    let c = 0\n    [c, 0.5]\n";
  auto module = parse_source(source);
  ASSERT_TRUE(module.ok()) << module.error();
  CheckOutcome out = check_for_lowering(module.value());
  ASSERT_TRUE(out.errors.empty());
  const std::vector<std::string> texts = texts_at(source, out.open_number_floats);
  EXPECT_EQ(texts, (std::vector<std::string>{"zero", "k ()", "partial true", "c"}));
  EXPECT_TRUE(check_collecting(module.value()).open_number_floats.empty());
}

// A result kind that a parameter shares converts at float only where a
// literal (or a value from outside) may make it: `clamp` and `pick`, not
// `inc`, `add` or the recursive `down`. Lists, options and tuples of open
// numbers, and function values with an open-kind result, carry where their
// floats sit; integer uses carry nothing.
TEST(CheckResults, OpenNumbersInsideValuesAndResults) {
  const std::string source =
      "let clamp x = if x < 0 then 0 else x\nlet inc x = x + 1\nlet add a b = a + b\n"
      "let pick o = Option.withDefault 0 o\n"
      "let down x =\n    let step y = y - 1\n    if x > 10 then down (step x) else x\n"
      "let zs = [0, 1]\nlet p = (0, 1.5)\nlet o = Some 0\nlet k _ = 0\nlet mk _ = [0]\n"
      "let asF (a, b) = [a, b, 0.5]\nlet callf g = [g 1, 0.5]\n"
      "let floats = (clamp 2.5, inc 2.5, add 1.5 2.0, pick (Some 0.5), down 20.5, clamp 3)\n"
      "let inside = (List.map (fun z -> z / 2.0) zs, asF p, Option.map (fun v -> v + 0.5) o)\n"
      "let more = (callf k, List.map (fun z -> z * 0.5) (mk ()), List.map k [1], zs, p)\n";
  CheckOutcome out = for_lowering(source);
  ASSERT_TRUE(out.errors.empty());
  const std::vector<std::string> texts = texts_at(source, out.open_number_floats);
  EXPECT_EQ(texts, (std::vector<std::string>{"clamp 2.5", "pick (Some 0.5)"}));
  EXPECT_EQ(shapes_of(source, out), (std::vector<std::pair<std::string, std::string>>{
      {"k", "F1:f"}, {"mk ()", "Lf"}, {"o", "Of"}, {"p", "T2:f."}, {"zs", "Lf"}}));
}

// Open numbers inside records and sum types of the program, sequences, sets,
// maps and results, in functions held in a list, and in partial
// applications left as values, where they end at float; a recursive type
// (alone, mutually recursive, a record) refers back to its enclosing shape
// inside itself, and integer uses carry nothing.
TEST(CheckResults, OpenNumbersInsideDeclaredTypesAndContainers) {
  const std::string source =
      "type Box a = { v: a, w: string }\ntype Pair a = P a a | Q a | N\n"
      "type Tree a = Leaf | Node (Tree a) a\n"
      "type Ev a = EZ | ES a (Od a)\ntype Od a = OS a (Ev a)\n"
      "type Cell a = { v: a, next: Option (Cell a) }\n"
      "let e = ES 0 (OS 1 EZ)\nlet c = Cell { v = 0, next = None }\n"
      "let rec = ([e, EZ, ES 0.5 (OS 0.5 EZ)], [c, Cell { v = 0.5, next = None }], [e], [c])\n"
      "let b = Box { v = 0, w = \"x\" }\nlet p = P 0 1\nlet t = Node Leaf 0\n"
      "let m = Map.ofList [(\"a\", 0)]\nlet s = Set.ofList [0]\nlet q = Seq.ofList [0]\n"
      "let r = Ok 0\nlet f x y = 0\nlet fs = [f]\nlet g a b c = if a then 0 else b + c\n"
      "let h k = [k 1.5 2.0, 0.25]\n"
      "let floats = ([b, Box { v = 0.5, w = \"y\" }], [p, Q 0.5], [t, Node Leaf 0.5])\n"
      "let more = ([m, Map.ofList [(\"b\", 0.5)]], [s, Set.ofList [0.5]], [q, Seq.ofList [0.5]])\n"
      "let most = ([r, Ok 0.5], List.map h fs, h (g true))\n"
      "let ints = ([b], [p], [m], [r], g true 1 2 + 1)\n";
  CheckOutcome out = for_lowering(source);
  ASSERT_TRUE(out.errors.empty());
  EXPECT_EQ(shapes_of(source, out), (std::vector<std::pair<std::string, std::string>>{
      {"b", "DBox|2:v|fw|."},
      {"c", "YDCell|2:v|fnext|OB0:"},
      {"e", "YA1:ES|2:fA1:OS|2:fB0:"},
      {"fs", "LF2:f"},
      {"g true", "F2:f"},
      {"m", "M.f"},
      {"p", "A2:P|2:ffQ|1:f"},
      {"q", "Sf"},
      {"r", "Rf."},
      {"s", "Ef"},
      {"t", "YA1:Node|2:B0:f"}}));
}

// A sum type of a module that the using module does not import, met through
// an imported value (alone, inside a record and a list, recursive), is
// carried with its constructors, so its values at float convert; its
// constructors are marked as not nameable there. A module that imports it
// names them as before, and an `opaque type` is carried with nothing inside.
TEST(CheckResults, OpenNumbersInSumTypesOfModulesNotImported) {
  auto lowered = [](const std::string& source, const Imports& imports) {
    auto module = parse_source(source);
    if (!module) {
      ADD_FAILURE() << module.error();
      return CheckOutcome{};
    }
    CheckOutcome out = check_module_for_lowering(module.value(), imports);
    EXPECT_TRUE(out.errors.empty()) << source;
    return out;
  };
  CheckOutcome c = lowered(
      "type Holder a = Box a | Empty\ntype Tree a = Leaf | Node (Tree a) a\n"
      "type Cr a = { hold: Holder a }\nopaque type Id a = Holder a\n",
      {});
  CheckOutcome b = lowered(
      "let boxed = Shapes.Box 0\nlet mk _ = Shapes.Box 1\nlet t = Shapes.Node Shapes.Leaf 0\n"
      "let cr = Shapes.Cr { hold = Shapes.Box 2 }\nlet bs = [Shapes.Box 3]\n"
      "let fb = Shapes.Box 0.5\nlet ft = Shapes.Node Shapes.Leaf 0.5\n"
      "let fc = Shapes.Cr { hold = Shapes.Box 0.5 }\n"
      "extern idOf : Shapes.Id int -> int = m.idOf\n",
      {{"Shapes", c.exports}});
  std::vector<std::string> carried_types;
  for (const ExportedType& t : b.exports.carried_types)
    carried_types.push_back(t.name + " from " + t.carrier.value_or("?") + " with " +
                            std::to_string(t.ctors.size()));
  std::sort(carried_types.begin(), carried_types.end());
  EXPECT_EQ(carried_types,
            (std::vector<std::string>{"Holder from Shapes with 2", "Tree from Shapes with 2"}));

  // `Nums` imports `Shapes`; the user imports `Nums` alone, then both.
  const Imports nums{{"Nums", b.exports}};
  const std::string a =
      "let floats = ([Nums.boxed, Nums.mk (), Nums.fb], [Nums.t, Nums.ft], [Nums.cr, Nums.fc])\n"
      "let more = ([Nums.bs, [Nums.fb]], [Nums.t], Nums.boxed)\n";
  EXPECT_EQ(shapes_of(a, lowered(a, nums)),
            (std::vector<std::pair<std::string, std::string>>{
                {"Nums.boxed", "A1:.Box|1:f"},
                {"Nums.bs", "LA1:.Box|1:f"},
                {"Nums.cr", "D|1:hold|A1:.Box|1:f"},
                {"Nums.mk ()", "A1:.Box|1:f"},
                {"Nums.t", "YA1:.Node|2:B0:f"}}));
  const std::string both = "let floats = [Nums.boxed, Shapes.Box 0.5]\n";
  EXPECT_EQ(shapes_of(both, lowered(both, {{"Nums", b.exports}, {"Shapes", c.exports}})),
            (std::vector<std::pair<std::string, std::string>>{
                {"Nums.boxed", "A1:Shapes.Box|1:f"}}));
}

// A type met again inside itself at other arguments (directly, through a
// mutually recursive one, with its parameters swapped) is read with its
// parameters open: its arguments' shapes first, then its own, where a
// parameter converts as its argument does at each level; one met again at
// its own arguments inside that reading refers back as before.
TEST(CheckResults, OpenNumbersInTypesNestedInThemselvesAtOtherArguments) {
  const std::string source =
      "type Nest a = Flat a | Deep (Nest (List a))\n"
      "type Ev a = EZ | ES a (Od (List a))\ntype Od a = OS a (Ev a)\n"
      "type Sw a b = SL a | SR b | SS (Sw b a)\n"
      "type Rose a = Bud a | Stem (List (Rose a)) (Rose (Option a))\n"
      "let n = Deep (Flat [0])\nlet e = ES 0 (OS [1] EZ)\nlet w = SS (SL 1)\nlet r = Bud 0\n"
      "let floats = ([n, Flat 0.5], [e, EZ, ES 0.5 (OS [] EZ)], [w, SR 0.5], [r, Bud 0.5])\n"
      "let ints = ([n, Flat 1], [w, SR 1])\n";
  CheckOutcome out = for_lowering(source);
  ASSERT_TRUE(out.errors.empty());
  EXPECT_EQ(shapes_of(source, out), (std::vector<std::pair<std::string, std::string>>{
      {"e", "G1:fYA1:ES|2:P0:A1:OS|2:LP0:C0:1:LP0:"},
      {"n", "G1:fYA2:Flat|1:P0:Deep|1:C0:1:LP0:"},
      {"r", "G1:fYA2:Bud|1:P0:Stem|2:LB0:C0:1:OP0:"},
      {"w", "G2:.fYA3:SL|1:P0:SR|1:P1:SS|1:C0:2:P1:P0:"}}));
}

TEST(CheckResults, TypedHoles) {
  const std::string source = "let i = ?\nlet n = 2\nlet h = ?todo + n\n";
  CheckOutcome out = checked(source);
  ASSERT_EQ(out.holes.size(), 2u);
  const Hole& open = out.holes[0];
  EXPECT_EQ(open.ty, "'a");
  EXPECT_FALSE(open.name.has_value());
  EXPECT_TRUE(open.fits.empty());
  EXPECT_TRUE(open.refinements.empty());
  EXPECT_EQ(std::to_string(open.span.start) + ".." + std::to_string(open.span.end),
            span_of(source, "?"));
  const Hole& named = out.holes[1];
  EXPECT_EQ(named.name, std::optional<std::string>("todo"));
  EXPECT_EQ(named.ty, "int");
  EXPECT_NE(std::find(named.fits.begin(), named.fits.end(), "n"), named.fits.end());
  for (const std::string& r : named.refinements)
    EXPECT_EQ(std::find(named.fits.begin(), named.fits.end(), r.substr(0, r.find(' '))),
              named.fits.end())
        << r;
  EXPECT_TRUE(out.errors.empty());
}

TEST(CheckResults, CodecsOfDecodeSites) {
  const std::string known =
      "type P = { x: int, y: string }\n"
      "let parse s = Decode.decodeString Decode.auto s\n"
      "let again s = Decode.decodeString Decode.auto s\n"
      "let r = match parse \"{}\":\n    case Ok p: p.x\n    case Error e: 0\n"
      "let q = match again \"{}\":\n    case Ok p: p.x\n    case Error e: 0\n";
  CheckOutcome out = checked(known);
  EXPECT_TRUE(out.errors.empty());
  EXPECT_EQ(out.codecs.by_span.size(), 2u);
  EXPECT_EQ(out.codecs.by_span.count(
                lexer::token::Span{known.find("Decode.auto"), known.find("Decode.auto") + 11}),
            1u);
  EXPECT_EQ(out.codecs.named.size(), 1u);

  // An open site is reported after every item error, at its own span.
  const std::string open = "let dec = Decode.auto\nlet bad = nothere\n";
  EXPECT_EQ(error_lines(checked(open)),
            (std::vector<std::string>{
                error_at(open, "unbound name `nothere`", "nothere"),
                error_at(open,
                         "cannot tell what `Decode.auto` decodes into here: its type is still open "
                         "(`Decoder 'a`); use it where the decoded value's type is fixed, such "
                         "as a `match` over the decoded record, a field access, or an argument "
                         "to a function whose parameter type names it",
                         "Decode.auto")}));
}

TEST(CheckResults, TypesThatMustSupportOrdering) {
  EXPECT_EQ(checked("type T = A | B\nlet c = A < B\nlet d = Some 1 < None\n").ord_types,
            (std::set<std::string>{"Option", "T"}));
  EXPECT_TRUE(checked("type T = A | B\nlet c = A == B\n").ord_types.empty());
}

TEST(CheckResults, ExportedValuesAndDescriptors) {
  CheckOutcome out = checked(
      "measure m\nmeasure km = m\ntype X = A\nopaque type X = int\nopaque type Id = string\n"
      "let (a, b) = (nothere, 1)\nlet c = a + 1\nextern e : int = m.e\n");
  EXPECT_EQ(out.exports.newtypes, (std::unordered_set<std::string>{"X", "Id"}));
  EXPECT_EQ(out.exports.measures, (std::unordered_set<std::string>{"m", "km"}));
  EXPECT_EQ(out.exports.measure_aliases.size(), 1u);
  // A failed binding is exported with what inference made of its placeholder.
  ASSERT_TRUE(out.exports.values.count("a"));
  EXPECT_TRUE(out.exports.values.at("a").is_mono());
  EXPECT_EQ(type_of(out, "a"), "int");
  EXPECT_EQ(type_of(out, "b"), "'a");
  EXPECT_EQ(type_of(out, "e"), "int");
  ASSERT_EQ(out.exports.types.size(), 3u);
  EXPECT_EQ(out.exports.types[0].name, "X");
  EXPECT_EQ(out.exports.types[2].name, "Id");

  // Imported measures are not re-exported.
  ModuleExports units;
  units.measures = {"s"};
  EXPECT_EQ(checked("measure m\n", {{"Units", units}}).exports.measures,
            (std::unordered_set<std::string>{"m"}));
}

ExportedRecord record(const std::string& name, std::vector<std::pair<std::string, Ty>> fields,
                      std::optional<std::string> carrier = std::nullopt) {
  return ExportedRecord{name, std::move(fields), 0, std::move(carrier)};
}

std::vector<std::string> carried(const CheckOutcome& out) {
  std::vector<std::string> lines;
  for (const ExportedRecord& r : out.exports.records)
    lines.push_back("record " + r.name + (r.carrier ? " from " + *r.carrier : ""));
  for (const ExportedOpaque& o : out.exports.opaques)
    lines.push_back("extern type " + o.name + (o.carrier ? " from " + *o.carrier : ""));
  for (const ExportedType& t : out.exports.carried_types)
    lines.push_back("sum type " + t.name + " from " + t.carrier.value_or("?"));
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(CheckResults, RecordsAndExternTypesOfImportsAreCarried) {
  ModuleExports a;
  a.records.push_back(record("R", {{"inner", con("Inner")}}));
  a.records.push_back(record("Inner", {{"n", int_ty()}}));
  a.records.push_back(record("Unused", {{"u", int_ty()}}));
  a.opaques.push_back(ExportedOpaque{"Handle", std::nullopt, 0});
  a.types.push_back(ExportedType{"Color", {}, 0});

  CheckOutcome b =
      checked("type Own = { r: R }\nextern f : R -> Handle = m.f\nextern g : Color -> int = m.g\n",
              {{"A", a}});
  EXPECT_EQ(carried(b),
            (std::vector<std::string>{"extern type Handle from A", "record Inner from A",
                                      "record Own", "record R from A", "sum type Color from A"}));

  // Passed on through B, a record still names the module that declares it.
  CheckOutcome c = checked("extern h : Handle -> R = m.h\n", {{"B", b.exports}});
  EXPECT_EQ(carried(c), (std::vector<std::string>{"extern type Handle from A",
                                                  "record Inner from A", "record R from A"}));

  // The first module in byte order wins; a module's record wins over its extern type.
  ModuleExports z;
  z.records.push_back(record("Thing", {{"t", int_ty()}}));
  ModuleExports y;
  y.opaques.push_back(ExportedOpaque{"Thing", std::nullopt, 0});
  y.records.push_back(record("Both", {{"b", int_ty()}}));
  y.opaques.push_back(ExportedOpaque{"Both", std::nullopt, 0});
  CheckOutcome d = checked("extern k : Thing -> Both = m.k\n", {{"Z", z}, {"Y", y}});
  EXPECT_EQ(carried(d),
            (std::vector<std::string>{"extern type Thing from Y", "record Both from Y"}));
}

}  // namespace
}  // namespace types::testing
