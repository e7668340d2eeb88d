#include "types/shapes.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "types/show.h"

namespace types {

namespace {

constexpr uint32_t kNever = DeclShape::kNever;

uint32_t plus(uint32_t a, uint32_t b) {
  return a == kNever || b == kNever || b > kNever - 1 - a ? kNever : a + b;
}

enum class Part {
  Breaks,       // breaks the rule itself
  Declared,     // a declared type: its fields, read through its shape
  Transparent,  // a type whose arguments are its parts
  Tuple,
  Var,
  Opaque,  // keeps the rule whatever it holds
};

Part part_of(const Infer& inf, ShapeRule rule, const Ty& t) {
  if (t.is<Ty::Var>()) return Part::Var;
  if (t.is<Ty::Tuple>()) return Part::Tuple;
  if (rule == ShapeRule::Json && t.is<Ty::Fun>()) return Part::Breaks;
  const Ty::Con* c = t.as<Ty::Con>();
  if (!c) return Part::Opaque;
  const std::string& n = c->name;
  if (rule == ShapeRule::Hash ? n == "List" || n == "Set" || n == "Map"
                              : n == "Seq" || n == "Async" || n == "Scope" || n == "Decoder")
    return Part::Breaks;
  if (inf.decls.type_ctors.count(n) || inf.decls.records.count(n) ||
      inf.decls.carried_types.count(n))
    return Part::Declared;
  // Python hashes an extern value as it is; a JSON form holds every argument.
  return rule == ShapeRule::Json ? Part::Transparent : Part::Opaque;
}

// Depths within one type: how far down a part that breaks the rule lies, and
// each type variable, counting the declarations unfolded on the way.
struct Depths {
  uint32_t breaks = kNever;
  std::vector<std::pair<uint32_t, uint32_t>> vars;

  void var_at(uint32_t v, uint32_t depth) {
    if (depth == kNever) return;
    for (auto& [id, d] : vars)
      if (id == v) {
        d = std::min(d, depth);
        return;
      }
    vars.emplace_back(v, depth);
  }
  void take(const Depths& inner, uint32_t extra) {
    breaks = std::min(breaks, plus(inner.breaks, extra));
    for (const auto& [v, d] : inner.vars) var_at(v, plus(d, extra));
  }
};

// Reads shapes from the cache, and from those being worked out.
class Shapes {
 public:
  Shapes(const Infer& inf, ShapeRule rule, const ShapeCache& cache, const ShapeCache* working)
      : inf_(inf), rule_(rule), cache_(cache), working_(working) {}

  // Without shapes being worked out, which may still change, the depths of
  // the parts of a big type are kept by node (held), from the first big one
  // on: a part shared within the type is walked once. The cache only grows,
  // and the shapes a part reads are all in it before its depths are asked.
  Depths depths(const Ty& t) const {
    if (working_ || (!t.big() && !sharing_)) return depths_of(t);
    sharing_ = true;
    if (auto it = memo_.find(t.identity()); it != memo_.end()) return it->second.second;
    Depths out = depths_of(t);
    memo_.emplace(t.identity(), std::pair<Ty, Depths>{t, out});
    return out;
  }

 private:
  Depths depths_of(const Ty& t) const {
    Depths out;
    switch (part_of(inf_, rule_, t)) {
      case Part::Breaks:
        out.breaks = 0;
        break;
      case Part::Var:
        out.var_at(t.as<Ty::Var>()->id, 0);
        break;
      case Part::Tuple:
        for (const Ty& item : t.as<Ty::Tuple>()->items) out.take(depths(item), 0);
        break;
      case Part::Transparent:
        for (const Ty& arg : t.as<Ty::Con>()->args) out.take(depths(arg), 0);
        break;
      case Part::Declared: {
        const Ty::Con* c = t.as<Ty::Con>();
        const DeclShape* shape = find(c->name);
        if (!shape) break;
        out.breaks = shape->breaks;
        for (const auto& [param, d] : shape->params)
          if (param < c->args.size()) out.take(depths(c->args[param]), d);
        break;
      }
      case Part::Opaque:
        break;
    }
    return out;
  }

  const DeclShape* find(const std::string& name) const {
    if (working_)
      if (auto it = working_->find(name); it != working_->end()) return &it->second;
    auto it = cache_.find(name);
    return it == cache_.end() ? nullptr : &it->second;
  }

