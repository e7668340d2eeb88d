/*
 * Parses short source texts and checks what lsp::resolve finds in them: definitions, uses, scopes,
 * qualified names, type names and position lookups. Doc keeps a text together with its parsed
 * module, and its show helpers turn byte spans and targets into strings such as "x@2:11 -> local
 * 2:7". Most tests build a Doc, call one resolve function on its module and compare the rendered
 * lists, so a mismatch reads as source positions. Because the lists are compared whole, their
 * order is checked too. Spans index the very text that was parsed, so a span may only be shown by
 * the Doc it came from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/parse.h"
#include "lsp/resolve.h"

namespace {

namespace resolve = lsp::resolve;
using lexer::token::Span;
using resolve::DefKind;
using resolve::Target;

// A parsed source with helpers that name spans by their text, so that table
// rows can say "the second `x`" instead of byte offsets.
struct Doc {
  // Spans in the module are byte offsets into this string, so it must stay unchanged after
  // parsing.
  std::string src;
  parser::ast::Module module;

  // A constructor cannot use the ASSERT macros, which return from the function, so a parse failure
  // is recorded with ADD_FAILURE. The module then stays default-constructed and the test goes on,
  // with the parse error already in its log.
  explicit Doc(std::string text) : src(std::move(text)) {
    auto parsed = orvel::parse(src);
    if (!parsed.ok()) {
      ADD_FAILURE() << "does not parse: " << parsed.error().display() << "\n" << src;
      return;
    }
    module = std::move(parsed).value();
  }

  // The span of the nth (0-based) occurrence of `needle`.
  Span find(const std::string& needle, int nth = 0) const {
    // Each step searches from one byte past the last hit, so overlapping occurrences count
    // separately. A miss is recorded as a failure but does not stop the test.
    size_t at = src.find(needle);
    for (int i = 0; i < nth && at != std::string::npos; ++i) at = src.find(needle, at + 1);
    if (at == std::string::npos) ADD_FAILURE() << "no occurrence " << nth << " of " << needle;
    return {at, at + needle.size()};
  }

  // The span of `word` inside the first occurrence of `context`.
  Span word(const std::string& context, const std::string& word) const {
    // Adds the word's offset in the context to the place of the context in the source. For "greet
    // p" and "p" in the position test, the context starts at byte 35 and the word 6 bytes later,
    // so the span is 41 to 42, shown as p@2:11. Both searches take the first hit.
    Span outer = find(context);
    size_t at = context.find(word);
    if (at == std::string::npos) ADD_FAILURE() << word << " is not in " << context;
    return {outer.start + at, outer.start + at + word.size()};
  }

  // "line:column", both from 1, of a byte offset.
  std::string pos(uint64_t offset) const {
    // Counts by walking the bytes before the offset, so a newline still belongs to the line it
    // ends: in "a\nb", offset 1 is 1:2 and offset 2 is 2:1. Columns are bytes, not characters, and
    // an offset beyond the text stops at its end.
    int line = 1;
    int column = 1;
    for (uint64_t i = 0; i < offset && i < src.size(); ++i) {
      if (src[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return std::to_string(line) + ":" + std::to_string(column);
  }

  // The end of a span is exclusive, so the length is the plain difference.
  std::string text(Span span) const { return src.substr(span.start, span.end - span.start); }

  // `text@line:col`, the form the expectations use for spans.
  std::string show(Span span) const { return text(span) + "@" + pos(span.start); }

  // A local is shown by the position of its binder, because several binders may share a name; a
  // global is shown by its name alone. Whatever is not a Local is taken to be a Global.
  std::string show(const Target& target) const {
    if (const auto* local = std::get_if<Target::Local>(&target))
      return "local " + pos(local->span.start);
    return "global " + std::get<Target::Global>(target).name;
  }

  // Keeps the order it is given, so the tables below pin the order in which uses are reported.
  std::vector<std::string> show_refs(const std::vector<resolve::Reference>& refs) const {
    std::vector<std::string> out;
    for (const auto& ref : refs) out.push_back(show(ref.span) + " -> " + show(ref.target));
    return out;
  }

  std::vector<std::string> show_spans(const std::vector<Span>& spans) const {
    std::vector<std::string> out;
    for (Span span : spans) out.push_back(show(span));
    return out;
  }
};

using Lines = std::vector<std::string>;

// One item of each sort, with the symbols each must yield. Constructors follow their type, a tuple
// yields its names as written (b before a, so not alphabetically), and module members carry the
// module's name as a prefix.
TEST(Resolve, DefinitionsListTopLevelNamesInItemOrder) {
  Doc doc(
      "import Util\n"
      "measure m\n"
      "type Shape = Circle float | Square float\n"
      "type Point = { x: int, y: int }\n"
      "extern type Handle\n"
      "opaque type Id = int\n"
      "extern now : unit -> float = time.time\n"
      "let (b, a) = (1, 2)\n"
      "let area s = 0\n"
      "module Geo =\n"
      "    let scale = 2\n"
      "    let (dy, dx) = (1, 2)\n"
      "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
      "area 1\n");
  // Indexed by the integer value of DefKind, so the order here must match the order of the
  // enumerators; adding or moving one means changing this array as well.
  const char* kinds[] = {"value", "ctor", "type", "record", "extern", "measure", "module"};
  Lines shown;
  // The name is the qualified one while the span covers the bare name in the source, hence
  // "Geo.scale value scale@11:9".
  for (const resolve::Symbol& s : resolve::definitions(doc.module))
    shown.push_back(s.name + " " + kinds[static_cast<int>(s.kind)] + " " + doc.show(s.span));
  // Two spans differ from the rest: an import's covers the whole import, and an extern's covers
  // the whole item rather than just its name.
  EXPECT_EQ(shown, (Lines{
                       "Util module import Util@1:1",
                       "m measure measure m@2:1",
                       "Shape type Shape@3:6",
                       "Circle ctor Circle@3:14",
                       "Square ctor Square@3:29",
                       "Point record Point@4:6",
                       "Handle type Handle@5:13",
                       "Id type Id@6:13",
                       "now extern extern now : unit -> float = time.time@7:1",
                       "b value b@8:6",
                       "a value a@8:9",
                       "area value area@9:5",
                       "Geo.scale value scale@11:9",
                       "Geo.dy value dy@12:10",
                       "Geo.dx value dx@12:14",
                       "Even ctor Even@13:7",
                       "Odd ctor Odd@13:12",
                   }));
}

// Each row gives a source and its uses in the order the walk meets them, which is not always
// source order: in the or-pattern row for size, the constructors come before the repeated r.
// Qualified names such as List.map or Geo.C are missing from these lists, since they are recorded
// separately.
TEST(Resolve, UsesResolveThroughScopes) {
  struct Case {
    // Printed on failure, to tell the rows apart.
    const char* what;
    std::string src;
    Lines refs;
  };
  const std::vector<Case> cases = {
      {"parameters and lambdas hide top-level names in their bodies only",
       "let x = 1\n"
       "let f x = x\n"
       "let g y = (fun x -> x + y) x\n",
       {"x@2:11 -> local 2:7", "x@3:21 -> local 3:16", "y@3:25 -> local 3:7",
        "x@3:28 -> global x"}},
      {"a block function sees itself (it may recurse), not later names; later statements see it",
       "let f x =\n"
       "    let f y = f x\n"
       "    let h = g\n"
       "    let g = 2\n"
       "    f h\n",
       {"f@2:15 -> local 2:9", "x@2:17 -> local 1:7", "g@3:13 -> global g", "f@5:5 -> local 2:9",
        "h@5:7 -> local 3:9"}},
      {"a block value's own name in its body is the enclosing binding",
       "let outer f =\n"
       "    let f = f 1\n"
       "    f\n",
       {"f@2:13 -> local 1:11", "f@3:5 -> local 2:9"}},
      {"a block function's parameter hides its own name",
       "let outer n =\n"
       "    let go go = go + n\n"
       "    go 1\n",
       {"go@2:17 -> local 2:12", "n@2:22 -> local 1:11", "go@3:5 -> local 2:9"}},
      {"the variables of later alternatives are the first alternative's",
       "let size s = match s:\n"
       "    case Circle r | Square (r, _) | Tri (Some r | Other r): r\n",
       {"s@1:20 -> local 1:10", "Circle@2:10 -> global Circle", "Square@2:21 -> global Square",
        "Tri@2:37 -> global Tri", "Some@2:42 -> global Some", "Other@2:51 -> global Other",
        "r@2:29 -> local 2:17", "r@2:47 -> local 2:17", "r@2:57 -> local 2:17",
        "r@2:61 -> local 2:17"}},
      {"match arms: or-patterns bind their first alternative, every ctor is a use",
       "let s v = match v:\n"
       "    case A a | B b if a > 0: a + b\n"
       "    case Geo.C (x, [y, *r]) as w: (x, y, r, w)\n"
       "    case _: a\n",
       {"v@1:17 -> local 1:7", "A@2:10 -> global A", "B@2:16 -> global B", "a@2:23 -> local 2:12",
        "a@2:30 -> local 2:12", "b@2:34 -> global b", "x@3:36 -> local 3:17",
        "y@3:39 -> local 3:21", "r@3:42 -> local 3:25", "w@3:45 -> local 3:32",
        "a@4:13 -> global a"}},
      {"computation expressions: an item sees the names bound before it",
       "let c x = option { let! x = Some x\n"
       "                   let z = x\n"
       "                   for q in [z]:\n"
       "                       yield q\n"
       "                   do! print q\n"
       "                   return z }\n",
       {"Some@1:29 -> global Some", "x@1:34 -> local 1:7", "x@2:28 -> local 1:25",
        "z@3:30 -> local 2:24", "q@4:30 -> local 3:24", "print@5:24 -> global print",
        "q@5:30 -> global q", "z@6:27 -> local 2:24"}},
      {"qualified uses, assignments and field accesses",
       "let mut total = 0\n"
       "let m xs = List.map f xs\n"
       "let n xs = xs.length\n"
       "let bump k =\n"
       "    total <- total + k\n"
       "    total\n",
       {"f@2:21 -> global f", "xs@2:23 -> local 2:7", "xs@3:12 -> local 3:7",
        "total@5:5 -> global total", "total@5:14 -> global total", "k@5:22 -> local 4:10", "total@6:5 -> global total"}},
      {"top-level recursion, nested modules, active patterns, f-strings, records",
       "let loop n = loop (n - 1)\n"
       "module M =\n"
       "    let x = 1\n"
       "    let y w = x + w\n"
       "let (|Big|Small|) n = if n > 9 then Big else Small\n"
       "let show n = f\"n={n + 1}\"\n"
       "let r p = { p with a = p }\n"
       "loop 3\n",
       {"loop@1:14 -> global loop", "n@1:20 -> local 1:10", "x@4:15 -> global M.x",
        "w@4:19 -> local 4:11", "n@5:26 -> local 5:19", "Big@5:37 -> global Big",
        "Small@5:46 -> global Small", "n@6:19 -> local 6:10", "p@7:13 -> local 7:7",
        "p@7:24 -> local 7:7", "loop@8:1 -> global loop"}},
  };
  // The checks in this loop are EXPECTs, so one wrong row does not hide the others.
  for (const Case& c : cases) {
    Doc doc(c.src);
    EXPECT_EQ(doc.show_refs(resolve::references(doc.module)), c.refs) << c.what;
    // The walk leaves no scope behind, and every local target is a recorded binder.
    resolve::Resolver walked = resolve::walk(doc.module.items);
    // A scope left on the stack would mean a push without its pop, and its names would leak into
    // whatever is walked next.
    EXPECT_TRUE(walked.scopes.empty()) << c.what;
    for (const resolve::Reference& ref : walked.refs) {
      if (const auto* local = std::get_if<Target::Local>(&ref.target)) {
        // Binder spans are the identity of a local, so a target that equals no recorded span would
        // point at nothing that can be listed or renamed.
        EXPECT_NE(std::find(walked.defs.begin(), walked.defs.end(), local->span), walked.defs.end())
            << c.what << ": " << doc.show(ref.span);
      }
    }
  }
}

// A single walk fills separate lists for qualified uses, type names and local binders. A record
// name in a pattern or literal counts as a type use when plain (Person) but as a qualified use
// when it has a module before it (Geo.P), whereas in a type annotation even Geo.Point is a type
// use.
TEST(Resolve, RecordsQualifiedUsesTypeNamesAndBinders) {
  Doc doc(
      "type Team = { lead: Person, staff: List Person, pick: Geo.Point -> (int, Shape) }\n"
      "type Tree = Leaf | Node Tree int\n"
      "opaque type Id = Util.Key\n"
      "extern now : unit ->{io} Clock.Time = time.time\n"
      "let f p = match p:\n"
      "    case Person { name = n }: Person { name = n }\n"
      "    case Geo.P { a }: Geo.P { a = List.head [Util.x] }\n"
      "    case M.Ctor z: z\n");
  resolve::Resolver walked = resolve::walk(doc.module.items);
  Lines quals;
  for (const auto& q : walked.quals)
    quals.push_back(q.module + " " + q.name + " " + doc.show(q.span));
  // The span covers the module and the name together, and constructors, record names and values
  // are all listed alike.
  EXPECT_EQ(quals, (Lines{"Geo P Geo.P@7:10", "Geo P Geo.P@7:23", "List head List.head@7:35",
                          "Util x Util.x@7:46", "M Ctor M.Ctor@8:10"}));
  Lines types;
  for (const auto& t : walked.types) types.push_back(t.name + " " + doc.show(t.span));
  // The names being declared and the built-in int do not appear: Tree is listed at 2:25, its use
  // under Node, and not at 2:6, its declaration.
  EXPECT_EQ(types, (Lines{"Person Person@1:21", "List List@1:36", "Person Person@1:41",
                          "Geo.Point Geo.Point@1:55", "Shape Shape@1:74", "Tree Tree@2:25",
                          "Util.Key Util.Key@3:18", "Clock.Time Clock.Time@4:26",
                          "Person Person@6:10", "Person Person@6:31"}));
  // Only local binders are recorded here, so the top-level f is absent. In "{ name = n }" the
  // binder is n and not the field, while in the short form "{ a }" the field name itself binds.
  EXPECT_EQ(doc.show_spans(walked.defs), (Lines{"p@5:7", "n@6:26", "a@7:18", "z@8:17"}));
  EXPECT_EQ(doc.show_spans(resolve::type_use_references(doc.module, "Person")),
            (Lines{"Person@1:21", "Person@1:41", "Person@6:10", "Person@6:31"}));
  // Team is declared but not used, and a declaration is not a use, so the list is empty.
  EXPECT_TRUE(resolve::type_use_references(doc.module, "Team").empty());
}

// Checks the building blocks of the walk directly, without a full walk of the module.
TEST(Resolve, ScopeHelpersFollowPatternOrder) {
  Doc doc(
      "let (b, a) = (1, 2)\n"
      "let h v = match v:\n"
      "    case (Some (p as q), p) | Other r: q\n");
  std::vector<Span> targets;
  // The helper yields names in pattern order, which b before a tells apart from alphabetical
  // order.
  for (const auto& [name, span] :
       resolve::let_target_vars(std::get<parser::ast::LetBinding>(doc.module.items[0])))
    targets.push_back(span);
  EXPECT_EQ(doc.show_spans(targets), (Lines{"b@1:6", "a@1:9"}));
  // A repeated name keeps its last occurrence, an as-pattern's own name
  // counts, and only the first alternative of an or-pattern binds.
  const auto& h = std::get<parser::ast::LetBinding>(doc.module.items[1]);
  // Each std::get names the exact node the source above must produce; it throws if an edit to the
  // text changes the shape of the tree.
  const auto& match = std::get<parser::ast::ExprKind::Match>(h.body.kind);
  resolve::Scope arm;
  resolve::pattern_vars(match.arms[0].pattern, arm);
  // Stops here on a wrong count, because at() below throws for a missing name. The two entries are
  // p and q; r stands only in the second alternative and adds nothing.
  ASSERT_EQ(arm.size(), 2u);
  // The first p is at column 17 and the second at 26; the later one replaces the earlier.
  EXPECT_EQ(doc.show(arm.at("p")), "p@3:26");
  EXPECT_EQ(doc.show(arm.at("q")), "q@3:22");

  // push_scope records binders in source order, whatever the hash order.
  resolve::Resolver r;
  // Given with the starts 30, 10 and 20 so that neither insertion order nor chance matches the
  // sorted result.
  r.push_scope({{"c", Span{30, 31}}, {"a", Span{10, 11}}, {"b", Span{20, 21}}});
  // Popping removes the scope but leaves the recorded binders, which the two checks below tell
  // apart.
  r.pop_scope();
  EXPECT_EQ(r.defs, (std::vector<Span>{{10, 11}, {20, 21}, {30, 31}}));
  EXPECT_TRUE(r.scopes.empty());
}

// Runs three lookups on one text: symbol_at, type_at and qualified_at. All treat a span as
// including its start and excluding its end, and all return an empty optional where they find
// nothing of their kind.
TEST(Resolve, PositionQueriesPickTheNarrowestSpan) {
  Doc doc(
      "type Person = { name: string }\n"
      "let greet p = List.map (fun q -> q) [p]\n"
      "let make n = Person { name = n }\n"
      "extern who : Person -> string = m.who\n"
      "let call x = greet x\n");
  // The position asked about is the start of the word within the context plus delta bytes.
  struct Case {
    std::string context;
    std::string word;
    int delta;
    std::string expected;
  };
  // The name greet is five bytes long, so delta 4 is its last letter and delta 5 the blank after
  // it. Asking on a binder gives the binder itself as its own target. For an extern, a position on
  // the name answers with the span of the whole item.
  const std::vector<Case> symbol_cases = {
      {"let greet", "greet", 0, "greet@2:5 -> global greet"},  // a top-level name
      {"let greet", "greet", 4, "greet@2:5 -> global greet"},
      {"let greet", "greet", 5, "none"},            // the end of a name is outside it
      {"greet p", "p", 0, "p@2:11 -> local 2:11"},  // a parameter resolves to itself
      {"[p]", "p", 0, "p@2:38 -> local 2:11"},
      {"-> q", "q", 0, "q@2:34 -> local 2:29"},
      {"= greet x", "greet", 2, "greet@5:14 -> global greet"},
      {"List.map", "List", 1, "none"},  // qualified uses are not symbols
      {"Person {", "Person", 0, "none"},
      {"= n }", "n", 0, "n@3:30 -> local 3:10"},
      {"who :", "who", 1,
       "extern who : Person -> string = m.who@4:1 -> global who"},  // the extern item
      {"= List", "=", 0, "none"},
  };
  for (const Case& c : symbol_cases) {
    // The result pairs the span under the position with what it refers to.
    auto found = resolve::symbol_at(doc.module, doc.word(c.context, c.word).start + c.delta);
    std::string shown = found ? doc.show(found->first) + " -> " + doc.show(found->second) : "none";
    EXPECT_EQ(shown, c.expected) << c.context << " / " << c.word;
  }

  auto type = [&](const std::string& context, int delta) {
    auto found = resolve::type_at(doc.module, doc.word(context, "Person").start + delta);
    return found ? found->name + " " + doc.show(found->span) : "none";
  };
  EXPECT_EQ(type("type Person", 0), "Person Person@1:6");  // the declaration's name
  EXPECT_EQ(type("Person {", 5), "Person Person@3:14");    // a record literal
  EXPECT_EQ(type("Person ->", 2), "Person Person@4:14");   // an extern's signature
  EXPECT_EQ(type("Person {", 6), "none");
  // A field's name in a record declaration is not a type name.
  EXPECT_EQ(resolve::type_at(doc.module, doc.find("name").start), std::nullopt);

  // List.map is eight bytes long: offset 0 is in the module part, 5 is the first letter of map,
  // and both answer with the whole qualified span; 8 is just past it.
  auto qualified = [&](int delta) {
    auto found = resolve::qualified_at(doc.module, doc.find("List.map").start + delta);
    return found ? found->module + " " + found->name + " " + doc.show(found->span) : "none";
  };
  EXPECT_EQ(qualified(0), "List map List.map@2:15");
  EXPECT_EQ(qualified(5), "List map List.map@2:15");
  EXPECT_EQ(qualified(8), "none");
}

// The result is in source order, with the declaration merged in only on request. A global is
// looked up by name, a local by the span of its binder.
TEST(Resolve, FindReferencesSortsAndAddsDeclarations) {
  Doc doc(
      "type Box = Box int\n"
      "let unbox v = match v:\n"
      "    case Box n: n + unbox n\n"
      "let b = unbox (Box 1)\n"
      "let twice v =\n"
      "    let v2 = v + v\n"
      "    v2\n");
  struct Case {
    Target target;
    bool declaration;
    Lines spans;
  };
  // The v of twice is found by its binder at 5:11, so the v of unbox and the separate name v2 stay
  // out. An unknown global gives an empty list even when declarations are asked for.
  const std::vector<Case> cases = {
      // The type and its constructor share the name: both declarations, sorted.
      {Target::Global{"Box"}, true, {"Box@1:6", "Box@1:12", "Box@3:10", "Box@4:16"}},
      {Target::Global{"Box"}, false, {"Box@3:10", "Box@4:16"}},
      {Target::Global{"unbox"}, true, {"unbox@2:5", "unbox@3:21", "unbox@4:9"}},
      {Target::Local{doc.word("twice v", "v")}, true, {"v@5:11", "v@6:14", "v@6:18"}},
      {Target::Local{doc.word("twice v", "v")}, false, {"v@6:14", "v@6:18"}},
      {Target::Local{doc.word("Box n", "n")}, true, {"n@3:14", "n@3:17", "n@3:27"}},
      {Target::Global{"nothing"}, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doc.show_spans(resolve::find_references(doc.module, c.target, c.declaration)),
              c.spans)
        << doc.show(c.target);
  }
}

// A top-level name bound twice is two symbols: a use refers to the binding
// in force where it stands, a function's body to itself, and the members of
// a recursive group to one another even where an earlier binding of the
// name stands before them.
TEST(Resolve, UsesReferToTheBindingInForce) {
  Doc doc(
      "let total = 5\n"
      "let total = total + 1\n"
      "let f = 0\n"
      "let g x = f x\n"
      "let f y = g y\n"
      "print (total, f 1)\n");
  // The position asked about is the start of the needle's first occurrence, so each needle carries
  // enough text after the name to single it out.
  struct Case {
    std::string needle;
    Lines spans;
  };
  const std::vector<Case> cases = {
      {"total = 5", {"total@1:5", "total@2:13"}},
      {"total + 1", {"total@1:5", "total@2:13"}},
      {"total, f", {"total@2:5", "total@6:8"}},
      {"f = 0", {"f@3:5"}},
      {"f x", {"f@4:11", "f@5:5", "f@6:15"}},
      {"f 1", {"f@4:11", "f@5:5", "f@6:15"}},
  };
  for (const Case& c : cases) {
    auto symbol = resolve::symbol_at(doc.module, doc.find(c.needle).start);
    ASSERT_TRUE(symbol.has_value()) << c.needle;
    // The target from symbol_at goes straight into find_references, and this pairing is what is
    // tested: the target must tell two bindings of one name apart. Starting from the declaration
    // or from a use must give the same list.
    EXPECT_EQ(doc.show_spans(resolve::find_references(doc.module, symbol->second, true)), c.spans)
        << c.needle;
  }
}

// Long operator, application and pipe chains and elif ladders are as deep as
// the tree gets; the walk must not recurse on them.
TEST(Resolve, DeepExpressionsDoNotExhaustTheStack) {
  // Builds four kinds of chain: 100000 additions, 30000 pipes, 30000 arguments and a ladder of
  // 19999 elif branches. Since Doc parses the text first, the parser has to withstand the depth
  // too.
  std::string src = "let x = y";
  for (int i = 0; i < 100000; ++i) src += " + y";
  src += "\nlet p = y";
  for (int i = 0; i < 30000; ++i) src += " |> f";
  src += "\nlet q = f";
  for (int i = 0; i < 30000; ++i) src += " y";
  src += "\nlet c n =\n    if n == 0 then 0\n";
  // Starts at 1 because the leading if is the first of the 20000 conditions.
  for (int i = 1; i < 20000; ++i) src += "    elif n == 1 then y\n";
  src += "    else n\n";
  Doc doc(src);
  resolve::Resolver walked = resolve::walk(doc.module.items);
  // In order: the y operands of x, the y and the f's of p, the f and the y's of q, the n's of the
  // conditions, the y's of the elif branches and the n of the else.
  EXPECT_EQ(walked.refs.size(), 100001u + 30001u + 30001u + 20000u + 19999u + 1u);
  // The same sources counted for y alone: x gives 100001, p gives 1, q gives 30000 and the elif
  // branches 19999.
  EXPECT_EQ(resolve::find_references(doc.module, Target::Global{"y"}, false).size(),
            100001u + 1u + 30000u + 19999u);
  // The last n in the text is the else branch, at the bottom of the ladder; it must still resolve
  // to the parameter of c.
  auto last = resolve::symbol_at(doc.module, src.rfind("n\n"));
  ASSERT_TRUE(last.has_value());
  // The needle needs " =" to single out the parameter, so only the first byte of its span is the
  // binder.
  Span binder = doc.find("n =");
  EXPECT_EQ(last->second, Target(Target::Local{{binder.start, binder.start + 1}}));
}

}  // namespace
