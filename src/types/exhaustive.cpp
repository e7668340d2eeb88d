// Exhaustiveness of `match`: the usefulness algorithm over a pattern matrix.
// A vector of wildcards is useful against the matrix exactly when some value
// is matched by no row; the search builds that value (the witness) as it
// answers. Matrices lend the arms' patterns through cells, so specialising a
// row copies a few pointers instead of pattern trees.

#include <algorithm>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "support/overloaded.h"
#include "types/infer.h"
#include "types/type_ops.h"

namespace types {

namespace ast = parser::ast;

namespace {

// A list pattern seen through a cell: its remaining prefix elements, its rest
// (or none) and its suffix elements.
struct ListView {
  const ast::Pattern* list;  // the whole list pattern the cell points into
  const ast::Pattern* prefix;
  std::size_t prefix_len;
  const ast::Pattern* rest;
  const ast::Pattern* suffix;
  std::size_t suffix_len;
  bool from_suffix;  // the prefix is a part of the suffix (no rest follows)
  uint32_t offset;
};

std::optional<ListView> list_view(const Cell& c) {
  if (c.kind == Cell::Kind::Wild) return std::nullopt;
  const auto* lp = std::get_if<ast::Pattern::List>(c.pattern);
  if (!lp) return std::nullopt;
  if (c.kind == Cell::Kind::SuffixFrom) {
    std::size_t k = std::min<std::size_t>(c.offset, lp->suffix.size());
    return ListView{
        c.pattern, lp->suffix.data() + k, lp->suffix.size() - k, nullptr, nullptr, 0, true,
        c.offset};
  }
  std::size_t k =
      c.kind == Cell::Kind::ListFrom ? std::min<std::size_t>(c.offset, lp->prefix.size()) : 0;
  return ListView{c.pattern,
                  lp->prefix.data() + k,
                  lp->prefix.size() - k,
                  lp->rest.get(),
                  lp->suffix.data(),
                  lp->suffix.size(),
                  false,
                  uint32_t(k)};
}

// The list pattern without the first element of the view's prefix.
Cell view_tail(const ListView& v) {
  return v.from_suffix ? Cell::suffix_from(*v.list, v.offset + 1)
                       : Cell::list_from(*v.list, v.offset + 1);
}

bool is_catch_all(const Cell& c) {
  if (c.kind == Cell::Kind::Wild) return true;
  if (c.kind != Cell::Kind::Pattern) return false;
  return std::holds_alternative<ast::Pattern::Wildcard>(*c.pattern) ||
         std::holds_alternative<ast::Pattern::Var>(*c.pattern);
}

// `[*r]` stands for its rest pattern: follow such cells to what they stand for.
Cell through_rest_only(Cell c) {
  while (auto v = list_view(c)) {
    if (v->prefix_len != 0 || v->suffix_len != 0 || !v->rest) break;
    c = Cell::of(*v->rest);
  }
  return c;
}

void expand_or_into(const Cell& cell, std::vector<Cell>& out) {
  if (cell.kind != Cell::Kind::Pattern) {
    out.push_back(cell);
    return;
  }
  const ast::Pattern* p = cell.pattern;
  while (const auto* as = std::get_if<ast::Pattern::As>(p)) p = as->pattern.get();
  if (const auto* orp = std::get_if<ast::Pattern::Or>(p)) {
    for (const ast::Pattern& alt : orp->alts) expand_or_into(Cell::of(alt), out);
    return;
  }
  out.push_back(Cell::of(*p));
}

bool needs_expansion(const Cell& cell) {
  return cell.kind == Cell::Kind::Pattern &&
         (std::holds_alternative<ast::Pattern::As>(*cell.pattern) ||
          std::holds_alternative<ast::Pattern::Or>(*cell.pattern));
}

// ---- complete texts for the recursion guard ----

void text_name(const std::string& name, std::string& out) {
  out += std::to_string(name.size());
  out += ':';
  out += name;
}

void text_span(const ast::NodeSpan& s, std::string& out) {
  out += '@';
  out += std::to_string(s.span.start);
  out += ',';
  out += std::to_string(s.span.end);
  out += ';';
}

void pattern_text(const ast::Pattern& p, std::string& out);

void list_text(const ast::Pattern* prefix, std::size_t prefix_len, const ast::Pattern* rest,
               const ast::Pattern* suffix, std::size_t suffix_len, std::string& out) {
  out += "l[";
  for (std::size_t i = 0; i < prefix_len; ++i) pattern_text(prefix[i], out);
  out += ']';
  if (rest) {
    out += '*';
    pattern_text(*rest, out);
  } else {
    out += '-';
  }
  out += '[';
  for (std::size_t i = 0; i < suffix_len; ++i) pattern_text(suffix[i], out);
  out += ']';
}

void pattern_text(const ast::Pattern& p, std::string& out) {
  std::visit(support::overloaded{
                 [&](const ast::Pattern::Wildcard&) { out += '_'; },
                 [&](const ast::Pattern::Var& x) {
                   out += 'v';
                   text_name(x.name, out);
                   text_span(x.name_span, out);
                 },
                 [&](const ast::Pattern::Int& x) {
                   out += 'i';
                   out += std::to_string(x.value);
                   out += ';';
                 },
                 [&](const ast::Pattern::Str& x) {
                   out += 's';
                   text_name(x.value, out);
                 },
                 [&](const ast::Pattern::Bool& x) { out += x.value ? "T" : "F"; },
                 [&](const ast::Pattern::Ctor& x) {
                   out += 'c';
                   text_name(x.name, out);
                   text_span(x.name_span, out);
                   out += '(';
                   for (const ast::Pattern& a : x.args) pattern_text(a, out);
                   out += ')';
                 },
                 [&](const ast::Pattern::Record& x) {
                   out += 'r';
                   text_name(x.ty, out);
                   text_span(x.ty_span, out);
                   out += '{';
                   for (const ast::FieldPattern& f : x.fields) {
                     text_name(f.name, out);
                     text_span(f.name_span, out);
                     pattern_text(f.pattern, out);
                   }
                   out += '}';
                 },
                 [&](const ast::Pattern::Tuple& x) {
                   out += "t(";
                   for (const ast::Pattern& e : x.elems) pattern_text(e, out);
                   out += ')';
                 },
                 [&](const ast::Pattern::List& x) {
                   list_text(x.prefix.data(), x.prefix.size(), x.rest.get(), x.suffix.data(),
                             x.suffix.size(), out);
                 },
                 [&](const ast::Pattern::Or& x) {
                   out += "o(";
                   for (const ast::Pattern& a : x.alts) pattern_text(a, out);
                   out += ')';
                 },
                 [&](const ast::Pattern::As& x) {
                   out += 'a';
                   text_name(x.name, out);
                   text_span(x.name_span, out);
                   pattern_text(*x.pattern, out);
                 },
             },
             static_cast<const ast::PatternVariant&>(p));
}

// ---- tag sets ----

// A self-delimiting text of a tag, for set membership by equality.
std::string tag_key(const Tag& t) {
  return std::visit(support::overloaded{
                        [](const Tag::Bool& b) { return std::string(b.value ? "bT" : "bF"); },
                        [](const Tag::Int& i) { return "i" + std::to_string(i.value); },
                        [](const Tag::Str& s) { return "s" + s.value; },
                        [](const Tag::Ctor& c) { return "c" + c.name; },
                        [](const Tag::Record& r) { return "r" + r.name; },
                        [](const Tag::Tuple& n) { return "t" + std::to_string(n.size); },
                        [](const Tag::Nil&) { return std::string("n"); },
                        [](const Tag::Cons&) { return std::string("k"); },
                    },
                    t.v);
}

// Tags in the order first added, with membership by equality.
class TagSet {
 public:
  void add(Tag t) {
    if (keys_.insert(tag_key(t)).second) tags_.push_back(std::move(t));
  }
  bool contains(const Tag& t) const { return keys_.count(tag_key(t)) != 0; }
  void reserve(std::size_t n) {
    tags_.reserve(n);
    keys_.reserve(n);
  }
  const std::vector<Tag>& tags() const { return tags_; }

