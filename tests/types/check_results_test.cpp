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

// What the check gives the lowering for `source`, with the float versions
// that the file, a whole program, needs; a parse failure fails the test.
CheckOutcome for_lowering(const std::string& source) {
  auto module = parse_source(source);
  if (!module) {
    ADD_FAILURE() << module.error();
    return {};
  }
  CheckOutcome out = check_for_lowering(module.value());
  settle_versions({VersionModule{"Main", &out.lowering.versions}});
  return out;
}

// "type [effects] covered text" for each hover record, in recording order.
std::vector<std::string> hover_lines(const std::string& source, const CheckOutcome& out) {
  std::vector<std::string> lines;
  for (const TypeSpan& t : out.type_spans)
    lines.push_back(t.ty + (t.effects ? " [" + *t.effects + "]" : "") + " " +
                    source.substr(t.span.start, t.span.end - t.span.start));
  return lines;
}

// "name digits" for each float version the check asks for, sorted: a digit
// per literal kind of the binding, 1 where that kind is a float; then
// "within" and the versions of the bindings around it, if any.
std::vector<std::string> versions_of(const std::string& source, const CheckOutcome& out) {
  std::vector<std::string> lines;
  for (const auto& b : out.lowering.versions.bindings)
    for (const auto& built : b.built)
      for (const std::string& mask : built.masks) {
        std::string line = source.substr(b.span.start, b.span.end - b.span.start) + " " + mask;
        if (!built.within.empty()) line += " within";
        for (const std::string& w : built.within) line += " " + w;
        lines.push_back(line);
      }
  std::sort(lines.begin(), lines.end());
  return lines;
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
  EXPECT_EQ(on.codecs.by_node.size(), 1u);
  EXPECT_EQ(on.holes.size(), 1u);
  EXPECT_EQ(on.errors.size(), 1u);

  // Each entry point keeps its own part of the outcome.
  CheckOutcome module_only = check_module(module.value(), {});
  EXPECT_EQ(module_only.errors, on.errors);
  EXPECT_EQ(module_only.exports, on.exports);
  EXPECT_TRUE(module_only.type_spans.empty() && module_only.holes.empty() &&
              module_only.ord_types.empty() && module_only.codecs.by_node.empty());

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
  EXPECT_TRUE(analysis.ord_types.empty() && analysis.codecs.by_node.empty());
  EXPECT_EQ(analysis.exports, ModuleExports{});
}

// The float versions a program asks for: only where a use needs the
// binding at `float`, for the kinds that reach a literal (not `square`'s,
// made from its argument), following the versions that a version's own
// reads need (`clampLow` needs `zeroOf`'s, a local binding's version is
// built inside the version of its function that reads it, a recursive call
// needs its own, a member of a group its partner's), one per combination
// of kinds that is used, however many kinds there are.
TEST(CheckResults, FloatVersionsOfBindings) {
  struct Row {
    std::string source;
    std::vector<std::string> versions;
  };
  const std::vector<Row> rows = {
      {"let zero = 0\nlet a = zero + 1\n", {}},
      {"let zero = 0\nlet b = [zero, 2.5]\n", {"zero 1"}},
      {"let square x = x * x\nlet c = square 1.5\n", {}},
      {"let zeroOf _ = 0\nlet clampLow x = if x < 0 then zeroOf x else x\n"
       "let d = clampLow (-1.5)\n",
       {"clampLow 1", "zeroOf 1"}},
      {"let pair _ = (0, 0)\nlet e = (fst (pair ()) + 0.5, snd (pair ()) + 1)\n", {"pair 10"}},
      {"let down n = if n <= 0 then 0 else down (n - 1)\nlet f = down 2.5\n", {"down 10"}},
      {"let down n = if n <= 0 then 0 else down (n - 1)\nlet f = down 2.5 + 0.5\n",
       {"down 11"}},
      {"let g x =\n    let z = 0\n    z + x\nlet h = g 1.5\nlet i = g 1\n", {"g 1", "z 1 within 1"}},
      {"let total xs = List.sumBy (fun x -> x) xs\nlet j = total [0.5]\n", {"total 1"}},
      {"let withZero f = f 0\nlet k = withZero String.fromFloat\n", {"withZero 1"}},
      {"let evenZero f n = if n == 0 then f 0 else oddZero f (n - 1)\n"
       "let oddZero f n = if n == 0 then f 1 else evenZero f (n - 1)\n"
       "let s = evenZero String.fromFloat 3\n",
       {"evenZero 10", "oddZero 10"}},
      {"let stats x = (x * 2, 0, 0, 0, 0, 0, 0)\nlet t = stats 1.5\n", {"stats 1000000"}},
      {"let f a b c d e g h = (a + 0, b + 0, c + 0, d + 0, e + 0, g + 0, h + 0)\n"
       "let g x = f x 1 2 3 4 5 6\nlet u = g 2.5\n",
       {"f 1000000", "g 1000000"}},
      {"let pair _ = (0, 0)\nlet inner _ =\n    let z = 0\n    z\n", {}},
  };
  for (const Row& row : rows) {
    CheckOutcome out = for_lowering(row.source);
    ASSERT_TRUE(out.errors.empty()) << row.source;
    EXPECT_EQ(versions_of(row.source, out), row.versions) << row.source;
  }
  const std::string pair = "let pair _ = (0, 0)\n";
  auto module = parse_source(pair);
  ASSERT_TRUE(module.ok()) << module.error();
  EXPECT_TRUE(check_collecting(module.value()).lowering.versions.bindings.empty());
}

