#include "types/check/results.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "types/check/engine.h"
#include "types/show.h"
#include "types/type_ops.h"

namespace types {

namespace ast = parser::ast;

namespace {

// Whether `show` prints the type as "float", possibly with a unit.
bool prints_as_float(const Ty& ty) {
  if (ty.is<Ty::Float>()) return true;
  const auto* con = std::get_if<Ty::Con>(&ty.node());
  return con != nullptr && con->args.empty() && con->name.starts_with("float");
}

// The one-letter mark of a container of one type argument whose items
// convert one by one; 0 where the name is no such container.
char item_container(const std::string& name) {
  if (name == "List") return 'L';
  if (name == "Option") return 'O';
  if (name == "Seq") return 'S';
  if (name == "Set") return 'E';
  return 0;
}

// Where the floats sit in a value of `declared` used as `used` (applied),
// in the notation of `CheckOutcome::open_number_shapes`; "." where none.
// Records and sum types of the program convert through their fields (a
// record this module cannot name has an empty name, a constructor of a
// module not imported here a leading "."); one met again inside itself at
// the same arguments refers back to the enclosing shape ("B<j>:", `j`
// counting the records and sum types on the way down from the top, the one
// referred to marked "Y" before its own mark). One met again at other
// arguments (a nest of lists in itself) is read once more with its
// parameters left open: "G<n>:", the shapes of its n arguments, then its own
// shape, where "P<i>:" converts as its i-th argument does and "C<j>:<n>:"
// with n argument shapes is the type `j` at those arguments. Everything
// past a budget of shape text is left as it is, so a shape stays linear in
// the types it reads.
struct FloatShapes {
  const Infer& inf;
  const Decls& decls = inf.decls;
  // The records and sum types being read, outermost first.
  struct Open {
    const Ty::Con& declared;
    const Ty::Con& used;
    const std::vector<uint32_t>& kinds;
    // Read with its parameters open (its arguments are placeholders).
    bool open_params = false;
    bool referred = false;
    // Met again inside itself at other arguments.
    bool nested_otherwise = false;
  };
  std::vector<Open> open_types{};
  std::size_t budget = 4096;
  // Floats placed so far, and the outermost open type referred back to since
  // `lowest_ref` was last reset: a type whose shape holds neither a float nor
  // a reference to one around it converts nothing.
  std::size_t floats = 0;
  std::size_t lowest_ref = SIZE_MAX;
  // Names the placeholders of open parameters apart.
  std::size_t placeholders = 0;
  // The types met again inside themselves at other arguments, read with
  // their parameters open from then on; and the outermost open type found so
  // in the reading under way, which stops there (SIZE_MAX: none), so that a
  // type is read with its parameters closed at most once.
  std::unordered_set<std::string> read_open{};
  std::size_t stopping = SIZE_MAX;

  std::string operator()(const Ty& declared, const Ty& used, const std::vector<uint32_t>& kinds) {
    std::string out = shape(declared, used, kinds);
    return out.size() > budget ? "." : out;
  }

  // The placeholder of parameter `i` ("\x01<i>#<serial>"): no type of the
  // program is named so.
  Ty placeholder(std::size_t i, std::size_t serial) {
    return con("\x01" + std::to_string(i) + "#" + std::to_string(serial));
  }

