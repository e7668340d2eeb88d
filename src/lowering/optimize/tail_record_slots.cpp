// A record accumulator of a self-tail-recursive loop, kept as one slot per
// field. The lowered body passes `St(_ov_concat(st.items, [i]), st.total + i)`
// to its self tail call, which copies the list at every round; with the
// fields in slots the call passes `_ov_concat(_ov_t3, [i])` and
// `_ov_t4 + i` in their places, which the in-place updates of the loop then
// serve like any other parameter. The record is built once, where the body
// returns it.
//
// The body must use the record only in ways the slots can stand for: field
// reads (also through the temporary that a record update reads its base
// from), the self tail calls' argument, and a `return` of the record itself.
// Anything else (a record passed on whole, bound again, named by opaque text)
// leaves the body as it was.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "lowering/optimize/self_tail_call.h"
#include "python_emitter/free_names.h"
#include "python_emitter/py_pattern.h"
#include "python_emitter/py_expr_children.h"
#include "support/overloaded.h"

namespace lowering::self_tail_call {

using python_emitter::NameSet;
using python_emitter::PyCase;
using python_emitter::PyExpr;
using python_emitter::PyStmt;
using support::overloaded;

namespace {

bool is_name(const PyExpr& e, std::string_view name) {
  const auto* n = std::get_if<PyExpr::Name>(&e.node);
  return n && n->name == name;
}

// A temporary of the lowering that a record update reads its base from:
// `_ov_t1 = st`.
bool is_alias(const PyStmt& s, std::string_view record) {
  const auto* assign = std::get_if<PyStmt::Assign>(&s.node);
  return assign && assign->target.starts_with("_ov_t") && is_name(assign->value, record);
}

// The statement lists inside `s` that run in the function's own scope.
void push_bodies(PyStmt& s, std::vector<std::vector<PyStmt>*>& lists) {
  std::visit(overloaded{
                 [&](PyStmt::If& n) {
                   lists.push_back(&n.then_body);
                   lists.push_back(&n.else_body);
                 },
                 [&](PyStmt::Match& n) {
                   for (PyCase& c : n.cases) lists.push_back(&c.body);
                 },
                 [&](PyStmt::WhileTrue& n) { lists.push_back(&n.body); },
                 [&](PyStmt::For& n) { lists.push_back(&n.body); },
                 [&](PyStmt::AsyncWith& n) { lists.push_back(&n.body); },
                 [&](PyStmt::Try& n) {
                   lists.push_back(&n.body);
                   lists.push_back(&n.handler);
                 },
                 [](auto&) {},
             },
             s.node);
}

// Where the body uses the record, found before anything changes.
struct Sites {
  std::vector<std::pair<PyExpr*, std::size_t>> reads;  // `st.f`, by field
  std::vector<PyExpr::Call*> calls;                    // self tail calls
  std::vector<PyExpr*> returned;                       // `return st`
  NameSet aliases;
};

class Census {
 public:
  Census(std::string_view fn, std::size_t arity, const RecordParam& record, std::string_view name)
      : fn_(fn), arity_(arity), record_(record), name_(name) {}

  std::optional<Sites> run(std::vector<PyStmt>& rest) {
    find_aliases(rest);
    named_.insert(std::string(name_));
    for (const std::string& a : sites_.aliases.in_order()) named_.insert(a);
    push(rest, true, false);
    while (!pending_.empty() && ok_) {
      const Item it = pending_.back();
      pending_.pop_back();
      visit(*it.stmt, it.tail, it.nested);
    }
    if (!ok_ || binds_.contains(std::string(name_))) return std::nullopt;
    // Each temporary is bound once, by its own assignment.
    for (const std::string& a : sites_.aliases.in_order())
      if (binds_[a] != 1) return std::nullopt;
    return std::move(sites_);
  }

 private:
  struct Item {
    PyStmt* stmt;
    bool tail;    // a `return` here ends the function's own round
    bool nested;  // inside a nested function
  };

  void push(std::vector<PyStmt>& stmts, bool tail, bool nested) {
    for (auto it = stmts.rbegin(); it != stmts.rend(); ++it)
      pending_.push_back({&*it, tail, nested});
  }

