// Records in expressions: construction `T { f = e }`, update
// `{ r with a.b = e }` and field access `e.f`, with the functions that decide
// which record a written name or a field refers to. A record type is a
// `Ty::Con` named by the record's key; its fields live in the declaration
// tables. Field accesses whose record cannot be told yet are deferred and
// settled when their binding is complete.

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/result.h"
#include "types/infer.h"
#include "types/names.h"
#include "types/show.h"
#include "types/type_ops.h"

namespace types {

namespace ast = parser::ast;
using lexer::token::Span;

namespace {

using Fields = std::vector<std::pair<std::string, Ty>>;

// The result points into `fields`, so it stays valid only while that vector lives and is not
// changed. Null means the name is not declared.
const Ty* find_field(const Fields& fields, const std::string& name) {
  for (const auto& [n, t] : fields)
    if (n == name) return &t;
  return nullptr;
}

// The type of a field that the record is known to declare: every record key
// offered for a field comes from the tables that list the field's records.
const Ty& declared_field(const Fields& fields, const std::string& name) {
  const Ty* t = find_field(fields, name);
  if (!t) support::invariant_failure("a record chosen for a field does not declare it");
  return *t;
}

std::string ticked(const std::string& s) { return "`" + s + "`"; }

// Length in characters (Unicode scalar values) of a UTF-8 name.
std::size_t char_length(std::string_view s) {
  // Counts the bytes that are not of the form 10xxxxxx, since those only continue a character. `é`
  // is the two bytes C3 A9 and counts as 1.
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0u) != 0x80u) ++n;
  return n;
}

// " (did you mean `g`?)" for the declared field nearest to `field`, when near
// enough to be a plausible misspelling.
std::string field_suggestion(const RecordInfo& record, const std::string& field) {
  const std::string* best = nullptr;
  unsigned best_distance = 0;
  for (const auto& [name, t] : record.fields) {
    unsigned d = levenshtein(field, name);
    // The strict comparison keeps the earliest declared field when two are equally near, so the
    // suggestion is stable. `best` stays null only for a record without fields.
    if (!best || d < best_distance) {
      best = &name;
      best_distance = d;
    }
  }
  if (!best) return "";
  std::size_t longer = std::max(char_length(field), char_length(*best));
  // Up to two edits are always accepted, and longer names allow a third of the longer length. With
  // 5 characters, 5 / 3 is 1 and the limit is 2; with 12 it is 4.
  std::size_t limit = std::max<std::size_t>(2, longer / 3);
  if (best_distance > limit) return "";
  return " (did you mean `" + *best + "`?)";
}

}  // namespace

// Gives one use of a record its own type arguments. The returned type and field types share the
// same fresh variables, so unifying the type with a value's type also settles the fields. Callers
// must therefore unify first and then `apply` a field type before reading it. `key` must name an
// entry of `decls.records`.
std::pair<Ty, Fields> Infer::instantiate_record(const std::string& key) {
  auto found = decls.records.find(key);
  if (found == decls.records.end())
    support::invariant_failure("instantiate_record of a name that is not a record");
  const RecordInfo& info = found->second;
  std::unordered_map<uint32_t, Ty> params;
  std::vector<Ty> args;
  args.reserve(info.arity);
  for (unsigned i = 0; i < info.arity; ++i) {
    Ty v = fresh_var();
    // Parameters are keyed by position, the numbering under which the declared field types mention
    // them. Argument i of the type and parameter i inside the fields thus become the same
    // variable.
    params.emplace(i, v);
    args.push_back(std::move(v));
  }
  Fields fields;
  fields.reserve(info.fields.size());
  for (const auto& [name, t] : info.fields)
    fields.emplace_back(name, params.empty() ? t : subst_all(t, params, {}, {}, {}));
  return {con(key, std::move(args)), std::move(fields)};
}

