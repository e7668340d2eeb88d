// JSON codec derivation for `Decode.auto` sites: the type at a site becomes a
// codec tree. Records and sum types are derived once per instantiation into
// the module's named map, keyed by their printed type, and stand as a
// reference wherever they occur, which also closes recursive types.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/overloaded.h"
#include "types/infer.h"
#include "types/show.h"
#include "types/type_ops.h"

namespace types {

namespace {

using CodecResult = support::Result<Codec, std::string>;

const char* const kOpenTypeMessage =
    "cannot tell what `Decode.auto` decodes into here: its type is still open (`Decoder 'a`); use "
    "it where the decoded value's type is fixed, such as a `match` over the decoded record, a "
    "field access, or an argument to a function whose parameter type names it";

bool on_stack(const std::vector<std::string>& stack, const std::string& s) {
  return std::find(stack.begin(), stack.end(), s) != stack.end();
}

// A type that holds itself at ever larger arguments (`type Nest a = Leaf a |
// Node (Nest (Option a))`) has a new instance at every level and no finite
// codec. It is told from a type that merely holds a few other instances of
// itself by the stack: the derivation of `name` at `s` is refused when the
// stack already holds three instances of `name`, each longer than the one
// before and shorter than `s`. Returns the outermost of them.
std::optional<std::string> ever_growing(const std::vector<std::string>& stack,
                                        const std::string& name, const std::string& s) {
  constexpr std::size_t kGrowingInstances = 3;
  std::vector<const std::string*> chain;
  for (const std::string& entry : stack) {
    const bool same = entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                      entry[name.size()] == ' ';
    if (same || entry == name) chain.push_back(&entry);
  }
  if (chain.size() < kGrowingInstances) return std::nullopt;
  std::size_t longer = s.size();
  std::size_t run = 0;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->size() >= longer) break;
    longer = (*it)->size();
    if (++run == kGrowingInstances) return **it;
  }
  return std::nullopt;
}

std::string growing_message(const std::string& outer, const std::string& s) {
  return "cannot derive a decoder for `" + outer + "`: it holds itself at ever larger type " +
         "arguments (`" + s + "` within it), so its JSON form has no end; decode a type that " +
         "holds itself at the same arguments instead";
}

// Each named type within another is one more level of recursion in the
// derivation; past this many the derivation stops with an error rather than
// run out of stack.
constexpr std::size_t kMaxCodecNesting = 512;

std::string too_deep_message(const std::string& s) {
  return "cannot derive a decoder for `" + s + "`: its type is nested too deeply (more than " +
         std::to_string(kMaxCodecNesting) +
         " named types within one another) — decode an inner part on its own and build the outer "
         "value from it";
}

// Pops the type text pushed for one derivation, whatever way it ends.
class StackEntry {
 public:
  StackEntry(std::vector<std::string>& stack, std::string s) : stack_(stack) {
    stack_.push_back(std::move(s));
  }
  ~StackEntry() { stack_.pop_back(); }
  StackEntry(const StackEntry&) = delete;
  StackEntry& operator=(const StackEntry&) = delete;

 private:
  std::vector<std::string>& stack_;
};

CodecResult con_codec(Infer& inf, const Ty& t, const Ty::Con& x, lexer::token::Span span,
                      std::map<std::string, Codec>& named, std::vector<std::string>& stack);

}  // namespace

