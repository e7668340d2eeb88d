// Python spellings of source names, extern targets with their imports, module
// references and variable references.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core_helpers.h"
#include "lowering/lowerer.h"

namespace {

using lowering::Lowerer;
using lowering_tests::parse_module;
using lowering_tests::print_expr;

TEST(PyNames, SpellingRules) {
  struct Row {
    std::string name, value, field, ctor, record;
  };
  std::vector<Row> rows = {
      {"xs", "xs", "xs", "xs", "xs"},
      {"class", "class_", "class_", "class", "class"},
      {"len", "len_", "len", "len", "len"},
      {"list", "list_", "list", "list", "list"},
      {"type", "type_", "type", "type", "type"},
      {"None", "None_", "None_", "None_", "None_"},
      {"True", "True_", "True_", "True_", "True_"},
      {"False", "False_", "False_", "False_", "False_"},
      // Names the generated code and the runtime rely on.
      {"print", "print_", "print", "print", "print"},
      {"id", "id", "id", "id", "id"},
      {"enumerate", "enumerate_", "enumerate", "enumerate", "enumerate"},
      {"json", "json_", "json", "json", "json"},
      {"Exception", "Exception_", "Exception", "Exception_", "_Exception"},
      {"ValueError", "ValueError_", "ValueError", "ValueError_", "ValueError_"},
      {"Some", "Some_", "Some", "Some", "Some_"},
      // A name whose stem is reserved takes one more underscore, so that the
      // suffix rule stays injective.
      {"len_", "len__", "len_", "len_", "len_"},
      {"class_", "class__", "class__", "class_", "class_"},
      {"None_", "None__", "None__", "None__", "None__"},
      {"Some_", "Some__", "Some_", "Some__", "Some__"},
      // The lowering's own name spaces; numbered temporaries keep their name
      // as values. A field of the runtime's space, or one that Python treats
      // as special or private in a class, moves under "_ov_".
      {"_ov_str_concat", "_ov_str_concat_", "_ov__ov_str_concat", "_ov_str_concat",
       "_ov_str_concat"},
      {"_ap_Even", "_ap_Even_", "_ap_Even", "_ap_Even", "_ap_Even"},
      {"_ov_t0", "_ov_t0", "_ov__ov_t0", "_ov_t0", "_ov_t0"},
      {"_ov_shown", "_ov_shown_", "_ov__ov_shown", "_ov_shown", "_ov_shown"},
      {"_ov_labels", "_ov_labels_", "_ov__ov_labels", "_ov_labels", "_ov_labels"},
      {"__x", "__x", "_ov___x", "__x", "__x"},
      {"__init__", "__init___", "_ov___init__", "__init__", "__init__"},
      // Python refuses to bind `__debug__`, and the other names of its own
      // shape are its to give meaning to: a value takes an underscore more,
      // as do the longer spellings of the stem; shorter ones keep theirs.
      {"__debug__", "__debug___", "_ov___debug__", "__debug__", "__debug__"},
      {"__debug___", "__debug____", "_ov___debug___", "__debug___", "__debug___"},
      {"__builtins__", "__builtins___", "_ov___builtins__", "__builtins__", "__builtins__"},
      {"__debug_", "__debug_", "_ov___debug_", "__debug_", "__debug_"},
      {"__", "__", "_ov___", "__", "__"},
      {"____", "____", "_ov_____", "____", "____"},
      {"_x", "_x", "_x", "_x", "_x"},
      {"Len", "Len", "Len", "Len", "Len"},  // case-sensitive
      {"lambda", "lambda_", "lambda_", "lambda", "lambda"},
      {"memoryview", "memoryview_", "memoryview", "memoryview", "memoryview"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(lowering::py_value_name(r.name), r.value) << r.name;
    EXPECT_EQ(lowering::py_field_name(r.name), r.field) << r.name;
    EXPECT_EQ(lowering::py_ctor_name(r.name), r.ctor) << r.name;
    EXPECT_EQ(lowering::py_record_class(r.name), r.record) << r.name;
  }
  EXPECT_EQ(lowering::py_param_names({"a", "len", "class"}),
            (std::vector<std::string>{"a", "len_", "class_"}));
}

// Beside a module's classes, values step over the underscore counts the
// classes of their stem have, and keep their spelling where none is taken;
// importers read the changed ones from `exported_value_names`.
TEST(PyNames, ValuesBesideTheModulesClasses) {
  auto module = parse_module(
      "type Box = { v: int }\ntype Count = Count_ int | ValueError\n"
      "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
      "let Box = 1\nlet Box_ = 2\nlet Count = 3\nlet Count__ = 4\nlet _Even = 5\nlet len = 6\n");
  struct Row {
    const char* name;
    const char* spelled;
  };
  const std::vector<Row> rows = {{"Box", "Box_"},         {"Box_", "Box__"},
                                 {"Count", "Count"},      {"Count_", "Count__"},
                                 {"Count__", "Count___"}, {"ValueError", "ValueError__"},
                                 {"_Even", "_Even_"},     {"_Odd", "_Odd_"},
                                 {"len", "len_"},         {"Crate", "Crate"}};
  {
    lowering::ModuleSpelling spelling(module.items);
    for (const Row& r : rows) EXPECT_EQ(lowering::py_value_name(r.name), r.spelled) << r.name;
  }
  // Outside the module's lowering, only the fixed rules apply.
  EXPECT_EQ(lowering::py_value_name("Box"), "Box");
  EXPECT_EQ(lowering::exported_value_names(module.items),
            (std::map<std::string, std::string>{
                {"Box", "Box_"}, {"Box_", "Box__"}, {"Count__", "Count___"}, {"_Even", "_Even_"}}));
}

TEST(PyNames, AnnotationsAndApFunctions) {
  auto module = parse_module(
      "type R = { a: int, b: float, c: bool, d: string, e: List int, f: Set int, g: Map string int,"
      " h: List, i: Option int, j: (int, string), k: int -> int, l: Map string }\n");
  const auto& type = std::get<parser::ast::Item::Type>(module.items.at(0));
  const auto& fields = std::get<parser::ast::TypeDeclKind::Record>(type.kind).fields;
  std::vector<std::string> got;
  for (const auto& f : fields) got.push_back(lowering::py_annotation(f.ty));
  EXPECT_EQ(got, (std::vector<std::string>{"int", "float", "bool", "str", "list", "set", "dict",
                                           "object", "object", "tuple", "object", "object"}));

  EXPECT_EQ(lowering::ap_py_fn({{"Even", {}}, {"Odd", {}}}), "_ap_Even_Odd");
  EXPECT_EQ(lowering::ap_py_fn({{"Int", {}}}), "_ap_Int");
}

TEST(PyNames, DottedAndAttributePaths) {
  EXPECT_EQ(print_expr(lowering::dotted_path({"os", "path", "join"})), "os.path.join");
  EXPECT_EQ(print_expr(lowering::dotted_path({"print"})), "print");
  EXPECT_EQ(print_expr(lowering::attr_path(python_emitter::PyExpr::Name{"x"}, {"a", "b"})),
            "x.a.b");
  EXPECT_EQ(print_expr(lowering::attr_path(python_emitter::PyExpr::Name{"x"}, {})), "x");
}

// The expression and the import lines of one extern target, in a module with
// the given items.
struct ExternCase {
  std::string source;  // items of the module (extern imports, bindings)
  std::vector<std::string> target;
  std::string expr;
  std::vector<std::string> imports;
};

TEST(PyNames, ExternPathsAndTheirImports) {
  std::vector<ExternCase> cases = {
      {"", {"json", "dumps"}, "json.dumps", {"json"}},
      {"", {"str", "upper"}, "str.upper", {}},
      {"", {"dict", "fromkeys"}, "dict.fromkeys", {}},
      {"", {"print"}, "print", {}},
      {"", {"os", "path", "join"}, "os.path.join", {"os.path"}},
      {"", {"collections", "OrderedDict"}, "collections.OrderedDict", {"collections"}},
      {"", {"PIL", "Image", "open"}, "PIL.Image.open", {"PIL"}},
      {"let os = 1\n", {"os", "path", "join"}, "_ov_os.join", {"os.path as _ov_os"}},
      {"extern import numpy as np\n", {"np", "array"}, "np.array", {"numpy as np"}},
      {"extern import numpy as np\nlet np = 1\n",
       {"np", "array"},
       "_ov_np.array",
       {"numpy as _ov_np"}},
      // The longer of two matching imports wins.
      {"extern import a\nextern import a.b\n", {"a", "b", "c"}, "a.b.c", {"a.b"}},
      // An import whose path is the whole target does not match it.
      {"extern import a.b\n", {"a", "b"}, "a.b", {"a"}},
      // Equally long matches: the first declared wins.
      {"extern import x.y as a\nextern import a.q\n", {"a", "q", "z"}, "a.q.z", {"x.y as a"}},
  };
  for (const auto& c : cases) {
    auto module = parse_module(c.source);
    Lowerer L(module);
    auto path = L.extern_path(c.target);
    EXPECT_EQ(print_expr(lowering::dotted_path(path)), c.expr) << c.source;
    EXPECT_EQ(std::vector<std::string>(L.imports.begin(), L.imports.end()), c.imports) << c.source;
  }
}

TEST(PyNames, ModuleReferences) {
  auto plain = parse_module("let x = 1\n");
  Lowerer a(plain);
  EXPECT_EQ(a.py_module_ref("Geometry"), "geometry");
  EXPECT_TRUE(a.imports.contains("geometry"));

  auto clash = parse_module("let geo = 1\n");
  Lowerer b(clash);
  EXPECT_EQ(b.py_module_ref("Geo"), "_ov_geo");
  EXPECT_EQ(std::vector<std::string>(b.imports.begin(), b.imports.end()),
            std::vector<std::string>{"geo as _ov_geo"});
}

TEST(PyNames, VariableReferences) {
  auto module = parse_module("let sqrt x = x\nlet y = 2\n");
  Lowerer L(module);
  lowering::Locals none;
  lowering::Locals local_id{"id", "floor"};

  EXPECT_EQ(print_expr(L.lower_var("print", none)), "print");
  EXPECT_EQ(print_expr(L.lower_var("cbrt", none)), "math.cbrt");
  EXPECT_EQ(print_expr(L.lower_var("truncate", none)), "math.trunc");
  EXPECT_EQ(print_expr(L.lower_var("fst", none)), "_ov_fst");
  EXPECT_EQ(print_expr(L.lower_var("len", none)), "len_");
  // A top-level binding and a local keep their own meaning.
  EXPECT_EQ(print_expr(L.lower_var("sqrt", none)), "sqrt");
  EXPECT_EQ(print_expr(L.lower_var("id", local_id)), "id");
  EXPECT_EQ(print_expr(L.lower_var("floor", local_id)), "floor");
  EXPECT_TRUE(L.imports.contains("math"));
  EXPECT_EQ(std::vector<std::string>(L.combinator_helpers.begin(), L.combinator_helpers.end()),
            std::vector<std::string>{"_ov_fst"});

  // `Some` as a function value is its class and needs the option classes.
  EXPECT_EQ(print_expr(L.lower_var("Some", none)), "Some");
  EXPECT_TRUE(L.uses_option);
  EXPECT_FALSE(L.uses_result);
  EXPECT_EQ(print_expr(L.lower_var("Ok", none)), "Ok");
  EXPECT_TRUE(L.uses_result);

  // A capture rename comes first of all.
  L.renames["y"] = "_y";
  EXPECT_EQ(print_expr(L.lower_var("y", none)), "_y");
  EXPECT_EQ(L.py_binder_name("y"), "_y");
  EXPECT_EQ(L.py_binder_name("list"), "list_");
}

TEST(PyNames, UserIdShadowsTheCombinator) {
  auto module = parse_module("let id x = x\n");
  Lowerer L(module);
  EXPECT_EQ(print_expr(L.lower_var("id", {})), "id");
  EXPECT_TRUE(L.combinator_helpers.empty());
}

TEST(PyNames, ConstructorsErasedAndActivePatternCases) {
  auto module = parse_module(
      "type Shape = Circle float | Rect float float\n"
      "opaque type Meters = float\n"
      "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n"
      "let (|Pair|_|) n = if n > 0 then Some (n, n) else None\n");
  Lowerer L(module);
  EXPECT_EQ(print_expr(L.lower_var("Circle", {})), "Circle");
  EXPECT_EQ(print_expr(L.lower_var("Meters", {})), "_ov_id");
  EXPECT_TRUE(L.combinator_helpers.contains("_ov_id"));
  EXPECT_EQ(print_expr(L.lower_var("Even", {})), "_Even()");
  // A partial active pattern's case is no value of its own.
  EXPECT_EQ(print_expr(L.lower_var("Pair", {})), "Pair");
}

TEST(PyNames, NestedModuleMembersResolveToFlattenedNames) {
  auto module = parse_module("let area = 1\n");
  Lowerer L(module);
  L.nested_module.emplace("Shapes", lowering::NameSet{"area", "len"});
  EXPECT_EQ(print_expr(L.lower_var("area", {})), "Shapes_area");
  EXPECT_EQ(print_expr(L.lower_var("len", {})), "Shapes_len_");
  // A local of the same name is the local.
  EXPECT_EQ(print_expr(L.lower_var("area", {"area"})), "area");
}

// Externs used as values: a method of the receiver, a function of unit
// arguments only, and keyword parameters.
TEST(PyNamesLowered, ExternValues) {
  std::string source =
      "extern import time\n"
      "extern upper: string -> string = .upper()\n"
      "extern now : unit -> float = time.time\n"
      "extern dumps : string -> string = json.dumps(indent=2)\n"
      "let f = upper\n"
      "let g = now\n"
      "let h = dumps\n"
      "print (f \"a\")\n"
      "print (g () > 0.0)\n"
      "print (h \"x\")\n";
  auto out = lowering_tests::lower_source(source);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->python,
            "import json\n"
            "import time\n"
            "def _ov_partial0_1_kw(f, kw):\n"
            "    return lambda x0: f(x0, **kw)\n"
            "f = lambda _ov_recv: _ov_recv.upper()\n"
            "g = lambda *_ov_a: time.time()\n"
            "h = _ov_partial0_1_kw(json.dumps, {\"indent\": 2})\n"
            "print(f(\"a\"))\n"
            "print(g(None) > 0.0)\n"
            "print(h(\"x\"))\n");
  EXPECT_EQ(lowering_tests::run_lowered(source), "A\nTrue\n\"x\"\n");
}

}  // namespace