  // The temporaries of the function's own scope; those of a nested
  // function are not the round's, and their reads stay uses of the record.
  void find_aliases(std::vector<PyStmt>& rest) {
    std::vector<std::vector<PyStmt>*> lists{&rest};
    while (!lists.empty()) {
      std::vector<PyStmt>& list = *lists.back();
      lists.pop_back();
      for (PyStmt& s : list) {
        if (is_alias(s, name_)) sites_.aliases.insert(std::get<PyStmt::Assign>(s.node).target);
        push_bodies(s, lists);
      }
    }
  }

  // A binding of `target`, a name or an attribute path (`a.b = v` binds
  // nothing, but it changes what `a` holds).
  void bind(std::string_view target) {
    const std::string head(target.substr(0, target.find('.')));
    if (named_.contains(head)) ++binds_[head];
  }

  void visit(PyStmt& s, bool tail, bool nested) {
    std::visit(
        overloaded{
            [&](PyStmt::Assign& n) {
              bind(n.target);
              if (!nested && sites_.aliases.contains(n.target) && is_name(n.value, name_)) return;
              expr(n.value);
            },
            [&](PyStmt::AssignTuple& n) {
              for (const std::string& t : n.targets) bind(t);
              expr(n.value);
            },
            [&](PyStmt::SubscriptAssign& n) { expr(n.target), expr(n.index), expr(n.value); },
            [&](PyStmt::WhileTrue& n) { push(n.body, false, nested); },
            [&](PyStmt::For& n) {
              for (const std::string& t : n.target.names()) bind(t);
              expr(n.iter);
              push(n.body, false, nested);
            },
            [&](PyStmt::AsyncWith& n) {
              bind(n.name);
              expr(n.ctx);
              push(n.body, false, nested);
            },
            [&](PyStmt::Return& n) {
              if (tail && !nested) return returned(n.value);
              expr(n.value);
            },
            [&](PyStmt::Expr& n) { expr(n.value); }, [&](PyStmt::Raise& n) { expr(n.value); },
            [&](PyStmt::Yield& n) { expr(n.value); }, [&](PyStmt::YieldFrom& n) { expr(n.value); },
            [&](PyStmt::FunctionDef& n) {
              bind(n.name);
              for (const std::string& p : n.params) bind(p);
              push(n.body, false, true);
            },
            [&](PyStmt::ClassDef& n) { bind(n.name); },
            [&](PyStmt::Nonlocal& n) {
              for (const std::string& d : n.names) bind(d);
            },
            [&](PyStmt::Global& n) {
              for (const std::string& d : n.names) bind(d);
            },
            [&](PyStmt::If& n) {
              expr(n.cond);
              push(n.else_body, tail, nested);
              push(n.then_body, tail, nested);
            },
            [&](PyStmt::Match& n) {
              expr(n.subject);
              for (auto c = n.cases.rbegin(); c != n.cases.rend(); ++c) {
                NameSet captures;
                python_emitter::collect_pattern_names(c->pattern, captures);
                for (const std::string& name : captures.in_order()) bind(name);
                if (c->guard) expr(*c->guard);
                push(c->body, tail, nested);
              }
            },
            [&](PyStmt::Try& n) {
              if (n.exc_name) bind(*n.exc_name);
              push(n.handler, false, nested);
              push(n.body, false, nested);
            },
            // Text that cannot be looked into may name the record.
            [&](PyStmt::Lines&) { ok_ = false; },
            [](auto&) {},  // imports, `continue`, the non-exhaustive raise
        },
        s.node);
  }

  // What a `return` in tail position gives: the record, a self tail call,
  // or a value that reads the record's fields at most.
  void returned(PyExpr& value) {
    if (is_name(value, name_)) {
      sites_.returned.push_back(&value);
      return;
    }
    auto* call = std::get_if<PyExpr::Call>(&value.node);
    if (!call || !call->func || !is_name(*call->func, fn_) || call->args.size() != arity_)
      return expr(value);
    for (std::size_t j = 0; j < call->args.size(); ++j) {
      PyExpr& arg = call->args[j];
      if (j != record_.position) {
        expr(arg);
        continue;
      }
      if (is_name(arg, name_)) continue;
      auto* built = std::get_if<PyExpr::Call>(&arg.node);
      if (!built || !built->func || !is_name(*built->func, record_.cls) ||
          built->args.size() != record_.fields.size()) {
        ok_ = false;
        return;
      }
      for (PyExpr& field : built->args) expr(field);
    }
    sites_.calls.push_back(call);
  }