// Across modules: an imported module builds the versions that its
// importers read, followed through its own bindings, and no other.
TEST(CheckResults, FloatVersionsAcrossModules) {
  const std::string nums =
      "let f a b c d e g h = (a + 0, b + 0, c + 0, d + 0, e + 0, g + 0, h + 0)\n"
      "let g x = f x 1 2 3 4 5 6\nlet zero = 0\n";
  const std::string main = "let u = Nums.g 2.5\nlet v = Nums.f 1 2 3 4 5 6 7\n";
  auto nums_module = parse_source(nums);
  auto main_module = parse_source(main);
  ASSERT_TRUE(nums_module.ok() && main_module.ok());
  CheckOutcome lower = check_module_for_lowering(nums_module.value(), {});
  Imports imports{{"Nums", lower.exports}};
  CheckOutcome upper = check_module_for_lowering(main_module.value(), imports);
  ASSERT_TRUE(lower.errors.empty() && upper.errors.empty());
  settle_versions({VersionModule{"Nums", &lower.lowering.versions},
                   VersionModule{"Main", &upper.lowering.versions}});
  EXPECT_EQ(versions_of(nums, lower), (std::vector<std::string>{"f 1000000", "g 1000000"}));
  EXPECT_TRUE(versions_of(main, upper).empty());
}

// The nodes a composition expands to all take the span of the composition,
// yet each has results of its own: the function `inc >> fetch` is not an
// `Async` value, the call in its body is.
TEST(CheckResults, ExpandedNodesSharingASpanHaveResultsOfTheirOwn) {
  const std::string prelude = "let fetch u = async { return u * 2 }\nlet inc x = x + 1\n";
  for (const char* go : {"let go = inc >> fetch\n", "let go = fetch << inc\n"}) {
    SCOPED_TRACE(go);
    auto module = parse_source(prelude + go);
    ASSERT_TRUE(module.ok()) << module.error();
    const CheckOutcome out = check_for_lowering(module.value());
    ASSERT_TRUE(out.errors.empty());
    const auto& let = std::get<parser::ast::Item::Let>(module.value().items.back());
    auto expanded = out.lowering.expansions.find(let.body.id);
    ASSERT_NE(expanded, out.lowering.expansions.end());
    const parser::ast::Expr& lambda = *expanded->second;
    const auto* fn = std::get_if<parser::ast::ExprKind::Lambda>(&lambda.kind);
    ASSERT_NE(fn, nullptr);
    const parser::ast::Expr& call = *fn->body;
    ASSERT_EQ(lambda.span, let.body.span);
    ASSERT_EQ(call.span, let.body.span);
    const std::vector<parser::ast::NodeId>& async = out.lowering.async_values;
    auto typed_async = [&](const parser::ast::Expr& e) {
      return std::find(async.begin(), async.end(), e.id) != async.end();
    };
    EXPECT_TRUE(typed_async(call));
    EXPECT_FALSE(typed_async(lambda));
    EXPECT_FALSE(typed_async(let.body));
  }
}

