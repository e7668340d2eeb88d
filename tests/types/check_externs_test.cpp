// Extern declarations: the name check, the module part of the Python path,
// the awaitable result of an async function, the implicit type and effect
// variables and the default `io` effect of an impure function.

#include <gtest/gtest.h>

#include "check_harness.h"
#include "types/check/decl_pass.h"
#include "types/show.h"

namespace types::testing {
// Named after the file: other files of this test program use the same helper names.
namespace check_externs_test {

// Checks what `build_decls` does with `extern` declarations: the errors it reports and the type it
// enters for the name. `declare` parses a source, runs the pass and returns the environment with
// the errors already rendered. `module_part` and `not_awaitable` build the two long messages from
// their varying pieces, and `error_at` adds the span of the extern at fault. The table test
// compares printed types, and a separate test compares the scheme's structure for what the printed
// form leaves out.
struct Declared {
  Env env;
  std::vector<std::string> errors;
};

// The pass gets no imports from outside, so an `extern import` line in the source is the only way
// a case can introduce one. A parse failure is reported with its source, since many cases share
// this helper, and yields an empty environment.
Declared declare(const std::string& source) {
  auto module = parse_source(source);
  if (!module) {
    ADD_FAILURE() << source << ": " << module.error();
    return {};
  }
  std::vector<TypeError> errors;
  DeclPassResult r = build_decls(module.value().items, {}, errors);
  CheckOutcome o;
  o.errors = errors;
  return Declared{std::move(r.env), error_lines(o)};
}

// For `os.path.join` the doubtful segment is `path`, `first` is `os` and `upto` is `os.path`.
// `first` is the leading segment alone, not everything before the doubtful one: `pkg.Cls.attr.f`
// suggests `pkg`, with `pkg.Cls.attr` as the longer choice.
std::string module_part(const std::string& path, const std::string& seg, const std::string& first,
                        const std::string& upto) {
  return "cannot tell which part of `" + path + "` names the module: `" + seg +
         "` is lowercase, so it could be a submodule (like `os.path`) or an object (like "
         "`sys.stdout`), and only the running environment knows which; declare it with `extern "
         "import " +
         first + "` \u2014 or `extern import " + upto + "` if `" + seg + "` really is a module";
}

// `wrapped` differs from `printed` when the type takes arguments and needs parentheses: `List
// string` becomes `Async (List string)`, while `string` stays as it is.
std::string not_awaitable(const std::string& name, const std::string& printed,
                          const std::string& wrapped) {
  return "`" + name + "` is declared `->{async}` but returns `" + printed +
         "`, which cannot be awaited: an async Python function returns a coroutine, so declare "
         "the result as `Async " +
         wrapped + "` (`\u2026 -> Async " + wrapped +
         "`) and bind it with `let!` inside an `async { }` block";
}

// `extern_text` is read only while messages are turned into expected errors, so cases without
// messages leave it empty. All messages of a case share that one span.
struct Case {
  std::string source;
  std::string extern_text;  // the extern whose span the errors carry
  std::vector<std::string> messages;
  std::string name;  // the extern's name
  std::string type;  // its entered type, or "<none>"
};

// An error about the module path or the awaitable result does not keep the extern out: its name
// still gets the declared type. An unknown type or effect label does, and the name is then absent.
TEST(CheckExterns, ChecksTypesAndEffects) {
  const std::string join = "extern join : string -> string -> string = os.path.join";
  // `path` stands between the first and last segments, so it may be a module or an object.
  // Importing `os` or `os.path` settles it, even from a line below the extern. An `as` import
  // counts under its alias: after `numpy as np`, `np.linalg.norm` passes but `numpy.linalg.norm`
  // is still refused.
  const std::string join_msg = module_part("os.path.join", "path", "os", "os.path");
  // For the effects, `io` goes on the last arrow when the extern is not `pure` and that arrow has
  // no written effect. So `a -> b -> a` becomes `'a -> 'b ->{io} 'a`, and `pi : float` has no
  // arrow to carry one. An effect variable counts as written: `->{e}` gets no `io`, and the
  // printed type shows a bare arrow.
  const std::vector<Case> cases = {
      {join + "\n", join, {join_msg}, "join", "string -> string ->{io} string"},
      {"extern import os.path\n" + join + "\n", join, {}, "join", "string -> string ->{io} string"},
      {join + "\nextern import os\n", join, {}, "join", "string -> string ->{io} string"},
      // An import as long as the path itself does not cover it.
      {"extern import os.path.join\n" + join + "\n",
       join,
       {join_msg},
       "join",
       "string -> string ->{io} string"},
      {"extern import os.paths\n" + join + "\n",
       join,
       {join_msg},
       "join",
       "string -> string ->{io} string"},
      {"extern import numpy as np\nextern norm : float -> float = np.linalg.norm\n",
       "extern norm : float -> float = np.linalg.norm",
       {},
       "norm",
       "float ->{io} float"},
      {"extern import numpy as np\nextern norm : float -> float = numpy.linalg.norm\n",
       "extern norm : float -> float = numpy.linalg.norm",
       {module_part("numpy.linalg.norm", "linalg", "numpy", "numpy.linalg")},
       "norm",
       "float ->{io} float"},
      {"extern root : float -> float = math.sqrt\n", "", {}, "root", "float ->{io} float"},
      {"extern low : string -> string = str.lower.strip\n", "", {}, "low", "string ->{io} string"},
      {"extern g : int -> int = pkg.Cls._x.f\n", "", {}, "g", "int ->{io} int"},
      {"extern h : int -> int = pkg.Cls.attr.f\n",
       "extern h : int -> int = pkg.Cls.attr.f",
       {module_part("pkg.Cls.attr.f", "attr", "pkg", "pkg.Cls.attr")},
       "h",
       "int ->{io} int"},
      // A receiver names no module.
      {"extern up : string -> string = .upper.lower.x()\n", "", {}, "up", "string ->{io} string"},
      {"extern fetch : string ->{async} string = client.get\n",
       "extern fetch : string ->{async} string = client.get",
       {not_awaitable("fetch", "string", "string")},
       "fetch",
       "string ->{async} string"},
      {"extern all : string ->{async} List string = client.all\n",
       "extern all : string ->{async} List string = client.all",
       {not_awaitable("all", "List string", "(List string)")},
       "all",
       "string ->{async} List string"},
      {"extern fetch : string ->{async} Async string = client.get\n",
       "",
       {},
       "fetch",
       "string ->{async} Async string"},
      // Only the last arrow counts.
      {"extern two : int ->{async} int -> int = m.two\n",
       "",
       {},
       "two",
       "int ->{async} int ->{io} int"},
      {"extern fetch : string ->{async} string = pkg.sub.get\n",
       "extern fetch : string ->{async} string = pkg.sub.get",
       {module_part("pkg.sub.get", "sub", "pkg", "pkg.sub"),
        not_awaitable("fetch", "string", "string")},
       "fetch",
       "string ->{async} string"},
      {"extern now : unit -> float = time.time\n", "", {}, "now", "unit ->{io} float"},
      {"extern pure now : unit -> float = time.time\n", "", {}, "now", "unit -> float"},
      {"extern f : int ->{io} int -> int = m.f\n", "", {}, "f", "int ->{io} int ->{io} int"},
      {"extern g : int -> int ->{e} int = m.g\n", "", {}, "g", "int -> int -> int"},
      {"extern pi : float = math.pi\n", "", {}, "pi", "float"},
      {"extern apply : a -> b -> a = m.apply\n", "", {}, "apply", "'a -> 'b ->{io} 'a"},
      {"extern f : Foo -> int = m.f\n",
       "extern f : Foo -> int = m.f",
       {"unknown type `Foo`"},
       "f",
       "<none>"},
      {"extern f : int ->{Bogus} int = m.f\n",
       "extern f : int ->{Bogus} int = m.f",
       {"unknown effect label `Bogus` (known labels: `io`, `async`; an effect variable is only "
        "allowed in an `extern` signature)"},
       "f",
       "<none>"},
  };
  for (const Case& c : cases) {
    Declared d = declare(c.source);
    std::vector<std::string> expected;
    for (const std::string& m : c.messages)
      expected.push_back(error_at(c.source, m, c.extern_text));
    // A case without messages expects an empty list, so any unexpected error fails it too.
    EXPECT_EQ(d.errors, expected) << c.source;
    const Scheme* s = d.env.lookup(c.name);
    EXPECT_EQ(s ? show(s->ty) : "<none>", c.type) << c.source;
  }
}

TEST(CheckExterns, QuantifiesItsTypeAndEffectVariables) {
  Declared d = declare("extern apply : (a ->{e} b) -> a ->{e} b = m.apply\n");
  const Scheme& s = d.env.at("apply");
  // Type and effect variables are numbered separately, each from 0: `a` and `b` are type variables
  // 0 and 1, and `e` is effect variable 0.
  EXPECT_EQ(s.vars, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(s.eff_vars, (std::vector<uint32_t>{0}));
  EXPECT_TRUE(s.unit_vars.empty() && s.num_vars.empty() && s.ord_vars.empty());
  // Both arrows must carry the same effect variable, which ties the effect of `apply` to that of
  // its argument. The structure is compared because printed text leaves effect variables out.
  EXPECT_EQ(s.ty, fun(fun(var(0), var(1), Effect::var(0)), fun(var(0), var(1), Effect::var(0))));
}

TEST(CheckExterns, ANameThatIsTakenIsRefused) {
  // The three names are taken by a library member, a built-in constructor and a constructor of the
  // same source. `Red` is declared below its extern, yet the extern is refused, because type
  // bodies are entered before externs.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"extern print : string -> unit = p.print\n", "print"},
      {"extern Some : int = m.some\n", "Some"},
      {"extern Red : int = m.red\ntype Color = Red | Green\n", "Red"},
  };
  for (const auto& [source, name] : cases) {
    Declared d = declare(source);
    // The extern is the first line of each source, so cutting at the newline gives the text its
    // error must span.
    std::string text = source.substr(0, source.find('\n'));
    EXPECT_EQ(d.errors,
              std::vector<std::string>{error_at(source, "`" + name + "` is already defined", text)})
        << source;
  }
  // The first of two externs stays.
  const std::string two = "extern f : int = m.a\nextern f : string = m.b\n";
  Declared d = declare(two);
  EXPECT_EQ(d.errors, std::vector<std::string>{
                          error_at(two, "`f` is already defined", "extern f : string = m.b")});
  // `int` comes from the first declaration; `string` would mean the refused one had replaced it.
  EXPECT_EQ(show(d.env.at("f").ty), "int");
}

}  // namespace check_externs_test
}  // namespace types::testing