// Finds the record key for a name written in the source. A dotted name is looked up among the
// qualified records and never falls through to the unqualified ones. `verb` only completes the
// import message, as in "to construct its values here".
support::Result<std::string, TypeError> Infer::resolve_record_tag(const std::string& name,
                                                                  Span span,
                                                                  std::string_view verb) {
  if (std::size_t dot = name.find('.'); dot != std::string::npos) {
    auto found = decls.qualified_records.find(name);
    if (found != decls.qualified_records.end()) return found->second;
    // A clashed name yields an error with no message or span of its own, in place of the "not a
    // member" text below.
    if (decls.clashed_ctors.count(name)) return support::err(TypeError{});
    // The split is at the first dot, so `Geo.Point` reads as `Point` is not a member of `Geo`.
    return support::err(TypeError{
        "`" + name.substr(dot + 1) + "` is not a member of `" + name.substr(0, dot) + "`", span});
  }
  // Local records are tried before carried ones, so a local record wins over a carried one with
  // the same name.
  if (decls.local_records.count(name)) return name;
  if (auto carried = decls.carried_record_modules.find(name);
      carried != decls.carried_record_modules.end()) {
    const std::string& module = carried->second;
    return support::err(TypeError{"the record `" + name + "` is declared in module `" + module +
                                      "`; import `" + module + "` to " + std::string(verb) +
                                      " its values here",
                                  span});
  }
  return support::err(TypeError{"`" + name + "` is not a record type", span});
}

// Lists the candidate records for a field, preferring those that were not carried in from another
// module. If `x` belongs to `A` and to a carried `B`, the result is just `A`; if both are carried,
// both are returned. An empty result means no visible record declares the field.
std::vector<std::string> Infer::field_owner_tier(const std::string& field) const {
  auto found = decls.field_records.find(field);
  if (found == decls.field_records.end()) return {};
  std::vector<std::string> own;
  for (const std::string& key : found->second)
    if (!decls.carried_record_modules.count(key)) own.push_back(key);
  return own.empty() ? found->second : own;
}

std::string Infer::hidden_field_hint(const std::string& field) const {
  auto found = decls.hidden_fields.find(field);
  if (found == decls.hidden_fields.end() || found->second.empty()) return "";
  // Only the first hidden record is named, even if several declare the field.
  const auto& [record, module] = found->second.front();
  return "; the record `" + record + "` in module `" + module +
         "` declares this field, but another type named `" + record +
         "` is already in scope here, so that record is hidden";
}

namespace {

// Members that other languages give lists, strings and numbers, which
// Orvel writes as functions of their modules.
std::string member_habit_hint(const std::string& field) {
  if (field == "length" || field == "size" || field == "count")
    return " \u2014 write `List.len xs` for a list, or `String.len s` for a string";
  if (field == "toString" || field == "to_string" || field == "ToString")
    return " \u2014 write `String.fromInt x` or `String.fromFloat x`, or use an f-string: "
           "`f\"{x}\"`";
  return "";
}

}  // namespace

TypeError Infer::ambiguous_field(const std::string& field, const std::vector<std::string>& owners,
                                 Span span) const {
  std::string list;
  // Joins the owners as "`A` and `B` and `C`". The first one also serves in the sample code of the
  // message, with `Record` standing in when the list is empty.
  for (std::size_t i = 0; i < owners.size(); ++i) {
    if (i) list += " and ";
    list += ticked(owners[i]);
  }
  const std::string example = owners.empty() ? "Record" : owners.front();
  return TypeError{"field `" + field +
                       "` is ambiguous here: nothing says what this value is, and `" + field +
                       "` is declared by records " + list +
                       ". Name the record where the value arrives \u2014 in a parameter "
                       "(`fun (" +
                       example + " { " + field + " }) -> \u2026`) or in a pattern (`case " +
                       example + " { " + field + " }:`) \u2014 or give it a type some other way",
                   span};
}

// Chooses a record from the field name alone, for values whose type says nothing. One owner in the
// preferred tier decides, several are an ambiguity, and none leads to an error with the most
// specific hint available.
support::Result<std::string, TypeError> Infer::record_of_field(const std::string& field,
                                                               Span span) {
  std::vector<std::string> owners = field_owner_tier(field);
  if (owners.size() == 1) return owners.front();
  if (owners.size() > 1) return support::err(ambiguous_field(field, owners, span));
  // As with clashed constructors, the error for a clashed field carries no text, so it must be
  // tested before the "unknown record field" message is built.
  if (decls.clashed_fields.count(field)) return support::err(TypeError{});
  std::string hint = hidden_field_hint(field);
  if (hint.empty()) hint = member_habit_hint(field);
  return support::err(TypeError{"unknown record field `" + field + "`" + hint, span});
}