// What the lowering reads of number kinds names the nodes: the literals and
// `**` typed `float`, and the literals, reads and bindings of float versions.
TEST(CheckResults, NumberFactsNameTheirNodes) {
  namespace ast = parser::ast;
  auto module = parse_source(
      "let x = 2.5 + 1\nlet n = 3\nlet p = 2.0 ** 2\nlet f y = y + 1\nlet u = f 2.5\n");
  ASSERT_TRUE(module.ok()) << module.error();
  CheckOutcome out = check_for_lowering(module.value());
  ASSERT_TRUE(out.errors.empty());
  const auto& items = module.value().items;
  auto body = [&](std::size_t i) -> const ast::Expr& {
    return std::get<ast::Item::Let>(items[i]).body;
  };
  const auto& sum = std::get<ast::ExprKind::BinOp>(body(0).kind);
  const auto& f_sum = std::get<ast::ExprKind::BinOp>(body(3).kind);
  const auto& call = std::get<ast::ExprKind::App>(body(4).kind);
  const std::vector<ast::NodeId>& floats = out.lowering.floats;
  auto is_float = [&](const ast::Expr& e) {
    return std::find(floats.begin(), floats.end(), e.id) != floats.end();
  };
  EXPECT_TRUE(is_float(*sum.rhs));
  EXPECT_TRUE(is_float(body(2)));
  EXPECT_FALSE(is_float(body(1)));
  EXPECT_FALSE(is_float(*f_sum.rhs));

  settle_versions({VersionModule{"Main", &out.lowering.versions}});
  const NumberVersions& v = out.lowering.versions;
  auto f = std::find_if(v.bindings.begin(), v.bindings.end(),
                        [&](const NumberVersions::Binding& b) { return b.node == body(3).id; });
  ASSERT_NE(f, v.bindings.end());
  EXPECT_EQ(f->built.size(), 1u);
  EXPECT_TRUE(std::any_of(v.literals.begin(), v.literals.end(),
                          [&](const auto& literal) { return literal.first == f_sum.rhs->id; }));
  ASSERT_EQ(v.reads.size(), 1u);
  EXPECT_EQ(v.reads[0].node, call.func->id);
  EXPECT_EQ(v.reads[0].target, f->key);
}

// A name bound by a tuple pattern is read at its own place among the
// pattern's number kinds: the read lists that place alone, and picks the
// version where only that kind is a float.
TEST(CheckResults, PatternNameReadsListTheirOwnKind) {
  namespace ast = parser::ast;
  auto module = parse_source(
      "let t = (0, 1, 2, 3)\nlet (a, b, c, d) = t\nlet x = c + 1.5\nlet y = b + 1\n");
  ASSERT_TRUE(module.ok()) << module.error();
  CheckOutcome out = check_for_lowering(module.value());
  ASSERT_TRUE(out.errors.empty());
  settle_versions({VersionModule{"Main", &out.lowering.versions}});
  const auto& items = module.value().items;
  auto body = [&](std::size_t i) -> const ast::Expr& {
    return std::get<ast::Item::Let>(items[i]).body;
  };
  const NumberVersions& v = out.lowering.versions;
  auto pattern = std::find_if(v.bindings.begin(), v.bindings.end(),
                              [&](const NumberVersions::Binding& b) { return b.node == body(1).id; });
  ASSERT_NE(pattern, v.bindings.end());
  ASSERT_EQ(pattern->kinds.size(), 4u);
  ASSERT_EQ(pattern->built.size(), 1u);
  EXPECT_EQ(pattern->built[0].masks, std::vector<std::string>{"0010"});

  const auto& sum = std::get<ast::ExprKind::BinOp>(body(2).kind);
  const auto& int_sum = std::get<ast::ExprKind::BinOp>(body(3).kind);
  auto read_of = [&](const ast::Expr& e) {
    return std::find_if(v.reads.begin(), v.reads.end(),
                        [&](const NumberVersions::Read& r) { return r.node == e.id; });
  };
  auto c = read_of(*sum.lhs);
  ASSERT_NE(c, v.reads.end());
  EXPECT_EQ(c->target, pattern->key);
  EXPECT_EQ(c->width, 4u);
  using Shown = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(c->kinds, (Shown{{2, NumberVersions::kFloatKind}}));
  // `y` is generic in its number kind, which the read of `b` takes: it
  // lists that kind at `b`'s place, and no version of the pattern is built
  // for it.
  auto b = read_of(*int_sum.lhs);
  ASSERT_NE(b, v.reads.end());
  EXPECT_EQ(b->width, 4u);
  ASSERT_EQ(b->kinds.size(), 1u);
  EXPECT_EQ(b->kinds[0].first, 1u);
  EXPECT_NE(b->kinds[0].second, NumberVersions::kFloatKind);
}

