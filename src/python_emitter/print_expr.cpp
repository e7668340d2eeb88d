/*
 * Turns a Python expression tree into source text, placing parentheses by comparing each node's
 * precedence with the minimum its position asks for. The free functions at the end append to a
 * caller's string or build a new one, and the tree printing goes through `ExprPrinter::print`.
 * That loop pops tasks from a stack; `expand` writes the opening text of a node and pushes the
 * remaining pieces in reverse, so they pop in reading order. Nesting in the tree therefore grows
 * the task stack and not the call stack. Tasks hold pointers and views into the tree, which must
 * stay alive and unchanged until `print` returns.
 */
#include "python_emitter/print_expr.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "python_emitter/print_expr_detail.h"
#include "support/overloaded.h"
#include "support/result.h"

namespace python_emitter {

namespace {

using support::overloaded;

// The rank of forms that hold together by themselves, such as names, calls and bracketed displays.
// Passed as a minimum, it puts parentheses around operators, conditionals, lambdas and negative
// literals.
constexpr std::uint8_t kAtom = 100;

// The precedence of a negative numeric literal: like the operand of `**`, so that
// it is parenthesised as the left operand of a power ((-2) ** 2, not -(2 ** 2))
// and as a callee, attribute base or subscripted value, and nowhere else.
constexpr std::uint8_t kNegativeLiteral = 40;

// Above every precedence: `5.real` would read as the float `5.` followed by a
// name, so an integer literal as an attribute base is always parenthesised.
constexpr std::uint8_t kIntAttributeBase = kAtom + 1;

// Appends `text` with the escapes of a string literal; with `braces` also doubles
// the braces, as the literal parts of an f-string need.
void append_escaped(std::string& out, std::string_view text, bool braces) {
  std::size_t run = 0;  // start of the pending unescaped run
  // Characters without an escape are left in the run and copied in one go. For `a"b` the quote at
  // index 1 flushes `a`, adds the escaped quote and moves `run` to 2; the append after the loop
  // then writes `b`.
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view escape;
    switch (text[i]) {
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      // Python refuses source text holding a NUL byte.
      case '\0': escape = "\\x00"; break;
      case '{': if (braces) escape = "{{"; break;
      case '}': if (braces) escape = "}}"; break;
      default: break;
    }
    if (escape.empty()) continue;
    out.append(text.data() + run, i - run);
    out += escape;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

// Ranks a node for the test in `expand`: below the required minimum it is parenthesised. `await`
// ranks at 3, lower than its place in Python's grammar, so an operand of unary minus prints as
// `-(await x)`.
std::uint8_t own_precedence(const PyExpr& e) {
  return std::visit(overloaded{
                        [](const PyExpr::Int& n) { return n.value < 0 ? kNegativeLiteral : kAtom; },
                        [](const PyExpr::Float& n) {
                          // The sign bit also catches -0.0, which prints with a minus sign though
                          // it does not compare below zero. NaN prints as a call whatever its
                          // sign, so it counts as an atom.
                          return std::signbit(n.value) && !std::isnan(n.value) ? kNegativeLiteral
                                                                                : kAtom;
                        },
                        [](const PyExpr::BinOp& n) { return precedence(n.op); },
                        [](const PyExpr::Compare&) -> std::uint8_t { return 5; },
                        [](const PyExpr::IfExp&) -> std::uint8_t { return 1; },
                        [](const PyExpr::Lambda&) -> std::uint8_t { return 2; },
                        [](const PyExpr::Await&) -> std::uint8_t { return 3; },
                        [](const PyExpr::Not&) -> std::uint8_t { return 4; },
                        [](const PyExpr::Neg&) -> std::uint8_t { return 30; },
                        [](const PyExpr::Starred&) -> std::uint8_t { return 30; },
                        [](const auto&) { return kAtom; },
                    },
                    e.node);
}

// The longest 64-bit value takes 20 characters with its sign, so the buffer cannot overflow and
// the result needs no error check.
void append_int(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

}  // namespace

// Writes a finite value as the shortest decimal that reads back as the same double, with a point
// or an exponent so that Python takes it for a float and not an integer.
void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "float(\"nan\")";
    return;
  }
  if (std::isinf(value)) {
    // The literal is beyond the range of a double, so Python reads it as infinity without needing
    // an import or a name.
    out += value < 0 ? "-1e999" : "1e999";
    return;
  }
  // Tests the sign bit so that -0.0 keeps its sign. From here on the value is not negative, which
  // the range tests below depend on.
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  // Zero has to leave here, as it would otherwise pass the `value < 1e-4` test and print as `0e0`.
  if (value == 0.0) {
    out += "0.0";
    return;
  }
  // Shortest round-trip digits, as d[.ddd]e(+|-)xx.
  char buf[40];
  // 1234.5 gives `1.2345e+03`, which is split into the digits `12345` and the exponent 3.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t e_pos = sci.find('e');
  std::string digits;
  digits += sci[0];
  // With a single digit, as in `5e+00`, the `e` is at index 1 and there is no fraction; `e_pos -
  // 2` would then wrap around.
  if (e_pos > 1) digits.append(sci.substr(2, e_pos - 2));
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // `from_chars` accepts a minus sign but not a plus sign.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // These are the bounds at which Python's own `repr` switches to an exponent. 1.5e20 has the
  // digits `15` and prints as `1.5e20`; a lone digit needs no point, as in `1e16`.
  if (value >= 1e16 || value < 1e-4) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    append_int(out, exponent);
    return;
  }
  // The exponent is -4 to -1 here, so at most three zeros follow the point: 0.0012 has the digits
  // `12` and exponent -3, giving `0.`, two zeros and `12`.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  // Exponent 3 means four digits before the point. 1234.5 is cut after `1234`, while 1200.0 has
  // just the digits `12` and is padded with two zeros before `.0`.
  std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() > int_digits) {
    out.append(digits, 0, int_digits);
    out += '.';
    out.append(digits, int_digits);
  } else {
    out += digits;
    out.append(int_digits - digits.size(), '0');
    out += ".0";
  }
}

