// Expression, literal, pattern and for-target printing: exact texts, and every
// printed expression must also be accepted by both Python versions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "builders.h"
#include "testlib/python.h"

namespace {

using namespace pyb;
using testing_support::py_compiles;
using testing_support::run_python;

// One printing row. `minimum` is the binding strength the surroundings ask for: an expression that
// binds more weakly is put in parentheses, and 0 asks for nothing.
struct ExprCase {
  PyExpr expr;
  std::string want;
  std::uint8_t minimum = 0;
};

// A module that holds every text as an expression in a position where awaits and
// starred operands are legal, so one compile run checks them all.
std::string probe_module(const std::vector<std::string>& texts) {
  std::string m = "async def _probe():\n";
  // Each text becomes one statement on its own line, so it must not contain a raw newline. With no
  // texts at all the function would have no body and fail to compile, so at least one case is
  // needed.
  for (const std::string& t : texts) m += "    _ = [" + t + "]\n";
  return m;
}

void expect_prints(const std::vector<ExprCase>& cases,
                   std::vector<const char*> versions = {"3.12", "3.11"}) {
  std::vector<std::string> texts;
  for (const ExprCase& c : cases) {
    std::string got = emit_expr(c.expr, c.minimum);
    EXPECT_EQ(got, c.want);
    // The printed text is compiled, not the wanted one, so a mismatch above still tells whether
    // the output was valid Python.
    texts.push_back(got);
  }
  for (const char* version : versions) EXPECT_TRUE(py_compiles(version, probe_module(texts)));
}

TEST(PrintExpr, PrecedenceAddsOnlyTheParenthesesNeeded) {
  std::vector<ExprCase> c;
  auto row = [&](PyExpr e, std::string want, std::uint8_t minimum = 0) {
    c.push_back(ExprCase{std::move(e), std::move(want), minimum});
  };
  // Left-associative arithmetic.
  row(sub(n("a"), sub(n("b"), n("c"))), "a - (b - c)");
  // Left nesting prints bare because Python groups this way itself. The row before needs its
  // parentheses: 10 - (5 - 2) is 7, but 10 - 5 - 2 is 3.
  row(sub(sub(n("a"), n("b")), n("c")), "a - b - c");
  // Addition keeps them too, since regrouping can change a float sum or the outcome of an
  // overloaded operator.
  row(add(n("a"), add(n("b"), n("c"))), "a + (b + c)");
  row(mul(add(n("a"), n("b")), n("c")), "(a + b) * c");
  row(add(n("a"), mul(n("b"), n("c"))), "a + b * c");
  // Equal precedence on the right must be kept apart: 12 / (2 * 3) is 2, while 12 / 2 * 3 is 18.
  row(bin(PyBinOp::Div, n("a"), mul(n("b"), n("c"))), "a / (b * c)");
  row(bin(PyBinOp::Mod, bin(PyBinOp::FloorDiv, n("a"), n("b")), n("c")), "a // b % c");
  row(bin(PyBinOp::Mod, n("a"), neg(n("b"))), "a % -b");
  // Powers associate to the right and bind tighter than negation.
  row(pow(pow(n("a"), n("b")), n("c")), "(a ** b) ** c");
  // Here the right side stays bare and the left side gets the parentheses: 2 ** 3 ** 2 is 512, (2
  // ** 3) ** 2 is 64.
  row(pow(n("a"), pow(n("b"), n("c"))), "a ** b ** c");
  // Without parentheses Python would negate the power instead: (-2) ** 2 is 4, but -2 ** 2 is -4.
  row(pow(neg(n("a")), n("b")), "(-a) ** b");
  row(pow(n("a"), neg(n("b"))), "a ** (-b)");
  row(neg(pow(n("a"), n("b"))), "-a ** b");
  row(neg(mul(n("a"), n("b"))), "-(a * b)");
  row(neg(neg(n("a"))), "--a");
  // A negative literal reads like a negation where that matters.
  row(pow(i(-2), i(2)), "(-2) ** 2");
  row(pow(f(-0.5), i(2)), "(-0.5) ** 2");
  // As an exponent a negative literal stays bare, although a negation node in the same place is
  // parenthesized above. Python reads both forms correctly.
  row(pow(i(2), i(-1)), "2 ** -1");
  row(sub(n("a"), i(-1)), "a - -1");
  row(call(attr(i(-1), "bit_length")), "(-1).bit_length()");
  // Comparisons: both operands at 6, chains only from Compare.
  row(eq(lt(n("a"), n("b")), n("c")), "(a < b) == c");
  // Bare, this would turn into a chain with another meaning: 1 < (2 < 3) compares 1 with True and
  // is False, while 1 < 2 < 3 is True.
  row(lt(n("a"), lt(n("b"), n("c"))), "a < (b < c)");
  row(sub(bin(PyBinOp::Gt, n("x"), i(0)), lt(n("x"), i(0))), "(x > 0) - (x < 0)");
  row(eq(add(n("a"), n("b")), n("c")), "a + b == c");
  // One Compare node holds the whole chain, operators beside comparators, and prints it without
  // parentheses. A Compare nested inside another is parenthesized so that it does not join the
  // outer chain.
  row(compare(n("a"), {PyBinOp::Lt, PyBinOp::LtE}, exprs(n("b"), n("c"))), "a < b <= c");
  row(compare(compare(n("a"), {PyBinOp::Lt}, exprs(n("b"))), {PyBinOp::Eq}, exprs(n("c"))),
      "(a < b) == c");
  row(compare(n("a"), {PyBinOp::Eq}, exprs(add(n("b"), n("c")))), "a == b + c");
  row(compare(n("k"), {PyBinOp::In}, exprs(n("d"))), "k in d");
  row(compare(n("x"), {PyBinOp::Is, PyBinOp::NotEq}, exprs(none(), i(1))), "x is None != 1");
  row(bin(PyBinOp::GtE, n("a"), n("b")), "a >= b");
  // Boolean operators and `not`.
  row(and_(or_(n("a"), n("b")), n("c")), "(a or b) and c");
  row(or_(and_(n("a"), n("b")), n("c")), "a and b or c");
  row(and_(n("a"), and_(n("b"), n("c"))), "a and (b and c)");
  row(or_(n("a"), and_(n("b"), n("c"))), "a or b and c");
  row(not_(and_(n("a"), n("b"))), "not (a and b)");
  row(not_(eq(n("a"), n("b"))), "not a == b");
  // `not` binds more weakly than a comparison, so it needs parentheses as an operand of one: (not
  // 0) == 2 is False, but not 0 == 2 is True.
  row(eq(not_(n("a")), n("b")), "(not a) == b");
  row(and_(not_(n("a")), n("b")), "not a and b");
  row(not_(not_(n("a"))), "not not a");
  // await binds as 3, takes an atom.
  row(add(await_(n("x")), i(1)), "(await x) + 1");
  row(call(await_(n("f")), exprs(n("x"))), "(await f)(x)");
  row(call(n("f"), exprs(await_(n("x")))), "f(await x)");
  // At strength 3 an await passes bare as the left operand of `and`, but not as its right operand,
  // which asks for more. The right operand of `or` asks for no more than 3, so it stays bare
  // there.
  row(and_(await_(n("x")), n("y")), "await x and y");
  row(and_(n("y"), await_(n("x"))), "y and (await x)");
  row(or_(await_(n("x")), await_(n("y"))), "await x or await y");
  row(await_(call(attr(n("m"), "f"))), "await m.f()");
  // These parentheses are required: Python's grammar does not accept `await await x`.
  row(await_(await_(n("x"))), "await (await x)");
  // Atoms: callees, attribute bases and subscripted values.
  row(attr(add(n("a"), n("b")), "c"), "(a + b).c");
  // Without parentheses the call would belong to the lambda's body, and nothing would be called.
  row(call(lambda({"x"}, n("x")), exprs(i(1))), "(lambda x: x)(1)");
  row(subscript(call(n("f")), i(0)), "f()[0]");
  // Bare, the subscript would apply to b alone.
  row(subscript(if_exp(n("a"), n("c"), n("b")), n("k")), "(a if c else b)[k]");
  row(slice(attr(n("o"), "xs"), i(1), neg(n("n"))), "o.xs[1:-n]");
  // Lambdas and conditionals.
  row(if_exp(lambda({"x"}, n("x")), n("c"), lambda({"y"}, n("y"))),
      "(lambda x: x) if c else lambda y: y");
  // A lambda is not allowed bare as a condition. As the first operand it would swallow the rest of
  // the conditional into its body, so only the else position takes it without parentheses.
  row(if_exp(n("a"), lambda({}, n("t")), n("b")), "a if (lambda: t) else b");
  row(or_(lambda({}, n("a")), n("b")), "(lambda: a) or b");
  row(or_(n("b"), lambda({}, n("a"))), "b or (lambda: a)");
  row(and_(lambda({}, n("a")), n("b")), "(lambda: a) and b");
  // A conditional as a lambda body is printed in parentheses, while a nested lambda is not. Python
  // would group both the same way without them.
  row(lambda({}, if_exp(n("a"), n("c"), n("b"))), "lambda: (a if c else b)");
  row(lambda({"x"}, lambda({"y"}, n("x"))), "lambda x: lambda y: x");
  // Parameters are printed as given, so a star in the string makes a variadic parameter.
  row(lambda({"*_ov_a"}, n("_ov_a")), "lambda *_ov_a: _ov_a");
  row(if_exp(n("a"), n("c"), if_exp(n("b"), n("d"), n("e"))), "a if c else b if d else e");
  // Bare, this would read as a if b else (c if d else e). Only the else branch can hold another
  // conditional without parentheses.
  row(if_exp(if_exp(n("a"), n("b"), n("c")), n("d"), n("e")), "(a if b else c) if d else e");
  row(if_exp(n("a"), if_exp(n("b"), n("c"), n("d")), n("e")), "a if (b if c else d) else e");
  row(call(n("f"), exprs(lambda({}, i(0)), if_exp(n("a"), n("b"), n("c")))),
      "f(lambda: 0, a if b else c)");
  row(not_(lambda({}, i(0))), "not (lambda: 0)");
  // Starred operands.
  row(call(n("f"), exprs(star(n("xs")), star(add(n("a"), n("b"))))), "f(*xs, *(a + b))");
  // Calls and displays.
  row(call(n("f")), "f()");
  row(call_kw(n("f"), {}, kw("a", i(1))), "f(a=1)");
  row(call_kw(n("f"), exprs(n("x")), kw("a", i(1))), "f(x, a=1)");
  // An empty keyword list must not leave a trailing comma behind.
  row(call_kw(n("f"), exprs(n("x")), {}), "f(x)");
  row(list({}), "[]");
  row(PyExpr::Dict{}, "{}");
  row(tuple({}), "()");
  // The comma makes the tuple; (x) would be just x.
  row(tuple(exprs(n("x"))), "(x,)");
  row(tuple(exprs(n("x"), n("y"))), "(x, y)");
  row(list(exprs(i(1), list(exprs(n("a"))))), "[1, [a]]");
  row(dict1(s("k"), tuple(exprs(i(1), b(true)))), "{\"k\": (1, True)}");
  row(lambda({"a", "b"}, n("a")), "lambda a, b: a");
  row(lambda({}, i(0)), "lambda: 0");
  // The minimum applies to the whole expression.
  row(add(n("a"), n("b")), "(a + b)", 20);
  // Addition satisfies a minimum of 10 but not the 20 of the row before. A negation falls short of
  // 31, and a name is an atom that passes even 100.
  row(add(n("a"), n("b")), "a + b", 10);
  row(n("a"), "a", 100);
  row(neg(n("a")), "(-a)", 31);
  expect_prints(c);
}

TEST(PrintExpr, Literals) {
  std::vector<ExprCase> c;
  auto row = [&](PyExpr e, std::string want) {
    c.push_back(ExprCase{std::move(e), std::move(want)});
  };
  const double inf = std::numeric_limits<double>::infinity();
  row(i(0), "0");
  row(i(-7), "-7");
  // Printing this by negating the value first would overflow, since its positive counterpart does
  // not fit in 64 bits.
  row(i(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  row(i(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  row(b(true), "True");
  row(b(false), "False");
  row(none(), "None");
  // The fraction is kept because a bare 1 would be an int in Python.
  row(f(1.0), "1.0");
  row(f(1e16), "1e16");
  // The layout changes at 1e16: values just below it are written out in full, and from there on
  // the exponent form is used. On the small side 0.0001 is still written out and 0.00001 is not.
  row(f(9999999999999998.0), "9999999999999998.0");
  row(f(1e15), "1000000000000000.0");
  row(f(0.0001), "0.0001");
  row(f(0.00001), "1e-5");
  row(f(0.1), "0.1");
  row(f(0.5), "0.5");
  row(f(1.5e-7), "1.5e-7");
  row(f(2.5e-7), "2.5e-7");
  row(f(1e300), "1e300");
  row(f(1e22), "1e22");
  row(f(1.2345e20), "1.2345e20");
  row(f(123456789.0), "123456789.0");
  row(f(12345.678), "12345.678");
  row(f(-2.25), "-2.25");
  row(f(0.0), "0.0");
  // The sign of zero must survive, even though the tree compares equal to one holding 0.0.
  row(f(-0.0), "-0.0");
  row(f(std::numeric_limits<double>::max()), "1.7976931348623157e308");
  // One digit is enough here, because no other double is nearer to 5e-324.
  row(f(std::numeric_limits<double>::denorm_min()), "5e-324");
  row(f(-1e-10), "-1e-10");
  // There is no literal for these; Python reads 1e999 as infinity.
  row(f(inf), "1e999");
  row(f(-inf), "-1e999");
  // NaN has no overflow trick like infinity, so the text is a call to the builtin float.
  row(f(std::numeric_limits<double>::quiet_NaN()), "float(\"nan\")");
  expect_prints(c);
}

// A numeric literal as an attribute base must still read as that number: `5.x`
// would lex as the float `5.` and a name. Each text is compiled and evaluated,
// so a base that parses but means something else is caught too.
TEST(PrintExpr, NumericLiteralsAsAttributeBases) {
  struct Row {
    PyExpr expr;
    std::string text;
    std::string value;  // Python's repr of the evaluated text
  };
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Row> rows;
  auto row = [&](PyExpr e, std::string text, std::string value) {
    rows.push_back(Row{std::move(e), std::move(text), std::move(value)});
  };
  // 5 is 101 in binary, hence 3 bits. The largest 64-bit integer below takes 63.
  row(call(attr(i(5), "bit_length")), "(5).bit_length()", "3");
  row(attr(i(0), "real"), "(0).real", "0");
  row(call(attr(i(std::numeric_limits<std::int64_t>::max()), "bit_length")),
      "(9223372036854775807).bit_length()", "63");
  row(attr(i(-5), "real"), "(-5).real", "-5");
  row(attr(attr(i(7), "real"), "imag"), "(7).real.imag", "0");
  // A non-negative float needs no parentheses, because its text already has a point or an exponent
  // and the next dot can only start an attribute.
  row(call(attr(f(1.0), "is_integer")), "1.0.is_integer()", "True");
  row(attr(f(1.5), "real"), "1.5.real", "1.5");
  row(attr(f(1e16), "real"), "1e16.real", "1e+16");
  row(attr(f(1e-5), "real"), "1e-5.real", "1e-05");
  row(attr(f(0.0), "real"), "0.0.real", "0.0");
  // Evaluation alone would not catch missing parentheses here: -0.5.real negates 0.5 afterwards
  // and gives the same value. The text comparison is what holds this row.
  row(attr(f(-0.5), "real"), "(-0.5).real", "-0.5");
  row(attr(f(-0.0), "real"), "(-0.0).real", "-0.0");
  row(attr(f(inf), "real"), "1e999.real", "inf");
  row(attr(f(-inf), "real"), "(-1e999).real", "-inf");
  row(attr(f(std::numeric_limits<double>::quiet_NaN()), "real"), "float(\"nan\").real", "nan");
  // Elsewhere an integer literal stays bare.
  row(subscript(list(exprs(i(4))), i(0)), "[4][0]", "4");
  row(add(i(5), attr(n("x"), "real")), "5 + x.real", "7");

  // The last row reads x, so the script has to define it first: 5 + 2 gives the expected 7.
  std::string script = "x = 2\n";
  std::string expected;
  for (const Row& r : rows) {
    std::string got = emit_expr(r.expr, 0);
    EXPECT_EQ(got, r.text);
    script += "print(repr(" + got + "))\n";
    expected += r.value + "\n";
  }
  for (const char* version : {"3.12", "3.11"}) {
    auto run = run_python(version, script);
    // The result may be read through -> only once it is known to hold a value, so a failure here
    // ends the test.
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status, 0) << version << ": " << run->err;
    EXPECT_EQ(run->out, expected) << version;
  }
}

// The digits must be the shortest that read back exactly, laid out as Python's
// repr lays them out (without the exponent's plus sign and leading zeros).
TEST(PrintExpr, FloatsMatchPythonRepr) {
  // The fixed seed repeats the same raw bits on every run. The distributions further down are left
  // to the standard library, so their values may differ between implementations.
  std::mt19937_64 rng(20240611);
  std::vector<double> values;
  // Random bit patterns spread over the whole exponent range, including tiny and huge values.
  // Infinities and NaNs are dropped and drawn again until 3000 finite values are there.
  while (values.size() < 3000) {
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  // These products have few digits and lie on both sides of 1e-4 and 1e16, where the layout
  // switches between plain and exponent form. Random bits rarely land there.
  std::uniform_int_distribution<int> exp10(-8, 20);
  std::uniform_int_distribution<int> mantissa(1, 99999);
  for (int k = 0; k < 2000; ++k)
    values.push_back(mantissa(rng) * std::pow(10.0, exp10(rng)) * (k % 2 ? -1 : 1));
  // Both switching points are tried together with a value just below each.
  for (double edge : {1e16, 1e-4, 9.999999999999999e15, 9.999999999999999e-5, 1e-323, 0.3})
    values.push_back(edge);

  std::string script = "import sys\ntexts = [\n";
  for (double v : values) {
    std::string text = expr(f(v));
    // Exact comparison is intended: the text has to read back as the very same double, not a close
    // one.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    script += "    \"" + text + "\",\n";
  }
  // Python's repr is brought to the printer's form first: 1e-05 splits into 1 and -05, int() gives
  // -5, and the result is 1e-5. Only mismatches are printed, so empty output means success.
  script +=
      "]\n"
      "for t in texts:\n"
      "    r = repr(float(t))\n"
      "    if 'e' in r:\n"
      "        m, e = r.split('e')\n"
      "        r = m + 'e' + str(int(e))\n"
      "    if r != t:\n"
      "        print(t, r)\n";
  auto run = run_python("3.12", script);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->status, 0) << run->err;
  EXPECT_EQ(run->out, "") << "printed text, then Python's repr";
}

TEST(PrintExpr, StringLiteralsEscapeFiveCharactersAndNul) {
  struct Row {
    std::string text;
    std::string want;
  };
  // Newline, carriage return, tab, quote, backslash and NUL are escaped, while other control bytes
  // and UTF-8 pass through unchanged. Braces stay single because this is no f-string. The NUL row
  // gives its length, 7, since a plain C string would end at the NUL.
  const std::vector<Row> rows{
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\tb\"c\\d", "\"a\\tb\\\"c\\\\d\""},
      {"line\nfeed\r", "\"line\\nfeed\\r\""},
      {"it's \xC3\xA9 \xF0\x9F\x99\x82", "\"it's \xC3\xA9 \xF0\x9F\x99\x82\""},
      {std::string("nul\0end", 7), "\"nul\\x00end\""},
      {"\x01\x0b\x0c\x1f\x7f", "\"\x01\x0b\x0c\x1f\x7f\""},
      {"{braces}", "\"{braces}\""},
  };
  std::string script = "import sys\nfor s in [\n";
  std::string want_hex;
  for (const Row& r : rows) {
    EXPECT_EQ(string_literal(r.text), r.want);
    // A string node must print exactly as the helper does when called directly.
    EXPECT_EQ(expr(s(r.text)), r.want);
    script += "    " + string_literal(r.text) + ",\n";
    static const char* digits = "0123456789abcdef";
    // Each byte becomes two digits, so 0xC3 gives c3. The unsigned type matters: a negative char
    // would index outside the table. Hex also keeps control characters and newlines from
    // disturbing the output comparison.
    for (unsigned char ch : r.text) want_hex += {digits[ch >> 4], digits[ch & 15]};
    want_hex += '\n';
  }
  script += "]:\n    sys.stdout.write(s.encode('utf-8').hex() + '\\n')\n";
  // Both versions must read every literal back as the original text.
  for (const char* version : {"3.12", "3.11"}) {
    auto run = run_python(version, script);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status, 0) << run->err;
    EXPECT_EQ(run->out, want_hex) << version;
  }
}

TEST(PrintExpr, FStrings) {
  std::vector<ExprCase> c;
  auto row = [&](PyExpr e, std::string want) {
    c.push_back(ExprCase{std::move(e), std::move(want)});
  };
  row(fstr(lit("a"), hole(n("x"))), "f\"a{x}\"");
  // Literal braces are doubled, or Python would take them for a hole.
  row(fstr(lit("{x}")), "f\"{{x}}\"");
  row(fstr(), "f\"\"");
  // The parentheses keep the lambda's colon from being read as the start of a format
  // specification.
  row(fstr(hole(lambda({}, n("a")))), "f\"{(lambda: a)}\"");
  // Of the three opening braces in the result, two are the escaped literal and the third opens the
  // hole. The closing side mirrors this.
  row(fstr(lit("t\t\"q\"\\ {"), hole(add(n("a"), n("b"))), lit("}")),
      "f\"t\\t\\\"q\\\"\\\\ {{{a + b}}}\"");
  row(fstr(hole(if_exp(n("a"), n("c"), n("b"))), lit(std::string("\0", 1))),
      "f\"{a if c else b}\\x00\"");
  row(fstr(hole(call(n("len"), exprs(s("a"))))), "f\"{len(\"a\")}\"");
  row(fstr(lit("n="), hole(fstr(hole(n("x"))))), "f\"n={f\"{x}\"}\"");
  // A hole that begins with a brace is kept apart from the opening one.
  row(fstr(hole(dict1(n("a"), i(1)))), "f\"{ {a: 1}}\"");
  // What counts is the first character of the hole's text, not its node kind: a subscript that
  // starts with a dict needs the space as well. The next row starts with g and needs none.
  row(fstr(hole(subscript(dict1(n("a"), i(1)), n("a")))), "f\"{ {a: 1}[a]}\"");
  row(fstr(hole(call(n("g"), exprs(dict1(n("a"), i(1)))))), "f\"{g({a: 1})}\"");
  // Holes with quotes need 3.12; the 3.11 output rewrites them first.
  expect_prints(c, {"3.12"});
}

TEST(PrintPattern, Forms) {
  struct Row {
    PyPattern pattern;
    std::string want;
  };
  std::vector<Row> rows;
  auto row = [&](PyPattern p, std::string want) {
    rows.push_back(Row{std::move(p), std::move(want)});
  };
  row(PyPattern::Wildcard{}, "_");
  row(capture("x"), "x");
  row(value(i(-3)), "-3");
  row(value(s("a\"b")), "\"a\\\"b\"");
  row(value(b(true)), "True");
  row(cls("A"), "A()");
  row(cls("Some", pats(capture("x"))), "Some(x)");
  row(cls("Pair", pats(value(i(1)), PyPattern::Wildcard{})), "Pair(1, _)");
  {
    // Keyword patterns are added one by one and print in the order they were added.
    PyPattern::ClassKw p{"Point", {}};
    p.kwargs.emplace_back("x", capture("a"));
    p.kwargs.emplace_back("y", PyPattern::Wildcard{});
    row(std::move(p), "Point(x=a, y=_)");
  }
  row(PyPattern::Tuple{pats(capture("a"), capture("b"))}, "(a, b)");
  // A sequence holds the items before the star, an optional name for the star, and the items after
  // it. With nullopt no star is printed, so the length must match exactly.
  row(PyPattern::Sequence{pats(capture("a")), "r", pats(capture("b"))}, "[a, *r, b]");
  row(PyPattern::Sequence{{}, "r", {}}, "[*r]");
  row(PyPattern::Sequence{{}, std::nullopt, {}}, "[]");
  row(PyPattern::Sequence{pats(capture("a"), capture("b")), std::nullopt, {}}, "[a, b]");
  row(PyPattern::Sequence{{}, "r", pats(capture("z"))}, "[*r, z]");
  row(or_pat(pats(value(i(1)), value(i(2)))), "1 | 2");
  // `as` binds more weakly than |, so it names the whole alternative without parentheses.
  row(as_pat(or_pat(pats(value(i(1)), value(i(2)))), "n"), "1 | 2 as n");
  // Inside an alternative or another `as`, the same form needs parentheses. Both sides bind x
  // because Python requires alternatives to bind the same names.
  row(or_pat(pats(as_pat(cls("A"), "x"), as_pat(cls("B"), "x"))), "(A() as x) | (B() as x)");
  row(as_pat(as_pat(capture("a"), "b"), "c"), "(a as b) as c");
  // Arguments and list items are separated by commas, so both forms can stand there bare.
  row(cls("C", pats(or_pat(pats(value(i(1)), value(i(2)))), as_pat(capture("y"), "z"))),
      "C(1 | 2, y as z)");
  row(PyPattern::Sequence{pats(or_pat(pats(value(s("a")), value(s("b"))))), std::nullopt, {}},
      "[\"a\" | \"b\"]");

  // One match per pattern: an irrefutable case must be the last of its match.
  std::string m;
  for (const Row& r : rows) {
    EXPECT_EQ(pattern(r.pattern), r.want);
    // The patterns are compiled as printed, each in a match statement of its own.
    m += "match v:\n    case " + pattern(r.pattern) + ":\n        pass\n";
  }
  for (const char* version : {"3.12", "3.11"}) EXPECT_TRUE(py_compiles(version, m));
}

TEST(PrintForTarget, NamesAndNestedTuples) {
  EXPECT_EQ(for_target(PyForTarget("x")), "x");
  EXPECT_EQ(for_target(PyForTarget("_")), "_");
  EXPECT_EQ(
      for_target(PyForTarget::Tuple{{PyForTarget("a"),
                                     PyForTarget::Tuple{{PyForTarget("b"), PyForTarget("c")}}}}),
      "(a, (b, c))");
  // The outermost tuple keeps its parentheses too, which Python accepts after `for`.
  EXPECT_EQ(for_target(PyForTarget::Tuple{{PyForTarget("k"), PyForTarget("v")}}), "(k, v)");
}

}  // namespace