 private:
  std::vector<Tag> tags_;
  std::unordered_set<std::string> keys_;
};

// ---- rows that share their tails ----

// A row as a chain of links: specialising a row prepends the expansion to the
// tail the row already has, and dropping the first column is following one
// link, so neither copies the rest of the row. A wide record pattern costs
// one link per field, not one row per column.
struct Link {
  Cell cell;
  const Link* next;
};
using LinkRow = const Link*;
using LinkMatrix = std::vector<LinkRow>;

// Column types, shared the same way.
struct TyLink {
  Ty ty;
  const TyLink* next;
};

// Owns the links of one search; links never move once made. The links a
// sub-problem makes are dead once it is answered, so the search trims back to
// the mark its level took: what is held follows the depth of the search, not
// its whole length.
class Links {
 public:
  struct Mark {
    std::size_t cells = 0;
    std::size_t types = 0;
  };
  Mark mark() const { return Mark{cells_.size(), types_.size()}; }
  // Drops every link made since `m`; the links before it stay where they are.
  void trim(Mark m) {
    cells_.resize(m.cells);
    types_.resize(m.types);
  }

  LinkRow row(const Cell* cells, std::size_t n, LinkRow tail) {
    for (std::size_t i = n; i-- > 0;) tail = &cells_.emplace_back(Link{cells[i], tail});
    return tail;
  }
  const TyLink* types(const Ty* tys, std::size_t n, const TyLink* tail) {
    for (std::size_t i = n; i-- > 0;) tail = &types_.emplace_back(TyLink{tys[i], tail});
    return tail;
  }
  LinkMatrix matrix(const Matrix& m) {
    LinkMatrix out;
    out.reserve(m.size());
    for (const Row& r : m) out.push_back(row(r.data(), r.size(), nullptr));
    return out;
  }

