// Deep copy and structural equality of items, declarations and modules. The
// deep parts (expressions, patterns, type expressions) bring their own
// iterative walks; this level only fans out over the item's fields.

#include "parser/ast/item.h"

#include <cmath>

#include "parser/ast/clone.h"
#include "support/overloaded.h"

namespace parser::ast {

using support::overloaded;

// Copies top-level items and compares them field by field. Each clone overload rebuilds its value,
// because Item and TypeDeclKind have their copy constructors deleted and can be moved but not
// copied. Both forms of equality run through ItemEq, whose flag decides whether source positions
// count, so the two forms share one list of compared fields. An Item holds no further Item, so the
// calls at this level nest to a fixed depth. A field added to a declaration in item.h has to be
// added to its clone and to its ItemEq branch.
VariantDecl clone(const VariantDecl& decl) {
  return VariantDecl{decl.name, clone(decl.args), decl.span};
}

FieldDecl clone(const FieldDecl& decl) { return FieldDecl{decl.name, clone(decl.ty)}; }

// Every branch names TypeDeclKind as its return type, since std::visit needs one common result
// type. The alternatives convert to it through the inherited variant constructors.
TypeDeclKind clone(const TypeDeclKind& kind) {
  return std::visit(
      overloaded{
          [](const TypeDeclKind::Variants& k) -> TypeDeclKind {
            return TypeDeclKind::Variants{clone(k.variants)};
          },
          [](const TypeDeclKind::Record& k) -> TypeDeclKind {
            return TypeDeclKind::Record{clone(k.fields)};
          },
          [](const TypeDeclKind::Extern&) -> TypeDeclKind { return TypeDeclKind::Extern{}; },
          [](const TypeDeclKind::Opaque& k) -> TypeDeclKind {
            return TypeDeclKind::Opaque{clone(k.repr)};
          },
      },
      kind);
}

// Visits the active alternative and builds the same alternative anew, so the copy keeps the
// variant index that ItemEq tests first.
Item clone(const Item& item) {
  return std::visit(overloaded{
                        [](const Item::Measure& i) -> Item {
                          // All three fields are plainly copyable, the optional unit included, so
                          // an absent unit stays absent.
                          return Item::Measure{i.name, i.unit, i.span};
                        },
                        [](const Item::Type& i) -> Item {
                          // The initializers are positional and must follow the declaration order
                          // in item.h. `name_span` and `span` have the same type, so swapping them
                          // would still compile.
                          return Item::Type{i.doc,         i.name,      i.type_params,
                                            clone(i.kind), i.name_span, i.span};
                        },
                        [](const Item::Extern& i) -> Item {
                          // `pure` and `receiver` come after `span`, as declared. Both have a
                          // default there, so leaving them out here would compile and silently
                          // drop them from the copy.
                          return Item::Extern{i.doc,    i.name, clone(i.ty), i.target,
                                              i.kwargs, i.span, i.pure,      i.receiver};
                        },
                        [](const LetBinding& i) -> Item { return clone(i); },
                        [](const Item::Module& i) -> Item {
                          return Item::Module{i.name, clone(i.lets), i.span};
                        },
                        [](const Item::Import& i) -> Item {
                          return Item::Import{i.name, i.span};
                        },
                        [](const Item::ExternImport& i) -> Item {
                          return Item::ExternImport{i.module, i.alias, i.span};
                        },
                        [](const Item::ActivePattern& i) -> Item {
                          // `partial` is last and has a default of false, so a copy without it
                          // would turn a partial pattern into a total one.
                          return Item::ActivePattern{i.doc,         i.cases, clone(i.params),
                                                     clone(i.body), i.span,  i.partial};
                        },
                        [](const Expr& i) -> Item { return clone(i); },
                    },
                    item);
}

// The items go through clone because a vector of the move-only Item cannot be copied directly.
Module clone(const Module& module) { return Module{clone(module.items)}; }

namespace {

// One overloaded call operator per node type, so that `all` can compare the elements of any vector
// here by overload resolution.
struct ItemEq {
  // True compares source positions too, as operator== does; false leaves them out at every level,
  // down into types, patterns and expressions.
  bool spans;

  // With `spans` off any two spans match, so callers can keep this test in their && chain in both
  // modes.
  bool span(const Span& a, const Span& b) const { return !spans || a == b; }
  bool operator()(const TypeExpr& a, const TypeExpr& b) const {
    return spans ? a == b : equal_ignoring_spans(a, b);
  }
  bool operator()(const Expr& a, const Expr& b) const {
    return spans ? a == b : equal_ignoring_spans(a, b);
  }
  bool operator()(const LetBinding& a, const LetBinding& b) const {
    return spans ? a == b : equal_ignoring_spans(a, b);
  }
  // Param is compared here by its parts, so the flag has to be applied twice: to its own span and
  // to its pattern.
  bool operator()(const Param& a, const Param& b) const {
    return span(a.span, b.span) &&
           (spans ? a.pattern == b.pattern : equal_ignoring_spans(a.pattern, b.pattern));
  }
  bool operator()(const ApCase& a, const ApCase& b) const {
    return a.name == b.name && span(a.span, b.span);
  }
  bool operator()(const VariantDecl& a, const VariantDecl& b) const {
    return a.name == b.name && span(a.span, b.span) && all(a.args, b.args);
  }
  bool operator()(const FieldDecl& a, const FieldDecl& b) const {
    return a.name == b.name && (*this)(a.ty, b.ty);
  }
  bool operator()(const TypeDeclKind& a, const TypeDeclKind& b) const {
    // Must come before the visit: only `a` is visited, and std::get on `b` throws when the
    // alternatives differ.
    if (a.index() != b.index()) return false;
    return std::visit(overloaded{
                          [&](const TypeDeclKind::Variants& x) {
                            return all(x.variants, std::get<TypeDeclKind::Variants>(b).variants);
                          },
                          [&](const TypeDeclKind::Record& x) {
                            return all(x.fields, std::get<TypeDeclKind::Record>(b).fields);
                          },
                          [&](const TypeDeclKind::Extern&) { return true; },
                          [&](const TypeDeclKind::Opaque& x) {
                            return (*this)(x.repr, std::get<TypeDeclKind::Opaque>(b).repr);
                          },
                      },
                      a);
  }