support::Result<Codec, std::string> Infer::codec_of(const Ty& t0, lexer::token::Span span,
                                                    std::map<std::string, Codec>& named,
                                                    std::vector<std::string>& stack) {
  const Ty t = apply(t0);
  auto each = [&](const std::vector<Ty>& items,
                  std::vector<Codec>& out) -> std::optional<std::string> {
    for (const Ty& item : items) {
      auto c = codec_of(item, span, named, stack);
      if (!c.ok()) return std::move(c).error();
      out.push_back(std::move(c).value());
    }
    return std::nullopt;
  };

  return std::visit(
      support::overloaded{
          [](const Ty::Int&) -> CodecResult { return Codec{Codec::Int{}}; },
          [](const Ty::Num&) -> CodecResult { return Codec{Codec::Int{}}; },
          [](const Ty::Float&) -> CodecResult { return Codec{Codec::Float{}}; },
          [](const Ty::Bool&) -> CodecResult { return Codec{Codec::Bool{}}; },
          [](const Ty::Str&) -> CodecResult { return Codec{Codec::Str{}}; },
          [](const Ty::Unit&) -> CodecResult { return Codec{Codec::Unit{}}; },
          [](const Ty::Var&) -> CodecResult { return support::err(std::string(kOpenTypeMessage)); },
          [&](const Ty::Fun&) -> CodecResult {
            return support::err("cannot derive a decoder for `" + show(t) +
                                "`: a function has no JSON form");
          },
          [&](const Ty::Tuple& x) -> CodecResult {
            std::vector<Codec> items;
            if (auto e = each(x.items, items)) return support::err(std::move(*e));
            return Codec{Codec::Tuple{std::move(items)}};
          },
          [&](const Ty::Con& x) -> CodecResult {
            return con_codec(*this, t, x, span, named, stack);
          },
      },
      t.node());
}

namespace {

// The codec of a named type: the built-in ones first, then newtypes, records
// and sum types of the module's tables; anything else is an extern type.
CodecResult con_codec(Infer& inf, const Ty& t, const Ty::Con& x, lexer::token::Span span,
                      std::map<std::string, Codec>& named, std::vector<std::string>& stack) {
  const Decls& decls = inf.decls;
  const std::string& name = x.name;
  const std::size_t n = x.args.size();
  auto one = [&](std::size_t i) { return inf.codec_of(x.args[i], span, named, stack); };

  if (n == 1 && (name == "List" || name == "Set" || name == "Option")) {
    auto elem = one(0);
    if (!elem.ok()) return elem;
    if (name == "List") return Codec::list(std::move(elem).value());
    if (name == "Set") return Codec::set(std::move(elem).value());
    return Codec::option(std::move(elem).value());
  }
  if (n == 2 && name == "Map") {
    auto key = one(0);
    if (!key.ok()) return key;
    auto value = one(1);
    if (!value.ok()) return value;
    return Codec::map(std::move(key).value(), std::move(value).value());
  }
  if (n == 2 && name == "Result") {
    auto ok = one(0);
    if (!ok.ok()) return ok;
    auto error = one(1);
    if (!error.ok()) return error;
    Codec::Adt adt;
    adt.ctors.emplace_back("Ok", std::vector<Codec>{std::move(ok).value()});
    adt.ctors.emplace_back("Error", std::vector<Codec>{std::move(error).value()});
    return Codec{std::move(adt)};
  }
  if (n == 1 && name == "Seq")
    return support::err(std::string(
        "cannot derive a decoder for a lazy `Seq`: decode a `List` and convert with `Seq.ofList`"));
  if (name == "Async" || name == "Scope" || name == "Decoder")
    return support::err("cannot derive a decoder for `" + show(t) + "`: it has no JSON form");

  if (decls.newtypes.count(name)) {
    // A newtype is transparent: the codec of what its constructor carries.
    auto ctors = decls.type_ctors.find(name);
    if (ctors == decls.type_ctors.end() || ctors->second.empty())
      return support::err("newtype `" + name + "` has no constructor");
    auto payloads = inf.ctor_payloads(ctors->second.front(), t, span);
    if (!payloads.ok()) return support::err(std::move(payloads).error());
    if (payloads->empty()) return Codec{Codec::Unit{}};
    return inf.codec_of(payloads->front(), span, named, stack);
  }

  auto record = decls.records.find(name);
  if (record != decls.records.end()) {
    std::string s = show_in_full(t);
    if (on_stack(stack, s) || named.count(s)) return Codec::ref(std::move(s));
    if (auto outer = ever_growing(stack, name, s)) return support::err(growing_message(*outer, s));
    if (stack.size() >= kMaxCodecNesting) return support::err(too_deep_message(stack.front()));
    auto tag = inf.record_surface_tag(name);
    if (!tag.ok()) return support::err(std::move(tag).error());
    // The declared fields name the record's parameters as variables 0, 1, ...
    std::unordered_map<uint32_t, Ty> params;
    const std::size_t bound = std::min<std::size_t>(record->second.arity, n);
    for (std::size_t i = 0; i < bound; ++i) params.emplace(uint32_t(i), x.args[i]);
    const auto& fields = record->second.fields;
    Codec::Record out{std::move(tag).value(), {}};
    {
      StackEntry entry(stack, s);
      for (const auto& [field, field_ty] : fields) {
        auto c = inf.codec_of(subst_all(field_ty, params, {}, {}, {}), span, named, stack);
        if (!c.ok()) return c;
        out.fields.emplace_back(field, std::move(c).value());
      }
    }
    named.insert_or_assign(s, Codec{std::move(out)});
    return Codec::ref(std::move(s));
  }

  auto ctors = decls.type_ctors.find(name);
  if (ctors != decls.type_ctors.end()) {
    std::string s = show_in_full(t);
    if (on_stack(stack, s) || named.count(s)) return Codec::ref(std::move(s));
    if (auto outer = ever_growing(stack, name, s)) return support::err(growing_message(*outer, s));
    if (stack.size() >= kMaxCodecNesting) return support::err(too_deep_message(stack.front()));
    const std::vector<std::string>& names = ctors->second;
    Codec::Adt adt;
    {
      StackEntry entry(stack, s);
      for (const std::string& ctor : names) {
        auto payloads = inf.ctor_payloads(ctor, t, span);
        if (!payloads.ok()) return support::err(std::move(payloads).error());
        std::vector<Codec> codecs;
        for (const Ty& p : *payloads) {
          auto c = inf.codec_of(p, span, named, stack);
          if (!c.ok()) return c;
          codecs.push_back(std::move(c).value());
        }
        adt.ctors.emplace_back(ctor, std::move(codecs));
      }
    }
    named.insert_or_assign(s, Codec{std::move(adt)});
    return Codec::ref(std::move(s));
  }

  return support::err("cannot derive a decoder for `" + show(t) +
                      "`: it is an extern type, so only Python knows its shape; decode into a "
                      "Orvel record or sum type instead");
}

}  // namespace