 private:
  std::deque<Link> cells_;
  std::deque<TyLink> types_;
};

// ---- specialisation of one cell ----

// The position of each field of the records met, by name: a pattern naming
// every field of a wide record would otherwise search the fields per field.
class FieldIndex {
 public:
  explicit FieldIndex(const Decls& decls) : decls_(decls) {}

  // The fields of record `name` in declaration order, or null.
  const std::vector<std::pair<std::string, Ty>>* fields(const std::string& name) const {
    auto found = decls_.records.find(name);
    return found == decls_.records.end() ? nullptr : &found->second.fields;
  }

  // The position of `field` in record `name`, or none.
  std::optional<std::size_t> position(const std::string& name, const std::string& field) {
    const auto* fs = fields(name);
    if (!fs) return std::nullopt;
    if (fs->size() <= kLinear) {
      for (std::size_t i = 0; i < fs->size(); ++i)
        if ((*fs)[i].first == field) return i;
      return std::nullopt;
    }
    auto [at, fresh] = index_.try_emplace(name);
    if (fresh) {
      at->second.reserve(fs->size());
      for (std::size_t i = 0; i < fs->size(); ++i) at->second.emplace((*fs)[i].first, i);
    }
    auto pos = at->second.find(field);
    if (pos == at->second.end()) return std::nullopt;
    return pos->second;
  }

 private:
  static constexpr std::size_t kLinear = 16;
  const Decls& decls_;
  std::unordered_map<std::string, std::unordered_map<std::string_view, std::size_t>> index_;
};

class Specializer {
 public:
  Specializer(Links& links, FieldIndex& fields, const Tag& tag, std::size_t arity,
              LinkMatrix& out)
      : links_(links), fields_(fields), tag_(tag), arity_(arity), out_(out) {}

  void row(LinkRow r) { cell(r->cell, r); }

 private:
  void cell(const Cell& c, LinkRow row) {
    if (is_catch_all(c)) {
      scratch_.assign(arity_, Cell::wild());
      return emit_scratch(row);
    }
    if (auto v = list_view(c)) return list(c, *v, row);
    std::visit(support::overloaded{
                   [&](const ast::Pattern::Int& x) {
                     const auto* t = std::get_if<Tag::Int>(&tag_.v);
                     if (t && t->value == x.value) emit({}, row);
                   },
                   [&](const ast::Pattern::Str& x) {
                     const auto* t = std::get_if<Tag::Str>(&tag_.v);
                     if (t && t->value == x.value) emit({}, row);
                   },
                   [&](const ast::Pattern::Bool& x) {
                     const auto* t = std::get_if<Tag::Bool>(&tag_.v);
                     if (t && t->value == x.value) emit({}, row);
                   },
                   [&](const ast::Pattern::Ctor& x) {
                     const auto* t = std::get_if<Tag::Ctor>(&tag_.v);
                     if (t && t->name == x.name) emit_all(x.args, row);
                   },
                   [&](const ast::Pattern::Record& x) {
                     if (const auto* t = std::get_if<Tag::Record>(&tag_.v)) record(x, t->name, row);
                   },
                   [&](const ast::Pattern::Tuple& x) {
                     const auto* t = std::get_if<Tag::Tuple>(&tag_.v);
                     if (t && t->size == x.elems.size()) emit_all(x.elems, row);
                   },
                   [&](const ast::Pattern::As& x) { cell(Cell::of(*x.pattern), row); },
                   [&](const auto&) {},  // or-patterns were expanded; the rest never get here
               },
               static_cast<const ast::PatternVariant&>(*c.pattern));
  }

  void list(const Cell& c, const ListView& v, LinkRow row) {
    const bool cons = std::holds_alternative<Tag::Cons>(tag_.v);
    if (v.prefix_len > 0) {
      if (cons) emit({Cell::of(v.prefix[0]), view_tail(v)}, row);
    } else if (!v.rest) {
      if (std::holds_alternative<Tag::Nil>(tag_.v)) emit({}, row);
    } else if (v.suffix_len == 0) {
      cell(Cell::of(*v.rest), row);
    } else if (cons) {
      // The rest is empty: the suffix alone makes the list. Or the rest holds
      // at least the head, and the same pattern describes the tail.
      emit({Cell::of(v.suffix[0]), Cell::suffix_from(*v.list, 1)}, row);
      emit({Cell::wild(), c}, row);
    }
  }