// The binders a builder's expansion makes take the span of the whole block,
// yet each is typed on its own: of the two `fun _ ->` that follow `do!`, only
// the one given an `Async` value is recorded as binding one.
TEST(CheckResults, ExpandedBindersSharingASpanAreTypedApart) {
  namespace ast = parser::ast;
  auto module = parse_source(
      "let fetch u = async { return u * 2 }\n"
      "module Id =\n    let bind m f = f m\n    let return_ x = x\n"
      "let v = Id { do! fetch 1\n do! 5\n return 0 }\n");
  ASSERT_TRUE(module.ok()) << module.error();
  const CheckOutcome out = check_for_lowering(module.value());
  ASSERT_TRUE(out.errors.empty());
  const auto& let = std::get<ast::Item::Let>(module.value().items.back());
  auto expanded = out.lowering.expansions.find(let.body.id);
  ASSERT_NE(expanded, out.lowering.expansions.end());
  // `Id.bind m (fun _ -> rest)`, twice over: the lambdas in order.
  std::vector<const ast::Pattern::Var*> binders;
  const ast::Expr* e = expanded->second.get();
  while (const auto* app = std::get_if<ast::ExprKind::App>(&e->kind)) {
    const auto* lambda = std::get_if<ast::ExprKind::Lambda>(&app->arg->kind);
    if (!lambda) break;
    binders.push_back(&std::get<ast::Pattern::Var>(lambda->params.front().pattern));
    e = lambda->body.get();
  }
  ASSERT_EQ(binders.size(), 2u);
  ASSERT_EQ(binders[0]->name_span, binders[1]->name_span);
  const std::vector<ast::NodeId>& async = out.lowering.async_binders;
  auto typed_async = [&](const ast::Pattern::Var* b) {
    return std::find(async.begin(), async.end(), b->id) != async.end();
  };
  EXPECT_TRUE(typed_async(binders[0]));
  EXPECT_FALSE(typed_async(binders[1]));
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
  ASSERT_EQ(out.codecs.by_node.size(), 2u);
  for (const auto& [node, codec] : out.codecs.by_node) EXPECT_EQ(types::debug(codec), "Ref(\"P\")");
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
                                      "record Own", "record R from A"}));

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


// The exports with every carried entry in their own lists, as a module's walk
// finds them when it cannot take its import's carried entries whole.
ModuleExports flattened(const ModuleExports& ex) {
  ModuleExports out = ex;
  out.records.clear();
  out.opaques.clear();
  out.carried_types.clear();
  for (const ExportedRecord* r : ex.all_records()) out.records.push_back(*r);
  for (const ExportedOpaque* o : ex.all_opaques()) out.opaques.push_back(*o);
  for (const ExportedType* t : ex.all_carried_types()) out.carried_types.push_back(*t);
  out.carried_tail = nullptr;
  out.carried_walk = {};
  return out;
}

// The carried entries in their order, and the errors, of a check.
std::vector<std::string> carried_in_order(const CheckOutcome& out) {
  std::vector<std::string> lines;
  for (const ExportedRecord* r : out.exports.all_records())
    if (r->carrier) lines.push_back("record " + r->name + " from " + *r->carrier);
  for (const ExportedOpaque* o : out.exports.all_opaques())
    if (o->carrier) lines.push_back("extern type " + o->name + " from " + *o->carrier);
  for (const ExportedType* t : out.exports.all_carried_types())
    lines.push_back("type " + t->name + " from " + t->carrier.value_or("?"));
  for (const TypeError& e : out.errors) lines.push_back("error " + e.message);
  return lines;
}