  void expr(PyExpr& root) {
    std::vector<PyExpr*> stack{&root};
    while (!stack.empty() && ok_) {
      PyExpr& e = *stack.back();
      stack.pop_back();
      if (const auto* attr = std::get_if<PyExpr::Attribute>(&e.node)) {
        const auto* base = attr->value ? std::get_if<PyExpr::Name>(&attr->value->node) : nullptr;
        if (base && (base->name == name_ || sites_.aliases.contains(base->name))) {
          const auto& fields = record_.fields;
          const auto at = std::find(fields.begin(), fields.end(), attr->attr);
          if (at == fields.end()) {
            ok_ = false;
            return;
          }
          sites_.reads.emplace_back(&e, static_cast<std::size_t>(at - fields.begin()));
          continue;
        }
      }
      if (const auto* n = std::get_if<PyExpr::Name>(&e.node)) {
        if (named_.contains(n->name)) ok_ = false;
        continue;
      }
      if (const auto* lam = std::get_if<PyExpr::Lambda>(&e.node))
        for (const std::string& p : lam->params) bind(p);
      // The body is this rewrite's to change once the census agrees.
      python_emitter::for_each_child(
          e, [&](const PyExpr& c) { stack.push_back(const_cast<PyExpr*>(&c)); });
    }
  }

