// Deep copy and structural equality over a module that uses every item,
// expression kind, computation-expression item and pattern form.

#include <gtest/gtest.h>

#include <functional>

#include "ast_builders.h"

namespace {

using namespace ast_test;
using ast::CeItem;
using ast::Expr;
using ast::ExprKind;
using ast::Item;
using ast::Pattern;
using ast::TypeExpr;

// The span covers the bound name alone, not the body: `let_of("k", 444, ...)` gives 444 to 445.
// Parameters start out empty, and a caller that wants some adds them afterwards.
ast::LetBinding let_of(std::string name, uint64_t at, Expr body) {
  ast::LetBinding b;
  b.pattern = pvar(name, at);
  b.span = sp(at, at + name.size());
  b.body = std::move(body);
  return b;
}

// The new node takes over both operands. Its span comes from the caller and is not computed from
// the spans of the operands.
Expr app(Expr f, Expr a, Span span) {
  return ex(ExprKind::App{ast::box(std::move(f)), ast::box(std::move(a))}, span);
}

// Every expression kind, as the elements of one list (element i is what the
// accessors below call kind(m, i)).
Expr all_kinds() {
  // The mutations below find elements by position, so a new kind belongs at the end. Inserted in
  // the middle, it would shift every index after it.
  std::vector<Expr> e;
  e.push_back(num(7, 100));                               // 0 Int
  e.push_back(ex(ExprKind::Float{2.5}, sp(102, 105)));    // 1 Float
  e.push_back(ex(ExprKind::Str{"hi"}, sp(106, 110)));     // 2 Str
  e.push_back(ex(ExprKind::Hole{"goal"}, sp(111, 116)));  // 3 Hole
  {                                                       // 4 FStr
    ExprKind::FStr f;
    // The order of the parts matters: the mutations expect the literal at index 0 and the hole at
    // index 1.
    f.parts.push_back(ast::InterpPart::Lit{"x="});
    f.parts.push_back(ast::InterpPart::Hole{ast::box(var("x", 120))});
    e.push_back(ex(std::move(f), sp(117, 125)));
  }
  e.push_back(ex(ExprKind::Bool{true}, sp(126, 130)));  // 5 Bool
  e.push_back(ex(ExprKind::Unit{}, sp(131, 133)));      // 6 Unit
  e.push_back(var("v", 134));                           // 7 Var
  {                                                     // 8 Lambda
    ExprKind::Lambda l;
    l.params.push_back(ast::Param{pvar("p", 139), sp(139, 140)});
    // A wildcard next to a variable gives the list two pattern forms. One mutation replaces this
    // wildcard with a variable, which changes the form and not just a name.
    l.params.push_back(ast::Param{Pattern(Pattern::Wildcard{}), sp(141, 142)});
    l.body = ast::box(var("p", 146));
    e.push_back(ex(std::move(l), sp(135, 147)));
  }
  e.push_back(app(var("f", 148), num(1, 150), sp(148, 151)));  // 9 App
  e.push_back(
      ex(ExprKind::If{ast::box(var("c", 155)), ast::box(num(1, 162)), ast::box(num(2, 169))},
         sp(152, 170)));                                                  // 10 If
  e.push_back(ex(ExprKind::Try{ast::box(var("t", 175))}, sp(171, 176)));  // 11 Try
  {                                                                       // 12 Match
    ExprKind::Match m;
    m.scrutinee = ast::box(var("s", 183));
    // The first arm has a guard and the second has none, so copying and comparing meet both states
    // of the optional guard.
    ast::MatchArm guarded;
    guarded.pattern = pctor("Some", 190, list_of<Pattern>(pvar("y", 195)));
    guarded.guard = ast::box(var("y", 200));
    guarded.body = num(1, 203);
    m.arms.push_back(std::move(guarded));
    ast::MatchArm other;
    other.pattern = Pattern::Wildcard{};
    other.body = num(0, 215);
    m.arms.push_back(std::move(other));
    e.push_back(ex(std::move(m), sp(177, 216)));
  }
  e.push_back(ex(ExprKind::BinOp{ast::box(num(1, 217)), ast::BinOp::Mul, ast::box(num(2, 221))},
                 sp(217, 222)));  // 13 BinOp
  e.push_back(
      ex(ExprKind::Unary{ast::UnaryOp::Neg, ast::box(num(3, 224))}, sp(223, 225)));  // 14 Unary
  {                                                                                  // 15 Chain
    ExprKind::Chain c;
    // A chain holds one operand and then pairs of operator and operand, so this is `a < b <= c`:
    // two pairs for three operands.
    c.first = ast::box(var("a", 226));
    c.rest.emplace_back(ast::BinOp::Lt, var("b", 230));
    c.rest.emplace_back(ast::BinOp::Le, var("c", 235));
    e.push_back(ex(std::move(c), sp(226, 236)));
  }
  e.push_back(ex(ExprKind::OpSection{ast::BinOp::Add}, sp(237, 240)));  // 16 OpSection
  // Pipe starts with its direction flag false and Compose below with true. The mutations flip each
  // one, so the flag is tested in both directions.
  e.push_back(ex(ExprKind::Pipe{ast::box(var("x", 241)), ast::box(var("g", 246)), false},
                 sp(241, 247)));  // 17
  e.push_back(ex(ExprKind::Compose{ast::box(var("f", 248)), ast::box(var("g", 253)), true},
                 sp(248, 254)));  // 18
  {                               // 19 Ce
    ExprKind::Ce ce;
    // A default-built Ce already has its parts, which is why they are filled in place through the
    // pointer.
    ce.parts->builder = ast::CeBuilder::Custom{"Log"};
    // Positions in this list matter too: `ce_item` callers rely on 0 being the `LetBang`, 3 the
    // `Return`, 5 the first `Yield` and 7 the outer `For`.
    ce.parts->items.push_back(CeItem::LetBang{pvar("a", 265), var("fetch", 269), sp(265, 266)});
    ce.parts->items.push_back(
        CeItem::Let{Pattern(Pattern::Wildcard{}), var("note", 280), sp(280, 280)});
    ce.parts->items.push_back(CeItem::DoBang{var("d", 290)});
    // This span belongs to the keyword and not to the expression: 293 to 299 is the six letters of
    // `return`, and `r` starts at 300.
    ce.parts->items.push_back(CeItem::Return{var("r", 300), sp(293, 299)});
    ce.parts->items.push_back(CeItem::ReturnBang{var("rb", 310)});
    ce.parts->items.push_back(CeItem::Yield{var("y", 320)});
    ce.parts->items.push_back(CeItem::YieldBang{var("yb", 330)});
    // The inner loop must have its body before it is moved into the outer one, and the outer one
    // before it is moved into the list. The nesting makes copy and comparison recurse through two
    // levels of items.
    CeItem::For inner{pvar("j", 345), var("js", 350), {}, sp(345, 346)};
    inner.body.push_back(CeItem::Yield{var("j", 360)});
    CeItem::For outer{pvar("i", 335), var("is", 340), {}, sp(335, 336)};
    outer.body.push_back(std::move(inner));
    ce.parts->items.push_back(std::move(outer));
    e.push_back(ex(std::move(ce), sp(255, 370)));
  }
  // The factors stand for m to the power 1 and s to the power -2. The mutation turns the second
  // exponent into 2, so that only the sign differs.
  e.push_back(ex(ExprKind::WithUnit{ast::box(ex(ExprKind::Float{9.81}, sp(371, 375))),
                                    ast::UnitExpr{{{"m", 1}, {"s", -2}}}},
                 sp(371, 383)));  // 20 WithUnit
  e.push_back(
      ex(ExprKind::List{list_of<Expr>(num(1, 385), num(2, 388))}, sp(384, 390)));  // 21 List
  e.push_back(
      ex(ExprKind::Tuple{list_of<Expr>(num(1, 392), var("z", 395))}, sp(391, 397)));  // 22 Tuple
  {                                                                                   // 23 Record
    ExprKind::Record r;
    r.parts->ty = "M.P";
    r.parts->fields.push_back(ast::FieldInit{"x", num(1, 408)});
    r.parts->ty_span = sp(398, 401);
    e.push_back(ex(std::move(r), sp(398, 411)));
  }
  {  // 24 RecordUpdate
    ExprKind::RecordUpdate u;
    u.base = ast::box(var("r", 414));
    // The path has two steps, `a.b`, so that a mutation can drop the last one and still leave a
    // valid, shorter path.
    u.updates.push_back(ast::FieldUpdate{{"a", "b"}, num(5, 425)});
    e.push_back(ex(std::move(u), sp(412, 428)));
  }
  e.push_back(ex(ExprKind::Field{ast::box(var("List", 430)), "map"}, sp(430, 438)));  // 25 Field
  {                                                                                   // 26 Block
    ExprKind::Block b;
    // The binding gets a parameter and the mutable flag so that mutations can take each away. The
    // statement after it is a plain expression, the other form a block statement takes here.
    ast::LetBinding local = let_of("k", 444, num(3, 448));
    local.params.push_back(ast::Param{pvar("q", 446), sp(446, 447)});
    local.mutable_ = true;
    b.stmts.push_back(std::move(local));
    b.stmts.push_back(var("k", 455));
    e.push_back(ex(std::move(b), sp(440, 456)));
  }
  e.push_back(ex(ExprKind::Assign{"acc", ast::box(num(0, 464))}, sp(457, 465)));  // 27 Assign
  // The list's span, 99 to 466, encloses its elements, which run from 100 to 465.
  return ex(ExprKind::List{std::move(e)}, sp(99, 466));
}

ast::Module sample_module() {
  ast::Module m;
  // One measure without a unit and one with a unit cover both states of the optional field.
  m.items.push_back(Item::Measure{"m", std::nullopt, sp(0, 9)});
  m.items.push_back(Item::Measure{"speed", ast::UnitExpr{{{"m", 1}, {"s", -1}}}, sp(10, 30)});
  {
    // One variant carries a payload and the other none, so that an empty argument list is copied
    // as well.
    ast::TypeDeclKind::Variants v;
    v.variants.push_back(
        ast::VariantDecl{"Circle", list_of<TypeExpr>(tname("float", 50)), sp(43, 49)});
    v.variants.push_back(ast::VariantDecl{"Empty", {}, sp(58, 63)});
    m.items.push_back(Item::Type{"A shape", "Shape", {"a"}, std::move(v), sp(35, 40), sp(30, 63)});
  }
  {
    ast::TypeDeclKind::Record r;
    r.fields.push_back(ast::FieldDecl{"x", tname("int", 75)});
    // The tuple ends up several levels down: record field, function type, boxed result, tuple,
    // named type. A mutation changes a span at the very bottom to show that comparison gets that
    // far.
    TypeExpr pair = TypeExpr::Tuple{list_of<TypeExpr>(tname("b", 85), tname("c", 88))};
    r.fields.push_back(ast::FieldDecl{
        "f", TypeExpr::Fun{ast::box(tname("a", 80)), ast::box(std::move(pair)), {"io", "e"}}});
    m.items.push_back(Item::Type{std::nullopt, "P", {}, std::move(r), sp(70, 71), sp(65, 95)});
  }
  // This type body has no content. A mutation swaps it for an empty record, so the two differ only
  // in which alternative the variant holds.
  m.items.push_back(Item::Type{
      std::nullopt, "Handle", {}, ast::TypeDeclKind::Extern{}, sp(100, 106), sp(96, 106)});
  // The representation `List t` has a type argument of its own, which a mutation clears to leave a
  // bare `List`.
  m.items.push_back(
      Item::Type{std::nullopt,
                 "Bag",
                 {"t"},
                 ast::TypeDeclKind::Opaque{tname("List", 125, list_of<TypeExpr>(tname("t", 130)))},
                 sp(115, 118),
                 sp(107, 131)});
  {
    Item::Extern x;
    x.doc = "Square root";
    x.name = "sqrt";
    x.ty = TypeExpr::Fun{ast::box(tname("float", 150)), ast::box(tname("float", 159)), {}};
    x.target = {"math", "sqrt"};
    // One keyword argument for each of five argument forms. The float must stay third, because a
    // mutation reads index 2 as a float.
    x.kwargs.emplace_back("k", ast::ExternArg::Str{"v"});
    x.kwargs.emplace_back("n", ast::ExternArg::Int{3});
    x.kwargs.emplace_back("f", ast::ExternArg::Float{1.5});
    x.kwargs.emplace_back("b", ast::ExternArg::Bool{true});
    x.kwargs.emplace_back("p", ast::ExternArg::PassThrough{});
    x.span = sp(135, 190);
    // The flag and the receiver are set explicitly here because mutations change them to false and
    // to Attribute.
    x.pure = true;
    x.receiver = ast::Receiver::Method;
    m.items.push_back(std::move(x));
  }
  {
    ast::LetBinding b;
    b.doc = "pair";
    // The target is a tuple, so the binding's names sit inside a nested pattern. Mutations edit
    // the second name and its span.
    b.pattern = Pattern::Tuple{list_of<Pattern>(pvar("a", 200), pvar("b", 203))};
    b.params.push_back(ast::Param{pvar("x", 207), sp(207, 208)});
    b.body = app(var("f", 211), var("x", 213), sp(211, 214));
    b.span = sp(199, 205);
    b.pure = true;
    m.items.push_back(std::move(b));
  }
  m.items.push_back(
      Item::Module{"M", list_of<ast::LetBinding>(let_of("one", 230, num(1, 236))), sp(222, 223)});
  m.items.push_back(Item::Import{"Lib", sp(240, 250)});
  m.items.push_back(Item::ExternImport{{"os", "path"}, "p", sp(251, 275)});
  {
    Item::ActivePattern ap;
    ap.doc = "parity";
    // Each case has a span of its own, as long as its name: `Even` covers 282 to 286 and `Odd` 287
    // to 290.
    ap.cases = {ast::ApCase{"Even", sp(282, 286)}, ast::ApCase{"Odd", sp(287, 290)}};
    ap.params.push_back(ast::Param{pvar("n", 292), sp(292, 293)});
    ap.body = ex(ExprKind::If{ast::box(var("c", 299)), ast::box(var("Even", 306)),
                              ast::box(var("Odd", 316))},
                 sp(296, 319));
    ap.span = sp(276, 319);
    ap.partial = false;
    m.items.push_back(std::move(ap));
  }
  // The expression item comes last, at index 12. The mutation that removes an item drops this one,
  // and with it the whole list of kinds.
  m.items.push_back(all_kinds());
  return m;
}

// Position of the list from `all_kinds` among the items of `sample_module`. It must change if an
// item is added or removed before that list.
constexpr std::size_t kExprItem = 12;

// Returns a reference into the module, so edits through it change the module itself. The index
// into the list is not checked, but `std::get` throws if the item is not an expression or that
// expression is not a list.
Expr& kind_at(ast::Module& m, std::size_t i) {
  return std::get<ExprKind::List>(std::get<Expr>(m.items[kExprItem]).kind).elems[i];
}
// `std::get` throws when element i is of another kind, so a wrong index in a mutation shows up as
// an exception and not as an edit to the wrong node.
template <class K>
K& kind_as(ast::Module& m, std::size_t i) {
  return std::get<K>(kind_at(m, i).kind);
}
// Element 19 is the computation expression. The index i is not checked against the number of its
// items.
CeItem& ce_item(ast::Module& m, std::size_t i) {
  return kind_as<ExprKind::Ce>(m, 19).parts->items[i];
}

// One edit to a sample module, with the label shown when a check fails and the answer expected
// from the comparison that ignores spans.
struct Mutation {
  std::string what;
  // The same edit is applied to a copy in one step and to the original in the next, so it must
  // reach its target through the argument and hold no reference to a particular module.
  std::function<void(ast::Module&)> apply;
  bool span_only = false;  // still equal when spans are ignored
};

// Each entry must really change the value it finds in the sample, or the check that copy and
// original differ fails. An entry that touches anything besides a span must leave `span_only`
// false.
std::vector<Mutation> mutations() {
  using K = ExprKind;
  return {
      {"measure unit exponent",
       [](ast::Module& m) { std::get<Item::Measure>(m.items[1]).unit->factors[1].second = -2; }},
      {"measure span", [](ast::Module& m) { std::get<Item::Measure>(m.items[0]).span.end = 8; },
       true},
      {"type doc", [](ast::Module& m) { std::get<Item::Type>(m.items[2]).doc.reset(); }},
      {"type parameter",
       [](ast::Module& m) { std::get<Item::Type>(m.items[2]).type_params[0] = "b"; }},
      {"variant payload type",
       [](ast::Module& m) {
         // The reference matters here and in the entries below: the edit has to land in the
         // module, not in a local copy of the node.
         auto& v = std::get<ast::TypeDeclKind::Variants>(std::get<Item::Type>(m.items[2]).kind);
         std::get<TypeExpr::Named>(v.variants[0].args[0]).name = "int";
       }},
      {"variant name span",
       [](ast::Module& m) {
         std::get<ast::TypeDeclKind::Variants>(std::get<Item::Type>(m.items[2]).kind)
             .variants[1]
             .span.start = 57;
       },
       true},
      {"fun type effect label",
       [](ast::Module& m) {
         // The effects go from `io, e` to `io`, so the two lists differ in length and not in their
         // first label.
         auto& r = std::get<ast::TypeDeclKind::Record>(std::get<Item::Type>(m.items[3]).kind);
         std::get<TypeExpr::Fun>(r.fields[1].ty).effects.pop_back();
       }},
      {"tuple type element deep inside a fun",
       [](ast::Module& m) {
         auto& r = std::get<ast::TypeDeclKind::Record>(std::get<Item::Type>(m.items[3]).kind);
         // `ret` is a box, so it is dereferenced before the tuple inside can be reached.
         auto& tuple = std::get<TypeExpr::Tuple>(*std::get<TypeExpr::Fun>(r.fields[1].ty).ret);
         std::get<TypeExpr::Named>(tuple.elems[1]).span = sp(0, 1);
       },
       true},
      {"opaque repr argument",
       [](ast::Module& m) {
         auto& o = std::get<ast::TypeDeclKind::Opaque>(std::get<Item::Type>(m.items[5]).kind);
         std::get<TypeExpr::Named>(o.repr).args.clear();
       }},
      {"type body kind",
       [](ast::Module& m) { std::get<Item::Type>(m.items[4]).kind = ast::TypeDeclKind::Record{}; }},
      {"extern float kwarg",
       [](ast::Module& m) {
         std::get<Item::Extern>(m.items[6]).kwargs[2].second = ast::ExternArg::Float{1.25};
       }},
      {"extern receiver",
       [](ast::Module& m) {
         std::get<Item::Extern>(m.items[6]).receiver = ast::Receiver::Attribute;
       }},
      {"extern pure flag", [](ast::Module& m) { std::get<Item::Extern>(m.items[6]).pure = false; }},
      {"extern target",
       [](ast::Module& m) { std::get<Item::Extern>(m.items[6]).target.pop_back(); }},
      {"let pure flag", [](ast::Module& m) { std::get<ast::LetBinding>(m.items[7]).pure = false; }},
      {"let doc", [](ast::Module& m) { std::get<ast::LetBinding>(m.items[7]).doc = "other"; }},
      {"let target name",
       [](ast::Module& m) {
         // The target changes from `(a, b)` to `(a, c)`, while the name's span stays as it was.
         auto& t = std::get<Pattern::Tuple>(std::get<ast::LetBinding>(m.items[7]).pattern);
         std::get<Pattern::Var>(t.elems[1]).name = "c";
       }},
      {"let target name span",
       [](ast::Module& m) {
         auto& t = std::get<Pattern::Tuple>(std::get<ast::LetBinding>(m.items[7]).pattern);
         // The end now lies before the start, 203. That does no harm here, since the spans are
         // only compared. The extra `.span` is needed because the name's span is wrapped in a
         // `NodeSpan`.
         std::get<Pattern::Var>(t.elems[1]).name_span.span.end = 9;
       },
       true},
      {"let param span",
       [](ast::Module& m) { std::get<ast::LetBinding>(m.items[7]).params[0].span.end = 9; }, true},
      {"nested module binding body",
       [](ast::Module& m) {
         std::get<K::Int>(std::get<Item::Module>(m.items[8]).lets[0].body.kind).value = 2;
       }},
      {"import name", [](ast::Module& m) { std::get<Item::Import>(m.items[9]).name = "Other"; }},
      {"extern import alias",
       [](ast::Module& m) { std::get<Item::ExternImport>(m.items[10]).alias.reset(); }},
      {"active pattern partial flag",
       [](ast::Module& m) { std::get<Item::ActivePattern>(m.items[11]).partial = true; }},
      {"active pattern case span",
       [](ast::Module& m) { std::get<Item::ActivePattern>(m.items[11]).cases[1].span.end = 1; },
       true},
      {"active pattern body",
       [](ast::Module& m) { std::get<Item::ActivePattern>(m.items[11]).body = var("x", 296); }},
      {"int literal", [](ast::Module& m) { kind_as<K::Int>(m, 0).value = 8; }},
      {"float literal", [](ast::Module& m) { kind_as<K::Float>(m, 1).value = 2.25; }},
      {"hole name", [](ast::Module& m) { kind_as<K::Hole>(m, 3).name.reset(); }},
      {"f-string literal part",
       [](ast::Module& m) {
         std::get<ast::InterpPart::Lit>(kind_as<K::FStr>(m, 4).parts[0]).text = "y=";
       }},
      {"f-string hole expression",
       [](ast::Module& m) {
         // Goes through the box held by the hole, so a copy that shared the boxed expression would
         // change the original too.
         std::get<K::Var>(
             std::get<ast::InterpPart::Hole>(kind_as<K::FStr>(m, 4).parts[1]).expr->kind)
             .name = "w";
       }},
      {"bool literal", [](ast::Module& m) { kind_as<K::Bool>(m, 5).value = false; }},
      {"unit span", [](ast::Module& m) { kind_at(m, 6).span = sp(0, 2); }, true},
      {"lambda parameter pattern",
       [](ast::Module& m) { kind_as<K::Lambda>(m, 8).params[1].pattern = pvar("q", 141); }},
      {"application argument",
       [](ast::Module& m) { kind_as<K::App>(m, 9).arg = ast::box(num(2, 150)); }},
      {"else branch",
       [](ast::Module& m) { std::get<K::Int>(kind_as<K::If>(m, 10).else_branch->kind).value = 3; }},
      {"match guard removed",
       [](ast::Module& m) { kind_as<K::Match>(m, 12).arms[0].guard.reset(); }},
      {"match guard span",
       [](ast::Module& m) { kind_as<K::Match>(m, 12).arms[0].guard->span.start = 1; }, true},
      {"match arm pattern argument",
       [](ast::Module& m) {
         auto& ctor = std::get<Pattern::Ctor>(kind_as<K::Match>(m, 12).arms[0].pattern);
         // Turns `Some y` into `Some _`: the constructor stays equal and only its nested argument
         // differs.
         ctor.args[0] = Pattern::Wildcard{};
       }},
      {"binary operator", [](ast::Module& m) { kind_as<K::BinOp>(m, 13).op = ast::BinOp::Div; }},
      {"unary operator", [](ast::Module& m) { kind_as<K::Unary>(m, 14).op = ast::UnaryOp::Not; }},
      {"chain operator",
       [](ast::Module& m) { kind_as<K::Chain>(m, 15).rest[1].first = ast::BinOp::Lt; }},
      {"chain operand",
       [](ast::Module& m) {
         // Gives `a < d <= c`. The operators stay equal, so the difference must be found in the
         // operand of a pair.
         std::get<K::Var>(kind_as<K::Chain>(m, 15).rest[0].second.kind).name = "d";
       }},
      {"operator section",
       [](ast::Module& m) { kind_as<K::OpSection>(m, 16).op = ast::BinOp::Sub; }},
      {"pipe direction", [](ast::Module& m) { kind_as<K::Pipe>(m, 17).backward = true; }},
      {"compose direction", [](ast::Module& m) { kind_as<K::Compose>(m, 18).backward = false; }},
      {"ce builder",
       [](ast::Module& m) { kind_as<K::Ce>(m, 19).parts->builder = ast::CeBuilder::Seq{}; }},
      {"ce let! pattern span",
       [](ast::Module& m) { std::get<CeItem::LetBang>(ce_item(m, 0)).span = sp(0, 0); }, true},
      {"ce return keyword span",
       [](ast::Module& m) { std::get<CeItem::Return>(ce_item(m, 3)).keyword = sp(0, 0); }, true},
      {"ce return expression",
       [](ast::Module& m) {
         // Only the name changes. The keyword span, which the entry before this one edits, keeps
         // its value.
         std::get<K::Var>(std::get<CeItem::Return>(ce_item(m, 3)).expr.kind).name = "s";
       }},
      {"ce item kind", [](ast::Module& m) { ce_item(m, 5) = CeItem::YieldBang{var("y", 320)}; }},
      {"ce nested for body",
       [](ast::Module& m) {
         // Takes two steps down, from the outer loop to the inner one, and then edits the `yield`
         // in the inner body.
         auto& inner = std::get<CeItem::For>(std::get<CeItem::For>(ce_item(m, 7)).body[0]);
         std::get<K::Var>(std::get<CeItem::Yield>(inner.body[0]).expr.kind).name = "k";
       }},
      {"ce for source span",
       [](ast::Module& m) { std::get<CeItem::For>(ce_item(m, 7)).source.span = sp(0, 0); }, true},
      {"unit of measure",
       [](ast::Module& m) { kind_as<K::WithUnit>(m, 20).unit.factors[1].second = 2; }},
      {"list element removed", [](ast::Module& m) { kind_as<K::List>(m, 21).elems.pop_back(); }},
      {"tuple element",
       [](ast::Module& m) {
         // The span keeps its old length of one, so the name alone makes the difference.
         std::get<K::Var>(kind_as<K::Tuple>(m, 22).elems[1].kind).name = "zz";
       }},
      {"record type name", [](ast::Module& m) { kind_as<K::Record>(m, 23).parts->ty = "P"; }},
      {"record type span",
       [](ast::Module& m) { kind_as<K::Record>(m, 23).parts->ty_span = sp(0, 0); }, true},
      {"record field name",
       [](ast::Module& m) { kind_as<K::Record>(m, 23).parts->fields[0].name = "y"; }},
      {"update path",
       [](ast::Module& m) { kind_as<K::RecordUpdate>(m, 24).updates[0].path.pop_back(); }},
      {"update value",
       [](ast::Module& m) {
         std::get<K::Int>(kind_as<K::RecordUpdate>(m, 24).updates[0].value.kind).value = 6;
       }},
      {"field name", [](ast::Module& m) { kind_as<K::Field>(m, 25).name = "filter"; }},
      {"block let mutability",
       [](ast::Module& m) {
         std::get<ast::LetBinding>(kind_as<K::Block>(m, 26).stmts[0]).mutable_ = false;
       }},
      {"block let parameter",
       [](ast::Module& m) {
         std::get<ast::LetBinding>(kind_as<K::Block>(m, 26).stmts[0]).params.clear();
       }},
      {"block statement kind",
       [](ast::Module& m) { kind_as<K::Block>(m, 26).stmts[0] = ast::BlockStmt(var("k", 444)); }},
      {"assigned name", [](ast::Module& m) { kind_as<K::Assign>(m, 27).name = "total"; }},
      {"expression span", [](ast::Module& m) { kind_at(m, 27).span.end = 1; }, true},
      {"item removed", [](ast::Module& m) { m.items.pop_back(); }},
  };
}

// Clones the whole module and then each item by itself, and checks both kinds of equality, since a
// clone must keep the spans as well.
TEST(AstCopy, CloneOfEveryFormEqualsTheOriginal) {
  ast::Module original = sample_module();
  ast::Module copy = ast::clone(original);
  EXPECT_TRUE(copy == original);
  EXPECT_TRUE(ast::equal_ignoring_spans(copy, original));
  // Stops the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(copy.items.size(), original.items.size());
  for (std::size_t i = 0; i < copy.items.size(); ++i) {
    EXPECT_TRUE(ast::clone(original.items[i]) == original.items[i]) << "item " << i;
    EXPECT_EQ(copy.items[i].index(), original.items[i].index()) << "item " << i;
  }
  // The copy owns new nodes: no pointer is shared with the original.
  auto& a = std::get<ExprKind::App>(std::get<ast::LetBinding>(original.items[7]).body.kind);
  auto& b = std::get<ExprKind::App>(std::get<ast::LetBinding>(copy.items[7]).body.kind);
  // Comparing by value would also succeed if both trees pointed at the same nodes, so the
  // addresses are compared as well.
  EXPECT_NE(a.func.get(), b.func.get());
  EXPECT_NE(a.arg.get(), b.arg.get());
}

// Runs every mutation on fresh modules, so no edit carries over into the next round. Each round
// edits the copy and checks the original, then edits the original and checks a second copy.
TEST(AstCopy, EveryFieldTakesPartInEqualityAndCopiesAreIndependent) {
  // Built separately and not cloned, so it shares nothing with the modules under test and stays a
  // sound reference even if cloning were to share nodes.
  const ast::Module pristine = sample_module();
  for (const Mutation& mutation : mutations()) {
    SCOPED_TRACE(mutation.what);
    ast::Module original = sample_module();
    ast::Module copy = ast::clone(original);
    mutation.apply(copy);
    // Exact equality includes spans, so this must fail for span-only edits too. The next check
    // tells the two groups apart: moving the measure's end from 9 to 8 still compares equal there,
    // while changing the literal 7 to 8 does not.
    EXPECT_FALSE(copy == original);
    EXPECT_EQ(ast::equal_ignoring_spans(copy, original), mutation.span_only);
    // Changing the copy left the original intact, and the other way round.
    EXPECT_TRUE(original == pristine);
    // This copy must be taken before the original is edited. Taken afterwards, it would hold the
    // edit and differ from the reference.
    ast::Module second = ast::clone(original);
    mutation.apply(original);
    EXPECT_TRUE(second == pristine);
  }
}

TEST(AstCopy, ReleasingTheOriginalLeavesTheCopyIntact) {
  // Held by pointer so that the test can destroy the original at a chosen point, before the copy
  // is read.
  auto original = std::make_unique<ast::Module>(sample_module());
  ast::Module copy = ast::clone(*original);
  original.reset();
  // The comparison walks the whole copy, so a node still owned by the destroyed module would be
  // read here. The other side is built anew, as the original no longer exists.
  EXPECT_TRUE(copy == sample_module());
}

TEST(AstCopy, CloneNGivesIndependentPatterns) {
  Pattern p = pctor("Some", 0, list_of<Pattern>(pvar("x", 5)));
  std::vector<Pattern> copies = ast::clone_n(p, 3);
  ASSERT_EQ(copies.size(), 3u);
  // Edits the argument nested in the middle copy. If the copies shared nodes with each other or
  // with `p`, the checks on its neighbours or on the pattern itself would show it.
  std::get<Pattern::Var>(std::get<Pattern::Ctor>(copies[1]).args[0]).name = "y";
  EXPECT_TRUE(copies[0] == p);
  EXPECT_FALSE(copies[1] == p);
  EXPECT_TRUE(copies[2] == p);
  // A count of zero is allowed and gives an empty list.
  EXPECT_TRUE(ast::clone_n(p, 0).empty());
}

TEST(AstCopy, RecordsHoldingExpressionsCloneDeeply) {
  ast::Module m = sample_module();
  // A reference into `m`, so the comparisons below look at the module's own arm and not at a copy.
  auto& match = kind_as<ExprKind::Match>(m, 12);
  ast::MatchArm arm = ast::clone(match.arms[0]);
  EXPECT_TRUE(arm == match.arms[0]);
  // The guard sits behind a pointer. Had the clone shared it, this edit would reach the module's
  // arm too and the two would still be equal.
  arm.guard->span = sp(0, 0);
  EXPECT_FALSE(arm == match.arms[0]);

  CeItem item = ast::clone(ce_item(m, 7));
  EXPECT_TRUE(item == ce_item(m, 7));
  // Empties the outer loop's body in the clone only. The module's loop keeps its inner loop, so
  // the two must differ.
  std::get<CeItem::For>(item).body.clear();
  EXPECT_FALSE(item == ce_item(m, 7));

  ast::LetBinding binding = ast::clone(std::get<ast::LetBinding>(m.items[7]));
  EXPECT_TRUE(binding == std::get<ast::LetBinding>(m.items[7]));
  binding.span = sp(0, 0);
  EXPECT_FALSE(binding == std::get<ast::LetBinding>(m.items[7]));
  // Only the binding's own span was changed, from 199..205 to 0..0, so the comparison without
  // spans still holds.
  EXPECT_TRUE(ast::equal_ignoring_spans(binding, std::get<ast::LetBinding>(m.items[7])));

  ExprKind kind = ast::clone(kind_at(m, 19).kind);
  // A bare kind carries no span of its own, so it is wrapped in an expression with the original's
  // span before the two are compared exactly.
  EXPECT_TRUE(ex(std::move(kind), kind_at(m, 19).span) == kind_at(m, 19));
}

}  // namespace