// When the value's type is already a known record, that record alone decides, and a missing field
// is an error even if other records declare it. Any other type falls back to the field name. A
// non-record such as `int` may therefore still get a key here, and the mismatch then shows up when
// the caller unifies the record type with the value's type.
support::Result<std::string, TypeError> Infer::record_of_field_on(const Ty& object,
                                                                  const std::string& field,
                                                                  Span span) {
  if (const Ty::Con* c = object.as<Ty::Con>()) {
    auto found = decls.records.find(c->name);
    if (found != decls.records.end()) {
      const RecordInfo& record = found->second;
      if (find_field(record.fields, field)) return c->name;
      return support::err(TypeError{"record `" + c->name + "` has no field `" + field + "`" +
                                        field_suggestion(record, field) + hidden_field_hint(field),
                                    span});
    }
  }
  return record_of_field(field, span);
}

support::Result<Ty, TypeError> Infer::infer_field(const ast::Expr& object, const std::string& field,
                                                  Span span, Env& env) {
  auto inferred = infer_expr(object, env);
  if (!inferred) return inferred;
  const Ty t = std::move(inferred).value();
  const Ty t2 = apply(t);
  if (t2.is<Ty::Var>()) {
    auto owners = decls.field_records.find(field);
    // This counts every visible owner, not the preferred tier, so a field with one local and one
    // carried owner is also deferred: later code may show that the value is the carried record.
    // With a single owner the access is settled at once, and the unification below gives the
    // variable its type.
    if (owners != decls.field_records.end() && owners->second.size() >= 2) {
      // The fresh variable stands for the field's type until `settle_pending_field` unifies it
      // with the declared one. Code checked in between can already constrain it.
      Ty r = fresh_var();
      pending_fields.push_back(PendingField{field, t2, r, span});
      return r;
    }
  }
  auto key = record_of_field_on(t2, field, span);
  if (!key) return support::err(std::move(key).error());
  auto [record_ty, fields] = instantiate_record(*key);
  // Unification has to come before the field type is read. For a record `Box` with one parameter
  // `a` and a field of type `a`, a value of type `Box` of `int` binds the fresh variable to `int`,
  // and `apply` then returns `int`.
  if (Status s = unify(record_ty, t, object.span); !s) return support::err(std::move(s).error());
  return apply(declared_field(fields, field));
}

// Second attempt at a deferred access. The receiver is applied again because later unifications
// may have bound its variable. If it is now a record, that record decides; if it is still open,
// the field name must single out one owner in the preferred tier, otherwise the access is
// ambiguous.
Status Infer::settle_pending_field(const PendingField& pending) {
  const Ty receiver = apply(pending.receiver);
  std::string key;
  if (const Ty::Con* c = receiver.as<Ty::Con>()) {
    auto found = decls.records.find(c->name);
    if (found == decls.records.end())
      return support::err(
          ambiguous_field(pending.field, field_owner_tier(pending.field), pending.span));
    if (!find_field(found->second.fields, pending.field))
      return support::err(
          TypeError{"record `" + c->name + "` has no field `" + pending.field + "`", pending.span});
    key = c->name;
  } else {
    auto owner = record_of_field(pending.field, pending.span);
    if (!owner) return support::err(std::move(owner).error());
    key = std::move(owner).value();
  }
  auto [record_ty, fields] = instantiate_record(key);
  if (Status s = unify(record_ty, receiver, pending.span); !s) return s;
  // Links the declared type to the variable handed out by `infer_field`, so a conflict with how
  // the result was used in the meantime is reported here, at the access.
  return unify(pending.result, declared_field(fields, pending.field), pending.span);
}