  void record(const ast::Pattern::Record& x, const std::string& name, LinkRow row) {
    scratch_.assign(arity_, Cell::wild());
    for (const ast::FieldPattern& f : x.fields) {
      auto at = fields_.position(name, f.name);
      if (at && *at < scratch_.size()) scratch_[*at] = Cell::of(f.pattern);
    }
    emit_scratch(row);
  }

  // The patterns as cells; inference accepted the pattern, so the counts
  // agree, but rows are kept square anyway.
  void emit_all(const std::vector<ast::Pattern>& ps, LinkRow row) {
    scratch_.clear();
    for (std::size_t i = 0; i < ps.size() && i < arity_; ++i) scratch_.push_back(Cell::of(ps[i]));
    scratch_.resize(arity_, Cell::wild());
    emit_scratch(row);
  }

  void emit(std::initializer_list<Cell> expansion, LinkRow row) {
    out_.push_back(links_.row(expansion.begin(), expansion.size(), row->next));
  }
  void emit_scratch(LinkRow row) {
    out_.push_back(links_.row(scratch_.data(), scratch_.size(), row->next));
  }

  Links& links_;
  FieldIndex& fields_;
  const Tag& tag_;
  std::size_t arity_;
  LinkMatrix& out_;
  std::vector<Cell> scratch_;
};

// ---- the search ----

// The complete list of tags of a column. A sum type's list is read from the
// declaration tables tag by tag instead of being copied: a match on a pair of
// constructors specialises once per constructor, and each of those columns
// would otherwise copy the whole list again.
struct Signature {
  std::vector<Tag> tags;
  const std::vector<std::string>* ctors = nullptr;  // when set, `tags` is unused

  std::size_t size() const { return ctors ? ctors->size() : tags.size(); }
  Tag at(std::size_t i) const { return ctors ? Tag::ctor((*ctors)[i]) : tags[i]; }
  bool all_ctors() const {
    return ctors || std::all_of(tags.begin(), tags.end(), [](const Tag& t) {
             return std::holds_alternative<Tag::Ctor>(t.v);
           });
  }
};

// The search keeps its own stack of levels instead of recursing, so a
// pattern of thousands of columns (a wide record or tuple) needs no native
// stack in proportion.
class Usefulness {
 public:
  explicit Usefulness(Infer& inf) : inf_(inf), fields_(inf.decls) {}

  std::optional<std::vector<Wit>> run(const Matrix& rows, const std::vector<Ty>& types) {
    return solve(links_.matrix(rows), links_.types(types.data(), types.size(), nullptr));
  }

  std::optional<std::vector<Wit>> solve(LinkMatrix rows, const TyLink* types) {
    std::optional<std::vector<Wit>> answer;
    bool answered = enter(std::move(rows), types, answer);
    for (;;) {
      if (answered) {
        if (stack_.empty()) return answer;
        Level& lv = *stack_.back();
        if (!lv.complete) {
          if (answer)
            answer = with_head(lv.sig ? missing_witness(*lv.sig, lv.heads) : Wit::wild(), 0,
                               std::move(*answer));
          leave();
          continue;
        }
        if (answer) {
          answer = with_head(Wit::head(lv.sig->at(lv.next_tag)), lv.arity, std::move(*answer));
          leave();
          continue;
        }
        ++lv.next_tag;
      }
      answered = descend(*stack_.back(), answer);
    }
  }

 private:
  struct Level {
    LinkMatrix rows;
    const TyLink* types = nullptr;
    std::string key;
    Ty t0;
    TagSet heads;
    std::optional<Signature> sig;
    bool complete = false;
    std::size_t next_tag = 0;  // the signature tag being tried
    std::size_t arity = 0;     // its number of fields
    // With many constructors, specialising the whole matrix by each would
    // cost constructors times rows: a constructor's rows are those headed by
    // it and those with no head (which may match anything), in order. Each
    // constructor's rows form a chain through `next_row`, from the first to
    // the last row it heads.
    bool by_ctor = false;
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> headed;
    std::vector<std::size_t> next_row;
    std::vector<std::size_t> headless;
    // The links made after this level was set up: its sub-problems' links.
    Links::Mark mark;
  };
  static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