void append_string_literal(std::string& out, std::string_view text) {
  out += '"';
  append_escaped(out, text, false);
  out += '"';
}

void ExprPrinter::print(const PyExpr& e, std::uint8_t minimum) {
  tasks_.clear();
  push_expr(&e, minimum, false);
  while (!tasks_.empty()) {
    // The task is copied out before the pop because `expand` pushes onto the same vector, which
    // may reallocate it.
    Task t = tasks_.back();
    tasks_.pop_back();
    switch (t.step) {
      case Step::Expr: expand(*t.expr, t.minimum, t.lambda_parens); break;
      case Step::Text: out_ += t.text; break;
      case Step::Op:
        out_ += ' ';
        out_ += text(t.op);
        out_ += ' ';
        break;
      case Step::FStrLit: append_escaped(out_, t.text, true); break;
      // Holes can nest when an f-string stands inside another's hole, so the start offsets form a
      // stack.
      case Step::HoleStart: holes_.push_back(out_.size()); break;
      case Step::HoleEnd: {
        // Looking at the printed text also catches a hole that merely starts with a dict, such as
        // a subscripted one. The inserted blank lies after the start of any enclosing hole, so the
        // offsets still on the stack stay right.
        std::size_t start = holes_.back();
        holes_.pop_back();
        // "{{" would read as an escaped brace: keep a dict display apart.
        if (start < out_.size() && out_[start] == '{') out_.insert(start, 1, ' ');
        break;
      }
    }
  }
}

// Operands arrive as pointers that may be null; checking here covers each form that queues one.
// The operator in the task is a filler that `Step::Expr` does not read.
void ExprPrinter::push_expr(const PyExpr* e, std::uint8_t minimum, bool lambda_parens) {
  if (!e) support::invariant_failure("Python expression with a missing operand");
  tasks_.push_back(Task{Step::Expr, minimum, lambda_parens, PyBinOp::Add, e, {}});
}