// Checks a construction in two passes: first the set of names, then the values against the
// instantiated field types. Afterwards each declared field is known to be given exactly once, with
// no extras.
support::Result<Ty, TypeError> Infer::infer_record(const ast::Expr& expr, Env& env) {
  const auto& rec = *std::get<ast::ExprKind::Record>(expr.kind).parts;
  auto key = resolve_record_tag(rec.ty, rec.ty_span, "construct");
  if (!key) return support::err(std::move(key).error());
  auto [record_ty, fields] = instantiate_record(*key);

  // Every name is checked before any value is inferred.
  std::unordered_map<std::string_view, const ast::FieldInit*> given;
  // The declared names, as a set: a record of many fields costs their number.
  std::unordered_set<std::string_view> declared;
  // The set holds views into the strings of `fields`, which must stay unchanged while it is in
  // use.
  declared.reserve(fields.size());
  for (const auto& field : fields) declared.insert(field.first);
  for (const ast::FieldInit& init : rec.fields) {
    if (given.count(init.name))
      return support::err(TypeError{"field `" + init.name + "` is set twice", init.value.span});
    if (!declared.count(init.name))
      return support::err(
          TypeError{"record `" + *key + "` has no field `" + init.name + "`", init.value.span});
    given.emplace(init.name, &init);
  }
  // Gathers the absent fields in declaration order so that a single error names them together, for
  // example "`x`, `y`".
  std::string missing;
  for (const auto& [name, t] : fields) {
    if (given.count(name)) continue;
    if (!missing.empty()) missing += ", ";
    missing += ticked(name);
  }
  if (!missing.empty())
    return support::err(
        TypeError{"record `" + *key + "` is missing field(s) " + missing, expr.span});

  // Values are inferred in declaration order, not in the order written.
  for (const auto& [name, field_ty] : fields) {
    // `at` cannot fail, because a declared name absent from `given` has already ended the function
    // above.
    const ast::Expr& value = given.at(name)->value;
    auto tv = infer_expr(value, env);
    if (!tv) return tv;
    // The field types share variables, so an earlier value constrains later ones. If `a` and `b`
    // both have the parameter type `t`, setting `a` to an `int` makes a string for `b` fail, with
    // the error at the value of `b`.
    if (Status s = unify(field_ty, *tv, value.span); !s) return support::err(std::move(s).error());
  }
  return apply(record_ty);
}

namespace {

// Whether one update path equals the other or is a prefix of it.
bool overlapping(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Compares the first n segments, n being the shorter length. `a.b` and `a.b.c` agree on two
  // segments and overlap; `a.b` and `a.c` do not.
  std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

// Whether some update path equals another or is a prefix of it, in time
// linear in the paths: each path's prefixes are looked up among the whole
// paths.
bool any_overlap(const std::vector<ast::FieldUpdate>& updates) {
  if (updates.size() < 2) return false;
  std::unordered_map<std::string, std::size_t> whole;  // joined path -> count
  whole.reserve(updates.size());
  // The separator keeps segment borders visible: `a`, `bc` becomes "a.bc." and `ab`, `c` becomes
  // "ab.c.", which would be equal without it.
  auto join = [](const std::vector<std::string>& path, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      out += path[i];
      out += '.';
    }
    return out;
  };
  // All whole paths must be stored before prefixes are looked up, because the shorter path may be
  // written later, as in `{ r with a.b = 1, a = x }`.
  for (const ast::FieldUpdate& u : updates)
    if (++whole[join(u.path, u.path.size())] > 1) return true;
  // Only proper prefixes are tried, since a full path would find its own entry and report an
  // overlap with itself.
  for (const ast::FieldUpdate& u : updates)
    for (std::size_t n = 1; n < u.path.size(); ++n)
      if (whole.count(join(u.path, n))) return true;
  return false;
}

}  // namespace

