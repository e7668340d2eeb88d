// Bound variables, deep copy, equality, destruction and debug form of
// patterns. Every walk keeps its own work list, so the depth of a pattern is
// limited by memory, not by the native stack.

#include "parser/ast/pattern.h"

#include <algorithm>
#include <cstdio>

#include "support/overloaded.h"

namespace parser::ast {

using support::overloaded;

namespace {

// Walks pattern trees to destroy them, list their names, copy, compare and print them. Each walk
// pops a node from a vector, handles its own fields and pushes its children. Where the order of
// the result matters, as for bound names and the debug text, children are pushed last to first,
// because the vector is a stack. The destructor moves nested patterns out of their parents before
// these die, so it relies on a moved-from pattern having empty containers. A new kind of pattern
// with children needs a branch in each walk and an entry in has_children.
bool has_children(const Pattern& p) {
  return std::holds_alternative<Pattern::Ctor>(p) || std::holds_alternative<Pattern::Record>(p) ||
         std::holds_alternative<Pattern::Tuple>(p) || std::holds_alternative<Pattern::List>(p) ||
         std::holds_alternative<Pattern::Or>(p) || std::holds_alternative<Pattern::As>(p);
}

// Leaves stay behind and die in `clear`, where their destructor returns at once. The moved-from
// elements keep their alternative but hold empty containers, so destroying them goes no deeper
// either.
void take_all(std::vector<Pattern>& from, std::vector<Pattern>& out) {
  for (Pattern& p : from)
    if (has_children(p)) out.push_back(std::move(p));
  from.clear();
}

// Accepts a null box, which a list without a rest pattern has and which a moved-from as-pattern
// leaves behind. The box is empty afterwards.
void take(std::unique_ptr<Pattern>& from, std::vector<Pattern>& out) {
  if (from && has_children(*from)) out.push_back(std::move(*from));
  from.reset();
}

// Moves every child that has children of its own onto `out`, so that
// destroying `p` afterwards recurses at most one level.
void detach_children(Pattern& p, std::vector<Pattern>& out) {
  std::visit(overloaded{
                 [&](Pattern::Ctor& c) { take_all(c.args, out); },
                 [&](Pattern::Record& r) {
                   // Here the children sit inside FieldPattern, so take_all does not fit and the
                   // same steps are written out.
                   for (FieldPattern& f : r.fields)
                     if (has_children(f.pattern)) out.push_back(std::move(f.pattern));
                   r.fields.clear();
                 },
                 [&](Pattern::Tuple& t) { take_all(t.elems, out); },
                 [&](Pattern::List& l) {
                   take_all(l.prefix, out);
                   take(l.rest, out);
                   take_all(l.suffix, out);
                 },
                 [&](Pattern::Or& o) { take_all(o.alts, out); },
                 [&](Pattern::As& a) { take(a.pattern, out); },
                 [](auto&) {},
             },
             p);
}

}  // namespace

// Default member destruction would recurse once per nesting level and could exhaust the native
// stack on a deep pattern. Instead the descendants are flattened into `work`. For a tuple in a
// tuple around a variable, the inner tuple moves to `work`, the outer one is left empty, and the
// variable dies when the inner tuple is detached.
Pattern::~Pattern() {
  if (!has_children(*this)) return;
  std::vector<Pattern> work;
  detach_children(*this, work);
  while (!work.empty()) {
    // Taken out by move before detach_children pushes to `work`, since a push may reallocate the
    // vector and would leave a reference to its last element dangling.
    Pattern p = std::move(work.back());
    work.pop_back();
    // Must run before `p` goes out of scope: the destructor of `p` then finds empty containers and
    // adds no further depth.
    detach_children(p, work);
  }
}

// ---- bound variables -------------------------------------------------------

void Pattern::collect_bound_vars(const Pattern& pattern, BoundVars& out) {
  // A task is a pattern to walk, or (pattern == nullptr) the own name of an
  // as-pattern, emitted after its inner pattern.
  struct Task {
    // Exactly one of the two pointers is set in each task. Both point into the pattern being
    // walked, so the tree must stay unchanged until the walk ends.
    const Pattern* pattern;
    const Pattern::As* as_name;
  };
  std::vector<Task> work{{&pattern, nullptr}};
  // Pushing from the back makes the first element pop first, which keeps the names in source
  // order.
  auto push_reversed = [&](const std::vector<Pattern>& ps) {
    for (auto it = ps.rbegin(); it != ps.rend(); ++it) work.push_back({&*it, nullptr});
  };
  while (!work.empty()) {
    Task task = work.back();
    work.pop_back();
    if (task.pattern == nullptr) {
      out.emplace_back(task.as_name->name, task.as_name->name_span.span);
      continue;
    }
    std::visit(overloaded{
                   [&](const Pattern::Var& v) { out.emplace_back(v.name, v.name_span.span); },
                   [&](const Pattern::Ctor& c) { push_reversed(c.args); },
                   [&](const Pattern::Record& r) {
                     for (auto it = r.fields.rbegin(); it != r.fields.rend(); ++it)
                       work.push_back({&it->pattern, nullptr});
                   },
                   [&](const Pattern::Tuple& t) { push_reversed(t.elems); },
                   [&](const Pattern::List& l) {
                     // Suffix, rest, prefix is the reverse of reading order. For prefix `a`, rest
                     // `r` and suffix `b` the names come out as a, r, b.
                     push_reversed(l.suffix);
                     if (l.rest) work.push_back({l.rest.get(), nullptr});
                     push_reversed(l.prefix);
                   },
                   [&](const Pattern::Or& o) {
                     // One alternative stands for all, so a name that occurs in every alternative
                     // is listed once. An or-pattern without alternatives binds nothing.
                     if (!o.alts.empty()) work.push_back({&o.alts.front(), nullptr});
                   },
                   [&](const Pattern::As& a) {
                     // The name goes below the inner pattern on the stack, so everything the inner
                     // pattern binds is emitted before it.
                     work.push_back({nullptr, &a});
                     if (a.pattern) work.push_back({a.pattern.get(), nullptr});
                   },
                   [](const auto&) {},
               },
               *task.pattern);
  }
}

// Drops the spans but keeps the order and any repeated names of collect_bound_vars.
std::vector<std::string> Pattern::bound_names(const Pattern& pattern) {
  BoundVars vars;
  collect_bound_vars(pattern, vars);
  std::vector<std::string> names;
  names.reserve(vars.size());
  for (const auto& [name, span] : vars) names.emplace_back(name);
  return names;
}

// The smallest span that covers every name written in the pattern, or nothing when there is none,
// as in a tuple of wildcards and literals. Unlike collect_bound_vars it also counts constructor,
// record type and field names, and looks into all alternatives of an or-pattern.
std::optional<Span> Pattern::name_extent(const Pattern& pattern) {
  std::optional<Span> extent;
  // Widens the extent to include `s`: 10 to 12 followed by 4 to 5 gives 4 to 12. The first span is
  // taken as it is, so no made-up start value can leak into the result.
  auto take = [&](Span s) {
    if (!extent) {
      extent = s;
      return;
    }
    extent->start = std::min(extent->start, s.start);
    extent->end = std::max(extent->end, s.end);
  };
  std::vector<const Pattern*> work{&pattern};
  // Pushed in forward order, unlike in collect_bound_vars, because minimum and maximum do not
  // depend on the order of the visit.
  auto push_all = [&](const std::vector<Pattern>& ps) {
    for (const Pattern& p : ps) work.push_back(&p);
  };
  while (!work.empty()) {
    const Pattern* next = work.back();
    work.pop_back();
    std::visit(overloaded{
                   [&](const Pattern::Var& v) { take(v.name_span.span); },
                   [&](const Pattern::Ctor& c) {
                     take(c.name_span.span);
                     push_all(c.args);
                   },
                   [&](const Pattern::Record& r) {
                     take(r.ty_span.span);
                     for (const FieldPattern& f : r.fields) {
                       take(f.name_span.span);
                       work.push_back(&f.pattern);
                     }
                   },
                   [&](const Pattern::Tuple& t) { push_all(t.elems); },
                   [&](const Pattern::List& l) {
                     push_all(l.prefix);
                     if (l.rest) work.push_back(l.rest.get());
                     push_all(l.suffix);
                   },
                   [&](const Pattern::Or& o) { push_all(o.alts); },
                   [&](const Pattern::As& a) {
                     take(a.name_span.span);
                     if (a.pattern) work.push_back(a.pattern.get());
                   },
                   [](const auto&) {},
               },
               *next);
  }
  return extent;
}

// ---- deep copy -------------------------------------------------------------

Pattern clone(const Pattern& pattern) {
  // Starts as a default pattern; the first task replaces its alternative with that of the source.
  Pattern root;
  // Each task fills an already placed destination; list elements are created
  // before their tasks are queued, so the destinations never move.
  std::vector<std::pair<const Pattern*, Pattern*>> work{{&pattern, &root}};
  auto queue_list = [&](const std::vector<Pattern>& src, std::vector<Pattern>& dst) {
    // The full size is set at once. Growing the vector one element at a time could reallocate it
    // and break the pointers already queued in `work`.
    dst.resize(src.size());
    for (std::size_t i = 0; i < src.size(); ++i) work.emplace_back(&src[i], &dst[i]);
  };
  auto queue_box = [&](const std::unique_ptr<Pattern>& src, std::unique_ptr<Pattern>& dst) {
    // A missing source leaves `dst` null, so an absent rest pattern stays absent in the copy.
    if (!src) return;
    dst = std::make_unique<Pattern>();
    work.emplace_back(src.get(), dst.get());
  };
  while (!work.empty()) {
    // Copies the two pointers out, because queueing children may reallocate `work`.
    auto [src, dst] = work.back();
    work.pop_back();
    std::visit(
        overloaded{
            [&](const Pattern::Wildcard&) { dst->emplace<Pattern::Wildcard>(); },
            [&](const Pattern::Var& v) { dst->emplace<Pattern::Var>(v); },
            [&](const Pattern::Int& v) { dst->emplace<Pattern::Int>(v); },
            [&](const Pattern::Str& v) { dst->emplace<Pattern::Str>(v); },
            [&](const Pattern::Bool& v) { dst->emplace<Pattern::Bool>(v); },
            [&](const Pattern::Ctor& c) {
              auto& d = dst->emplace<Pattern::Ctor>();
              d.name = c.name;
              d.name_span = c.name_span;
              queue_list(c.args, d.args);
            },
            [&](const Pattern::Record& r) {
              auto& d = dst->emplace<Pattern::Record>();
              d.ty = r.ty;
              d.ty_span = r.ty_span;
              // Resized before any field address is taken, for the same reason as in queue_list.
              d.fields.resize(r.fields.size());
              for (std::size_t i = 0; i < r.fields.size(); ++i) {
                d.fields[i].name = r.fields[i].name;
                d.fields[i].name_span = r.fields[i].name_span;
                work.emplace_back(&r.fields[i].pattern, &d.fields[i].pattern);
              }
            },
            [&](const Pattern::Tuple& t) {
              queue_list(t.elems, dst->emplace<Pattern::Tuple>().elems);
            },
            [&](const Pattern::List& l) {
              auto& d = dst->emplace<Pattern::List>();
              queue_list(l.prefix, d.prefix);
              queue_box(l.rest, d.rest);
              queue_list(l.suffix, d.suffix);
            },
            [&](const Pattern::Or& o) { queue_list(o.alts, dst->emplace<Pattern::Or>().alts); },
            [&](const Pattern::As& a) {
              auto& d = dst->emplace<Pattern::As>();
              d.name = a.name;
              d.name_span = a.name_span;
              queue_box(a.pattern, d.pattern);
            },
        },
        *src);
  }
  return root;
}

FieldPattern clone(const FieldPattern& field) {
  return FieldPattern{field.name, field.name_span, clone(field.pattern)};
}

// Each copy is a separate deep clone that shares no nodes with the others or with `pattern`. For n
// = 0 the result is empty.
std::vector<Pattern> clone_n(const Pattern& pattern, std::size_t n) {
  std::vector<Pattern> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(clone(pattern));
  return out;
}

// ---- equality ----------------------------------------------------------------

namespace {

// Walks both trees in step, one pair of nodes at a time, and stops at the first difference.
// Reaching an empty work list means that every pair matched. The order of the pairs affects only
// how soon a difference is found, not the answer.
bool patterns_equal(const Pattern& a, const Pattern& b, bool spans) {
  std::vector<std::pair<const Pattern*, const Pattern*>> work{{&a, &b}};
  auto same_span = [spans](const NodeSpan& x, const NodeSpan& y) { return !spans || x == y; };
  auto queue_list = [&](const std::vector<Pattern>& x, const std::vector<Pattern>& y) {
    // Queues the element pairs and reports only whether the sizes agree; the elements themselves
    // are judged when their pairs are popped.
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) work.emplace_back(&x[i], &y[i]);
    return true;
  };
  auto queue_box = [&](const std::unique_ptr<Pattern>& x, const std::unique_ptr<Pattern>& y) {
    // Two absent boxes are equal, and one absent box against a present one is a difference.
    if (!x || !y) return !x && !y;
    work.emplace_back(x.get(), y.get());
    return true;
  };
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    // Guards the std::get calls below, which would throw if `y` held another alternative than `x`.
    if (x->index() != y->index()) return false;
    bool same = std::visit(
        overloaded{
            [&](const Pattern::Wildcard&) { return true; },
            [&](const Pattern::Var& v) {
              const auto& w = std::get<Pattern::Var>(*y);
              return v.name == w.name && same_span(v.name_span, w.name_span);
            },
            [&](const Pattern::Int& v) { return v.value == std::get<Pattern::Int>(*y).value; },
            [&](const Pattern::Str& v) { return v.value == std::get<Pattern::Str>(*y).value; },
            [&](const Pattern::Bool& v) { return v.value == std::get<Pattern::Bool>(*y).value; },
            [&](const Pattern::Ctor& c) {
              const auto& d = std::get<Pattern::Ctor>(*y);
              return c.name == d.name && same_span(c.name_span, d.name_span) &&
                     queue_list(c.args, d.args);
            },
            [&](const Pattern::Record& r) {
              const auto& d = std::get<Pattern::Record>(*y);
              if (r.ty != d.ty || !same_span(r.ty_span, d.ty_span) ||
                  r.fields.size() != d.fields.size())
                return false;
              // Fields are matched by position, so two record patterns that name the same fields
              // in another order are unequal.
              for (std::size_t i = 0; i < r.fields.size(); ++i) {
                if (r.fields[i].name != d.fields[i].name ||
                    !same_span(r.fields[i].name_span, d.fields[i].name_span))
                  return false;
                work.emplace_back(&r.fields[i].pattern, &d.fields[i].pattern);
              }
              return true;
            },
            [&](const Pattern::Tuple& t) {
              return queue_list(t.elems, std::get<Pattern::Tuple>(*y).elems);
            },
            [&](const Pattern::List& l) {
              const auto& d = std::get<Pattern::List>(*y);
              // Prefix and suffix sizes are checked separately, so one element before the rest
              // pattern is not the same as one element after it.
              return queue_list(l.prefix, d.prefix) && queue_box(l.rest, d.rest) &&
                     queue_list(l.suffix, d.suffix);
            },
            [&](const Pattern::Or& o) {
              return queue_list(o.alts, std::get<Pattern::Or>(*y).alts);
            },
            [&](const Pattern::As& s) {
              const auto& d = std::get<Pattern::As>(*y);
              return s.name == d.name && same_span(s.name_span, d.name_span) &&
                     queue_box(s.pattern, d.pattern);
            },
        },
        *x);
    if (!same) return false;
  }
  return true;
}

}  // namespace

