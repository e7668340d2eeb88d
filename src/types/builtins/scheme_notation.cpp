// A recursive-descent reader of the registry's scheme notation. Its input is
// the constant member table, so it favours exact, early errors over recovery:
// the seed builders treat any error as a broken invariant.

#include "types/builtins/scheme_notation.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace types {

Ty fun_ty(Ty param, Ty result) { return fun(std::move(param), std::move(result)); }

Ty fun_ty_eff(uint32_t e, Ty param, Ty result) {
  return fun(std::move(param), std::move(result), Effect::var(e));
}

Ty list_ty(Ty t) { return con("List", {std::move(t)}); }

Ty option_ty(Ty t) { return con("Option", {std::move(t)}); }

// Expects a type that already uses BUILTIN_UNIT_VAR and BUILTIN_NUM_VAR as its unit and kind
// variables. Both lists are written from the constants and not collected from the type, so any
// other variable in it stays unquantified.
Scheme numeric_scheme(Ty ty) {
  Scheme s = Scheme::mono(std::move(ty));
  s.unit_vars = {BUILTIN_UNIT_VAR};
  s.num_vars = {BUILTIN_NUM_VAR};
  return s;
}

namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_lower(c) || is_upper(c) || is_digit(c) || c == '_'; }

// Reads one text, once, with pos_ as the cursor. The parse functions report failure by an empty
// optional, false or an empty name after recording a message in error_. type_var and parse_where
// only record it, so a result that looks good counts only while error_ is empty.
class NotationParser {
 public:
  NotationParser(std::string_view text, std::span<const uint32_t> numbering)
      : text_(text), numbering_(numbering) {}

  // The type is read before the constraints because `where` may only name variables that the type
  // has already entered in type_vars_.
  support::Result<Scheme, std::string> run() {
    std::optional<Ty> ty = parse_type();
    if (ty) parse_where();
    // The type must use up the whole text: in `int bool` the reader stops after `int`, and the
    // rest is reported here.
    if (ty && error_.empty()) {
      skip_blanks();
      if (pos_ != text_.size()) fail("unexpected text");
    }
    // Tests error_ and not ty, since ty can hold a value although type_var or parse_where failed.
    // Past this line ty is set, because every path that gives no type has recorded an error.
    if (!error_.empty()) return support::err(error_);

    Scheme scheme = Scheme::mono(std::move(*ty));
    for (const auto& [name, id] : type_vars_) scheme.vars.push_back(id);
    // A numbering can hand out ids out of order: with {1, 0} the variables arrive as 1, 0 and are
    // quantified as 0, 1.
    std::sort(scheme.vars.begin(), scheme.vars.end());
    // Walking the sorted list keeps ord_vars ascending too, and enters a variable once even if
    // `where` names it twice.
    for (uint32_t id : scheme.vars) {
      if (std::find(ord_ids_.begin(), ord_ids_.end(), id) != ord_ids_.end()) {
        scheme.ord_vars.push_back(id);
      }
    }
    // Unit, kind and effect variables have lists of their own, so their fixed ids may equal a type
    // variable's: id 0 can stand in both vars and eff_vars.
    if (unit_var_) scheme.unit_vars.push_back(BUILTIN_UNIT_VAR);
    if (uses_num_) scheme.num_vars.push_back(BUILTIN_NUM_VAR);
    if (effect_var_) scheme.eff_vars.push_back(BUILTIN_EFFECT_VAR);
    return scheme;
  }

 private:
  // ---- types ----

  // type := app [ "->" ["{" effects "}"] type ]
  std::optional<Ty> parse_type() {
    // Nested types and arrow results all come back through here, so this one count bounds the
    // recursion. A chain counts as well: `'a -> 'b -> 'c` reaches depth 3. The failing paths may
    // skip the decrement, as the whole parse is then given up.
    if (++depth_ > MAX_DEPTH) {
      fail("type nested too deeply");
      return std::nullopt;
    }
    std::optional<Ty> ty = parse_arrow();
    --depth_;
    return ty;
  }

  // Arrows group to the right, because the result is read as a full type: `'a -> 'b -> 'c` is `'a
  // -> ('b -> 'c)`. A function as parameter needs parentheses.
  std::optional<Ty> parse_arrow() {
    std::optional<Ty> param = parse_app();
    if (!param) return std::nullopt;
    skip_blanks();
    if (!text_.substr(pos_).starts_with("->")) return param;
    pos_ += 2;
    Effect effect;
    // The brace must touch the arrow. In `-> {io} 'a` the blank sends the brace to parse_type,
    // which fails with "expected a type".
    if (peek() == '{' && !parse_effect(effect)) return std::nullopt;
    std::optional<Ty> result = parse_type();
    if (!result) return std::nullopt;
    // An arrow without braces leaves the effect empty and `{'e}` holds just the variable; any row
    // with a label, such as `{io, 'e}`, is passed on whole.
    if (effect.is_pure()) return fun_ty(std::move(*param), std::move(*result));
    if (effect.is_lone_var()) {
      return fun_ty_eff(*effect.vars.begin(), std::move(*param), std::move(*result));
    }
    return fun(std::move(*param), std::move(*result), std::move(effect));
  }