void ExprPrinter::push(Step step, std::string_view text) {
  tasks_.push_back(Task{step, 0, false, PyBinOp::Add, nullptr, text});
}

void ExprPrinter::push_op(PyBinOp op) {
  tasks_.push_back(Task{Step::Op, 0, false, op, nullptr, {}});
}

// For `a, b` this pushes `b`, the comma, then `a`, which pop in reading order. Minimum 0 leaves
// the items without parentheses of their own.
void ExprPrinter::push_list(const std::vector<PyExpr>& items) {
  for (std::size_t i = items.size(); i-- > 0;) {
    push_expr(&items[i], 0, false);
    if (i > 0) push(Step::Text, ", ");
  }
}

// Writes what comes first of `e` and queues the rest, last part first.
void ExprPrinter::expand(const PyExpr& e, std::uint8_t minimum, bool lambda_parens) {
  // The flag is for places where a lambda meets the minimum but would still misread. The closing
  // parenthesis is pushed before the node's own parts and so comes out after them.
  if (own_precedence(e) < minimum || (lambda_parens && e.is<PyExpr::Lambda>())) {
    out_ += '(';
    push(Step::Text, ")");
  }
  std::visit(
      overloaded{
          [&](const PyExpr::Int& n) { append_int(out_, n.value); },
          [&](const PyExpr::Float& n) { append_float(out_, n.value); },
          [&](const PyExpr::Str& n) { append_string_literal(out_, n.text); },
          [&](const PyExpr::Bool& n) { out_ += n.value ? "True" : "False"; },
          [&](const PyExpr::Name& n) { out_ += n.name; },
          [&](const PyExpr::None&) { out_ += "None"; },
          [&](const PyExpr::FStr& n) {
            out_ += "f\"";
            push(Step::Text, "\"");
            for (std::size_t i = n.parts.size(); i-- > 0;) {
              if (const auto* lit = std::get_if<PyFStrPart::Lit>(&n.parts[i].node)) {
                push(Step::FStrLit, lit->text);
                continue;
              }
              push(Step::Text, "}");
              push(Step::HoleEnd, {});
              // A bare lambda's colon would be read as the start of the hole's format
              // specification, hence the flag.
              push_expr(&std::get<PyFStrPart::Expr>(n.parts[i].node).expr, 0, true);
              push(Step::HoleStart, {});
              push(Step::Text, "{");
            }
          },
          [&](const PyExpr::BinOp& n) {
            const PyBinOpInfo& op = info(n.op);
            push_expr(n.right.get(), op.right_min, false);
            push_op(n.op);
            // Without parentheses a lambda on the left of `or` would take the `or` and its right
            // operand into its body.
            push_expr(n.left.get(), op.left_min, n.op == PyBinOp::Or);
          },
          [&](const PyExpr::Compare& n) {
            // Operators and comparators are used in pairs; a surplus on either side is not
            // printed. Minimum 6 is one above a comparison's own 5, so a nested one prints as `(a
            // < b) == c` and does not become part of the chain.
            std::size_t count = std::min(n.ops.size(), n.comparators.size());
            for (std::size_t i = count; i-- > 0;) {
              push_expr(&n.comparators[i], 6, false);
              push_op(n.ops[i]);
            }
            push_expr(n.left.get(), 6, false);
          },
          [&](const PyExpr::Call& n) {
            push(Step::Text, ")");
            push_list(n.args);
            push(Step::Text, "(");
            push_expr(n.func.get(), kAtom, false);
          },
          [&](const PyExpr::CallKw& n) {
            push(Step::Text, ")");
            for (std::size_t i = n.kwargs.size(); i-- > 0;) {
              push_expr(&n.kwargs[i].second, 0, false);
              push(Step::Text, "=");
              push(Step::Text, n.kwargs[i].first);
              // The comma goes before each keyword argument except one that opens the argument
              // list.
              if (i > 0 || !n.args.empty()) push(Step::Text, ", ");
            }
            push_list(n.args);
            push(Step::Text, "(");
            push_expr(n.func.get(), kAtom, false);
          },
          [&](const PyExpr::IfExp& n) {
            // Minimum 1 lets a conditional follow `else` bare, as Python groups to the right; in
            // the test or body, minimum 2 parenthesises it. A lambda ranks at 2 and would pass
            // there, so the flag handles it.
            push_expr(n.orelse.get(), 1, false);
            push(Step::Text, " else ");
            push_expr(n.test.get(), 2, true);
            push(Step::Text, " if ");
            push_expr(n.body.get(), 2, true);
          },
          [&](const PyExpr::Lambda& n) {
            if (n.params.empty()) {
              out_ += "lambda: ";
            } else {
              out_ += "lambda ";
              for (std::size_t i = 0; i < n.params.size(); ++i) {
                if (i > 0) out_ += ", ";
                out_ += n.params[i];
              }
              out_ += ": ";
            }
            // A conditional body gets parentheses, `lambda x: (a if b else c)`, while a lambda
            // directly inside a lambda does not.
            push_expr(n.body.get(), 2, false);
          },
          [&](const PyExpr::Attribute& n) {
            push(Step::Text, n.attr);
            push(Step::Text, ".");
            const bool int_base = n.value && n.value->is<PyExpr::Int>();
            push_expr(n.value.get(), int_base ? kIntAttributeBase : kAtom, false);
          },
          [&](const PyExpr::Subscript& n) {
            push(Step::Text, "]");
            push_expr(n.index.get(), 0, false);
            push(Step::Text, "[");
            push_expr(n.value.get(), kAtom, false);
          },
          [&](const PyExpr::Slice& n) {
            push(Step::Text, "]");
            // Both bounds must be present, since `push_expr` treats a null operand as a broken
            // tree.
            push_expr(n.upper.get(), 0, false);
            push(Step::Text, ":");
            push_expr(n.lower.get(), 0, false);
            push(Step::Text, "[");
            push_expr(n.value.get(), kAtom, false);
          },
          [&](const PyExpr::Await& n) {
            out_ += "await ";
            // Python accepts just a primary after `await`, so an awaited `await` prints as `await
            // (await x)`.
            push_expr(n.operand.get(), kAtom, false);
          },
          [&](const PyExpr::Not& n) {
            out_ += "not ";
            // Comparisons rank at 5 and another `not` at 4, so `not a < b` and `not not x` need no
            // parentheses.
            push_expr(n.operand.get(), 4, false);
          },
          [&](const PyExpr::Neg& n) {
            out_ += '-';
            push_expr(n.operand.get(), 30, false);
          },
          [&](const PyExpr::Starred& n) {
            out_ += '*';
            push_expr(n.operand.get(), 30, false);
          },
          [&](const PyExpr::List& n) {
            out_ += '[';
            push(Step::Text, "]");
            push_list(n.elements);
          },
          [&](const PyExpr::Dict& n) {
            out_ += '{';
            push(Step::Text, "}");
            for (std::size_t i = n.entries.size(); i-- > 0;) {
              push_expr(&n.entries[i].second, 0, false);
              push(Step::Text, ": ");
              push_expr(&n.entries[i].first, 0, false);
              if (i > 0) push(Step::Text, ", ");
            }
          },
          [&](const PyExpr::Tuple& n) {
            out_ += '(';
            // A single element needs the trailing comma, because `(x)` is merely `x` in
            // parentheses.
            push(Step::Text, n.elements.size() == 1 ? ",)" : ")");
            push_list(n.elements);
          },
      },
      e.node);
}

void append_expr(std::string& out, const PyExpr& expr, std::uint8_t minimum) {
  ExprPrinter(out).print(expr, minimum);
}

std::string emit_expr(const PyExpr& e, std::uint8_t minimum) {
  std::string out;
  append_expr(out, e, minimum);
  return out;
}

std::string expr(const PyExpr& e) { return emit_expr(e, 0); }

std::string string_literal(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes make the string grow beyond that.
  out.reserve(text.size() + 2);
  append_string_literal(out, text);
  return out;
}

}  // namespace python_emitter