bool operator==(const Pattern& a, const Pattern& b) { return patterns_equal(a, b, true); }

bool operator==(const FieldPattern& a, const FieldPattern& b) {
  return a.name == b.name && a.name_span == b.name_span && a.pattern == b.pattern;
}

// Same walk with the name spans left out, so equal patterns from different places in a source
// match.
bool equal_ignoring_spans(const Pattern& a, const Pattern& b) {
  return patterns_equal(a, b, false);
}

// ---- debug form ----------------------------------------------------------------

namespace {

// Wraps `text` in double quotes and escapes whatever would make the output ambiguous or
// unprintable. It works byte by byte, so the bytes of a multi-byte UTF-8 character, all 0x80 or
// above, pass through unchanged.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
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
        // The cast matters where char is signed: a byte such as 0xC3 would be negative, test as
        // below 0x20 and be escaped by mistake.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}",
                        static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Everything up to the nested pattern. It is shared by the single-field debug and the record
// branch of DebugWriter, which both add the closing brace themselves.
std::string field_head(const FieldPattern& f) {
  return "FieldPattern { name: " + quoted(f.name) + ", name_span: " + debug(f.name_span) +
         ", pattern: ";
}

// Writes the debug form with an explicit stack of pending pieces: either a
// pattern still to print or text to append verbatim.
class DebugWriter {
 public:
  // Pops pieces until none are left; expanding a pattern may push more. The output is moved out at
  // the end, so a writer is meant for one run.
  std::string run(const Pattern& root) {
    work_.push_back({&root, {}});
    while (!work_.empty()) {
      // Moved out before the pop, since expand pushes to `work_` and may reallocate it.
      Piece piece = std::move(work_.back());
      work_.pop_back();
      if (piece.pattern)
        expand(*piece.pattern);
      else
        out_ += piece.text;
    }
    return std::move(out_);
  }