  // Starts the level of (rows, types): answers it at once into `answer` and
  // returns true, or pushes it and returns false.
  bool enter(LinkMatrix rows, const TyLink* types, std::optional<std::vector<Wit>>& answer) {
    if (!types) {
      if (rows.empty()) {
        answer = std::vector<Wit>{};
      } else {
        answer = std::nullopt;
      }
      return true;
    }
    auto level = std::make_unique<Level>();
    Level& lv = *level;

    // Or-expansion of the first column; most matrices need none.
    if (std::any_of(rows.begin(), rows.end(),
                    [](LinkRow r) { return needs_expansion(r->cell); })) {
      std::vector<Cell> alts;
      for (LinkRow r : rows) {
        if (!needs_expansion(r->cell)) {
          lv.rows.push_back(r);
          continue;
        }
        alts.clear();
        expand_or_into(r->cell, alts);
        for (const Cell& alt : alts) lv.rows.push_back(links_.row(&alt, 1, r->next));
      }
    } else {
      lv.rows = std::move(rows);
    }
    lv.types = types;

    // A list pattern with elements after its rest specialises into itself;
    // a state that recurs on the current path is answered as not useful.
    if (inf_.suffix_star) {
      lv.key = matrix_key(lv.rows, types);
      if (!inf_.expanding.insert(lv.key).second) {
        answer = std::nullopt;
        return true;
      }
    }

    lv.t0 = inf_.apply(types->ty);
    // A long first column (many arms) would otherwise rehash the set as it grows.
    if (lv.rows.size() > 64) lv.heads.reserve(lv.rows.size());
    for (LinkRow r : lv.rows)
      if (auto t = head_tag(r->cell, inf_.decls)) lv.heads.add(std::move(*t));
    lv.sig = signature(lv.heads.tags(), lv.t0);
    // The heads are distinct, so fewer of them than tags cannot cover them all.
    lv.complete = lv.sig && lv.heads.tags().size() >= lv.sig->size();
    for (std::size_t i = 0; lv.complete && i < lv.sig->size(); ++i)
      lv.complete = lv.heads.contains(lv.sig->at(i));

    if (lv.complete && lv.sig->size() > 8 && lv.sig->all_ctors()) {
      lv.by_ctor = true;
      lv.headed.reserve(lv.sig->size());
      lv.next_row.assign(lv.rows.size(), kNoRow);
      for (std::size_t i = 0; i < lv.rows.size(); ++i) {
        std::optional<Tag> t = head_tag(lv.rows[i]->cell, inf_.decls);
        if (!t) {
          lv.headless.push_back(i);
        } else if (auto* c = std::get_if<Tag::Ctor>(&t->v)) {
          auto [at, fresh] = lv.headed.try_emplace(std::move(c->name), i, i);
          if (!fresh) {
            lv.next_row[at->second.second] = i;
            at->second.second = i;
          }
        }
      }
    }
    lv.mark = links_.mark();
    stack_.push_back(std::move(level));
    return false;
  }

  // Starts the next sub-problem of the level on top, or answers the level
  // when it has none left.
  bool descend(Level& lv, std::optional<std::vector<Wit>>& answer) {
    // The previous sub-problem of this level, if any, has been answered.
    links_.trim(lv.mark);
    if (!lv.complete) {
      LinkMatrix d;
      for (LinkRow r : lv.rows)
        if (is_catch_all(through_rest_only(r->cell))) d.push_back(r->next);
      return enter(std::move(d), lv.types->next, answer);
    }
    if (lv.next_tag == lv.sig->size()) {
      answer = std::nullopt;
      leave();
      return true;
    }
    const Tag tag = lv.sig->at(lv.next_tag);
    std::vector<Ty> fields = inf_.tag_field_types(lv.t0, tag);
    lv.arity = fields.size();
    LinkMatrix s;
    Specializer spec(links_, fields_, tag, lv.arity, s);
    if (lv.by_ctor) {
      // The constructor's own rows and the headless ones, in row order.
      auto found = lv.headed.find(std::get<Tag::Ctor>(tag.v).name);
      std::size_t own = found == lv.headed.end() ? kNoRow : found->second.first;
      std::size_t h = 0;
      while (own != kNoRow || h < lv.headless.size()) {
        if (h == lv.headless.size() || (own != kNoRow && own < lv.headless[h])) {
          spec.row(lv.rows[own]);
          own = lv.next_row[own];
        } else {
          spec.row(lv.rows[lv.headless[h++]]);
        }
      }
    } else {
      for (LinkRow r : lv.rows) spec.row(r);
    }
    return enter(std::move(s), links_.types(fields.data(), fields.size(), lv.types->next),
                 answer);
  }

  void leave() {
    if (inf_.suffix_star) inf_.expanding.erase(stack_.back()->key);
    stack_.pop_back();
    // Nothing below the level left refers to what its parent's sub-problem made.
    if (!stack_.empty()) links_.trim(stack_.back()->mark);
  }

