// The top-level definitions of a module and the queries answered from a
// fresh walk: what stands at an offset and where a target is used.

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "lsp/resolve.h"
#include "support/overloaded.h"

namespace lsp::resolve {

namespace ast = parser::ast;
using support::overloaded;

namespace {

// The range is half-open: with spans 4..7 and 7..9, offset 7 belongs to the second alone. An empty
// span contains no offset.
bool contains(Span span, uint64_t offset) { return span.start <= offset && offset < span.end; }

// Keeps the candidate with the shortest span containing the offset; the first
// of equally short ones wins.
template <class T>
struct Narrowest {
  uint64_t offset;
  // Stays empty until an offered span contains the offset, which the queries below read as nothing
  // found.
  std::optional<std::pair<Span, T>> best;

  void offer(Span span, const T& value) {
    if (!contains(span, offset)) return;
    // The check above ensures that end exceeds start, so the lengths cannot wrap. For offset 12,
    // the offers 5..20, 10..14 and 11..15 leave 10..14: length 4 beats 15, and the later length 4
    // does not replace it.
    if (best && span.end - span.start >= best->first.end - best->first.start) return;
    best.emplace(span, value);
  }
};


}  // namespace

// Counts the name's length back from the end of the span: `List.map` at 10..18 with the name `map`
// gives 15..18. This holds as long as the qualified text ends with the member's name.
Span member_span(const QualRef& ref) {
  const uint64_t length = ref.span.end - ref.span.start;
  // The lengths are unsigned, so a name longer than its span would push the start before the
  // reference; the whole span stands in.
  if (ref.name.size() > length) return ref.span;
  return {ref.span.end - ref.name.size(), ref.span.end};
}

// Symbols keep the order of the items, and a name defined twice is listed twice. `with_binding`
// and `last_values` depend on that order to find the last definition.
std::vector<Symbol> definitions(const ast::Module& module) {
  std::vector<Symbol> symbols;
  symbols.reserve(module.items.size());
  // The prefix is empty at top level and `M.` inside a nested module, the spelling that
  // `Resolver::lookup` gives a member's global target.
  auto add_let = [&](const ast::LetBinding& let, const std::string& prefix) {
    // Most bindings name one variable: no scope needs building for it.
    if (const auto* var = std::get_if<ast::Pattern::Var>(&let.pattern)) {
      symbols.push_back({prefix + var->name, var->name_span.span, DefKind::Value});
      return;
    }
    for (auto& [name, span] : let_target_vars(let))
      symbols.push_back({prefix + name, span, DefKind::Value});
  };
  for (const ast::Item& item : module.items) {
    std::visit(
        overloaded{
            [&](const ast::LetBinding& let) { add_let(let, ""); },
            [&](const ast::Item::Module& m) {
              for (const ast::LetBinding& let : m.lets) add_let(let, m.name + ".");
            },
            [&](const ast::Item::Type& t) {
              // Only a record declaration gets its own kind; every other form of type declaration
              // is a plain `Type`.
              bool record = std::holds_alternative<ast::TypeDeclKind::Record>(t.kind);
              symbols.push_back({t.name, t.name_span, record ? DefKind::Record : DefKind::Type});
              if (const auto* sum = std::get_if<ast::TypeDeclKind::Variants>(&t.kind)) {
                for (const ast::VariantDecl& ctor : sum->variants)
                  symbols.push_back({ctor.name, ctor.span, DefKind::Constructor});
              }
            },
            [&](const ast::Item::Extern& e) {
              symbols.push_back({e.name, e.span, DefKind::Extern});
            },
            [&](const ast::Item::Measure& m) {
              symbols.push_back({m.name, m.span, DefKind::Measure});
            },
            [&](const ast::Item::Import& i) {
              symbols.push_back({i.name, i.span, DefKind::Module});
            },
            [&](const ast::Item::ActivePattern& ap) {
              // The cases are listed as constructors; the active pattern itself gets no symbol.
              for (const ast::ApCase& c : ap.cases)
                symbols.push_back({c.name, c.span, DefKind::Constructor});
            },
            [](const auto&) {},
        },
        static_cast<const ast::ItemVariant&>(item));
  }
  return symbols;
}

// The references come in walk order, which may differ from source order: a block binding's body is
// walked before the constructors in its target.
std::vector<Reference> references(const ast::Module& module) { return walk(module.items).refs; }

// The names of the module's nested modules.
std::unordered_set<std::string_view> nested_modules(const ast::Module& module) {
  // The entries are views of names held by the module, so the set must not outlive it.
  std::unordered_set<std::string_view> names;
  for (const ast::Item& item : module.items) {
    if (const auto* nested = std::get_if<ast::Item::Module>(&item)) names.insert(nested->name);
  }
  return names;
}

// Keeps a pointer to the module, which must therefore outlive this object. The walk and the
// definitions are computed once here, so several queries can share them.
Walked::Walked(const ast::Module& module)
    : module(&module), resolver(walk(module.items)), symbols(definitions(module)) {}

// A later value overwrites an earlier one of the same name. The keys are views into `symbols`,
// which must stay alive and unchanged while the map is used.
std::unordered_map<std::string_view, Span> last_values(const std::vector<Symbol>& symbols) {
  std::unordered_map<std::string_view, Span> values;
  for (const Symbol& symbol : symbols)
    if (symbol.kind == DefKind::Value) values.insert_or_assign(symbol.name, symbol.span);
  return values;
}

// Values and externs are the kinds a global target tells apart by span; for the others the result
// is empty and the name alone identifies them.
std::optional<Span> binding_of(const Symbol& symbol) {
  if (symbol.kind == DefKind::Value || symbol.kind == DefKind::Extern) return symbol.span;
  return std::nullopt;
}

// Locals and globals that already carry a binding pass through unchanged, and a name with no value
// or extern keeps its empty binding.
Target with_binding(const std::vector<Symbol>& symbols, Target target) {
  auto* global = std::get_if<Target::Global>(&target);
  if (!global || global->binding) return target;
  // The loop has no early exit, so the last match wins: `x` defined at 0..1 and again at 20..21
  // gets 20..21.
  for (const Symbol& symbol : symbols)
    if (symbol.name == global->name && binding_of(symbol)) global->binding = symbol.span;
  return target;
}

std::optional<std::pair<Span, Target>> symbol_at(const ast::Module& module, uint64_t offset) {
  return symbol_at(Walked(module), offset);
}

std::optional<std::pair<Span, Target>> symbol_at(const Walked& walked, uint64_t offset) {
  Narrowest<Target> pick{offset, std::nullopt};
  offer_symbols(*walked.module, walked.resolver, walked.symbols,
                [&](Span span, const Target& target) { pick.offer(span, target); });
  return pick.best;
}

std::optional<TypeRef> type_at(const ast::Module& module, uint64_t offset) {
  return type_at(Walked(module), offset);
}

std::optional<TypeRef> type_at(const Walked& walked, uint64_t offset) {
  // Holds pointers into the walk's own list, so only the winner is copied, on return.
  Narrowest<const TypeRef*> pick{offset, std::nullopt};
  for (const TypeRef& ref : walked.resolver.types) pick.offer(ref.span, &ref);
  if (pick.best) return *pick.best->second;
  // The walk records uses of types but not the name in a declaration, so declared names are tried
  // after the uses.
  for (const ast::Item& item : walked.module->items) {
    const auto* type = std::get_if<ast::Item::Type>(&item);
    if (type && contains(type->name_span, offset)) return TypeRef{type->name, type->name_span};
  }
  return std::nullopt;
}

std::optional<QualRef> qualified_at(const ast::Module& module, uint64_t offset) {
  return qualified_at(Walked(module), offset);
}

std::optional<QualRef> qualified_at(const Walked& walked, uint64_t offset) {
  Narrowest<const QualRef*> pick{offset, std::nullopt};
  for (const QualRef& ref : walked.resolver.quals) pick.offer(ref.span, &ref);
  if (!pick.best) return std::nullopt;
  return *pick.best->second;
}

std::vector<Span> find_references(const ast::Module& module, const Target& target,
                                  bool include_declaration) {
  return find_references(Walked(module), target, include_declaration);
}

std::vector<Span> find_references(const Walked& walked, const Target& given,
                                  bool include_declaration) {
  // The caller's target may lack its binding, while the walk records one where it knows it;
  // filling it in first lets the comparison below match.
  const Target target = with_binding(walked.symbols, given);
  std::vector<Span> spans;
  const Resolver& resolver = walked.resolver;
  for (const Reference& ref : resolver.refs) {
    if (ref.target == target) spans.push_back(ref.span);
  }
  // A member of a nested module is also used as `M.x`, which means its last binding.
  if (const auto* global = std::get_if<Target::Global>(&target)) {
    const std::size_t dot = global->name.find('.');
    std::optional<Span> last;
    if (dot != std::string::npos) {
      auto values = last_values(walked.symbols);
      if (auto found = values.find(global->name); found != values.end()) last = found->second;
    }
    // If `M.x` is bound twice, only the target holding the last binding collects the qualified
    // uses; the earlier one keeps just the uses recorded inside its module.
    if (dot != std::string::npos && last == global->binding &&
        nested_modules(*walked.module).count(std::string_view(global->name).substr(0, dot))) {
      for (const QualRef& qual : resolver.quals) {
        // Compares both halves in place instead of joining strings: for `M.x` the sizes give 3 ==
        // 1 + 1 + 1. Qualified type names are left out, since they use no value.
        if (!qual.type_name && global->name.size() == qual.module.size() + 1 + qual.name.size() &&
            global->name.compare(0, dot, qual.module) == 0 &&
            global->name.compare(dot + 1, std::string::npos, qual.name) == 0)
          spans.push_back(member_span(qual));
      }
    }
  }
  if (include_declaration) {
    if (const auto* local = std::get_if<Target::Local>(&target)) {
      spans.push_back(local->span);
    } else {
      // A value's declaration is its binding; any other global's, every
      // definition of its name that binds no value (a type and its
      // constructor may share a name, a value is apart).
      const Target::Global& global = std::get<Target::Global>(target);
      for (const Symbol& symbol : walked.symbols) {
        if (symbol.name != global.name) continue;
        if (global.binding ? symbol.span == *global.binding : !binding_of(symbol))
          spans.push_back(symbol.span);
      }
    }
  }
  // Sorting brings equal spans together, which `unique` needs to drop a span found by more than
  // one route.
  std::sort(spans.begin(), spans.end());  // by start, then end
  spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
  return spans;
}

std::vector<Span> type_use_references(const ast::Module& module, std::string_view name) {
  return type_use_references(Walked(module), name);
}

// Matches the name exactly as the walk recorded it and returns the uses in walk order, neither
// sorted nor merged.
std::vector<Span> type_use_references(const Walked& walked, std::string_view name) {
  std::vector<Span> spans;
  for (const TypeRef& ref : walked.resolver.types) {
    if (ref.name == name) spans.push_back(ref.span);
  }
  return spans;
}

}  // namespace lsp::resolve