  const Infer& inf_;
  ShapeRule rule_;
  const ShapeCache& cache_;
  const ShapeCache* working_;
  mutable std::unordered_map<const void*, std::pair<Ty, Depths>> memo_;
  mutable bool sharing_ = false;
};

// The declared types whose shapes the depths of `t` read. Within a big type
// a part met again (`seen`, from the first big one on) adds nothing new.
void declared_names(const Infer& inf, ShapeRule rule, const Ty& t, std::vector<std::string>& out,
                    std::unordered_set<const void*>& seen) {
  if ((t.big() || !seen.empty()) && !seen.insert(t.identity()).second) return;
  switch (part_of(inf, rule, t)) {
    case Part::Tuple:
      for (const Ty& item : t.as<Ty::Tuple>()->items) declared_names(inf, rule, item, out, seen);
      break;
    case Part::Declared:
      out.push_back(t.as<Ty::Con>()->name);
      [[fallthrough]];
    case Part::Transparent:
      for (const Ty& arg : t.as<Ty::Con>()->args) declared_names(inf, rule, arg, out, seen);
      break;
    default:
      break;
  }
}

void declared_names(const Infer& inf, ShapeRule rule, const Ty& t, std::vector<std::string>& out) {
  std::unordered_set<const void*> seen;
  declared_names(inf, rule, t, out, seen);
}

DeclShape shape_of(const Shapes& shapes, const std::vector<Ty>& fields) {
  Depths all;
  for (const Ty& field : fields) all.take(shapes.depths(field), 1);
  DeclShape shape;
  shape.breaks = all.breaks;
  shape.params = std::move(all.vars);
  std::sort(shape.params.begin(), shape.params.end());
  return shape;
}

// The parts of `t` that the walk for a breaking part enters.
std::vector<Ty> parts(const Infer& inf, ShapeRule rule, const Ty& t) {
  switch (part_of(inf, rule, t)) {
    case Part::Tuple:
      return t.as<Ty::Tuple>()->items;
    case Part::Transparent:
      return t.as<Ty::Con>()->args;
    case Part::Declared:
      return inf.ord_field_types(t.as<Ty::Con>()->name, t.as<Ty::Con>()->args);
    default:
      return {};
  }
}

}  // namespace

const DeclShape& declared_shape(const Infer& inf, ShapeRule rule, const std::string& name,
                                ShapeCache& cache) {
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  // Every declared type reachable from `name` whose shape is not known yet,
  // with its fields and the types whose fields name it.
  std::unordered_map<std::string, std::vector<Ty>> fields;
  std::unordered_map<std::string, std::vector<std::string>> named_by;
  std::vector<std::string> todo{name};
  std::vector<std::string> order;
  while (!todo.empty()) {
    std::string next = std::move(todo.back());
    todo.pop_back();
    if (cache.count(next) || fields.count(next)) continue;
    const std::vector<Ty>& own = fields[next] = inf.ord_field_types(next, {});
    order.push_back(next);
    std::vector<std::string> named;
    for (const Ty& f : own) declared_names(inf, rule, f, named);
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    for (std::string& n : named) {
      if (cache.count(n)) continue;
      named_by[n].push_back(next);
      todo.push_back(std::move(n));
    }
  }
  // A depth only goes down as those of the types it reads do, and is a
  // shortest path through the declarations, so it settles: a type is taken
  // again only when a depth of one it names went down. The types found last
  // go first, so a chain settles in one sweep.
  ShapeCache working;
  for (const std::string& n : order) working.emplace(n, DeclShape{});
  const Shapes shapes(inf, rule, cache, &working);
  std::deque<std::string> queue(order.rbegin(), order.rend());
  std::unordered_set<std::string> queued(order.begin(), order.end());
  while (!queue.empty()) {
    std::string n = std::move(queue.front());
    queue.pop_front();
    queued.erase(n);
    DeclShape next = shape_of(shapes, fields.at(n));
    DeclShape& cur = working.at(n);
    if (next.breaks == cur.breaks && next.params == cur.params) continue;
    cur = std::move(next);
    if (auto users = named_by.find(n); users != named_by.end())
      for (const std::string& user : users->second)
        if (queued.insert(user).second) queue.push_back(user);
  }
  for (auto& [n, shape] : working) cache.insert_or_assign(n, std::move(shape));
  return cache.at(name);
}

std::optional<Ty> first_part_breaking(const Infer& inf, ShapeRule rule, const Ty& t,
                                      ShapeCache& cache) {
  const Shapes shapes(inf, rule, cache, nullptr);
  auto depth = [&](const Ty& x) {
    std::vector<std::string> named;
    declared_names(inf, rule, x, named);
    for (const std::string& n : named) declared_shape(inf, rule, n, cache);
    return shapes.depths(x).breaks;
  };
  if (depth(t) == kNever) return std::nullopt;
  // The part reported is the first one met walking the parts in order, never
  // entering one that holds none or a declared instance already entered.
  // Types that hold themselves at ever larger arguments can make that walk
  // endless: past a bound, each step goes where the part lies nearer.
  constexpr std::size_t kOrderedSteps = 1000;
  // Declared instances entered: by their text, or when big by the type
  // itself (its text is cut).
  std::unordered_set<std::string> entered;
  std::vector<Ty> entered_big;
  auto enter = [&](const Ty& instance) {
    if (!instance.big()) return entered.insert(show(instance)).second;
    for (const Ty& other : entered_big)
      if (other == instance) return false;
    entered_big.push_back(instance);
    return true;
  };
  std::vector<std::deque<Ty>> stack;
  stack.push_back({t});
  for (std::size_t steps = 0; !stack.empty() && steps < kOrderedSteps;) {
    if (stack.back().empty()) {
      stack.pop_back();
      continue;
    }
    Ty next = std::move(stack.back().front());
    stack.back().pop_front();
    if (depth(next) == kNever) continue;
    ++steps;
    const Part kind = part_of(inf, rule, next);
    if (kind == Part::Breaks) return next;
    if (kind == Part::Declared && !enter(next)) continue;
    std::vector<Ty> inner = parts(inf, rule, next);
    stack.emplace_back(std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
  }
  // Nearer at each step: the first part whose depth is the least.
  Ty cur = t;
  while (part_of(inf, rule, cur) != Part::Breaks) {
    std::vector<Ty> inner = parts(inf, rule, cur);
    std::size_t best = inner.size();
    uint32_t best_depth = kNever;
    for (std::size_t i = 0; i < inner.size(); ++i)
      if (uint32_t d = depth(inner[i]); d < best_depth) {
        best = i;
        best_depth = d;
      }
    if (best == inner.size()) break;  // no part breaks it: cannot happen
    cur = std::move(inner[best]);
  }
  return cur;
}

}  // namespace types