  // The witness list of this level: `head`, taking the first `arity`
  // witnesses of the level below as its arguments, then the rest of them.
  static std::vector<Wit> with_head(Wit head, std::size_t arity, std::vector<Wit> below) {
    std::vector<Wit> out;
    out.reserve(below.size() - arity + 1);
    if (auto* h = std::get_if<Wit::Head>(&head.v)) {
      for (std::size_t i = 0; i < arity; ++i) h->args.push_back(std::move(below[i]));
    }
    out.push_back(std::move(head));
    out.insert(out.end(), std::make_move_iterator(below.begin() + std::ptrdiff_t(arity)),
               std::make_move_iterator(below.end()));
    return out;
  }

  std::optional<Signature> signature(const std::vector<Tag>& heads, const Ty& t0) const {
    if (auto ap = inf_.ap_signature(heads)) return Signature{std::move(*ap)};
    if (const auto* tup = t0.as<Ty::Tuple>())
      return Signature{std::vector<Tag>{Tag::tuple(tup->items.size())}};
    if (t0.is<Ty::Bool>())
      return Signature{std::vector<Tag>{Tag::boolean(true), Tag::boolean(false)}};
    const auto* con = t0.as<Ty::Con>();
    if (!con) return std::nullopt;
    if (con->name == "List") return Signature{std::vector<Tag>{Tag::nil(), Tag::cons()}};
    auto ctors = inf_.decls.type_ctors.find(con->name);
    if (ctors != inf_.decls.type_ctors.end()) {
      if (ctors->second.empty()) return std::nullopt;
      return Signature{{}, &ctors->second};
    }
    if (inf_.decls.records.count(con->name))
      return Signature{std::vector<Tag>{Tag::record(con->name)}};
    return std::nullopt;
  }

  // The first tag of the signature that no row names, with wildcard fields.
  Wit missing_witness(const Signature& sig, const TagSet& heads) const {
    for (std::size_t i = 0; i < sig.size(); ++i) {
      Tag t = sig.at(i);
      if (heads.contains(t)) continue;
      std::size_t n =
          std::visit(support::overloaded{
                         [&](const Tag::Ctor& c) -> std::size_t {
                           auto f = inf_.decls.ctors.find(c.name);
                           return f == inf_.decls.ctors.end() ? 0 : f->second.arity;
                         },
                         [&](const Tag::Record& r) -> std::size_t {
                           auto f = inf_.decls.records.find(r.name);
                           return f == inf_.decls.records.end() ? 0 : f->second.fields.size();
                         },
                         [](const Tag::Tuple& tup) -> std::size_t { return tup.size; },
                         [](const Tag::Cons&) -> std::size_t { return 2; },
                         [](const auto&) -> std::size_t { return 0; },
                     },
                     t.v);
      return Wit::head(std::move(t), std::vector<Wit>(n, Wit::wild()));
    }
    return Wit::wild();  // unreachable: the signature was incomplete
  }

  std::string matrix_key(const LinkMatrix& m, const TyLink* types) const {
    std::vector<std::string> rows;
    rows.reserve(m.size());
    for (LinkRow r : m) {
      std::string text;
      for (; r; r = r->next) {
        cell_key(r->cell, text);
        text += '|';
      }
      rows.push_back(std::move(text));
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::string key;
    for (const std::string& r : rows) {
      key += r;
      key += '\n';
    }
    key += " :: ";
    for (; types; types = types->next) {
      key += debug(inf_.apply(types->ty));
      key += '\n';
    }
    return key;
  }

  Infer& inf_;
  Links links_;
  FieldIndex fields_;
  std::vector<std::unique_ptr<Level>> stack_;
};

void render_string(const std::string& s, std::string& out) {
  out += '"';
  for (unsigned char ch : s) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%X}", unsigned(ch));
          out += buf;
        } else {
          out += char(ch);
        }
    }
  }
  out += '"';
}

}  // namespace

// ---- free functions ----

bool has_suffix_star(const ast::Pattern& p) {
  return std::visit(
      support::overloaded{
          [](const ast::Pattern::Ctor& x) {
            return std::any_of(x.args.begin(), x.args.end(),
                               [](const ast::Pattern& a) { return has_suffix_star(a); });
          },
          [](const ast::Pattern::Record& x) {
            return std::any_of(x.fields.begin(), x.fields.end(), [](const ast::FieldPattern& f) {
              return has_suffix_star(f.pattern);
            });
          },
          [](const ast::Pattern::Tuple& x) {
            return std::any_of(x.elems.begin(), x.elems.end(),
                               [](const ast::Pattern& e) { return has_suffix_star(e); });
          },
          [](const ast::Pattern::List& x) {
            if (!x.suffix.empty()) return true;
            if (std::any_of(x.prefix.begin(), x.prefix.end(),
                            [](const ast::Pattern& e) { return has_suffix_star(e); }))
              return true;
            return x.rest && has_suffix_star(*x.rest);
          },
          [](const ast::Pattern::Or& x) {
            return std::any_of(x.alts.begin(), x.alts.end(),
                               [](const ast::Pattern& a) { return has_suffix_star(a); });
          },
          [](const ast::Pattern::As& x) { return has_suffix_star(*x.pattern); },
          [](const auto&) { return false; },
      },
      static_cast<const ast::PatternVariant&>(p));
}

