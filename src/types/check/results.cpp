#include "types/check/results.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "types/show.h"
#include "types/type_ops.h"

namespace types {

namespace ast = parser::ast;

namespace {

// The most parts a type may have, written out, for a decoder to be derived.
constexpr std::size_t kMaxCodecParts = 100000;

// Whether `show` prints the type as "float", possibly with a unit (not a
// type of another name that begins so).
bool prints_as_float(const Ty& ty) {
  if (ty.is<Ty::Float>()) return true;
  const auto* con = std::get_if<Ty::Con>(&ty.node());
  return con != nullptr && con->args.empty() &&
         (con->name == "float" || con->name.starts_with("float<"));
}

// What decides the float versions of the module's bindings: their literal
// kinds, the literals of those kinds and the reads of versioned bindings
// with the kind of each use. Which versions are built is decided later, for
// the whole program (`settle_versions`).
NumberVersions number_versions(Infer& inf) {
  NumberVersions out;
  std::unordered_set<uint32_t> owned;
  for (const Infer::VersionedBinding& b : inf.versioned_bindings)
    owned.insert(b.kinds.begin(), b.kinds.end());
  auto code = [&](const Ty& t) -> uint32_t {
    Ty applied = inf.apply(t);
    if (applied.is<Ty::Float>()) return NumberVersions::kFloatKind;
    if (const auto* n = applied.as<Ty::Num>(); n && owned.contains(n->kind)) return n->kind;
    return NumberVersions::kIntKind;
  };
  if (!owned.empty())
    for (const auto& [node, kind] : inf.int_literal_kinds)
      if (uint32_t c = code(num(kind)); c != NumberVersions::kIntKind)
        out.literals.emplace_back(node, c);
  for (Infer::VersionRead& r : inf.version_reads) {
    std::vector<std::pair<uint32_t, uint32_t>> shown;
    for (const auto& [place, k] : r.kinds)
      if (uint32_t c = code(k); c != NumberVersions::kIntKind) shown.emplace_back(place, c);
    if (shown.empty()) continue;
    std::sort(shown.begin(), shown.end());
    out.reads.push_back(NumberVersions::Read{r.node, r.span, std::move(shown), r.width, r.key});
  }
  std::vector<Infer::VersionRead>().swap(inf.version_reads);
  for (Infer::VersionedBinding& b : inf.versioned_bindings) {
    std::vector<uint32_t> outer;
    for (uint32_t k : b.outer)
      if (uint32_t c = code(num(k)); c != NumberVersions::kIntKind && c != NumberVersions::kFloatKind)
        outer.push_back(c);
    std::sort(outer.begin(), outer.end());
    outer.erase(std::unique(outer.begin(), outer.end()), outer.end());
    NumberVersions::Binding binding;
    binding.node = b.node;
    binding.span = b.span;
    binding.body = b.body;
    binding.key = b.key;
    binding.kinds = std::move(b.kinds);
    binding.name = std::move(b.name);
    binding.outer = std::move(outer);
    out.bindings.push_back(std::move(binding));
  }
  std::vector<Infer::VersionedBinding>().swap(inf.versioned_bindings);
  out.imported = std::move(inf.imported_versions);
  return out;
}

// The integer literals and `**` operations of a float type (a large program
// has hundreds of thousands of the others).
std::vector<ast::NodeId> float_nodes(Infer& inf) {
  std::vector<ast::NodeId> out;
  for (const auto& [node, kind] : inf.int_literal_kinds)
    if (prints_as_float(inf.apply(num(kind)))) out.push_back(node);
  std::vector<std::pair<ast::NodeId, uint32_t>>().swap(inf.int_literal_kinds);
  for (const auto& [node, ty] : inf.lowering_types)
    if (prints_as_float(inf.apply(ty))) out.push_back(node);
  std::vector<std::pair<ast::NodeId, Ty>>().swap(inf.lowering_types);
  return out;
}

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
  std::vector<Printed> printed;
  std::unordered_map<const void*, std::size_t> printed_at;
  std::vector<TypeSpan> out;
  printed.reserve(applied.size());
  printed_at.reserve(applied.size());
  out.reserve(applied.size());
  for (std::size_t i = 0; i < applied.size(); ++i) {
    const Ty& ty = applied[i];
    auto [it, fresh] = printed_at.try_emplace(ty.identity(), printed.size());
    if (fresh) printed.push_back(Printed{show(ty), effect_summary(ty)});
    const Printed& p = printed[it->second];
    out.push_back(TypeSpan{p.text, p.effects, inf.expr_types[i].first});
  }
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

Ty HoverTypes::type(std::size_t i) const {
  const Ty* ty = locate(*this, i).second;
  return substitution ? substitution->apply(*ty) : *ty;
}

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
    s.merged = inf.merged_of_scheme(s);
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
    hole.fits = inf.hole_fits(index, site.env, site.ty);
    hole.refinements = inf.hole_refinements(index, site.env, site.ty, hole.fits);
    hole.ty = show(inf.apply(site.ty));
    hole.name = std::move(site.name);
    hole.span = site.span;
    out.push_back(std::move(hole));
  }
  return out;
}

