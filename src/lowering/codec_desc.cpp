// Descriptors of JSON codecs for the codec runtime: a codec of the checker
// becomes a Python literal of tuples, lists, dicts, strings and class
// references, and every named type a descriptor refers to is described once
// per module in the table that the module emits as `_ov_codecs`.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lowering/lowerer.h"
#include "support/overloaded.h"

namespace lowering {

namespace {

PyExpr str(std::string_view text) { return PyExpr::Str{std::string(text)}; }

template <class... E>
PyExpr tuple(E... elements) {
  std::vector<PyExpr> out;
  (out.push_back(std::move(elements)), ...);
  return PyExpr::Tuple{std::move(out)};
}

PyExpr attr(PyExpr base, std::string name) {
  return PyExpr::Attribute{std::make_unique<PyExpr>(std::move(base)), std::move(name)};
}

// A class named by a possibly dotted path (`Point`, `geo.Point`).
PyExpr class_ref(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (std::size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1) {
    segments.push_back(path.substr(start, dot - start));
  }
  segments.push_back(path.substr(start));
  return dotted_path(segments);
}

class Describer {
 public:
  explicit Describer(Lowerer& L) : L_(L) {}

  PyExpr describe(const types::Codec& codec) {
    PyExpr out = visit(codec);
    // Named types met on the way are described after the codec itself, one
    // after another, so that long chains of references do not recurse.
    while (!pending_.empty()) {
      std::string name = std::move(pending_.back());
      pending_.pop_back();
      auto named = L_.codecs.named.find(name);
      if (named == L_.codecs.named.end()) {
        support::invariant_failure("the checker tabled every codec it referenced");
      }
      L_.codec_table[name] = visit(named->second);
    }
    return out;
  }

 private:
  PyExpr kind(std::string_view k, const types::Codec& elem) { return tuple(str(k), visit(elem)); }

  PyExpr ctor_value(const std::string& ctor, bool payload) {
    std::size_t dot = ctor.rfind('.');
    if (dot == std::string::npos) {
      if (ctor == "Ok" || ctor == "Error") L_.uses_result = true;
      if (ctor == "Some") L_.uses_option = true;
      if (!payload) return L_.nullary_value(ctor);
      return PyExpr::Name{py_ctor_name(ctor)};
    }
    PyExpr module = PyExpr::Name{L_.py_module_ref(ctor.substr(0, dot))};
    std::string cls = py_ctor_name(ctor.substr(dot + 1));
    if (payload) return attr(std::move(module), cls);
    if (L_.imported_singletons.count(ctor)) return attr(std::move(module), "_" + cls);
    return PyExpr::Call{std::make_unique<PyExpr>(attr(std::move(module), cls)), {}};
  }

  PyExpr adt(const types::Codec::Adt& a) {
    PyExpr::Dict dict;
    for (const auto& [ctor, payload] : a.ctors) {
      std::vector<PyExpr> descs;
      for (const types::Codec& p : payload) descs.push_back(visit(p));
      std::string key = ctor.substr(ctor.rfind('.') + 1);
      PyExpr value = ctor_value(ctor, !payload.empty());
      // The encoder names a case by its Python class: `None_` for a case
      // named `None`. The class name is accepted too, so such values read back.
      std::string cls = py_ctor_name(key);
      std::optional<PyExpr> alias;
      if (cls != key) {
        alias = tuple(python_emitter::deep_copy(value),
                      PyExpr(PyExpr::List{python_emitter::deep_copy(descs)}));
      }
      dict.entries.emplace_back(str(key),
                                tuple(std::move(value), PyExpr(PyExpr::List{std::move(descs)})));
      if (alias) dict.entries.emplace_back(str(cls), std::move(*alias));
    }
    return tuple(str("adt"), PyExpr(std::move(dict)));
  }

  PyExpr visit(const types::Codec& codec) {
    using C = types::Codec;
    return std::visit(support::overloaded{
                          [&](const C::Int&) { return tuple(str("int")); },
                          [&](const C::Float&) { return tuple(str("float")); },
                          [&](const C::Bool&) { return tuple(str("bool")); },
                          [&](const C::Str&) { return tuple(str("str")); },
                          [&](const C::Unit&) { return tuple(str("unit")); },
                          [&](const C::List& l) { return kind("list", l.elem.at(0)); },
                          [&](const C::Set& s) { return kind("set", s.elem.at(0)); },
                          [&](const C::Option& o) { return kind("option", o.payload.at(0)); },
                          [&](const C::Tuple& t) {
                            PyExpr::List items;
                            for (const C& item : t.items) items.elements.push_back(visit(item));
                            return tuple(str("tuple"), PyExpr(std::move(items)));
                          },
                          [&](const C::Map& m) {
                            return tuple(str("map"), visit(m.key_value.at(0)),
                                         visit(m.key_value.at(1)));
                          },
                          [&](const C::Record& r) {
                            PyExpr::List fields;
                            for (const auto& [field, codec] : r.fields) {
                              fields.elements.push_back(tuple(str(field), visit(codec)));
                            }
                            return tuple(str("record"), class_ref(L_.record_class_name(r.name)),
                                         PyExpr(std::move(fields)));
                          },
                          [&](const C::Adt& a) { return adt(a); },
                          [&](const C::Ref& ref) {
                            if (!L_.codec_table.count(ref.name)) {
                              // A placeholder first: a reference back to this type stops here.
                              L_.codec_table.emplace(ref.name, PyExpr::None{});
                              pending_.push_back(ref.name);
                            }
                            return tuple(str("ref"), str(ref.name));
                          },
                      },
                      codec.v);
  }

  Lowerer& L_;
  std::vector<std::string> pending_;
};

}  // namespace

PyExpr Lowerer::codec_desc(const types::Codec& codec) { return Describer(*this).describe(codec); }

PyExpr Lowerer::lower_auto_decoder(parser::ast::NodeId node) {
  auto site = codecs.by_node.find(node);
  if (site == codecs.by_node.end()) {
    support::invariant_failure("the checker resolved every Decode.auto site it accepted");
  }
  imports.insert("json");
  uses_option = true;
  codec_helpers.insert("_ov_dec_auto");
  return call1("_ov_dec_auto", codec_desc(site->second));
}

}  // namespace lowering