std::optional<Tag> head_tag(const Cell& cell, const Decls& decls) {
  if (cell.kind == Cell::Kind::Wild) return std::nullopt;
  if (auto v = list_view(cell)) {
    if (v->prefix_len > 0 || v->suffix_len > 0) return Tag::cons();
    if (!v->rest) return Tag::nil();
    return head_tag(Cell::of(*v->rest), decls);
  }
  return std::visit(
      support::overloaded{
          [](const ast::Pattern::Int& x) -> std::optional<Tag> { return Tag{Tag::Int{x.value}}; },
          [](const ast::Pattern::Str& x) -> std::optional<Tag> { return Tag{Tag::Str{x.value}}; },
          [](const ast::Pattern::Bool& x) -> std::optional<Tag> { return Tag::boolean(x.value); },
          [](const ast::Pattern::Ctor& x) -> std::optional<Tag> { return Tag::ctor(x.name); },
          [&](const ast::Pattern::Record& x) -> std::optional<Tag> {
            auto q = decls.qualified_records.find(x.ty);
            return Tag::record(q == decls.qualified_records.end() ? x.ty : q->second);
          },
          [](const ast::Pattern::Tuple& x) -> std::optional<Tag> {
            return Tag::tuple(x.elems.size());
          },
          [&](const ast::Pattern::As& x) -> std::optional<Tag> {
            return head_tag(Cell::of(*x.pattern), decls);
          },
          [](const auto&) -> std::optional<Tag> { return std::nullopt; },
      },
      static_cast<const ast::PatternVariant&>(*cell.pattern));
}

void cell_key(const Cell& cell, std::string& out) {
  if (cell.kind == Cell::Kind::Wild) {
    out += '_';
    return;
  }
  if (auto v = list_view(cell)) {
    list_text(v->prefix, v->prefix_len, v->rest, v->suffix, v->suffix_len, out);
    return;
  }
  pattern_text(*cell.pattern, out);
}

// ---- the Infer methods ----

Status Infer::check_exhaustive(const Ty& scrutinee, const std::vector<ast::MatchArm>& arms,
                               lexer::token::Span span) {
  Matrix rows;
  for (const ast::MatchArm& arm : arms)
    if (!arm.guard) rows.push_back(Row{Cell::of(arm.pattern)});
  suffix_star = std::any_of(rows.begin(), rows.end(),
                            [](const Row& r) { return has_suffix_star(*r.front().pattern); });
  expanding.clear();

  Usefulness search(*this);
  auto witness = search.run(rows, {apply(scrutinee)});
  expanding.clear();
  if (!witness) return ok_status();
  std::string text = render_witness(witness->front(), false);
  if (text == "_")
    return support::err(TypeError{"non-exhaustive match: add a wildcard `_` arm", span});
  return support::err(TypeError{"non-exhaustive match: `" + text + "` is not matched", span});
}

std::vector<Ty> Infer::tag_field_types(const Ty& t, const Tag& tag) {
  return std::visit(
      support::overloaded{
          [&](const Tag::Ctor& c) -> std::vector<Ty> {
            auto found = decls.ctors.find(c.name);
            if (found == decls.ctors.end()) return {};
            const unsigned arity = found->second.arity;
            auto [payloads, result] = split_fun(instantiate(found->second.scheme), arity);
            // Only a refinement: a failure leaves the payloads as they are.
            (void)unify(result, t, lexer::token::Span{});
            for (Ty& p : payloads) p = apply(p);
            return payloads;
          },
          [&](const Tag::Record& r) -> std::vector<Ty> {
            if (!decls.records.count(r.name)) return {};
            auto [record_ty, fields] = instantiate_record(r.name);
            (void)unify(record_ty, t, lexer::token::Span{});
            std::vector<Ty> out;
            out.reserve(fields.size());
            for (auto& f : fields) out.push_back(apply(f.second));
            return out;
          },
          [&](const Tag::Tuple&) -> std::vector<Ty> {
            Ty applied = apply(t);
            if (const auto* tup = applied.as<Ty::Tuple>()) return tup->items;
            return {};
          },
          [&](const Tag::Cons&) -> std::vector<Ty> {
            Ty applied = apply(t);
            const auto* con = applied.as<Ty::Con>();
            Ty elem = con && con->name == "List" && con->args.size() == 1 ? con->args.front()
                                                                          : fresh_var();
            return {elem, types::con("List", {elem})};
          },
          [](const auto&) -> std::vector<Ty> { return {}; },
      },
      tag.v);
}