Codecs decode_codecs(Infer& inf, std::vector<TypeError>& errors) {
  Codecs codecs;
  std::vector<Infer::DecodeSite> sites = std::move(inf.decode_sites);
  inf.decode_sites.clear();
  for (const auto& [node, span, ty] : sites) {
    Ty applied = inf.apply(ty);
    Ty target = applied;
    if (const auto* c = applied.as<Ty::Con>(); c && c->name == "Decoder" && c->args.size() == 1)
      target = c->args.front();
    // A codec spells its type out, shared parts and all.
    if (spelled_size(target, kMaxCodecParts + 1) > kMaxCodecParts) {
      errors.push_back(TypeError{"cannot derive a decoder for `" + show(target) +
                                     "`: written out, its type has more than " +
                                     std::to_string(kMaxCodecParts) + " parts",
                                 span});
      continue;
    }
    std::vector<std::string> stack;
    auto codec = inf.codec_of(target, span, codecs.named, stack);
    if (codec) {
      codecs.by_node.insert_or_assign(node, std::move(codec).value());
    } else {
      errors.push_back(TypeError{std::move(codec).error(), span});
    }
  }
  return codecs;
}

namespace {

// Every `Set` element type and `Map` key type within `t`, judged in turn;
// within a big type a part met again (`seen`, from the first big one on) was
// judged already.
std::optional<TypeError> unhashable_within(const Infer& inf, const Ty& t, lexer::token::Span span,
                                           std::unordered_set<const void*>& seen) {
  if ((t.big() || !seen.empty()) && !seen.insert(t.identity()).second) return std::nullopt;
  if (const Ty::Fun* f = t.as<Ty::Fun>()) {
    if (auto e = unhashable_within(inf, f->param, span, seen)) return e;
    return unhashable_within(inf, f->result, span, seen);
  }
  std::vector<Ty> inner;
  if (const Ty::Tuple* tu = t.as<Ty::Tuple>()) inner = tu->items;
  if (const Ty::Con* c = t.as<Ty::Con>()) {
    if ((c->name == "Set" || c->name == "Map") && !c->args.empty()) {
      if (auto part = inf.unhashable_part(c->args[0])) {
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
    if (auto e = unhashable_within(inf, item, span, seen)) return e;
  return std::nullopt;
}

}  // namespace

std::optional<TypeError> unhashable_in(const Infer& inf, const Ty& t, lexer::token::Span span) {
  std::unordered_set<const void*> seen;
  return unhashable_within(inf, t, span, seen);
}

void unhashable_errors(Infer& inf, std::vector<TypeError>& errors) {
  std::vector<std::pair<lexer::token::Span, Ty>> sites = std::move(inf.hash_sites);
  inf.hash_sites.clear();
  for (const auto& site : inf.decode_sites) sites.emplace_back(site.span, site.ty);
  std::stable_sort(sites.begin(), sites.end(),
                   [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
  for (const auto& [span, ty] : sites)
    if (auto e = unhashable_in(inf, inf.apply(ty), span)) errors.push_back(std::move(*e));
}

void narrowed_kind_errors(Infer& inf, std::vector<TypeError>& errors) {
  std::vector<Infer::NarrowedKind> watched = std::move(inf.narrowed_kinds);
  inf.narrowed_kinds.clear();
  // One error for a use, naming the binding whose kinds were made one last
  // (the nearest to the use).
  std::stable_sort(watched.begin(), watched.end(), [](const auto& a, const auto& b) {
    return a.at.start != b.at.start ? a.at.start < b.at.start : a.origin > b.origin;
  });
  std::set<uint64_t> told;
  // Told in the order of their places (some are placed at the float use).
  const std::size_t first = errors.size();
  for (const Infer::NarrowedKind& w : watched) {
    if (!inf.apply(num(w.kind)).is<Ty::Float>()) continue;
    if (!told.insert(w.at.start).second) continue;
    const Infer::NarrowedOrigin& o = inf.narrowed_origins[w.origin];
    if (o.what != MergedVars::What::NumberKinds) {
      // A kind bound through merged type variables: a number of one copy
      // that the binding in full would have left an int.
      errors.push_back(TypeError{inf.merged_message(w.origin, "float", "int"), w.at});
      continue;
    }
    // Watched at the definition itself (a use that made no instance of
    // it): the refusal is placed at the use that made it a float.
    lexer::token::Span at = w.at;
    if (w.at.start == o.at.start && w.at.end == o.at.end) {
      std::optional<lexer::token::Span> use = inf.float_use_of(w.kind);
      if (use && use->end > use->start) {
        if (!told.insert(use->start).second) continue;
        at = *use;
      }
    }
    const std::string name = o.name.empty() ? "this binding" : "`" + o.name + "`";
    errors.push_back(TypeError{
        name + " has " + std::to_string(o.count) +
            " number kinds, more than the checker keeps apart in one binding (" +
            std::to_string(o.allowance) + " here), so they were made one: using it here at "
            "float would make every number of " + name +
            " a float — write its numbers with their kind where it is defined (`1.0` for a "
            "float), or build it from fewer copies of generic values",
        at});
  }
  std::stable_sort(
      errors.begin() + static_cast<std::ptrdiff_t>(first), errors.end(),
      [](const TypeError& a, const TypeError& b) { return a.span.start < b.span.start; });
  inf.float_bound_at.clear();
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

namespace {

bool is_carried(const std::optional<std::string>& carrier) { return carrier.has_value(); }

}  // namespace

void carry_imported_types(const Imports& imports,
                          const std::unordered_map<std::string, Scheme>& values,
                          const std::vector<ExportedType>& types,
                          std::vector<ExportedRecord>& records,
                          std::vector<ExportedOpaque>& opaques,
                          std::vector<ExportedType>& carried_types,
                          std::shared_ptr<const CarriedTable>& tail, CarriedWalk& walk) {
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
  // The shared tables of carried entries keep their own index, read after
  // the lists of modules that come before in byte order.
  struct Source {
    const std::string* module;
    const ExportedRecord* record;
    const ExportedOpaque* opaque;
    const ExportedType* sum = nullptr;
    std::size_t at = 0;  // the module's place in byte order
  };
  const std::vector<std::string> modules = sorted_module_names(imports);
  std::unordered_map<std::string_view, Source> sources;
  std::vector<std::pair<std::size_t, const CarriedTable*>> tables;
  for (std::size_t at = 0; at < modules.size(); ++at) {
    const std::string& m = modules[at];
    const ModuleExports& ex = imports.at(m);
    for (const ExportedRecord& r : ex.records)
      sources.try_emplace(r.name, Source{&m, &r, nullptr, nullptr, at});
    for (const ExportedOpaque& o : ex.opaques)
      sources.try_emplace(o.name, Source{&m, nullptr, &o, nullptr, at});
    for (const ExportedType& t : ex.types)
      if (!ex.newtypes.contains(t.name))
        sources.try_emplace(t.name, Source{&m, nullptr, nullptr, &t, at});
    for (const ExportedType& t : ex.carried_types)
      sources.try_emplace(t.name, Source{&m, nullptr, nullptr, &t, at});
    if (ex.carried_tail) tables.emplace_back(at, ex.carried_tail.get());
  }
  auto resolve = [&](const std::string& name) -> std::optional<Source> {
    auto found = sources.find(name);
    const std::size_t before = found == sources.end() ? modules.size() : found->second.at;
    for (const auto& [at, table] : tables) {
      if (at >= before) break;
      if (const CarriedEntry* e = table->find(name))
        return Source{&modules[at], e->record, e->opaque, e->sum, at};
    }
    if (found == sources.end()) return std::nullopt;
    return found->second;
  };

  // An import's carried entries are taken whole, shared instead of copied,
  // where the walk would have found exactly them in their order: it meets
  // the first of them with nothing left to look at that would find more,
  // that import's own walk reached all of them from that one, no other
  // import shares carried entries or has an entry of one of their names, and
  // nothing here tells their names or the names they mention apart from how
  // that walk saw them.
  auto carried_entry = [](const Source& s) {
    return s.record   ? is_carried(s.record->carrier)
           : s.opaque ? is_carried(s.opaque->carrier)
                      : is_carried(s.sum->carrier);
  };
  auto takes_whole = [&](const std::string& name, const Source& from) -> const ModuleExports* {
    const ModuleExports& ex = imports.at(*from.module);
    if (ex.carried_walk.first != name || !ex.carried_walk.whole || !carried_entry(from))
      return nullptr;
    // The names of its carried entries in its lists; the rest are in its tail.
    std::unordered_set<std::string_view> listed;
    for (const ExportedRecord& r : ex.records)
      if (r.carrier) listed.insert(r.name);
    for (const ExportedOpaque& o : ex.opaques)
      if (o.carrier) listed.insert(o.name);
    for (const ExportedType& t : ex.carried_types) listed.insert(t.name);
    const CarriedTable* tail = ex.carried_tail.get();
    auto carried_there = [&](const std::string& k) {
      return listed.contains(k) || (tail && tail->find(k));
    };
    // Past that size the walk costs less than the comparison.
    if (known.size() + work.size() > listed.size() + (tail ? tail->size : 0) + 1) return nullptr;
    // What is left to look at must find nothing once they are known.
    for (const std::string& w : work)
      if (!known.contains(w) && !carried_there(w) && resolve(w)) return nullptr;
    for (const std::string& k : known)
      if (k != name && carried_there(k)) return nullptr;
    for (const std::string& x : ex.carried_walk.outside)
      if (!known.contains(x) && resolve(x)) return nullptr;
    for (const auto& [other_name, other] : imports) {
      if (&other == &ex) continue;
      if (other.carried_tail) return nullptr;
      for (const ExportedType& t : other.types)
        if (carried_there(t.name)) return nullptr;
      for (const ExportedRecord& r : other.records)
        if (carried_there(r.name)) return nullptr;
      for (const ExportedOpaque& o : other.opaques)
        if (carried_there(o.name)) return nullptr;
      for (const ExportedType& t : other.carried_types)
        if (carried_there(t.name)) return nullptr;
    }
    if (tail) {
      for (const ExportedType& own : ex.types)
        if (tail->find(own.name)) return nullptr;
      for (const ExportedRecord& own : ex.records)
        if (!own.carrier && tail->find(own.name)) return nullptr;
      for (const ExportedOpaque& own : ex.opaques)
        if (!own.carrier && tail->find(own.name)) return nullptr;
    }
    return &ex;
  };

  std::unordered_set<std::string> carried_here;
  std::unordered_set<std::string> outside_seen;
  bool past_first = false;
  std::size_t below_first = 0;  // what was left to look at when the first entry was met
  auto outside = [&](const std::string& name) {
    if (past_first && outside_seen.insert(name).second) walk.outside.push_back(name);
  };
  while (!work.empty()) {
    std::string name = std::move(work.back());
    work.pop_back();
    if (!known.insert(name).second) {
      if (!carried_here.contains(name)) outside(name);
      continue;
    }
    auto found = resolve(name);
    if (!found) {
      outside(name);
      continue;
    }
    if (!past_first) {
      past_first = true;
      walk.first = name;
      walk.whole = true;
      below_first = work.size();
    } else if (work.size() < below_first) {
      // Found from what was left when the first entry was met.
      walk.whole = false;
    }
    const Source& from = *found;
    if (const ModuleExports* only = takes_whole(name, from)) {
      std::vector<ExportedRecord> tail_records;
      std::vector<ExportedOpaque> tail_opaques;
      for (const ExportedRecord& r : only->records)
        if (r.carrier) tail_records.push_back(r);
      for (const ExportedOpaque& o : only->opaques)
        if (o.carrier) tail_opaques.push_back(o);
      tail = extend_carried(std::move(tail_records), std::move(tail_opaques), only->carried_types,
                            only->carried_tail);
      for (const std::string& x : only->carried_walk.outside)
        if (!carried_here.contains(x)) outside(x);
      for (auto left = work.rbegin(); left != work.rend(); ++left)
        if (!carried_here.contains(*left) && !tail->find(*left)) outside(*left);
      break;
    }
    carried_here.insert(name);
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
    auto& [node, ty] = callee_types[i];
    CalleeShape shape = read_shape(*this, ty);
    if (!shape.open) {
      // The chain ends in a bound type: later bindings cannot change it.
      if (shape.arrows > 0) {
        shape.node = node;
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
  // The shapes come out in the order of the reads, the settled ones (see
  // `Infer::settle_callee_reads`) merged back into their places.
  std::vector<std::pair<std::size_t, CalleeShape>> rest;
  rest.reserve(inf.callee_types.size());
  const std::size_t looked_at = inf.unsettled_callee_places.size();
  for (std::size_t i = 0; i < inf.callee_types.size(); ++i) {
    auto& [node, ty] = inf.callee_types[i];
    const std::size_t place = i < looked_at ? inf.unsettled_callee_places[i]
                                            : inf.callee_reads_looked_at + (i - looked_at);
    CalleeShape shape = read_shape(inf, ty);
    if (shape.arrows == 0 && !shape.open) continue;
    shape.node = node;
    rest.emplace_back(place, std::move(shape));
  }
  std::vector<std::pair<ast::NodeId, Ty>>().swap(inf.callee_types);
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
  if (inf.record_types && in.deferred_hover) {
    *in.deferred_hover = hover_types(inf, !in.defer_application);
  } else if (inf.record_types) {
    out.type_spans = hover_records(inf);
  }
  if (inf.record_for_lowering) {
    // Before the float nodes, which take the literals' kinds.
    out.lowering.versions = number_versions(inf);
    out.lowering.floats = float_nodes(inf);
    out.lowering.callee_shapes = callee_shapes(inf);
    out.lowering.expansions = std::move(inf.expansions);
    inf.expansions.clear();
  }
  out.lowering.async_values = inf.async_values.finish(inf);
  out.lowering.async_binders = inf.async_values.finish_binders(inf);
  out.lowering.async_args = inf.async_values.finish_args(inf);
  std::unordered_map<std::string, Scheme> values;
  if (in.exports) values = exported_values(inf, in.env, in.recorded);
  out.holes = typed_holes(inf);
  unhashable_errors(inf, errors);
  narrowed_kind_errors(inf, errors);
  unencodable_errors(inf, errors);
  out.codecs = decode_codecs(inf, errors);
  out.ord_types = std::move(inf.ord_types);
  inf.ord_types.clear();
  out.errors = std::move(errors);
  if (!in.exports) return out;

  std::vector<ExportedType> carried_types;
  carry_imported_types(in.imports, values, in.own.types, in.own.records, in.own.opaques,
                       carried_types, out.exports.carried_tail, out.exports.carried_walk);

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