  // app := Name atom* | atom
  std::optional<Ty> parse_app() {
    skip_blanks();
    // Only a capitalised name takes arguments, and each argument is a single atom. `List Option
    // 'a` therefore gives List two arguments; the nested form is `List (Option 'a)`.
    if (!is_upper(peek())) return parse_atom();
    std::string name(read_ident());
    std::vector<Ty> args;
    while (starts_atom()) {
      std::optional<Ty> arg = parse_atom();
      if (!arg) return std::nullopt;
      args.push_back(std::move(*arg));
    }
    return con(std::move(name), std::move(args));
  }

  // Whether an argument follows: a variable, a parenthesis or a type name
  // (but not the `where` that opens the constraints).
  bool starts_atom() {
    skip_blanks();
    char c = peek();
    if (c == '\'' || c == '(' || is_upper(c)) return true;
    if (!is_lower(c)) return false;
    // Looks at the whole word without moving pos_. Taken as an argument, the `where` in `Set 'a
    // where 'a: comparison` would fail as an unknown primitive.
    std::size_t end = pos_;
    while (end < text_.size() && is_ident_char(text_[end])) ++end;
    return text_.substr(pos_, end - pos_) != "where";
  }

  // atom := 'v | prim [<unit>] | Name | "(" type {"," type} ")"
  std::optional<Ty> parse_atom() {
    skip_blanks();
    char c = peek();
    if (c == '\'') {
      std::string_view name = read_var();
      if (name.empty()) return std::nullopt;
      return var(type_var(name));
    }
    if (c == '(') return parse_parenthesised();
    if (is_upper(c)) return con(std::string(read_ident()));
    if (is_lower(c)) return parse_primitive();
    fail("expected a type");
    return std::nullopt;
  }