std::optional<std::vector<Tag>> Infer::ap_signature(const std::vector<Tag>& heads) const {
  if (heads.empty() || decls.active_patterns.empty()) return std::nullopt;
  auto total_case = [&](const Tag& t) -> const ApInfo* {
    const auto* c = std::get_if<Tag::Ctor>(&t.v);
    if (!c) return nullptr;
    auto found = decls.active_patterns.find(c->name);
    if (found == decls.active_patterns.end() || found->second.kind != ApKind::Total)
      return nullptr;
    return &found->second;
  };
  // The constructor names among the heads, looked up once per case below, so
  // a match with many arms costs time linear in its arms.
  std::unordered_set<std::string_view> head_names;
  for (const Tag& t : heads)
    if (const auto* c = std::get_if<Tag::Ctor>(&t.v)) head_names.insert(c->name);
  auto has_head = [&](const std::string& name) { return head_names.count(name) > 0; };
  auto tags_of = [](const ApInfo& ap) {
    std::vector<Tag> tags;
    tags.reserve(ap.cases.size());
    for (const std::string& c : ap.cases) tags.push_back(Tag::ctor(c));
    return tags;
  };
  // Every value falls in some case of a total pattern, so arms naming all of
  // its cases cover the column whatever else sits beside them. A literal, a
  // partial case or another pattern's case specialises to nothing under these
  // tags; dropping such a row can only add unmatched values, never hide one.
  std::unordered_set<std::string_view> tried;  // patterns, by function key
  for (const Tag& t : heads) {
    const ApInfo* ap = total_case(t);
    if (!ap || !tried.insert(ap->fn_key).second) continue;
    if (std::all_of(ap->cases.begin(), ap->cases.end(), has_head)) return tags_of(*ap);
  }
  // Short of that, the cases are enumerated only when they are all the
  // column names, so that the missing one is the witness.
  const ApInfo* pattern = nullptr;
  for (const Tag& t : heads) {
    const ApInfo* ap = total_case(t);
    if (!ap || (pattern && pattern->fn_key != ap->fn_key)) return std::nullopt;
    pattern = ap;
  }
  return tags_of(*pattern);
}

std::string Infer::render_witness(const Wit& w, bool parenthesise) const {
  const auto* h = std::get_if<Wit::Head>(&w.v);
  if (!h) return "_";
  return std::visit(
      support::overloaded{
          [&](const Tag::Bool& b) -> std::string { return b.value ? "true" : "false"; },
          [&](const Tag::Int& i) -> std::string { return std::to_string(i.value); },
          [&](const Tag::Str& s) -> std::string {
            std::string out;
            render_string(s.value, out);
            return out;
          },
          [&](const Tag::Ctor& c) -> std::string {
            if (h->args.empty()) return c.name;
            std::string out = c.name;
            for (const Wit& a : h->args) out += " " + render_witness(a, true);
            return parenthesise ? "(" + out + ")" : out;
          },
          [&](const Tag::Record& r) -> std::string {
            std::string inner;
            auto found = decls.records.find(r.name);
            if (found != decls.records.end()) {
              const auto& fields = found->second.fields;
              for (std::size_t i = 0; i < fields.size() && i < h->args.size(); ++i) {
                if (i) inner += ", ";
                inner += fields[i].first + " = " + render_witness(h->args[i], false);
              }
            }
            return r.name + " { " + inner + " }";
          },
          [&](const Tag::Tuple&) -> std::string {
            std::string out = "(";
            for (std::size_t i = 0; i < h->args.size(); ++i) {
              if (i) out += ", ";
              out += render_witness(h->args[i], false);
            }
            return out + ")";
          },
          [&](const Tag::Nil&) -> std::string { return "[]"; },
          [&](const Tag::Cons&) -> std::string {
            // Follow the chain of tails: `[a, b]` ends in Nil, `[a, *_]` in anything else.
            std::string out = "[";
            const Wit::Head* cell = h;
            bool first = true;
            while (true) {
              if (!first) out += ", ";
              first = false;
              out += cell->args.empty() ? "_" : render_witness(cell->args[0], false);
              const Wit* tail = cell->args.size() > 1 ? &cell->args[1] : nullptr;
              const auto* next = tail ? std::get_if<Wit::Head>(&tail->v) : nullptr;
              if (next && std::holds_alternative<Tag::Cons>(next->tag.v)) {
                cell = next;
                continue;
              }
              if (!next || !std::holds_alternative<Tag::Nil>(next->tag.v)) out += ", *_";
              break;
            }
            return out + "]";
          },
      },
      h->tag.v);
}

}  // namespace types
