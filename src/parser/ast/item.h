#pragma once
// Top-level items and the declarations inside them (type declarations,
// externs, measures, nested modules, imports, active patterns), and Module,
// the parsed form of one source file.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lexer/span.h"
#include "parser/ast/expr.h"
#include "parser/ast/type_expr.h"

namespace parser::ast {

using lexer::token::Span;

struct VariantDecl {
  std::string name;            // the constructor
  std::vector<TypeExpr> args;  // payload types; empty for a constant constructor
  Span span;                   // the constructor name
};

struct FieldDecl {
  std::string name;
  TypeExpr ty;
};

struct TypeDeclKindCases {
  struct Variants {
    std::vector<VariantDecl> variants;  // at least one
  };
  struct Record {
    std::vector<FieldDecl> fields;  // at least one
  };
  // `extern type Name params`: implemented by Python, no body.
  struct Extern {};
  // `opaque type Name params = repr`.
  struct Opaque {
    TypeExpr repr;
  };
};

using TypeDeclKindVariant = std::variant<TypeDeclKindCases::Variants, TypeDeclKindCases::Record,
                                         TypeDeclKindCases::Extern, TypeDeclKindCases::Opaque>;

struct TypeDeclKind : TypeDeclKindCases, TypeDeclKindVariant {
  using TypeDeclKindVariant::TypeDeclKindVariant;
  TypeDeclKind() = default;
  TypeDeclKind(TypeDeclKind&&) noexcept = default;
  TypeDeclKind& operator=(TypeDeclKind&&) noexcept = default;
  TypeDeclKind(const TypeDeclKind&) = delete;
  TypeDeclKind& operator=(const TypeDeclKind&) = delete;
};

struct ExternArgCases {
  struct Str {
    std::string value;
    friend bool operator==(const Str&, const Str&) = default;
  };
  struct Int {
    int64_t value = 0;
    friend bool operator==(const Int&, const Int&) = default;
  };
  struct Float {
    double value = 0;
    friend bool operator==(const Float&, const Float&) = default;
  };
  struct Bool {
    bool value = false;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  // `...`: the extern's argument is passed through under this keyword.
  struct PassThrough {
    friend bool operator==(const PassThrough&, const PassThrough&) = default;
  };
};

using ExternArgVariant =
    std::variant<ExternArgCases::Str, ExternArgCases::Int, ExternArgCases::Float,
                 ExternArgCases::Bool, ExternArgCases::PassThrough>;

// The value of one extern keyword argument; a plain copyable value.
struct ExternArg : ExternArgCases, ExternArgVariant {
  using ExternArgVariant::ExternArgVariant;
  ExternArg() = default;
};

inline bool operator==(const ExternArg& a, const ExternArg& b) {
  return static_cast<const ExternArgVariant&>(a) == static_cast<const ExternArgVariant&>(b);
}

// How an extern whose target starts with `.` uses its first argument.
enum class Receiver : uint8_t {
  Method,     // `= .name(...)`: call the method on the first argument
  Attribute,  // `= .name`: read the attribute of the first argument
};

struct ApCase {
  std::string name;
  Span span;  // the name

  friend bool operator==(const ApCase&, const ApCase&) = default;
};

struct ItemCases {
  using Let = LetBinding;
  using Expr = ast::Expr;

  struct Measure {
    std::string name;
    std::optional<UnitExpr> unit;  // absent for a base measure
    Span span;
  };
  struct Type {
    std::optional<std::string> doc;
    std::string name;
    std::vector<std::string> type_params;
    TypeDeclKind kind;
    Span name_span;
    Span span;  // from `type` (or the `opaque`/`extern` before it) to the end
  };
  // `extern [pure] name : type [= target]`.
  struct Extern {
    std::optional<std::string> doc;
    std::string name;
    TypeExpr ty;
    std::vector<std::string> target;  // Python path segments; the name itself without `=`
    std::vector<std::pair<std::string, ExternArg>> kwargs;  // source order, no name twice
    Span span;
    bool pure = false;
    std::optional<Receiver> receiver;  // present when the target began with `.`
  };
  struct Module {
    std::string name;
    std::vector<LetBinding> lets;  // at least one, without doc comments
    Span span;                     // the module's name
  };
  struct Import {
    std::string name;
    Span span;
  };
  // `extern import py.mod [as alias]`.
  struct ExternImport {
    std::vector<std::string> module;  // one segment each
    std::optional<std::string> alias;
    Span span;
  };
  // `let (|Even|Odd|) n = ...`, or the partial form ending in `_`.
  struct ActivePattern {
    std::optional<std::string> doc;
    std::vector<ApCase> cases;
    std::vector<Param> params;
    Expr body;
    Span span;  // from `let` to the end of the body
    bool partial = false;
  };
};

using ItemVariant = std::variant<ItemCases::Measure, ItemCases::Type, ItemCases::Extern, LetBinding,
                                 ItemCases::Module, ItemCases::Import, ItemCases::ExternImport,
                                 ItemCases::ActivePattern, Expr>;

// One top-level item (`Item::Measure`, ..., `Item::Let` = LetBinding,
// `Item::Expr` = Expr).
struct Item : ItemCases, ItemVariant {
  using ItemVariant::ItemVariant;
  Item() = default;
  Item(Item&&) noexcept = default;
  Item& operator=(Item&&) noexcept = default;
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;
};

// One parsed source file.
struct Module {
  std::vector<Item> items;  // source order
};

VariantDecl clone(const VariantDecl& decl);
FieldDecl clone(const FieldDecl& decl);
TypeDeclKind clone(const TypeDeclKind& kind);
inline ExternArg clone(const ExternArg& arg) { return arg; }
inline Receiver clone(Receiver receiver) { return receiver; }
inline ApCase clone(const ApCase& c) { return c; }
Item clone(const Item& item);
Module clone(const Module& module);

bool operator==(const VariantDecl& a, const VariantDecl& b);
bool operator==(const FieldDecl& a, const FieldDecl& b);
bool operator==(const TypeDeclKind& a, const TypeDeclKind& b);
bool operator==(const Item& a, const Item& b);
bool operator==(const Module& a, const Module& b);

bool equal_ignoring_spans(const Item& a, const Item& b);
bool equal_ignoring_spans(const Module& a, const Module& b);

}  // namespace parser::ast