// The result has the type of the base, including its type arguments, so an update cannot turn a
// record of `int` into one of `string`. Nested paths are followed one record at a time, unifying
// at each step so that type arguments reach the innermost field.
support::Result<Ty, TypeError> Infer::infer_record_update(const ast::Expr& expr, Env& env) {
  const auto& upd = std::get<ast::ExprKind::RecordUpdate>(expr.kind);
  if (upd.updates.empty() || upd.updates.front().path.empty())
    support::invariant_failure("a record update without an update path");

  auto base = infer_expr(*upd.base, env);
  if (!base) return base;
  const Ty tb = std::move(base).value();
  // The first segment of the first update picks the record when the base's type is still open.
  // Unlike a field access, an update is not deferred, so an ambiguous name is an error right here.
  auto key = record_of_field_on(apply(tb), upd.updates.front().path.front(), expr.span);
  if (!key) return support::err(std::move(key).error());
  auto [record_ty, fields] = instantiate_record(*key);
  if (Status s = unify(record_ty, tb, upd.base->span); !s)
    return support::err(std::move(s).error());

  if (any_overlap(upd.updates)) {
    // The pairwise search runs only once an overlap is known to exist. It finds the first such
    // pair in written order and reports the later update's value.
    for (std::size_t i = 0; i < upd.updates.size(); ++i)
      for (std::size_t j = i + 1; j < upd.updates.size(); ++j)
        if (overlapping(upd.updates[i].path, upd.updates[j].path))
          return support::err(TypeError{"field `" + upd.updates[i].path.front() +
                                            "` is updated both directly and through a sub-field",
                                        upd.updates[j].value.span});
  }

  // The record's own fields by name, once: an update of half the fields of a
  // wide record would otherwise search the fields once per update.
  std::unordered_map<std::string_view, const Ty*> by_name;
  // Up to four updates scan the field list directly; from five on, the map is built. Its views and
  // pointers lead into `fields`, which must not change during the loop below.
  if (upd.updates.size() > 4) {
    by_name.reserve(fields.size());
    for (const auto& [name, t] : fields) by_name.emplace(name, &t);
  }
  auto top_field = [&](const std::string& name) -> const Ty* {
    // An empty map means it was not built, or that the record has no fields; scanning gives the
    // right answer in both cases.
    if (by_name.empty()) return find_field(fields, name);
    auto found = by_name.find(name);
    return found == by_name.end() ? nullptr : found->second;
  };

  for (const ast::FieldUpdate& update : upd.updates) {
    const Span at = update.value.span;
    auto tv = infer_expr(update.value, env);
    if (!tv) return tv;
    std::string current = *key;
    Fields inner_fields;  // the fields of the record reached through the path so far
    // For `a.b`, step 0 finds `a` in the updated record, requires its type to be a record and
    // loads that record's fields. Step 1 finds `b` among them and, being last, unifies its type
    // with the value's.
    for (std::size_t k = 0; k < update.path.size(); ++k) {
      const std::string& segment = update.path[k];
      const Ty* declared = k == 0 ? top_field(segment) : find_field(inner_fields, segment);
      if (!declared)
        return support::err(
            TypeError{"record `" + current + "` has no field `" + segment + "`", at});
      // `apply` brings in bindings made by the base, by earlier updates and by the step before, so
      // that the test for a record below sees the resolved type.
      const Ty ft = apply(*declared);
      if (k + 1 == update.path.size()) {
        if (Status s = unify(ft, *tv, at); !s) return support::err(std::move(s).error());
        break;
      }
      const std::string& next = update.path[k + 1];
      const Ty::Con* c = ft.as<Ty::Con>();
      // A field whose type is still a variable also ends here, because the path is not used to
      // guess a record for it.
      if (!c)
        return support::err(TypeError{"field `" + segment + "` is not a record, so `." + next +
                                          "` cannot be updated through it",
                                      at});
      if (!decls.records.count(c->name))
        return support::err(TypeError{"field `" + segment + "` (type `" + c->name +
                                          "`) is not a record type, so `." + next +
                                          "` cannot be updated",
                                      at});
      std::string inner = c->name;
      auto [inner_ty, next_fields] = instantiate_record(inner);
      // Ties the fresh arguments to the actual ones. If `a` is a `Box` of `int`, the parameter
      // inside the new fields becomes `int` before the next segment is checked.
      if (Status s = unify(inner_ty, ft, at); !s) return support::err(std::move(s).error());
      current = std::move(inner);
      // Replacing the vector invalidates `declared` when it pointed into the old one; the next
      // pass looks it up again.
      inner_fields = std::move(next_fields);
    }
  }
  return apply(record_ty);
}

}  // namespace types