  bool operator()(const Item& a, const Item& b) const {
    // As for TypeDeclKind, equal indices are what make each std::get below valid.
    if (a.index() != b.index()) return false;
    return std::visit(
        overloaded{
            [&](const Item::Measure& x) {
              const auto& y = std::get<Item::Measure>(b);
              return x.name == y.name && x.unit == y.unit && span(x.span, y.span);
            },
            [&](const Item::Type& x) {
              const auto& y = std::get<Item::Type>(b);
              // The doc comment counts as content, so two types that differ only in their doc are
              // unequal even when spans are ignored.
              return x.doc == y.doc && x.name == y.name && x.type_params == y.type_params &&
                     (*this)(x.kind, y.kind) && span(x.name_span, y.name_span) &&
                     span(x.span, y.span);
            },
            [&](const Item::Extern& x) {
              const auto& y = std::get<Item::Extern>(b);
              return x.doc == y.doc && x.name == y.name && (*this)(x.ty, y.ty) &&
                     x.target == y.target && kwargs_equal(x.kwargs, y.kwargs) &&
                     span(x.span, y.span) && x.pure == y.pure && x.receiver == y.receiver;
            },
            [&](const LetBinding& x) { return (*this)(x, std::get<LetBinding>(b)); },
            [&](const Item::Module& x) {
              const auto& y = std::get<Item::Module>(b);
              return x.name == y.name && all(x.lets, y.lets) && span(x.span, y.span);
            },
            [&](const Item::Import& x) {
              const auto& y = std::get<Item::Import>(b);
              return x.name == y.name && span(x.span, y.span);
            },
            [&](const Item::ExternImport& x) {
              const auto& y = std::get<Item::ExternImport>(b);
              return x.module == y.module && x.alias == y.alias && span(x.span, y.span);
            },
            [&](const Item::ActivePattern& x) {
              const auto& y = std::get<Item::ActivePattern>(b);
              return x.doc == y.doc && all(x.cases, y.cases) && all(x.params, y.params) &&
                     (*this)(x.body, y.body) && span(x.span, y.span) && x.partial == y.partial;
            },
            [&](const Expr& x) { return (*this)(x, std::get<Expr>(b)); },
        },
        a);
  }

  // Compares in order and by position, so the same elements in another order are unequal. Two
  // empty vectors are equal. The size test keeps `b[i]` in range.
  template <class T>
  bool all(const std::vector<T>& a, const std::vector<T>& b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(*this)(a[i], b[i])) return false;
    return true;
  }

  // Float arguments compare as numbers, except that NaN equals NaN.
  static bool kwargs_equal(const std::vector<std::pair<std::string, ExternArg>>& a,
                           const std::vector<std::pair<std::string, ExternArg>>& b) {
    // Order matters here too: `a=1, b=2` differs from `b=2, a=1`. No span is involved, so one
    // static function serves both modes.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].first != b[i].first) return false;
      const auto* x = std::get_if<ExternArg::Float>(&a[i].second);
      const auto* y = std::get_if<ExternArg::Float>(&b[i].second);
      // Without this step an item with a NaN argument would not equal its own clone, since NaN ==
      // NaN is false. The names have already matched.
      if (x && y && std::isnan(x->value) && std::isnan(y->value)) continue;
      // The variant comparison looks at the alternative first, so Int 1 and Float 1.0 are unequal,
      // while 0.0 and -0.0 are equal.
      if (!(a[i].second == b[i].second)) return false;
    }
    return true;
  }
};

}  // namespace

bool operator==(const VariantDecl& a, const VariantDecl& b) { return ItemEq{true}(a, b); }
bool operator==(const FieldDecl& a, const FieldDecl& b) { return ItemEq{true}(a, b); }
bool operator==(const TypeDeclKind& a, const TypeDeclKind& b) { return ItemEq{true}(a, b); }
bool operator==(const Item& a, const Item& b) { return ItemEq{true}(a, b); }
bool operator==(const Module& a, const Module& b) { return ItemEq{true}.all(a.items, b.items); }

// The same item parsed from two places in a source compares equal here, while operator== tells the
// two apart.
bool equal_ignoring_spans(const Item& a, const Item& b) { return ItemEq{false}(a, b); }
bool equal_ignoring_spans(const Module& a, const Module& b) {
  return ItemEq{false}.all(a.items, b.items);
}

}  // namespace parser::ast