  std::string shape(const Ty& declared, const Ty& used, const std::vector<uint32_t>& kinds) {
    if (const auto* n = declared.as<Ty::Num>()) {
      for (uint32_t k : kinds)
        if (k == n->kind) {
          if (!prints_as_float(used)) return ".";
          ++floats;
          return "f";
        }
      return ".";
    }
    if (const auto* c = declared.as<Ty::Con>()) {
      if (!c->name.empty() && c->name[0] == '\x01') {
        // An open parameter converts as its argument does, which may hold floats.
        ++floats;
        std::size_t i = 0;
        for (std::size_t k = 1; k < c->name.size() && c->name[k] != '#'; ++k)
          i = i * 10 + static_cast<std::size_t>(c->name[k] - '0');
        return "P" + std::to_string(i) + ":";
      }
      const auto* u = used.as<Ty::Con>();
      if (u == nullptr || c->name != u->name || c->args.size() != u->args.size() ||
          c->args.empty())
        return ".";
      if (const char mark = item_container(c->name); mark != 0 && c->args.size() == 1) {
        std::string inner = shape(c->args[0], u->args[0], kinds);
        return inner == "." ? inner : mark + inner;
      }
      // A map's keys and values, a result's two sides.
      if ((c->name == "Map" || c->name == "Result") && c->args.size() == 2) {
        std::string first = shape(c->args[0], u->args[0], kinds);
        std::string second = shape(c->args[1], u->args[1], kinds);
        if (first == "." && second == ".") return ".";
        return (c->name == "Map" ? "M" : "R") + first + second;
      }
      return declared_type(*c, *u, kinds);
    }
    if (const auto* t = declared.as<Ty::Tuple>()) {
      const auto* u = used.as<Ty::Tuple>();
      if (u == nullptr || u->items.size() != t->items.size()) return ".";
      std::string out = "T" + std::to_string(t->items.size()) + ":";
      bool any = false;
      for (std::size_t i = 0; i < t->items.size(); ++i) {
        std::string item = shape(t->items[i], u->items[i], kinds);
        any = any || item != ".";
        out += item;
      }
      return any ? out : ".";
    }
    if (declared.is<Ty::Fun>()) {
      // A function held in a value: its result converts once it has all its
      // arguments (float arguments do not make it a float: the function may
      // answer with an open number of its own).
      const Ty* d = &declared;
      const Ty* u = &used;
      unsigned arrows = 0;
      while (const auto* df = d->as<Ty::Fun>()) {
        const auto* uf = u->as<Ty::Fun>();
        if (uf == nullptr) return ".";
        d = &df->result;
        u = &uf->result;
        ++arrows;
      }
      std::string result = shape(*d, *u, kinds);
      return result == "." ? result : "F" + std::to_string(arrows) + ":" + result;
    }
    return ".";
  }

  // The constructors of the sum type `name` by the names the lowering builds
  // them by: one of a module not imported here (known through an imported
  // value) as ".<name>", built by its value's own class.
  std::vector<std::pair<std::string, const CtorInfo*>> constructors(const std::string& name) {
    std::vector<std::pair<std::string, const CtorInfo*>> out;
    if (auto t = decls.type_ctors.find(name); t != decls.type_ctors.end()) {
      for (const std::string& ctor : t->second)
        if (auto info = decls.ctors.find(ctor); info != decls.ctors.end())
          out.emplace_back(ctor, &info->second);
    } else if (auto c = decls.carried_types.find(name); c != decls.carried_types.end()) {
      for (const auto& [ctor, info] : c->second) out.emplace_back("." + ctor, &info);
    }
    return out;
  }

  // A record ("D<name>|<n>:" and each field as "<field>|<shape>") or a sum
  // type ("A<n>:" and each constructor that converts as "<name>|<k>:" and
  // the shapes of its k fields) of the program, its parameters `declared`'s
  // arguments, at `used`'s.
  std::string declared_type(const Ty::Con& declared, const Ty::Con& used,
                            const std::vector<uint32_t>& kinds) {
    const std::string& name = declared.name;
    if (decls.newtypes.contains(name)) return ".";
    for (std::size_t j = 0; j < open_types.size(); ++j) {
      Open& open = open_types[j];
      if (open.declared.name != name) continue;
      const bool same = open.declared.args == declared.args && open.used.args == used.args;
      if (!open.open_params && (!same || open.kinds != kinds)) {
        // Read again with its parameters open, once this reading is over.
        if (open.kinds == kinds) {
          open.nested_otherwise = true;
          stopping = std::min(stopping, j);
        }
        return ".";
      }
      std::string out = "B" + std::to_string(j) + ":";
      if (!same) {
        out = "C" + std::to_string(j) + ":" + std::to_string(declared.args.size()) + ":";
        for (std::size_t i = 0; i < declared.args.size(); ++i)
          out += shape(declared.args[i], used.args[i], kinds);
      }
      open.referred = true;
      lowest_ref = std::min(lowest_ref, j);
      return out;
    }
    // A reading that stops gives way to one with the parameters open.
    if (stopping != SIZE_MAX) return ".";
    const std::size_t floats_before = floats;
    const std::size_t outer_ref = lowest_ref;
    bool nested_otherwise = false;
    if (!read_open.contains(name)) {
      const std::size_t here = open_types.size();
      std::string out = body(declared, used, kinds, false, nested_otherwise);
      if (!nested_otherwise) return out;
      read_open.insert(name);
      // An enclosing reading stops as well: it reads this one again.
      if (stopping < here) return ".";
      stopping = SIZE_MAX;
      floats = floats_before;
      lowest_ref = outer_ref;
    }
    // The arguments' shapes here, then the type's own with its parameters as
    // placeholders, which stand for whatever their arguments are at each level.
    std::string args;
    bool any = false;
    for (std::size_t i = 0; i < declared.args.size(); ++i) {
      std::string arg = shape(declared.args[i], used.args[i], kinds);
      any = any || arg != ".";
      args += arg;
    }
    if (!any) {
      floats = floats_before;
      lowest_ref = outer_ref;
      return ".";
    }
    const std::size_t serial = placeholders++;
    std::vector<Ty> params;
    for (std::size_t i = 0; i < declared.args.size(); ++i) params.push_back(placeholder(i, serial));
    const Ty open = con(name, std::move(params));
    const auto& open_con = *open.as<Ty::Con>();
    std::string own = body(open_con, open_con, kinds, true, nested_otherwise);
    if (own == ".") {
      floats = floats_before;
      lowest_ref = outer_ref;
      return ".";
    }
    return "G" + std::to_string(declared.args.size()) + ":" + args + own;
  }