  // At least one type is required, so `()` is an error; the unit type is written `unit`.
  std::optional<Ty> parse_parenthesised() {
    ++pos_;  // "("
    std::vector<Ty> items;
    for (;;) {
      std::optional<Ty> item = parse_type();
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
      skip_blanks();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ')') {
        ++pos_;
        break;
      }
      fail("expected `,` or `)`");
      return std::nullopt;
    }
    // A single item was only grouped: `(int)` is `int`, while `(int, bool)` is a tuple of two.
    if (items.size() == 1) return std::move(items.front());
    return tuple(std::move(items));
  }

  std::optional<Ty> parse_primitive() {
    std::size_t start = pos_;
    std::string_view name = read_ident();
    bool numeric = name == "int" || name == "float" || name == "num";
    if (!numeric) {
      if (name == "bool") return bool_ty();
      if (name == "string") return str_ty();
      if (name == "unit") return unit_ty();
      // Goes back to the start of the word so that the offset in the message points at it and not
      // behind it.
      pos_ = start;
      fail("unknown type name");
      return std::nullopt;
    }
    types::Unit unit;
    // Only the three numeric names take a unit, and `<` must follow the name without a blank.
    if (peek() == '<' && !parse_unit(unit)) return std::nullopt;
    if (name == "int") return int_ty(std::move(unit));
    if (name == "float") return float_ty(std::move(unit));
    // Every `num` in a text shares one kind variable, so `num<'u> -> num<'u>` takes and gives the
    // same kind.
    uses_num_ = true;
    return num(BUILTIN_NUM_VAR, std::move(unit));
  }

  // "<" factor {" " factor} ">", factor := 'u ["^" exponent]
  bool parse_unit(types::Unit& unit) {
    ++pos_;  // "<"
    for (;;) {
      skip_blanks();
      if (peek() != '\'') return fail("expected a unit variable");
      std::string_view name = read_var();
      if (name.empty()) return false;
      // Each unit variable is built with the same id, so a second name would silently become the
      // first one.
      if (unit_var_ && *unit_var_ != name) return fail("a second unit variable");
      unit_var_ = std::string(name);
      int32_t exponent = 1;
      if (peek() == '^') {
        ++pos_;
        if (!read_exponent(exponent)) return false;
      }
      unit.insert(Atom::var(BUILTIN_UNIT_VAR), exponent);
      skip_blanks();
      if (peek() == '>') {
        ++pos_;
        return true;
      }
    }
  }

  // Reads the part after `^`: `'u^-2` gives -2. A bare sign or an exponent of 0 is refused.
  bool read_exponent(int32_t& out) {
    bool negative = peek() == '-';
    if (negative) ++pos_;
    if (!is_digit(peek())) return fail("expected an exponent");
    int32_t value = 0;
    while (is_digit(peek())) {
      value = value * 10 + (text_[pos_++] - '0');
      // Checked after each digit, so value is at most 1000 before the next step and at most 10009
      // after it, far from overflowing.
      if (value > 1000) return fail("exponent out of range");
    }
    if (value == 0) return fail("exponent 0");
    out = negative ? -value : value;
    return true;
  }

  // "{" label {"," label} "}", label := io | async | 'e
  bool parse_effect(Effect& effect) {
    // At least one entry is required: `{}` is an error, and a pure arrow is written without
    // braces.
    ++pos_;  // "{"
    for (;;) {
      skip_blanks();
      if (peek() == '\'') {
        std::string_view name = read_var();
        if (name.empty()) return false;
        // As with units, all effect variables share one id, so two names could not be told apart
        // later.
        if (effect_var_ && *effect_var_ != name) return fail("a second effect variable");
        effect_var_ = std::string(name);
        effect.vars.insert(BUILTIN_EFFECT_VAR);
      } else {
        std::size_t start = pos_;
        std::string_view label = read_ident();
        if (label == "io") {
          effect.labels.insert(EffLabel::Io);
        } else if (label == "async") {
          effect.labels.insert(EffLabel::Async);
        } else {
          pos_ = start;
          return fail("expected an effect label or variable");
        }
      }
      skip_blanks();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      return fail("expected `,` or `}`");
    }
  }

  // [ "where" 'a ": comparison" {"," 'b ": comparison"} ]
  void parse_where() {
    skip_blanks();
    // Anything else stays unread, and run reports it as unexpected text.
    if (!text_.substr(pos_).starts_with("where")) return;
    pos_ += 5;
    for (;;) {
      skip_blanks();
      if (peek() != '\'') {
        fail("expected a type variable");
        return;
      }
      std::size_t start = pos_;
      std::string_view name = read_var();
      if (name.empty()) return;
      // Looks the name up without adding it; type_var would quantify a variable that the type
      // never mentions.
      auto known = find_type_var(name);
      if (!known) {
        pos_ = start;
        fail("constraint on a variable that the type does not use");
        return;
      }
      ord_ids_.push_back(*known);
      skip_blanks();
      if (peek() != ':') {
        fail("expected `:`");
        return;
      }
      ++pos_;
      skip_blanks();
      if (read_ident() != "comparison") {
        fail("expected `comparison`");
        return;
      }
      skip_blanks();
      if (peek() != ',') return;
      ++pos_;
    }
  }

  // ---- variables ----

  std::optional<uint32_t> find_type_var(std::string_view name) const {
    for (const auto& [known, id] : type_vars_) {
      if (known == name) return id;
    }
    return std::nullopt;
  }

  // Gives a name the same id each time it occurs. Without a numbering `'k -> 'v` gets 0 and 1;
  // with {1, 0} it gets 1 and 0. Too short a numbering is an error, a longer one is accepted.
  uint32_t type_var(std::string_view name) {
    if (auto id = find_type_var(name)) return *id;
    std::size_t index = type_vars_.size();
    uint32_t id = static_cast<uint32_t>(index);
    if (!numbering_.empty()) {
      if (index < numbering_.size()) {
        id = numbering_[index];
      } else {
        fail("more type variables than numbers");
      }
    }
    type_vars_.emplace_back(std::string(name), id);
    return id;
  }

  // ---- characters ----

  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  // Only the space counts as a blank; a tab or line break is an error wherever it stands.
  void skip_blanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  std::string_view read_ident() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // "'" [a-z][a-z0-9]*; the name includes the quote. Empty on error.
  std::string_view read_var() {
    std::size_t start = pos_++;
    if (!is_lower(peek())) {
      fail("expected a variable name after `'`");
      return {};
    }
    while (pos_ < text_.size() && (is_lower(text_[pos_]) || is_digit(text_[pos_]))) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // Keeps the first error, as later ones may just follow from it. The offset is pos_ at the time
  // of the call, so a caller that wants an earlier place must reset pos_ first. Returns false so
  // that bool parsers can return the call itself.
  bool fail(std::string_view what) {
    if (error_.empty()) {
      error_ = std::string(what) + " at offset " + std::to_string(pos_) + " in `" +
               std::string(text_) + "`";
    }
    return false;
  }

  // The table's deepest scheme nests a few levels; the bound keeps a malformed
  // text from exhausting the stack.
  static constexpr int MAX_DEPTH = 64;

  // A view, like numbering_: both must outlive the parser. The names and messages kept are copies.
  std::string_view text_;
  int depth_ = 0;
  std::span<const uint32_t> numbering_;
  std::size_t pos_ = 0;
  std::string error_;
  std::vector<std::pair<std::string, uint32_t>> type_vars_;  // in order of first appearance
  std::vector<uint32_t> ord_ids_;
  // The name as written, quote included. Being set also tells run to quantify the variable; the
  // same holds for effect_var_.
  std::optional<std::string> unit_var_;
  std::optional<std::string> effect_var_;
  bool uses_num_ = false;
};

}  // namespace

support::Result<Scheme, std::string> parse_scheme_notation(std::string_view text,
                                                           std::span<const uint32_t> numbering) {
  return NotationParser(text, numbering).run();
}

}  // namespace types