 private:
  // A null `pattern` marks a text piece; otherwise `text` is empty and ignored.
  struct Piece {
    const Pattern* pattern;
    std::string text;
  };

  // Pieces are pushed in reverse so that they pop in reading order.
  void later(std::string text) { work_.push_back({nullptr, std::move(text)}); }
  void later(const Pattern& p) { work_.push_back({&p, {}}); }

  void later_list(const std::vector<Pattern>& ps) {
    // The closing bracket goes in first and the opening one last, so an empty list prints as `[]`.
    later("]");
    // Counts down without wrapping the unsigned index. The separator is pushed after its element
    // and so prints before it, and the first element gets none.
    for (std::size_t i = ps.size(); i-- > 0;) {
      later(ps[i]);
      if (i > 0) later(", ");
    }
    later("[");
  }

  // Appends the head of `p` directly and leaves the rest on the stack; the head still comes first,
  // because nothing pushed here is popped until expand returns. A tuple of Int 1 and a wildcard
  // writes `Tuple { elems: `, then the pieces `[`, `Int(1)`, `, `, `Wildcard`, `]` and ` }`
  // follow.
  void expand(const Pattern& p) {
    std::visit(
        overloaded{
            [&](const Pattern::Wildcard&) { out_ += "Wildcard"; },
            [&](const Pattern::Var& v) {
              out_ += "Var { name: " + quoted(v.name) + ", name_span: " + debug(v.name_span) + " }";
            },
            [&](const Pattern::Int& v) { out_ += "Int(" + std::to_string(v.value) + ")"; },
            [&](const Pattern::Str& v) { out_ += "Str(" + quoted(v.value) + ")"; },
            [&](const Pattern::Bool& v) { out_ += v.value ? "Bool(true)" : "Bool(false)"; },
            [&](const Pattern::Ctor& c) {
              later(" }");
              later_list(c.args);
              out_ += "Ctor { name: " + quoted(c.name) + ", name_span: " + debug(c.name_span) +
                      ", args: ";
            },
            [&](const Pattern::Record& r) {
              later("] }");
              // Per field the closing brace, the pattern and the head are pushed, so they print
              // the other way round. The comma belongs to the head of every field but the first.
              for (std::size_t i = r.fields.size(); i-- > 0;) {
                const FieldPattern& f = r.fields[i];
                later(" }");
                later(f.pattern);
                later((i > 0 ? ", " : "") + field_head(f));
              }
              out_ +=
                  "Record { ty: " + quoted(r.ty) + ", ty_span: " + debug(r.ty_span) + ", fields: [";
            },
            [&](const Pattern::Tuple& t) {
              later(" }");
              later_list(t.elems);
              out_ += "Tuple { elems: ";
            },
            [&](const Pattern::List& l) {
              later(" }");
              later_list(l.suffix);
              // An optional child prints as `Some(...)` or `None`. The text that leads on to the
              // suffix is part of this piece, so both branches have to include it.
              if (l.rest) {
                later("), suffix: ");
                later(*l.rest);
                later("Some(");
              } else {
                later("None, suffix: ");
              }
              later(", rest: ");
              later_list(l.prefix);
              out_ += "List { prefix: ";
            },
            [&](const Pattern::Or& o) {
              later(")");
              later_list(o.alts);
              out_ += "Or(";
            },
            [&](const Pattern::As& a) {
              later(", name: " + quoted(a.name) + ", name_span: " + debug(a.name_span) + " }");
              // The inner pattern prints without a `Some(...)` around it, unlike the rest of a
              // list.
              if (a.pattern)
                later(*a.pattern);
              else
                later("None");
              out_ += "As { pattern: ";
            },
        },
        p);
  }

  std::vector<Piece> work_;
  std::string out_;
};

}  // namespace

std::string debug(const NodeSpan& span) {
  return "NodeSpan { span: " + lexer::token::debug(span.span) + " }";
}

std::string debug(const Pattern& pattern) { return DebugWriter().run(pattern); }

// The nested pattern goes through DebugWriter, so this adds a fixed number of calls however deep
// the pattern is.
std::string debug(const FieldPattern& field) {
  return field_head(field) + debug(field.pattern) + " }";
}

}  // namespace parser::ast