  // The shape of `declared`'s fields at `used`, `declared` open on the way;
  // `nested_otherwise` tells whether it was met inside itself at other
  // arguments (a reading with its parameters closed then stops there).
  std::string body(const Ty::Con& declared, const Ty::Con& used,
                   const std::vector<uint32_t>& kinds, bool open_params, bool& nested_otherwise) {
    const std::string& name = declared.name;
    const std::size_t here = open_types.size();
    const std::size_t floats_before = floats;
    const std::size_t outer_ref = std::exchange(lowest_ref, SIZE_MAX);
    open_types.push_back(Open{declared, used, kinds, open_params});
    std::string out = ".";
    auto field = [&](const Ty& ty, const std::unordered_map<uint32_t, Ty>& at_declared,
                     const std::unordered_map<uint32_t, Ty>& at_used) {
      static const std::unordered_map<uint32_t, Unit> no_units;
      static const std::unordered_map<uint32_t, uint32_t> no_nums;
      static const std::unordered_map<uint32_t, Effect> no_effects;
      return shape(subst_all(ty, at_declared, no_units, no_nums, no_effects),
                   subst_all(ty, at_used, no_units, no_nums, no_effects), kinds);
    };
    if (auto r = decls.records.find(name); r != decls.records.end()) {
      std::unordered_map<uint32_t, Ty> at_declared, at_used;
      for (uint32_t i = 0; i < declared.args.size(); ++i) {
        at_declared.emplace(i, declared.args[i]);
        at_used.emplace(i, used.args[i]);
      }
      std::string fields;
      bool any = false;
      for (const auto& [field_name, ty] : r->second.fields) {
        std::string item = field(ty, at_declared, at_used);
        any = any || item != ".";
        fields += field_name + "|" + item;
        if (fields.size() > budget || stopping <= here) break;
      }
      // The name the record is built by here; one this module cannot name
      // (it comes through another module) has none, and is built again by
      // its value's own class.
      if (any) {
        auto tag = inf.record_surface_tag(name);
        out = "D" + (tag.ok() ? tag.value() : std::string()) + "|" +
              std::to_string(r->second.fields.size()) + ":" + fields;
      }
    } else if (const auto sum = constructors(name); !sum.empty()) {
      std::string ctors;
      unsigned count = 0;
      for (const auto& [ctor, info] : sum) {
        if (info->arity == 0) continue;
        auto [params, result] = split_fun(info->scheme.ty, info->arity);
        const auto* head = result.as<Ty::Con>();
        if (head == nullptr || head->args.size() != declared.args.size()) continue;
        std::unordered_map<uint32_t, Ty> at_declared, at_used;
        for (std::size_t i = 0; i < head->args.size(); ++i)
          if (const auto* v = head->args[i].as<Ty::Var>()) {
            at_declared.emplace(v->id, declared.args[i]);
            at_used.emplace(v->id, used.args[i]);
          }
        std::string items;
        bool any = false;
        for (const Ty& p : params) {
          std::string item = field(p, at_declared, at_used);
          any = any || item != ".";
          items += item;
        }
        if (!any) continue;
        ++count;
        ctors += ctor + "|" + std::to_string(params.size()) + ":" + items;
        if (ctors.size() > budget || stopping <= here) break;
      }
      if (count > 0) out = "A" + std::to_string(count) + ":" + ctors;
    }
    const bool referred = open_types.back().referred;
    nested_otherwise = open_types.back().nested_otherwise;
    open_types.pop_back();
    // Only references back to itself and no float: nothing converts.
    if (floats == floats_before && !(lowest_ref < here)) out = ".";
    if (out == ".") {
      floats = floats_before;
      lowest_ref = outer_ref;
    } else {
      lowest_ref = std::min(outer_ref, lowest_ref);
    }
    if (referred && out != ".") out = "Y" + out;
    return out;
  }
};

// The shared records back in `expr_types`, in order (checks that print every
// record do not resume, so this is seldom more than a move).
void unshare_expr_types(Infer& inf) {
  if (inf.expr_type_blocks.empty()) return;
  std::vector<std::pair<lexer::token::Span, Ty>> all;
  std::size_t total = inf.expr_types.size();
  for (const auto& block : inf.expr_type_blocks) total += block->size();
  all.reserve(total);
  for (const auto& block : inf.expr_type_blocks)
    all.insert(all.end(), block->begin(), block->end());
  for (auto& record : inf.expr_types) all.push_back(std::move(record));
  inf.expr_types = std::move(all);
  inf.expr_type_blocks.clear();
}

}  // namespace

std::vector<TypeSpan> hover_records(Infer& inf) {
  unshare_expr_types(inf);
  std::vector<Ty> applied;
  applied.reserve(inf.expr_types.size());
  for (const auto& record : inf.expr_types) applied.push_back(record.second);
  inf.apply_all(applied);
  // Printing depends on the type alone (variables are named afresh for every
  // type), and records share nodes heavily, so each node is printed once.
  // `applied` keeps the nodes alive, so their addresses serve as keys.
  struct Printed {
    std::string text;
    std::optional<std::string> effects;
  };
  // Of the integer literals recorded for the lowering it reads only those of
  // a float type; a large program has hundreds of thousands of the others.
  const bool floats_only = !inf.record_types && inf.record_for_lowering;
  std::vector<Printed> printed;
  std::unordered_map<const void*, std::size_t> printed_at;
  std::vector<TypeSpan> out;
  if (!floats_only) {
    printed.reserve(applied.size());
    printed_at.reserve(applied.size());
    out.reserve(applied.size());
  }
  for (std::size_t i = 0; i < applied.size(); ++i) {
    const Ty& ty = applied[i];
    if (floats_only && !prints_as_float(ty)) continue;
    auto [it, fresh] = printed_at.try_emplace(ty.identity(), printed.size());
    if (fresh) printed.push_back(Printed{show(ty), effect_summary(ty)});
    const Printed& p = printed[it->second];
    out.push_back(TypeSpan{p.text, p.effects, inf.expr_types[i].first});
  }
  // The literals recorded by kind (only while recording for the lowering):
  // their type is the numeric kind, one at a time, so no list of them is made.
  for (const auto& [span, kind] : inf.int_literal_kinds) {
    Ty ty = inf.apply(num(kind));
    if (!prints_as_float(ty)) continue;
    out.push_back(TypeSpan{show(ty), effect_summary(ty), span});
  }
  std::vector<std::pair<lexer::token::Span, uint32_t>>().swap(inf.int_literal_kinds);
  return out;
}

HoverTypes hover_types(Infer& inf, bool apply) {
  if (apply) unshare_expr_types(inf);
  HoverTypes out;
  out.shared = std::move(inf.expr_type_blocks);
  inf.expr_type_blocks.clear();
  out.spans.reserve(inf.expr_types.size());
  out.types.reserve(inf.expr_types.size());
  for (auto& [span, ty] : inf.expr_types) {
    out.spans.push_back(span);
    out.types.push_back(std::move(ty));
  }
  std::vector<std::pair<lexer::token::Span, Ty>>().swap(inf.expr_types);
  if (apply) inf.apply_all(out.types);
  return out;
}

std::size_t HoverTypes::size() const {
  std::size_t n = spans.size();
  for (const auto& block : shared) n += block->size();
  return n;
}

namespace {

// The span and type of record `i`: the shared blocks first, then the own ones.
std::pair<lexer::token::Span, const Ty*> locate(const HoverTypes& hover, std::size_t i) {
  for (const auto& block : hover.shared) {
    if (i < block->size()) return {(*block)[i].first, &(*block)[i].second};
    i -= block->size();
  }
  return {hover.spans[i], &hover.types[i]};
}

}  // namespace

lexer::token::Span HoverTypes::span(std::size_t i) const { return locate(*this, i).first; }

TypeSpan HoverTypes::record(std::size_t i) const {
  const auto [at, ty] = locate(*this, i);
  if (!substitution) return TypeSpan{show(*ty), effect_summary(*ty), at};
  Ty applied = substitution->apply(*ty);
  return TypeSpan{show(applied), effect_summary(applied), at};
}

void HoverTypes::unshare() {
  if (shared.empty()) return;
  std::vector<lexer::token::Span> all_spans;
  std::vector<Ty> all_types;
  const std::size_t total = size();
  all_spans.reserve(total);
  all_types.reserve(total);
  for (const auto& block : shared)
    for (const auto& [at, ty] : *block) {
      all_spans.push_back(at);
      all_types.push_back(ty);
    }
  all_spans.insert(all_spans.end(), spans.begin(), spans.end());
  for (Ty& ty : types) all_types.push_back(std::move(ty));
  spans = std::move(all_spans);
  types = std::move(all_types);
  shared.clear();
}

std::unordered_map<std::string, Scheme> exported_values(const Infer& inf, const Env& env,
                                                        const std::vector<std::string>& recorded) {
  std::unordered_map<std::string, Scheme> values;
  for (const std::string& name : recorded) {
    auto it = env.find(name);
    if (it == env.end()) continue;
    Scheme s = it->second;
    s.ty = inf.apply(s.ty);
    values.insert_or_assign(name, std::move(s));
  }
  return values;
}

std::vector<Hole> typed_holes(Infer& inf) {
  std::vector<HoleSite> sites = std::move(inf.holes);
  inf.holes.clear();
  std::vector<Hole> out;
  out.reserve(sites.size());
  // One index for all the holes: their environments mostly share entries.
  std::vector<const Env*> envs;
  envs.reserve(sites.size());
  for (const HoleSite& site : sites) envs.push_back(&site.env);
  const HoleIndex index(envs);
  for (HoleSite& site : sites) {
    Hole hole;
    hole.fits = engine::hole_fits(inf, index, site.env, site.ty);
    hole.refinements = engine::hole_refinements(inf, index, site.env, site.ty, hole.fits);
    hole.ty = show(inf.apply(site.ty));
    hole.name = std::move(site.name);
    hole.span = site.span;
    out.push_back(std::move(hole));
  }
  return out;
}

Codecs decode_codecs(Infer& inf, std::vector<TypeError>& errors) {
  Codecs codecs;
  std::vector<std::pair<lexer::token::Span, Ty>> sites = std::move(inf.decode_sites);
  inf.decode_sites.clear();
  for (const auto& [span, ty] : sites) {
    Ty applied = inf.apply(ty);
    Ty target = applied;
    if (const auto* c = applied.as<Ty::Con>(); c && c->name == "Decoder" && c->args.size() == 1)
      target = c->args.front();
    auto codec = engine::codec(inf, target, span, codecs.named);
    if (codec) {
      codecs.by_span.insert_or_assign(span, std::move(codec).value());
    } else {
      errors.push_back(TypeError{std::move(codec).error(), span});
    }
  }
  return codecs;
}

namespace {

// Beyond this many distinct declared-type instances one check stops looking.
constexpr std::size_t kMaxHashedInstances = 100;

// The first part of `t` that Python cannot hash: a `List`, `Set` or `Map`,
// directly or inside a tuple, an option, a result or a declared type's fields.
// Records and cases are frozen dataclasses, hashed field by field; functions,
// variables and extern types count as hashable.
std::optional<Ty> unhashable_part(const Infer& inf, const Ty& t,
                                  std::unordered_set<std::string>& visited) {
  if (const Ty::Tuple* tu = t.as<Ty::Tuple>()) {
    for (const Ty& item : tu->items)
      if (auto found = unhashable_part(inf, item, visited)) return found;
    return std::nullopt;
  }
  const Ty::Con* c = t.as<Ty::Con>();
  if (!c) return std::nullopt;
  if (c->name == "List" || c->name == "Set" || c->name == "Map") return t;
  if (!inf.decls.type_ctors.count(c->name) && !inf.decls.records.count(c->name) &&
      !inf.decls.carried_types.count(c->name)) {
    return std::nullopt;
  }
  if (visited.size() >= kMaxHashedInstances || !visited.insert(show(t)).second) return std::nullopt;
  for (const Ty& field : inf.ord_field_types(c->name, c->args))
    if (auto found = unhashable_part(inf, field, visited)) return found;
  return std::nullopt;
}

// Every `Set` element type and `Map` key type within `t`, judged in turn.
std::optional<TypeError> check_hashed(const Infer& inf, const Ty& t, lexer::token::Span span) {
  if (const Ty::Fun* f = t.as<Ty::Fun>()) {
    if (auto e = check_hashed(inf, f->param, span)) return e;
    return check_hashed(inf, f->result, span);
  }
  std::vector<Ty> inner;
  if (const Ty::Tuple* tu = t.as<Ty::Tuple>()) inner = tu->items;
  if (const Ty::Con* c = t.as<Ty::Con>()) {
    if ((c->name == "Set" || c->name == "Map") && !c->args.empty()) {
      std::unordered_set<std::string> visited;
      if (auto part = unhashable_part(inf, c->args[0], visited)) {
        std::string what = c->name == "Set" ? "a `Set` element" : "a `Map` key";
        auto [whole_text, part_text] = show_pair(c->args[0], *part);
        return TypeError{"type " + whole_text + " cannot be " + what + ": it holds " + part_text +
                             ", which Python cannot hash",
                         span};
      }
    }
    inner = c->args;
  }
  for (const Ty& item : inner)
    if (auto e = check_hashed(inf, item, span)) return e;
  return std::nullopt;
}

}  // namespace

void unhashable_errors(Infer& inf, std::vector<TypeError>& errors) {
  std::vector<std::pair<lexer::token::Span, Ty>> sites = std::move(inf.hash_sites);
  inf.hash_sites.clear();
  for (const auto& site : inf.decode_sites) sites.push_back(site);
  std::stable_sort(sites.begin(), sites.end(),
                   [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
  for (const auto& [span, ty] : sites)
    if (auto e = check_hashed(inf, inf.apply(ty), span)) errors.push_back(std::move(*e));
}

void unencodable_errors(Infer& inf, std::vector<TypeError>& errors) {
  std::vector<std::pair<lexer::token::Span, Ty>> sites = std::move(inf.json_sites);
  inf.json_sites.clear();
  inf.json_item_start = 0;
  std::stable_sort(sites.begin(), sites.end(),
                   [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
  for (const auto& [span, ty] : sites)
    if (auto e = inf.unencodable(ty, span)) errors.push_back(std::move(*e));
}

void carry_imported_types(const Imports& imports,
                          const std::unordered_map<std::string, Scheme>& values,
                          const std::vector<ExportedType>& types,
                          std::vector<ExportedRecord>& records,
                          std::vector<ExportedOpaque>& opaques,
                          std::vector<ExportedType>& carried_types) {
  if (imports.empty()) return;
  std::unordered_set<std::string> known;
  for (const ExportedType& t : types) known.insert(t.name);
  for (const ExportedRecord& r : records) known.insert(r.name);
  for (const ExportedOpaque& o : opaques) known.insert(o.name);

  // Values by name, so that the order of the carried entries is reproducible.
  std::vector<const std::pair<const std::string, Scheme>*> by_name;
  by_name.reserve(values.size());
  for (const auto& entry : values) by_name.push_back(&entry);
  std::sort(by_name.begin(), by_name.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  std::vector<std::string> work;
  for (const auto* entry : by_name) collect_con_names(entry->second.ty, work);
  for (const ExportedType& t : types)
    for (const auto& ctor : t.ctors) collect_con_names(ctor.second.scheme.ty, work);
  const std::size_t own_records = records.size();
  for (std::size_t i = 0; i < own_records; ++i)
    for (const auto& field : records[i].fields) collect_con_names(field.second, work);

  // Where each name would be found: the first module in byte order that has
  // it, and within a module a record before an extern type before a sum type.
  // Indexed once, so that each mentioned name costs one lookup instead of a
  // scan of every import. A module's own `opaque type`s keep their insides.
  struct Source {
    const std::string* module;
    const ExportedRecord* record;
    const ExportedOpaque* opaque;
    const ExportedType* sum = nullptr;
  };
  const std::vector<std::string> modules = sorted_module_names(imports);
  std::unordered_map<std::string_view, Source> sources;
  for (const std::string& m : modules) {
    const ModuleExports& ex = imports.at(m);
    for (const ExportedRecord& r : ex.records) sources.try_emplace(r.name, Source{&m, &r, nullptr});
    for (const ExportedOpaque& o : ex.opaques) sources.try_emplace(o.name, Source{&m, nullptr, &o});
    for (const ExportedType& t : ex.types)
      if (!ex.newtypes.contains(t.name))
        sources.try_emplace(t.name, Source{&m, nullptr, nullptr, &t});
    for (const ExportedType& t : ex.carried_types)
      sources.try_emplace(t.name, Source{&m, nullptr, nullptr, &t});
  }

  while (!work.empty()) {
    std::string name = std::move(work.back());
    work.pop_back();
    if (!known.insert(name).second) continue;
    auto found = sources.find(name);
    if (found == sources.end()) continue;
    const Source& from = found->second;
    if (const ExportedRecord* r = from.record) {
      records.push_back(
          ExportedRecord{r->name, r->fields, r->arity, r->carrier ? r->carrier : *from.module});
      for (const auto& field : r->fields) collect_con_names(field.second, work);
    } else if (const ExportedType* t = from.sum) {
      carried_types.push_back(
          ExportedType{t->name, t->ctors, t->arity, t->carrier ? t->carrier : *from.module});
      for (const auto& ctor : t->ctors) collect_con_names(ctor.second.scheme.ty, work);
    } else {
      const ExportedOpaque* o = from.opaque;
      opaques.push_back(ExportedOpaque{o->name, o->carrier ? o->carrier : *from.module, o->arity});
    }
  }
}

namespace {

// The shape of a read of type `ty`: the arrows along the chain of results,
// through the substitution, and whether the chain ends in a variable. Only
// the chain is read, so no type is rebuilt. The read itself is the caller's
// to fill in, for the shapes it keeps.
CalleeShape read_shape(const Infer& inf, const Ty& ty) {
  auto resolved = [&inf](const Ty* t) {
    while (const auto* v = std::get_if<Ty::Var>(&t->node())) {
      const Ty* bound = inf.ty_subst.find(v->id);
      if (!bound) break;
      t = bound;
    }
    return t;
  };
  CalleeShape shape;
  const Ty* t = resolved(&ty);
  while (const auto* f = std::get_if<Ty::Fun>(&t->node())) {
    ++shape.arrows;
    t = resolved(&f->result);
  }
  shape.open = std::holds_alternative<Ty::Var>(t->node());
  return shape;
}

}  // namespace

void Infer::settle_callee_reads() {
  if (unify_depth_ > 0) return;
  const std::size_t from = unsettled_callee_places.size();
  std::size_t keep = from;
  for (std::size_t i = from; i < callee_types.size(); ++i) {
    const std::size_t place = callee_reads_looked_at++;
    auto& [read, ty] = callee_types[i];
    CalleeShape shape = read_shape(*this, ty);
    if (!shape.open) {
      // The chain ends in a bound type: later bindings cannot change it.
      if (shape.arrows > 0) {
        shape.span = read.span;
        shape.name = std::move(read.name);
        settled_callees.push_back(std::move(shape));
        settled_callee_places.push_back(place);
      }
      continue;
    }
    if (keep != i) callee_types[keep] = std::move(callee_types[i]);
    unsettled_callee_places.push_back(place);
    ++keep;
  }
  callee_types.erase(callee_types.begin() + std::ptrdiff_t(keep), callee_types.end());
}

std::vector<CalleeShape> callee_shapes(Infer& inf) {
  // Desugared code can give several reads one span; the name tells them
  // apart. The shapes come out in the order of the reads, the settled ones
  // (see `Infer::settle_callee_reads`) merged back into their places.
  std::vector<std::pair<std::size_t, CalleeShape>> rest;
  rest.reserve(inf.callee_types.size());
  const std::size_t looked_at = inf.unsettled_callee_places.size();
  for (std::size_t i = 0; i < inf.callee_types.size(); ++i) {
    auto& [read, ty] = inf.callee_types[i];
    const std::size_t place = i < looked_at ? inf.unsettled_callee_places[i]
                                            : inf.callee_reads_looked_at + (i - looked_at);
    CalleeShape shape = read_shape(inf, ty);
    if (shape.arrows == 0 && !shape.open) continue;
    shape.span = read.span;
    shape.name = std::move(read.name);
    rest.emplace_back(place, std::move(shape));
  }
  std::vector<std::pair<Infer::CalleeRead, Ty>>().swap(inf.callee_types);
  std::vector<std::size_t>().swap(inf.unsettled_callee_places);
  std::vector<std::size_t> places = std::move(inf.settled_callee_places);
  inf.settled_callee_places.clear();
  inf.callee_reads_looked_at = 0;

  // The merge runs from the back into the settled list, grown in place, so
  // that the shapes are never copied to a list of their own.
  std::vector<CalleeShape> out = std::move(inf.settled_callees);
  inf.settled_callees.clear();
  std::size_t b = out.size();
  out.resize(out.size() + rest.size());
  std::size_t a = rest.size();
  for (std::size_t to = out.size(); a > 0;) {
    if (b > 0 && places[b - 1] > rest[a - 1].first) {
      out[--to] = std::move(out[--b]);
    } else {
      out[--to] = std::move(rest[--a].second);
    }
  }
  return out;
}

CheckOutcome assemble_outcome(Infer& inf, ResultInputs in, std::vector<TypeError> errors) {
  CheckOutcome out;
  if (in.collecting && in.deferred_hover) {
    *in.deferred_hover = hover_types(inf, !in.defer_application);
  } else if (in.collecting) {
    out.type_spans = hover_records(inf);
  }
  if (inf.record_for_lowering) out.callee_shapes = callee_shapes(inf);
  for (const auto& [span, kind] : inf.open_number_reads)
    if (prints_as_float(inf.apply(num(kind)))) out.open_number_floats.push_back(span);
  out.async_values = inf.async_values.finish(inf);
  out.async_args = inf.async_values.finish_args(inf);
  FloatShapes float_shape{inf};
  for (const Infer::OpenShape& s : inf.open_shapes) {
    std::string shape = float_shape(s.declared, inf.apply(s.used), s.kinds);
    if (shape != ".") out.open_number_shapes.emplace_back(s.span, std::move(shape));
  }
  // Function values left unapplied, read as they are or short of some
  // arguments: their result converts once called.
  for (const auto& [expr, r] : inf.open_results) {
    std::string shape = r.shape ? float_shape(r.shape->declared, inf.apply(r.shape->used),
                                              r.shape->kinds)
                                : (prints_as_float(inf.apply(num(r.kind))) ? "f" : ".");
    if (shape != ".")
      out.open_number_shapes.emplace_back(
          r.span, "F" + std::to_string(r.args_left) + ":" + std::move(shape));
  }
  std::unordered_map<std::string, Scheme> values;
  if (in.exports) values = exported_values(inf, in.env, in.recorded);
  out.holes = typed_holes(inf);
  unhashable_errors(inf, errors);
  unencodable_errors(inf, errors);
  out.codecs = decode_codecs(inf, errors);
  out.ord_types = std::move(inf.ord_types);
  inf.ord_types.clear();
  out.errors = std::move(errors);
  if (!in.exports) return out;

  std::vector<ExportedType> carried_types;
  carry_imported_types(in.imports, values, in.own.types, in.own.records, in.own.opaques,
                       carried_types);

  std::unordered_set<std::string> newtypes;
  for (const ast::Item& item : in.items)
    if (const auto* t = std::get_if<ast::Item::Type>(&item))
      if (std::holds_alternative<ast::TypeDeclKind::Opaque>(t->kind)) newtypes.insert(t->name);

  out.exports.types = std::move(in.own.types);
  out.exports.records = std::move(in.own.records);
  out.exports.opaques = std::move(in.own.opaques);
  out.exports.carried_types = std::move(carried_types);
  out.exports.values = std::move(values);
  out.exports.newtypes = std::move(newtypes);
  out.exports.measures = std::move(in.own.measures);
  out.exports.measure_aliases = std::move(in.own.measure_aliases);
  return out;
}

}  // namespace types