  std::string_view fn_;
  std::size_t arity_;
  const RecordParam& record_;
  std::string_view name_;
  bool ok_ = true;
  Sites sites_;
  NameSet named_;  // the record's parameter and its temporaries
  std::unordered_map<std::string, int> binds_;
  std::vector<Item> pending_;
};

// Drops the assignments of the temporaries, which nothing reads any more.
void drop_aliases(std::vector<PyStmt>& rest, const NameSet& aliases, std::string_view record) {
  std::vector<std::vector<PyStmt>*> lists{&rest};
  while (!lists.empty()) {
    std::vector<PyStmt>& list = *lists.back();
    lists.pop_back();
    std::erase_if(list, [&](const PyStmt& s) {
      return is_alias(s, record) && aliases.contains(std::get<PyStmt::Assign>(s.node).target);
    });
    // The list is final now, so pointers into its statements stay valid.
    for (PyStmt& s : list) {
      push_bodies(s, lists);
    }
  }
}

}  // namespace

std::optional<SlottedRecord> slot_record(std::string_view name,
                                         const std::vector<std::string>& params,
                                         const RecordParam& record, std::vector<PyStmt>& rest,
                                         const std::function<std::string()>& tmp) {
  if (record.position >= params.size() || record.fields.empty() ||
      record.updatable.size() != params.size() - 1 + record.fields.size())
    return std::nullopt;
  const std::string& st = params[record.position];
  auto sites = Census(name, params.size(), record, st).run(rest);
  if (!sites || sites->calls.empty()) return std::nullopt;

  SlottedRecord out;
  std::vector<std::string> slots;
  for (std::size_t k = 0; k < record.fields.size(); ++k) slots.push_back(tmp());
  // Field reads first: they may sit inside the arguments moved below.
  for (auto& [read, k] : sites->reads) *read = PyExpr::Name{slots[k]};
  for (PyExpr::Call* call : sites->calls) {
    std::vector<PyExpr> args;
    for (std::size_t j = 0; j < call->args.size(); ++j) {
      if (j != record.position) {
        args.push_back(std::move(call->args[j]));
      } else if (auto* built = std::get_if<PyExpr::Call>(&call->args[j].node)) {
        for (PyExpr& field : built->args) args.push_back(std::move(field));
      } else {
        for (const std::string& slot : slots) args.push_back(PyExpr::Name{slot});
      }
    }
    call->args = std::move(args);
  }
  for (PyExpr* value : sites->returned) {
    std::vector<PyExpr> fields;
    for (const std::string& slot : slots) fields.push_back(PyExpr::Name{slot});
    *value = PyExpr::Call{std::make_unique<PyExpr>(PyExpr::Name{record.cls}), std::move(fields)};
  }
  drop_aliases(rest, sites->aliases, st);

  for (std::size_t k = 0; k < slots.size(); ++k)
    out.entry.push_back(PyStmt::Assign{
        slots[k], PyExpr::Attribute{std::make_unique<PyExpr>(PyExpr::Name{st}), record.fields[k]}});
  out.params = params;
  out.params.erase(out.params.begin() + static_cast<std::ptrdiff_t>(record.position));
  out.params.insert(out.params.begin() + static_cast<std::ptrdiff_t>(record.position),
                    slots.begin(), slots.end());
  return out;
}

std::optional<SlottedRecord> slot_tuple(std::string_view name,
                                        const std::vector<std::string>& params,
                                        const TupleParam& tuple, std::vector<PyStmt>& rest) {
  if (tuple.position >= params.size() || rest.empty()) return std::nullopt;
  const std::string& whole = params[tuple.position];
  // A `match` of one case that takes the tuple apart into names, and the
  // whole body: it is `parts = whole` followed by the case's body.
  std::optional<PyStmt> unpacked;
  if (const auto* m = std::get_if<PyStmt::Match>(&rest.front().node);
      m && rest.size() == 1 && m->cases.size() == 1 && !m->cases[0].guard &&
      is_name(m->subject, whole)) {
    const auto* t = std::get_if<python_emitter::PyPattern::Tuple>(&m->cases[0].pattern.node);
    std::vector<std::string> names;
    for (std::size_t k = 0; t && k < t->elements.size(); ++k) {
      const auto* c = std::get_if<python_emitter::PyPattern::Capture>(&t->elements[k].node);
      if (!c) return std::nullopt;
      names.push_back(c->name);
    }
    if (names.empty()) return std::nullopt;
    unpacked = PyStmt::AssignTuple{std::move(names), PyExpr::Name{whole}};
  }
  const auto* unpack = std::get_if<PyStmt::AssignTuple>(unpacked ? &unpacked->node : &rest.front().node);
  if (!unpack || !is_name(unpack->value, whole) || unpack->targets.empty() ||
      tuple.updatable.size() != params.size() - 1 + unpack->targets.size())
    return std::nullopt;
  const std::size_t parts = unpack->targets.size();
  // The parts become parameters of the loop: a part named like another
  // parameter (a `match` may shadow one) would make two of one name.
  NameSet named;
  for (std::size_t j = 0; j < params.size(); ++j)
    if (j != tuple.position) named.insert(params[j]);
  for (const std::string& target : unpack->targets)
    if (!named.insert(target)) return std::nullopt;
  // Nothing after the unpacking reads the tuple, and every self tail call
  // passes a tuple of its parts.
  std::vector<PyStmt>* after = &rest;
  std::size_t from = 1;
  if (unpacked) after = &std::get<PyStmt::Match>(rest.front().node).cases[0].body, from = 0;
  NameSet used;
  python_emitter::free_stmts(std::span<const PyStmt>(*after).subspan(from), NameSet{}, used);
  if (used.contains(whole)) return std::nullopt;
  bool spread = true;
  std::vector<PyStmt> probe = python_emitter::deep_copy(rest);
  rewrite_stmts_with(probe, name, params, [&](std::vector<PyExpr> args) {
    const auto* t = std::get_if<PyExpr::Tuple>(&args[tuple.position].node);
    if (!t || t->elements.size() != parts) spread = false;
    return std::vector<PyStmt>{};
  });
  if (!spread) return std::nullopt;

  SlottedRecord out;
  if (unpacked) {
    out.entry.push_back(std::move(*unpacked));
    std::vector<PyStmt> body = std::move(std::get<PyStmt::Match>(rest.front().node).cases[0].body);
    rest = std::move(body);
  } else {
    out.entry.push_back(std::move(rest.front()));
    rest.erase(rest.begin());
  }
  std::vector<std::string> targets = std::get<PyStmt::AssignTuple>(out.entry.front().node).targets;
  rewrite_stmts_with(rest, name, params, [&](std::vector<PyExpr> args) {
    std::vector<PyExpr> passed;
    for (std::size_t j = 0; j < args.size(); ++j) {
      if (j != tuple.position) {
        passed.push_back(std::move(args[j]));
        continue;
      }
      for (PyExpr& part : std::get<PyExpr::Tuple>(args[j].node).elements)
        passed.push_back(std::move(part));
    }
    std::vector<PyStmt> call;
    call.push_back(PyStmt::Return{
        PyExpr::Call{std::make_unique<PyExpr>(PyExpr::Name{std::string(name)}), std::move(passed)}});
    return call;
  });
  out.params = params;
  out.params.erase(out.params.begin() + static_cast<std::ptrdiff_t>(tuple.position));
  out.params.insert(out.params.begin() + static_cast<std::ptrdiff_t>(tuple.position),
                    targets.begin(), targets.end());
  return out;
}

}  // namespace lowering::self_tail_call