support::Result<std::vector<Ty>, std::string> Infer::ctor_payloads(const std::string& ctor,
                                                                   const Ty& t,
                                                                   lexer::token::Span span) {
  auto found = decls.ctors.find(ctor);
  if (found == decls.ctors.end())
    return support::err("constructor `" + ctor + "` is not registered");
  Ty cur = instantiate(found->second.scheme);
  std::vector<Ty> payloads;
  while (const auto* f = cur.as<Ty::Fun>()) {
    payloads.push_back(f->param);
    Ty next = f->result;
    cur = std::move(next);
  }
  auto unified = unify(cur, t, span);
  if (!unified.ok()) return support::err(std::move(unified).error().message);
  for (Ty& p : payloads) p = apply(p);
  return payloads;
}

support::Result<std::string, std::string> Infer::record_surface_tag(
    const std::string& record) const {
  if (decls.local_records.count(record)) return record;
  // Two qualified names for one record: the first in byte order, so that the
  // choice does not depend on hash order.
  const std::string* best = nullptr;
  for (const auto& [qualified, key] : decls.qualified_records)
    if (key == record && (!best || qualified < *best)) best = &qualified;
  if (best) return *best;
  auto carried = decls.carried_record_modules.find(record);
  if (carried != decls.carried_record_modules.end()) {
    const std::string& m = carried->second;
    return support::err("cannot derive a codec for `" + record + "` here: it is declared in `" + m +
                        "`, which this module does not import directly (add `import " + m + "`)");
  }
  return support::err("record `" + record + "` has no construction tag here");
}

}  // namespace types