TEST(CheckResults, CarriedEntriesTakenWholeAreThoseAWalkFinds) {
  // Module k imports module k - 1 as `P`; `@` stands for k and `#` for k - 1.
  struct Case {
    const char* name;
    std::string first;  // module 0
    std::string next;   // module k
    std::size_t shared_from;  // the first k whose exports share a table (0: none)
  };
  const std::vector<Case> cases = {
      {"records", "type T0 = { v: int }\n", "type T@ = { prev: P.T#, n: int }\n", 3},
      {"sum types", "type S0 = A0 | B0 int\n", "type S@ = Wrap@ P.S# | Stop@\n", 3},
      {"values mention two carried types", "type T0 = { v: int }\n",
       "type T@ = { prev: P.T# }\nlet mk@ p = T@ { prev = p }\n", 5},
      {"an extern type beneath", "extern type H0\ntype T0 = { h: H0 }\n",
       "type T@ = { prev: P.T# }\n", 2},
      {"a record holding two earlier ones", "type T0 = { v: int }\n",
       "type Q@ = { a: P.T# }\ntype T@ = { prev: P.T#, q: Q@ }\n", 0},
  };
  auto module_source = [](const std::string& text, std::size_t k) {
    std::string out = "import P\n";
    for (char c : text) {
      if (c == '@') {
        out += std::to_string(k);
      } else if (c == '#') {
        out += std::to_string(k - 1);
      } else {
        out += c;
      }
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckOutcome previous = checked(c.first);
    for (std::size_t k = 1; k <= 6; ++k) {
      const std::string source = module_source(c.next, k);
      CheckOutcome shared = checked(source, {{"P", previous.exports}});
      CheckOutcome walked = checked(source, {{"P", flattened(previous.exports)}});
      EXPECT_EQ(carried_in_order(shared), carried_in_order(walked)) << "module " << k;
      if (c.shared_from != 0 && k >= c.shared_from) {
        EXPECT_NE(shared.exports.carried_tail, nullptr) << "module " << k;
      }
      previous = std::move(shared);
    }
  }
}

// A module that names a type as one carried beneath it, that declares a name
// an entry beneath mentions, or whose values mention a type of its import
// that is carried nowhere yet, gets the entries and errors a walk gives.
TEST(CheckResults, CarriedEntriesTakenWholeKeepClashes) {
  // Each module imports the one before as `P`.
  const std::vector<std::vector<std::string>> projects = {
      {"type T0 = { v: int }\n", "import P\ntype T1 = { prev: P.T0 }\n",
       "import P\ntype T2 = { prev: P.T1 }\n", "import P\ntype T3 = { prev: P.T2 }\n",
       "import P\ntype T1 = { w: int }\ntype Top = { prev: P.T3 }\n"},
      {"type T0 = { v: int }\n", "import P\ntype T1 = { prev: P.T0 }\n",
       "import P\ntype T2 = { prev: P.T1 }\n", "import P\ntype T3 = { prev: P.T2 }\n",
       "import P\ntype Top = { prev: P.T3 }\ntype T0 = A | B\n"},
      {"type Other = { z: int }\ntype A = { a: int }\ntype B = { b: int }\n"
       "type T0 = { o: Other, a: A, b: B }\n",
       "import P\ntype Other = { y: int }\ntype T1 = { prev: P.T0 }\n",
       "import P\ntype T2 = { prev: P.T1 }\n", "import P\ntype T3 = { prev: P.T2 }\n"},
      {"type T0 = { v: int }\n", "import P\ntype T1 = { prev: P.T0 }\n",
       "import P\ntype T2 = { prev: P.T1 }\n",
       "import P\ntype R3 = { a: int }\ntype T3 = { prev: P.T2 }\n",
       "import P\ntype Top = { t: T2 }\nlet r = P.R3 { a = 1 }\n"},
  };
  for (const std::vector<std::string>& modules : projects) {
    SCOPED_TRACE(modules.back());
    CheckOutcome previous = checked(modules.front());
    for (std::size_t k = 1; k < modules.size(); ++k) {
      CheckOutcome shared = checked(modules[k], {{"P", previous.exports}});
      CheckOutcome walked = checked(modules[k], {{"P", flattened(previous.exports)}});
      EXPECT_EQ(carried_in_order(shared), carried_in_order(walked)) << "module " << k;
      previous = std::move(shared);
    }
  }
}


// A module reads the carried entries of its import through the shared table
// as it reads entered ones: field reads several modules down, the module a
// carried record is declared in, the owners of a field that only carried
// records declare (in their order), and what a carried record holds when it
// is hashed.
TEST(CheckResults, CarriedEntriesReadFromTheSharedTableAsEntered) {
  // M0 ... M5, each record holding the one before; Q holds M4's.
  Imports last;
  CheckOutcome previous = checked("type T0 = { v: int, n: int, xs: List int }\n");
  for (std::size_t k = 1; k <= 5; ++k) {
    const std::string prev = std::to_string(k - 1);
    previous = checked("import M" + prev + "\ntype T" + std::to_string(k) + " = { prev: M" +
                           prev + ".T" + prev + ", n: int }\n",
                       {{"M" + prev, previous.exports}});
    if (k == 4) last = {{"M4", previous.exports}};
  }
  const CheckOutcome q = checked("import M4\ntype W = { w: M4.T4 }\n", last);
  ASSERT_NE(q.exports.carried_tail, nullptr);
  const Imports shared = {{"Q", q.exports}};
  const Imports walked = {{"Q", flattened(q.exports)}};

  const std::vector<std::string> programs = {
      "import Q\nlet f r =\n    match r:\n        case W { w }: w.prev.prev.n + w.prev.v\n",
      "import Q\nlet t = T3 { prev = 0, n = 1 }\n",
      "import Q\nlet f x = x.n\n",
      "import Q\nlet f r =\n    match r:\n        case W { w }: Set.ofList [w.prev]\n",
      "import Q\ntype Mine = { m: T2 }\nlet f r =\n    match r:\n        case Mine { m }: m.n\n",
  };
  for (const std::string& source : programs) {
    SCOPED_TRACE(source);
    const CheckOutcome a = checked(source, shared);
    const CheckOutcome b = checked(source, walked);
    EXPECT_EQ(error_lines(a), error_lines(b));
    EXPECT_EQ(hover_lines(source, a), hover_lines(source, b));
    EXPECT_EQ(carried_in_order(a), carried_in_order(b));
  }
}


// With a second import beside the module before (whose types the records do
// not mention), the carried entries are still taken whole, and read as
// entered, where nothing of the other import stands in their way; where
// something does, the walk's result stands.
TEST(CheckResults, CarriedEntriesTakenWholeBesideAnotherImport) {
  struct Case {
    const char* name;
    std::string base_name;
    std::string base;  // the other import of every module
    bool shared;       // whether module 3 on shares its import's entries
  };
  const std::vector<Case> cases = {
      {"a base module before", "A", "type Base = { b: int }\nlet zero = 0\n", true},
      {"a base module after", "Z", "type Base = { b: int }\nlet zero = 0\n", true},
      {"a base module naming a carried type", "A",
       "type Base = { b: int }\ntype T1 = X | Y\nlet zero = 0\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckOutcome base = checked(c.base);
    CheckOutcome previous = checked("type T0 = { v: int, n: int }\n");
    for (std::size_t k = 1; k <= 6; ++k) {
      const std::string source = "import P\nimport " + c.base_name + "\ntype T" +
                                 std::to_string(k) + " = { prev: P.T" + std::to_string(k - 1) +
                                 ", n: int }\nlet z = " + c.base_name + ".zero\n";
      CheckOutcome shared =
          checked(source, {{"P", previous.exports}, {c.base_name, base.exports}});
      CheckOutcome walked =
          checked(source, {{"P", flattened(previous.exports)}, {c.base_name, base.exports}});
      EXPECT_EQ(carried_in_order(shared), carried_in_order(walked)) << "module " << k;
      if (k >= 3) {
        EXPECT_EQ(shared.exports.carried_tail != nullptr, c.shared) << "module " << k;
      }
      previous = std::move(shared);
    }
    // A field of carried records, read where the other import lists a carried
    // record of that field after the shared ones, or does not.
    for (const std::string& other : {std::string("Q"), std::string("B")}) {
      const CheckOutcome holder = checked("import P\ntype H = { h: P.T6 }\n",
                                          {{"P", previous.exports}});
      const CheckOutcome lister = checked("import S\ntype L = { l: S.Own }\n",
                                          {{"S", checked("type Own = { n: int }\n").exports}});
      const std::string source = "import H\nimport " + other + "\nlet f x = x.n\n";
      const CheckOutcome a =
          checked(source, {{"H", holder.exports}, {other, lister.exports}});
      const CheckOutcome b =
          checked(source, {{"H", flattened(holder.exports)}, {other, lister.exports}});
      EXPECT_EQ(error_lines(a), error_lines(b)) << other;
    }
  }
}

}  // namespace
}  // namespace types::testing
