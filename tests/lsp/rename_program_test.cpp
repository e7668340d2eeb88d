// Renames through `orvel lsp` that must keep the program: each case writes a
// small project, asks the server for a rename, applies the returned edit to
// the files and checks that `orvel check` and `orvel run` print what they
// printed before, and that the files read as expected afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lsp_process.h"
#include "lsp_test_util.h"
#include "testlib/process.h"
#include "testlib/scratch_dir.h"

// Named after the file: other files of this test program use the same helper names.
namespace rename_program_test {

using lsp::json::Json;
using lsp_test::LspProcess;
using lsp_test::position_of;
using lsp_test::quoted;
using lsp_test::text_of;
using lsp_test::uri_in;
using testing_support::ScratchDir;

using Files = std::vector<std::pair<std::string, std::string>>;  // name, text

// A notification as JSON text, without an id since the protocol expects no reply to it. quoted()
// has to supply the quotes too, because its result is put straight after the colon. Opening a
// document makes the server send diagnostics, which is why each opening below is followed by
// receive().
std::string did_open(const std::string& uri, const std::string& text) {
  return R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":)" +
         quoted(uri) + R"(,"languageId":"orvel","version":1,"text":)" + quoted(text) + "}}}";
}

// Text of a params object for one position, with line and character counted from 0. It ends in the
// object's closing brace, which with_member() relies on to add further members.
std::string at(const std::string& uri, std::pair<uint32_t, uint32_t> pos) {
  return R"({"textDocument":{"uri":)" + quoted(uri) + R"(},"position":{"line":)" +
         std::to_string(pos.first) + R"(,"character":)" + std::to_string(pos.second) + "}}";
}

// `params` has to be JSON text already, as at() or with_member() builds it; `method` goes in
// without escaping. Callers give each request to one server its own id, counting from 1.
std::string request(int id, const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method +
         R"(","params":)" + params + "}";
}

// Works on the text alone: pop_back() drops the closing brace, then a comma, the member and a new
// brace follow. From `{"a":1}` and `"b":2` comes `{"a":1,"b":2}`. The params must therefore end in
// a brace and hold at least one member, or the comma would leave invalid JSON.
std::string with_member(std::string params, const std::string& member) {
  params.pop_back();
  return params + "," + member + "}";
}

// What `orvel check` and `orvel run` say about the entry file.
std::string outcome(const ScratchDir& dir, const std::string& entry) {
  const std::string path = (dir.path() / entry).string();
  // Both commands run even when the check fails, and status, output and error output of each go
  // into one string, so a before and after comparison covers them together. A program that checks
  // gives a text starting with `check 0`, which the tests look for.
  auto check = testing_support::run_process({testing_support::orvel_binary(), "check", path});
  auto run = testing_support::run_process({testing_support::orvel_binary(), "run", path});
  return "check " + std::to_string(check.status) + ": " + check.out + check.err + "run " +
         std::to_string(run.status) + ": " + run.out + run.err;
}

// Byte offset of a protocol position (the texts are ASCII); LF, CR LF and a
// lone CR each end a line, as they do for the server.
size_t offset_of(const std::string& text, const Json& position) {
  const auto line = static_cast<size_t>(*position.get("line")->as_number());
  const auto character = static_cast<size_t>(*position.get("character")->as_number());
  size_t at = 0;
  // Each round moves `at` past one line break, so that it ends at the start of the wanted line. In
  // the text `a`, CR LF, `b`, position 1:0 finds the CR at 1, sees the LF after it, moves by 2 and
  // gives offset 3, the `b`; counting CR and LF apart would make two line ends of them.
  for (size_t l = 0; l < line && at != std::string::npos; ++l) {
    at = text.find_first_of("\r\n", at);
    if (at == std::string::npos) break;
    at += text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
  }
  // A position past the end gives the end of the text, both for a line that does not exist (npos)
  // and for a character beyond the last byte. Adding to npos would wrap to a small offset, hence
  // the separate case.
  return at == std::string::npos ? text.size() : std::min(text.size(), at + character);
}

// Applies a workspace edit to the files of the directory; returns the names
// of the files it changed.
std::vector<std::string> apply_edit(const ScratchDir& dir, const Json& edit) {
  std::vector<std::string> changed;
  const Json* changes = edit.get("changes");
  // ADD_FAILURE marks the test as failed but does not leave it, so the function still returns,
  // with no file changed, and the caller goes on to compare files and output.
  if (!changes || !changes->as_object()) {
    ADD_FAILURE() << "not a workspace edit: " << text_of(edit);
    return changed;
  }
  // The prefix has to match what uri_in() puts before a file name; what follows it is used as a
  // name in the directory. An edit for another place is reported and not written.
  const std::string prefix = "file://" + dir.path().string() + "/";
  for (const auto& [uri, list] : changes->as_object()->members) {
    if (uri.compare(0, prefix.size(), prefix) != 0) {
      ADD_FAILURE() << "an edit outside the directory: " << uri;
      continue;
    }
    const std::string name = uri.substr(prefix.size());
    std::string text = testing_support::read_file((dir.path() / name).string());
    std::vector<std::tuple<size_t, size_t, std::string>> edits;
    for (const Json& e : *list.as_array()) {
      const Json& range = *e.get("range");
      // Offsets are computed for every edit against the text as read, before any replacement,
      // since the server's positions refer to that text.
      edits.emplace_back(offset_of(text, *range.get("start")), offset_of(text, *range.get("end")),
                         *e.get("newText")->as_string());
    }
    // Tuples compare by start first, then end, so after sorting it is enough to compare
    // neighbours: an edit must end no later than the next one starts. Edits that merely touch are
    // accepted.
    std::sort(edits.begin(), edits.end());
    for (size_t i = 1; i < edits.size(); ++i)
      EXPECT_LE(std::get<1>(edits[i - 1]), std::get<0>(edits[i])) << "overlapping edits in " << name;
    // Replacing from the last edit to the first keeps the offsets of those still to come valid. In
    // `let n = n`, renaming `n` to `count` writes at 8 and then at 4; the other way round, the
    // first replacement would move the second `n` from 8 to 12.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it)
      text.replace(std::get<0>(*it), std::get<1>(*it) - std::get<0>(*it), std::get<2>(*it));
    dir.write(name, text);
    changed.push_back(name);
  }
  return changed;
}

// One row of the table: a project, where the rename is asked, and how the files must read
// afterwards. Rows are initialised by position, so each one has to state nth, even as 0, to reach
// new_name and expected.
struct RenameCase {
  std::string label;
  Files files;
  std::vector<std::string> entries;  // the files checked and run
  // Must name one of `files`; the test looks its text up by this name and would search an empty
  // text if none matched.
  std::string file;                  // where the rename is asked
  // position_of() picks occurrence nth, counted from 0, of this text, so the needle is made long
  // enough to be found at the wanted place: `go i` is the local function and `go 1` the call of
  // the top-level one.
  std::string needle;                // the name at the position (its first byte)
  int nth = 0;
  std::string new_name;
  Files expected;  // files as they read afterwards (the others must not change)
};

// Some rows ask about one program from two places to show that only one of two equal names
// changes, such as the local `go` and the top-level `go`. Where a name doubles as something the
// rename must keep, the expected text spells that out: the punned field `{ price }` becomes `{
// price = cost }`, as the record's field is still `price`, and the hole `{name=}` becomes
// `name={who}`, so that the printed label stays.
const std::vector<RenameCase>& cases() {
  // A function-local static is built on the first call and lives until the program ends, so the
  // returned reference stays valid. A new row needs a program that passes `orvel check`, since the
  // test stops at a fixture that does not.
  static const std::vector<RenameCase> table = {
      {"a local function that calls itself",
       {{"main.orvel",
         "let go n = n + 100\n\nlet countdown n =\n    let go i = if i == 0 then 0 else go (i - 1)\n"
         "    go n\n\nprint (countdown 3)\nprint (go 1)\n"}},
       {"main.orvel"},
       "main.orvel",
       "go i",
       0,
       "loop",
       {{"main.orvel",
         "let go n = n + 100\n\nlet countdown n =\n    let loop i = if i == 0 then 0 else loop (i - "
         "1)\n    loop n\n\nprint (countdown 3)\nprint (go 1)\n"}}},
      {"the top-level function beside it",
       {{"main.orvel",
         "let go n = n + 100\n\nlet countdown n =\n    let go i = if i == 0 then 0 else go (i - 1)\n"
         "    go n\n\nprint (countdown 3)\nprint (go 1)\n"}},
       {"main.orvel"},
       "main.orvel",
       "go 1",
       0,
       "far",
       {{"main.orvel",
         "let far n = n + 100\n\nlet countdown n =\n    let go i = if i == 0 then 0 else go (i - "
         "1)\n    go n\n\nprint (countdown 3)\nprint (far 1)\n"}}},
      {"the variable of an or-pattern, from its second alternative",
       {{"main.orvel",
         "type Shape =\n    | Circle float\n    | Square float\n\nlet size s =\n    match s:\n"
         "        case Circle r | Square r: r * 2.0\n\nprint (size (Square 3.0))\n"}},
       {"main.orvel"},
       "main.orvel",
       "r:",
       0,
       "side",
       {{"main.orvel",
         "type Shape =\n    | Circle float\n    | Square float\n\nlet size s =\n    match s:\n"
         "        case Circle side | Square side: side * 2.0\n\nprint (size (Square 3.0))\n"}}},
      {"a punned record field in a match and in a parameter",
       {{"main.orvel",
         "type Item = { name: string, price: float }\n\nlet total i =\n    match i:\n"
         "        case Item { price }: price * 2.0\n\nlet plus (Item { name, price }) = price + "
         "1.0\n\nprint (total (Item { name = \"a\", price = 2.5 }))\nprint (plus (Item { name = "
         "\"b\", price = 1.0 }))\n"}},
       {"main.orvel"},
       "main.orvel",
       "price * 2.0",
       0,
       "cost",
       {{"main.orvel",
         "type Item = { name: string, price: float }\n\nlet total i =\n    match i:\n"
         "        case Item { price = cost }: cost * 2.0\n\nlet plus (Item { name, price }) = "
         "price + 1.0\n\nprint (total (Item { name = \"a\", price = 2.5 }))\nprint (plus (Item "
         "{ name = \"b\", price = 1.0 }))\n"}}},
      {"a punned field of a parameter, from its binder",
       {{"main.orvel",
         "type Item = { name: string, price: float }\n\nlet plus (Item { name, price }) = price + "
         "1.0\n\nprint (plus (Item { name = \"b\", price = 1.0 }))\n"}},
       {"main.orvel"},
       "main.orvel",
       "price }",
       0,
       "amount",
       {{"main.orvel",
         "type Item = { name: string, price: float }\n\nlet plus (Item { name, price = amount }) "
         "= amount + 1.0\n\nprint (plus (Item { name = \"b\", price = 1.0 }))\n"}}},
      {"a variable assigned with <-",
       {{"main.orvel",
         "let counter =\n    let mut n = 0\n    n <- n + 1\n    n <- n + 1\n    n\n\nprint "
         "counter\n"}},
       {"main.orvel"},
       "main.orvel",
       "n = 0",
       0,
       "count",
       {{"main.orvel",
         "let counter =\n    let mut count = 0\n    count <- count + 1\n    count <- count + 1\n"
         "    count\n\nprint counter\n"}}},
      {"a target written in brackets",
       {{"main.orvel", "let counter =\n    let mut n = 0\n    (n) <- n + 1\n    n\n\nprint counter\n"}},
       {"main.orvel"},
       "main.orvel",
       "n = 0",
       0,
       "count",
       {{"main.orvel",
         "let counter =\n    let mut count = 0\n    (count) <- count + 1\n    count\n\nprint "
         "counter\n"}}},
      {"a punned field renamed to its own name keeps its shorthand",
       {{"main.orvel",
         "type Item = { name: string, price: float }\n\nlet plus (Item { name, price }) = price + "
         "1.0\n\nprint (plus (Item { name = \"b\", price = 1.0 }))\n"}},
       {"main.orvel"},
       "main.orvel",
       "price }",
       0,
       "price",
       {{"main.orvel",
         "type Item = { name: string, price: float }\n\nlet plus (Item { name, price }) = price + "
         "1.0\n\nprint (plus (Item { name = \"b\", price = 1.0 }))\n"}}},
      {"a type used by an importer",
       {{"util.orvel",
         "type Point = { x: int, y: int }\n\nlet origin = Point { x = 0, y = 0 }\n\nlet sum p = "
         "match p:\n    case Point { x, y }: x + y\n"},
        {"main.orvel",
         "import Util\n\nlet p = Util.Point { x = 1, y = 2 }\n\nlet first q =\n    match q:\n"
         "        case Util.Point { x = a, y = _ }: a\n\nprint (Util.sum p + first p)\n"}},
       {"main.orvel"},
       "util.orvel",
       "Point =",
       0,
       "Spot",
       {{"util.orvel",
         "type Spot = { x: int, y: int }\n\nlet origin = Spot { x = 0, y = 0 }\n\nlet sum p = "
         "match p:\n    case Spot { x, y }: x + y\n"},
        {"main.orvel",
         "import Util\n\nlet p = Util.Spot { x = 1, y = 2 }\n\nlet first q =\n    match q:\n"
         "        case Util.Spot { x = a, y = _ }: a\n\nprint (Util.sum p + first p)\n"}}},
      {"a top-level value beside a file with its own nested module of that name",
       {{"util.orvel", "let double x = x * 2\n"},
        {"main.orvel", "import Util\n\nprint (Util.double 4)\n"},
        {"other.orvel", "module Util =\n    let double x = x + 1\n\nprint (Util.double 4)\n"}},
       {"main.orvel", "other.orvel"},
       "util.orvel",
       "double",
       0,
       "twice",
       {{"util.orvel", "let twice x = x * 2\n"},
        {"main.orvel", "import Util\n\nprint (Util.twice 4)\n"}}},
      {"a member of a nested module, from its definition",
       {{"main.orvel",
         "module Text =\n    let shout s = String.upper s\n    let twice s = shout (shout s)\n\n"
         "print (Text.shout \"x\")\nprint (Text.twice \"y\")\n"}},
       {"main.orvel"},
       "main.orvel",
       "shout s =",
       0,
       "yell",
       {{"main.orvel",
         "module Text =\n    let yell s = String.upper s\n    let twice s = yell (yell s)\n\n"
         "print (Text.yell \"x\")\nprint (Text.twice \"y\")\n"}}},
      {"a member of a nested module beside a top-level name",
       {{"main.orvel",
         "let count = 10\n\nmodule Box =\n    let count = 3\n    let more = count + 1\n\nprint "
         "(Box.count + count)\nprint Box.more\n"}},
       {"main.orvel"},
       "main.orvel",
       "count = 3",
       0,
       "size",
       {{"main.orvel",
         "let count = 10\n\nmodule Box =\n    let size = 3\n    let more = size + 1\n\nprint "
         "(Box.size + count)\nprint Box.more\n"}}},
      {"the top-level name beside a nested module's member",
       {{"main.orvel",
         "let count = 10\n\nmodule Box =\n    let count = 3\n    let more = count + 1\n\nprint "
         "(Box.count + count)\nprint Box.more\n"}},
       {"main.orvel"},
       "main.orvel",
       "count)",
       0,
       "total",
       {{"main.orvel",
         "let total = 10\n\nmodule Box =\n    let count = 3\n    let more = count + 1\n\nprint "
         "(Box.count + total)\nprint Box.more\n"}}},
      {"a lambda parameter that shadows a top-level name",
       {{"main.orvel",
         "let x = 5\n\nlet add = fun x -> x + 1\n\nprint (add x)\n"}},
       {"main.orvel"},
       "main.orvel",
       "x + 1",
       0,
       "y",
       {{"main.orvel", "let x = 5\n\nlet add = fun y -> y + 1\n\nprint (add x)\n"}}},
      {"a pattern variable of a nested match",
       {{"main.orvel",
         "let pick a b =\n    match a:\n        case Some v:\n            match b:\n"
         "                case Some v: v\n                case None: v\n        case None: "
         "0\n\nprint (pick (Some 1) None)\nprint (pick (Some 1) (Some 2))\n"}},
       {"main.orvel"},
       "main.orvel",
       "v: v",
       0,
       "w",
       {{"main.orvel",
         "let pick a b =\n    match a:\n        case Some v:\n            match b:\n"
         "                case Some w: w\n                case None: v\n        case None: "
         "0\n\nprint (pick (Some 1) None)\nprint (pick (Some 1) (Some 2))\n"}}},
      {"a constructor used by an importer",
       {{"util.orvel", "type Tree =\n    | Leaf\n    | Node int\n\nlet size t = match t:\n    "
                       "case Leaf: 0\n    case Node n: n\n"},
        {"main.orvel", "import Util\n\nprint (Util.size (Util.Node 4))\nprint (Util.size "
                       "Util.Leaf)\n"}},
       {"main.orvel"},
       "main.orvel",
       "Node 4",
       0,
       "Branch",
       {{"util.orvel", "type Tree =\n    | Leaf\n    | Branch int\n\nlet size t = match t:\n    "
                       "case Leaf: 0\n    case Branch n: n\n"},
        {"main.orvel", "import Util\n\nprint (Util.size (Util.Branch 4))\nprint (Util.size "
                       "Util.Leaf)\n"}}},
      {"a let! binding of a computation expression",
       {{"main.orvel",
         "let pick a b = option {\n    let! x = a\n    let! y = b\n    return x + y }\n\nprint "
         "(pick (Some 1) (Some 2))\n"}},
       {"main.orvel"},
       "main.orvel",
       "x + y",
       0,
       "first",
       {{"main.orvel",
         "let pick a b = option {\n    let! first = a\n    let! y = b\n    return first + y "
         "}\n\nprint (pick (Some 1) (Some 2))\n"}}},
      {"a case of an active pattern",
       {{"main.orvel",
         "let (|Even|Odd|) n = if n % 2 == 0 then Even else Odd\n\nlet parity n =\n    match "
         "n:\n        case Even: \"even\"\n        case Odd: \"odd\"\n\nprint (parity 7)\n"}},
       {"main.orvel"},
       "main.orvel",
       "Even:",
       0,
       "Pair",
       {{"main.orvel",
         "let (|Pair|Odd|) n = if n % 2 == 0 then Pair else Odd\n\nlet parity n =\n    match "
         "n:\n        case Pair: \"even\"\n        case Odd: \"odd\"\n\nprint (parity 7)\n"}}},
      {"a parameter shadowed in an inner scope",
       {{"main.orvel",
         "let f x =\n    let g y =\n        let x = y * 2\n        x + 1\n    g x + x\n\nprint (f "
         "3)\n"}},
       {"main.orvel"},
       "main.orvel",
       "x =",
       0,
       "n",
       {{"main.orvel",
         "let f n =\n    let g y =\n        let x = y * 2\n        x + 1\n    g n + n\n\nprint (f "
         "3)\n"}}},
      {"a record type taken apart in parameter, let, lambda and let! patterns",
       {{"main.orvel", "type Point = { x: int, y: int }\n\nlet getX (Point { x, y }) = x\n\nlet (Point { x = a, y = b }) = Point { x = 1, y = 2 }\n\nlet f = fun (Point { x, y }) -> x + y\n\nlet g p = option {\n    let! (Point { x, y }) = Some p\n    return x + y }\n\nprint (getX (Point { x = 3, y = 4 }) + a + b + f (Point { x = 1, y = 1 }))\nprint (g (Point { x = 5, y = 6 }))\n"}},
       {"main.orvel"},
       "main.orvel",
       "Point =",
       0,
       "Pt",
       {{"main.orvel", "type Pt = { x: int, y: int }\n\nlet getX (Pt { x, y }) = x\n\nlet (Pt { x = a, y = b }) = Pt { x = 1, y = 2 }\n\nlet f = fun (Pt { x, y }) -> x + y\n\nlet g p = option {\n    let! (Pt { x, y }) = Some p\n    return x + y }\n\nprint (getX (Pt { x = 3, y = 4 }) + a + b + f (Pt { x = 1, y = 1 }))\nprint (g (Pt { x = 5, y = 6 }))\n"}}},
      {"a record type of another module taken apart in parameters",
       {{"shapes.orvel", "type Box = { w: int, h: int }\n\nlet unit = Box { w = 1, h = 1 }\n"}, {"main.orvel", "import Shapes\n\nlet area (Shapes.Box { w, h }) = w * h\n\nlet g = fun (Shapes.Box { w, h }) -> w + h\n\nprint (area (Shapes.Box { w = 2, h = 3 }) + g Shapes.unit)\n"}},
       {"main.orvel"},
       "shapes.orvel",
       "Box =",
       0,
       "Crate",
       {{"shapes.orvel", "type Crate = { w: int, h: int }\n\nlet unit = Crate { w = 1, h = 1 }\n"}, {"main.orvel", "import Shapes\n\nlet area (Shapes.Crate { w, h }) = w * h\n\nlet g = fun (Shapes.Crate { w, h }) -> w + h\n\nprint (area (Shapes.Crate { w = 2, h = 3 }) + g Shapes.unit)\n"}}},
      {"the builder of a computation expression",
       {{"main.orvel", "## A computation expression over a user-defined builder object.\ntype Logged = { value: int, log: List string }\n\ntype LogBuilder = {\n    bind: Logged -> (int -> Logged) -> Logged,\n    return_: int -> Logged,\n    zero: Logged,\n}\n\nlet bindLogged m f =\n    let next = f m.value\n    Logged { value = next.value, log = List.concat m.log next.log }\n\nlet Log = LogBuilder {\n    bind = bindLogged,\n    return_ = fun v -> Logged { value = v, log = [] },\n    zero = Logged { value = 0, log = [] },\n}\n\nlet note msg v = Logged { value = v, log = [msg] }\n\nlet computation =\n    Log {\n        let! a = note \"got a\" 1\n        let! b = note \"got b\" 2\n        let c = a + b\n        return c * 10\n    }\n\nprint computation.value\nprint computation.log\n"}},
       {"main.orvel"},
       "main.orvel",
       "Log {",
       0,
       "Journal",
       {{"main.orvel", "## A computation expression over a user-defined builder object.\ntype Logged = { value: int, log: List string }\n\ntype LogBuilder = {\n    bind: Logged -> (int -> Logged) -> Logged,\n    return_: int -> Logged,\n    zero: Logged,\n}\n\nlet bindLogged m f =\n    let next = f m.value\n    Logged { value = next.value, log = List.concat m.log next.log }\n\nlet Journal = LogBuilder {\n    bind = bindLogged,\n    return_ = fun v -> Logged { value = v, log = [] },\n    zero = Logged { value = 0, log = [] },\n}\n\nlet note msg v = Logged { value = v, log = [msg] }\n\nlet computation =\n    Journal {\n        let! a = note \"got a\" 1\n        let! b = note \"got b\" 2\n        let c = a + b\n        return c * 10\n    }\n\nprint computation.value\nprint computation.log\n"}}},
      {"a name shown by f-string debug holes",
       {{"main.orvel", "let name = \"Ada\"\n\nprint f\"{name=}\"\nprint f\"<{name = }>\"\nprint name\n"}},
       {"main.orvel"},
       "main.orvel",
       "name =",
       0,
       "who",
       {{"main.orvel", "let who = \"Ada\"\n\nprint f\"name={who}\"\nprint f\"<name = {who}>\"\nprint who\n"}}},
      // Only an f-string has holes: a comment's `=}` is its own text.
      {"a name followed by a comment that reads like a debug hole",
       {{"main.orvel", "let name = \"Ada\"\n\nlet shown = name # {name + 1=}\nprint shown\n"}},
       {"main.orvel"},
       "main.orvel",
       "name =",
       0,
       "who",
       {{"main.orvel", "let who = \"Ada\"\n\nlet shown = who # {name + 1=}\nprint shown\n"}}},
      // The lexer reads line breaks and form feeds around the `=` as blanks:
      // the written-out label keeps them, as escapes.
      {"a name in self-printing holes with line breaks and form feeds around the `=`",
       {{"main.orvel",
         "let x = \"a\"\n\nprint f\"{x\n=}\"\nprint f\"{x=\r}\"\nprint f\"{x=\f}\"\nprint f\"{ x\t=}\"\n"}},
       {"main.orvel"},
       "main.orvel",
       "x =",
       0,
       "yy",
       {{"main.orvel",
         "let yy = \"a\"\n\nprint f\"x\\n={yy}\"\nprint f\"x=\\r{yy}\"\nprint f\"x=\\u{c}{yy}\"\n"
         "print f\" x\t={yy}\"\n"}}},
      // A name bound twice at the top level is two names: each binding is
      // renamed with the uses it is in force for.
      {"the later binding of a name bound twice",
       {{"main.orvel", "let total = 5\nlet total = total + 1\nprint total\n"}},
       {"main.orvel"},
       "main.orvel",
       "total = total",
       0,
       "sum",
       {{"main.orvel", "let total = 5\nlet sum = total + 1\nprint sum\n"}}},
      {"the last binding of a name bound twice, renamed from an importer",
       {{"lib.orvel", "let total = 5\nlet total = total + 1\n"},
        {"main.orvel", "import Lib\n\nprint Lib.total\n"}},
       {"main.orvel"},
       "main.orvel",
       "total",
       0,
       "sum",
       {{"lib.orvel", "let total = 5\nlet sum = total + 1\n"},
        {"main.orvel", "import Lib\n\nprint Lib.sum\n"}}},
      {"the earlier binding of a name bound twice, which importers do not see",
       {{"lib.orvel", "let total = 5\nlet total = total + 1\n"},
        {"main.orvel", "import Lib\n\nprint Lib.total\n"}},
       {"main.orvel"},
       "lib.orvel",
       "total = 5",
       0,
       "base",
       {{"lib.orvel", "let base = 5\nlet total = base + 1\n"}}},
      {"the last binding of a nested module's member bound twice",
       {{"main.orvel",
         "module P =\n    let label = \"x\"\n    let shout u = String.upper label\n"
         "    let label = \"y\"\n\nprint (P.shout (), P.label)\n"}},
       {"main.orvel"},
       "main.orvel",
       "label)",
       0,
       "name",
       {{"main.orvel",
         "module P =\n    let label = \"x\"\n    let shout u = String.upper label\n"
         "    let name = \"y\"\n\nprint (P.shout (), P.name)\n"}}},
      // Types and values are apart: a value named like a record type.
      {"a value named like a record type",
       {{"main.orvel", "type Box = { v: int }\n\nlet Box = 3\nprint (Box, (Box { v = 8 }).v)\n"}},
       {"main.orvel"},
       "main.orvel",
       "Box = 3",
       0,
       "Crate",
       {{"main.orvel",
         "type Box = { v: int }\n\nlet Crate = 3\nprint (Crate, (Box { v = 8 }).v)\n"}}},
  };
  return table;
}

TEST(RenameKeepsTheProgram, EveryCaseChecksAndPrintsAsBefore) {
  for (const RenameCase& c : cases()) {
    SCOPED_TRACE(c.label);
    // A new directory and, below, a new server process for each row, so no file or server state of
    // one rename reaches the next.
    ScratchDir dir("lsp_rename_program");
    for (const auto& [name, text] : c.files) dir.write(name, text);
    std::vector<std::string> before;
    // The outcomes are recorded before the edit, one for each entry and in the same order, for the
    // comparison by index at the end.
    for (const std::string& entry : c.entries) before.push_back(outcome(dir, entry));
    // A program broken from the start could print the same error before and after, and the
    // comparison would pass without proving anything. ASSERT leaves the whole test here, so the
    // rows after a bad fixture do not run.
    for (const std::string& seen : before)
      ASSERT_NE(seen.find("check 0"), std::string::npos) << "the fixture must check: " << seen;

    // The text opened in the server is the one written to disk, so the positions of the returned
    // edit fit the files that apply_edit() reads.
    std::string text;
    for (const auto& [name, file_text] : c.files)
      if (name == c.file) text = file_text;
    const std::string uri = uri_in(dir, c.file);
    const auto pos = position_of(text, c.needle, c.nth);
    LspProcess server;
    server.send(did_open(uri, text));
    server.receive();  // diagnostics
    const Json prepared = server.exchange(request(1, "textDocument/prepareRename", at(uri, pos)));
    // A result member must be present; a result of JSON null gets past this check and is caught by
    // the next one, which looks for the start of a range.
    ASSERT_NE(prepared.get("result"), nullptr) << text_of(prepared);
    EXPECT_NE(prepared.get("result")->get("start"), nullptr) << text_of(prepared);
    const Json renamed = server.exchange(request(
        2, "textDocument/rename", with_member(at(uri, pos), "\"newName\":" + quoted(c.new_name))));
    ASSERT_NE(renamed.get("result"), nullptr) << text_of(renamed);
    // The edit goes to the files on disk only; the server is not told of it and gets no further
    // request, while the outcome is taken by separate `orvel` processes.
    apply_edit(dir, *renamed.get("result"));
    EXPECT_TRUE(server.finish()) << server.error();

    // Files not listed in `expected` have to keep their original text. In the row with two modules
    // named `Util`, this shows that other.orvel, whose nested module has its own `double`, is left
    // alone.
    for (const auto& [name, original] : c.files) {
      std::string want = original;
      for (const auto& [expected_name, expected_text] : c.expected)
        if (expected_name == name) want = expected_text;
      EXPECT_EQ(testing_support::read_file((dir.path() / name).string()), want) << name;
    }
    // The files may read as expected and the program still behave differently, so check and run
    // are repeated in the same directory, which keeps the paths in their messages equal too.
    for (size_t i = 0; i < c.entries.size(); ++i)
      EXPECT_EQ(outcome(dir, c.entries[i]), before[i]) << c.entries[i];
  }
}

// "file:line:char" of every location of a result array.
std::vector<std::string> places(const Json& reply) {
  std::vector<std::string> out;
  const Json* result = reply.get("result");
  // An error reply has no result; the failure is recorded with the whole reply and an empty list
  // goes back.
  if (!result) {
    ADD_FAILURE() << text_of(reply);
    return out;
  }
  auto place = [&](const Json& location) {
    const std::string& uri = *location.get("uri")->as_string();
    const Json& start = *location.get("range")->get("start");
    // Only the start of each range is kept, and the URI is cut after its last slash, so the
    // expected values do not depend on the scratch directory's path.
    out.push_back(uri.substr(uri.rfind('/') + 1) + ":" +
                  std::to_string(static_cast<int>(*start.get("line")->as_number())) + ":" +
                  std::to_string(static_cast<int>(*start.get("character")->as_number())));
  };
  // The protocol lets a definition answer be one location or an array of them; both give the same
  // kind of list. Any other result, such as null, is added as its text so that a failed comparison
  // shows it.
  if (const auto* list = result->as_array()) {
    for (const Json& location : *list) place(location);
  } else if (result->as_object()) {
    place(*result);
  } else {
    out.push_back(text_of(*result));
  }
  return out;
}

using Places = std::vector<std::string>;

// Where a definition request at `pos` leads.
Places definition_places(LspProcess& server, int id, const std::string& uri,
                         std::pair<uint32_t, uint32_t> pos) {
  return places(server.exchange(request(id, "textDocument/definition", at(uri, pos))));
}

// Every reference to the name at `pos`, its declaration included, sorted.
Places reference_places(LspProcess& server, int id, const std::string& uri,
                        std::pair<uint32_t, uint32_t> pos) {
  Places found = places(server.exchange(
      request(id, "textDocument/references",
              with_member(at(uri, pos), R"("context":{"includeDeclaration":true})"))));
  // The order is that of strings, not of numbers: `main.orvel:12:22` comes before
  // `main.orvel:4:5`, because `1` sorts before `4`. Expected lists have to be written or sorted
  // the same way.
  std::sort(found.begin(), found.end());
  return found;
}

// The position past "Shapes." of a qualified name.
std::pair<uint32_t, uint32_t> member(std::pair<uint32_t, uint32_t> pos) {
  // 7 is the length of `Shapes.` with its dot, so this fits only names qualified by that module;
  // for `Geo.` the tests pass a skip of 4 to position_of() instead.
  return std::make_pair(pos.first, pos.second + 7);
}

// Two of the names asked about also exist elsewhere, and the expected lists must leave the other
// one out: the top-level `go` beside the local one, and `double` of util.orvel beside that of a
// nested module `Util`.
TEST(RenameKeepsTheProgram, DefinitionAndReferencesFollowTheSameScopes) {
  ScratchDir dir("lsp_rename_scopes");
  const std::string main =
      "let go n = n + 100\n\nlet countdown n =\n    let go i = if i == 0 then 0 else go (i - 1)\n"
      "    go n\n\nmodule Text =\n    let shout s = String.upper s\n    let twice s = shout s\n\n"
      "print (Text.shout \"x\")\nprint (go (countdown 2))\n";
  dir.write("main.orvel", main);
  dir.write("util.orvel", "let double x = x * 2\n");
  // An importer of util.orvel whose `Util.double` is spelled exactly like the use in other.orvel;
  // only the scope separates them.
  dir.write("user.orvel", "import Util\n\nprint (Util.double 1)\n");
  const std::string other = "module Util =\n    let double x = x + 1\n\nprint (Util.double 4)\n";
  dir.write("other.orvel", other);
  const std::string uri = uri_in(dir, "main.orvel");
  const std::string other_uri = uri_in(dir, "other.orvel");
  LspProcess server;
  server.send(did_open(uri, main));
  server.receive();
  server.send(did_open(other_uri, other));
  server.receive();
  // Unlike reference_places(), this keeps the server's order, and the expected lists follow it:
  // 10:12 stands after 8:18, which sorting as strings would turn round.
  auto refs = [&](int id, const std::string& at_uri, std::pair<uint32_t, uint32_t> pos) {
    return places(server.exchange(request(
        id, "textDocument/references",
        with_member(at(at_uri, pos), R"("context":{"includeDeclaration":true})"))));
  };
  // The recursive call of the local `go` is the local `go`.
  const auto call = position_of(main, "go (i - 1)");
  EXPECT_EQ(places(server.exchange(request(1, "textDocument/definition", at(uri, call)))),
            (Places{"main.orvel:3:8"}));
  // The recursive call at 3:37 and the call at 4:4 belong to the local `go` bound at 3:8. The
  // top-level one at 0:4 and its use at 11:7 are not in the list.
  EXPECT_EQ(refs(2, uri, call), (Places{"main.orvel:3:8", "main.orvel:3:37", "main.orvel:4:4"}));
  // `Text.shout` is the nested module's member.
  const auto qualified = position_of(main, "shout \"x\"");
  EXPECT_EQ(places(server.exchange(request(3, "textDocument/definition", at(uri, qualified)))),
            (Places{"main.orvel:7:8"}));
  // Uses inside the module are written without its name, so the list mixes the plain `shout` at
  // 8:18 with the member part of `Text.shout` at 10:12.
  EXPECT_EQ(refs(4, uri, qualified),
            (Places{"main.orvel:7:8", "main.orvel:8:18", "main.orvel:10:12"}));
  // The nested module `Util` of other.orvel is not the module util.orvel.
  EXPECT_EQ(refs(5, other_uri, position_of(other, "double 4")),
            (Places{"other.orvel:1:8", "other.orvel:3:12"}));
  EXPECT_TRUE(server.finish()) << server.error();
}

// A name bound twice at the top level: definition and references follow
// the binding in force where the name is used, in the file and from an
// importer; a value named like a record type is not the type.
TEST(RenameKeepsTheProgram, DefinitionAndReferencesFollowTheBindingInForce) {
  ScratchDir dir("lsp_rename_rebinding");
  // `total` is bound at 0:4 and again at 1:4. The right side of the second binding, at 1:12, still
  // means the first one, while the print at 2:6 means the second.
  const std::string lib = "let total = 5\nlet total = total + 1\nprint total\n";
  const std::string main =
      "import Lib\n\nprint Lib.total\n\ntype Box = { v: int }\n\nlet Box = 3\n"
      "print (Box, (Box { v = 8 }).v)\n";
  dir.write("lib.orvel", lib);
  dir.write("main.orvel", main);
  const std::string lib_uri = uri_in(dir, "lib.orvel");
  const std::string uri = uri_in(dir, "main.orvel");
  LspProcess server;
  server.send(did_open(lib_uri, lib));
  server.receive();
  server.send(did_open(uri, main));
  server.receive();
  // The newline in the needle picks the print statement, as the two earlier lines continue after
  // `total`.
  const auto printed = position_of(lib, "total\n");
  const auto used = position_of(lib, "total + 1");
  const auto first = position_of(lib, "total = 5");
  EXPECT_EQ(definition_places(server, 1, lib_uri, printed), (Places{"lib.orvel:1:4"}));
  EXPECT_EQ(definition_places(server, 2, lib_uri, used), (Places{"lib.orvel:0:4"}));
  // Importers see the second binding, so `Lib.total` at 2:10 of main.orvel is among its
  // references, and is absent from the list of the first binding that follows.
  EXPECT_EQ(reference_places(server, 3, lib_uri, printed),
            (Places{"lib.orvel:1:4", "lib.orvel:2:6", "main.orvel:2:10"}));
  EXPECT_EQ(reference_places(server, 4, lib_uri, first),
            (Places{"lib.orvel:0:4", "lib.orvel:1:12"}));
  // `Lib.total` is the last binding.
  const auto qualified = position_of(main, "total");
  EXPECT_EQ(definition_places(server, 5, uri, qualified), (Places{"lib.orvel:1:4"}));
  // Asked from the importer, the answer is the same as from the print in lib.orvel: the binding
  // decides the list, not the place of the cursor.
  EXPECT_EQ(reference_places(server, 6, uri, qualified),
            (Places{"lib.orvel:1:4", "lib.orvel:2:6", "main.orvel:2:10"}));
  // The value `Box`, not the record type.
  const auto value = position_of(main, "Box,");
  EXPECT_EQ(definition_places(server, 7, uri, value), (Places{"main.orvel:6:4"}));
  // The literal `Box { v = 8 }` at 7:13 and the declaration at 4:5 belong to the record type, so
  // only the value's binding and its use at 7:7 remain.
  EXPECT_EQ(reference_places(server, 8, uri, value),
            (Places{"main.orvel:6:4", "main.orvel:7:7"}));
  EXPECT_TRUE(server.finish()) << server.error();
}

// prepareRename answers what rename would: a range where it would edit, an
// error with the reason where it would refuse, null where there is nothing.
TEST(RenameKeepsTheProgram, PrepareRenameAnswersAsRenameWould) {
  ScratchDir dir("lsp_rename_prepare");
  dir.write("util.orvel", "let double x = x * 2\n");
  const std::string main = "import Util\n\nlet f a = Util.double a\n\nprint (f 2)\n";
  dir.write("main.orvel", main);
  const std::string uri = uri_in(dir, "main.orvel");
  const std::string broken_uri = uri_in(dir, "broken.orvel");
  // The file parses at first. It is broken later in two steps, in an editor buffer and then on
  // disk, to show that both are consulted.
  dir.write("broken.orvel", "let ok = 1\n");
  LspProcess server;
  server.send(did_open(uri, main));
  server.receive();
  int id = 0;
  // Sends both requests for one position, with the new name `twice`, and reduces each reply to a
  // word or an error text, so that one comparison covers the pair. ++id gives each request a new
  // number.
  auto both = [&](std::pair<uint32_t, uint32_t> pos) {
    const Json prepared = server.exchange(request(++id, "textDocument/prepareRename", at(uri, pos)));
    const Json renamed = server.exchange(request(
        ++id, "textDocument/rename", with_member(at(uri, pos), R"("newName":"twice")")));
    // Sorts the replies by what they hold: an error first, then an edit by its `changes`, a range
    // by its `start`, and whatever else, in these cases null, as its own text.
    auto what = [](const Json& reply) -> std::string {
      if (const Json* error = reply.get("error")) return "error: " + *error->get("message")->as_string();
      const Json* result = reply.get("result");
      if (!result) return text_of(reply);
      if (result->get("changes")) return "edit";
      if (result->get("start")) return "range";
      return text_of(*result);
    };
    return std::make_pair(what(prepared), what(renamed));
  };
  // The positions stand for three kinds of answer: a top-level member of another module, a
  // parameter that is local to `f`, and a keyword that names nothing.
  const auto member = position_of(main, "double a");
  const auto parameter = position_of(main, "a =");
  const auto keyword = position_of(main, "let f");
  EXPECT_EQ(both(member), std::make_pair(std::string("range"), std::string("edit")));

  // A module file of the directory that does not parse, in a buffer ...
  server.send(did_open(broken_uri, "let ok = =\n"));
  server.receive();
  const std::string refusal =
      "error: cannot rename while `broken.orvel` has syntax errors: it may use the name";
  // On disk broken.orvel still reads `let ok = 1`, so the refusal comes from the buffer, which
  // takes the place of the file while it is open.
  EXPECT_EQ(both(member), std::make_pair(refusal, refusal));
  // ... a local name does not depend on it; nothing to rename stays null.
  EXPECT_EQ(both(parameter), std::make_pair(std::string("range"), std::string("edit")));
  // A position without a name is not reported as blocked by broken.orvel: both answers stay null
  // while the member above is refused.
  EXPECT_EQ(both(keyword), std::make_pair(std::string("null"), std::string("null")));
  // ... and on disk, once the editor has closed it.
  server.send(
      R"({"jsonrpc":"2.0","method":"textDocument/didClose","params":{"textDocument":{"uri":)" +
      quoted(broken_uri) + "}}}");
  // Closing a document makes the server send a message too; it is read here, before the next
  // request goes out.
  server.receive();
  // Written after the close, so from here on the syntax error exists on disk alone. No
  // notification follows; the next request has to read the file to find it.
  dir.write("broken.orvel", "let ok = =\n");
  EXPECT_EQ(both(member), std::make_pair(refusal, refusal));
  // A top-level name of the document itself is a name of the directory too.
  EXPECT_EQ(both(position_of(main, "f 2")), std::make_pair(refusal, refusal));
  EXPECT_TRUE(server.finish()) << server.error();
}

// Renames that would break the program or change what it prints are
// refused with the reason.
TEST(RenameKeepsTheProgram, RenamesThatWouldBreakTheProgramAreRefused) {
  const std::string shapes =
      "type Shape =\n    | Circle float\n    | Square float\n\nlet size s =\n    match s:\n"
      "        case Circle r: r\n        case Square w: w * w\n\nprint (size (Circle 2.0))\n";
  // The program comes from the source tree, found through the ORVEL_SOURCE_DIR macro, so the rows
  // that use it depend on that file still defining and using `Log`.
  const std::string builder = testing_support::read_file(
      std::string(ORVEL_SOURCE_DIR) + "/tests/programs/syntax/ce_custom.orvel");
  // The hole prints `n + 1=` before the value. For a hole holding just the name, the label can be
  // written out in front, as the table of renames shows, but here the rename is refused. The 3:10
  // in the message is the place of `n`, with line and column counted from 1.
  const std::string holes = "let n = 4\n\nprint f\"{n + 1=}\"\n";
  // A string inside the hole does not end it.
  const std::string string_hole = "let x = \"a\"\n\nprint f\"{String.concat x \"b\"=}\"\n";
  // An outer self-printing hole prints the inner hole's text too.
  const std::string nested_hole = "let x = \"a\"\n\nprint f\"{String.len f\"{x}\"=}\"\n";
  struct Refusal {
    std::string text;
    std::string needle;
    std::string new_name;
    std::string message;
  };
  // Wording for a new name that a built-in constructor or type has already, shared by the first
  // eight rows.
  auto builtin = [](const std::string& old_name, const std::string& new_name) {
    return "cannot rename `" + old_name + "` to `" + new_name + "`: the built-in `" + new_name +
           "` has that name";
  };
  // The rule on the first letter depends on what is renamed: types and constructors need a
  // capital, and `size` cannot become `Size`, yet the value `Log` must keep its capital because it
  // heads a computation expression. The cursor may be on a use as well as on a binding: `Circle r`
  // is the constructor in a `case` arm.
  const std::vector<Refusal> refusals = {
      {shapes, "Circle r", "Some", builtin("Circle", "Some")},
      {shapes, "Circle r", "Ok", builtin("Circle", "Ok")},
      {shapes, "Circle r", "None", builtin("Circle", "None")},
      {shapes, "Shape =", "Option", builtin("Shape", "Option")},
      {shapes, "Shape =", "Result", builtin("Shape", "Result")},
      {shapes, "Shape =", "List", builtin("Shape", "List")},
      {shapes, "Shape =", "Decoder", builtin("Shape", "Decoder")},
      {builder, "Log =", "Option", builtin("Log", "Option")},
      {builder, "Log {", "journal",
       "cannot rename `Log` to `journal`: it names the builder of `Log { \xE2\x80\xA6 }`, whose "
       "name must start with a capital letter"},
      {holes, "n = 4", "count",
       "cannot rename `n`: the f-string hole at 3:10 prints its own text, which the rename would "
       "change"},
      {string_hole, "x =", "yy",
       "cannot rename `x`: the f-string hole at 3:24 prints its own text, which the rename would "
       "change"},
      {nested_hole, "x =", "yy",
       "cannot rename `x`: the f-string hole at 3:24 prints its own text, which the rename would "
       "change"},
      // A new name that cannot name what is renamed.
      {shapes, "size s", "match", "cannot rename `size` to `match`: `match` is a keyword"},
      {shapes, "size s", "result", "cannot rename `size` to `result`: `result` is a keyword"},
      {shapes, "Circle r", "circle",
       "cannot rename `Circle` to `circle`: the name of a constructor must start with a capital "
       "letter"},
      {shapes, "Shape =", "shape",
       "cannot rename `Shape` to `shape`: the name of a type must start with a capital letter"},
      {shapes, "size s", "Size",
       "cannot rename `size` to `Size`: the name of a value must start with a lower-case letter"},
      {shapes, "size s", "big-size", "cannot rename `size` to `big-size`: `big-size` is not a name"},
      {shapes, "r: r", "", "cannot rename `r` to ``: the new name is empty"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.needle + " to " + r.new_name);
    // Each refusal gets its own directory with a single file and its own process, so a reply
    // cannot depend on the rows before it.
    ScratchDir dir("lsp_rename_refused");
    dir.write("main.orvel", r.text);
    const std::string uri = uri_in(dir, "main.orvel");
    LspProcess server;
    server.send(did_open(uri, r.text));
    server.receive();
    const Json renamed = server.exchange(
        request(1, "textDocument/rename",
                with_member(at(uri, position_of(r.text, r.needle)),
                            "\"newName\":" + quoted(r.new_name))));
    const Json* error = renamed.get("error");
    // An edit instead of an error ends the test here, with the reply in the output; the message is
    // read through the pointer on the next line.
    ASSERT_NE(error, nullptr) << text_of(renamed);
    EXPECT_EQ(*error->get("message")->as_string(), r.message);
    EXPECT_TRUE(server.finish()) << server.error();
  }
  // Each fixture is a program that checks.
  for (const std::string& text : {shapes, builder, holes, string_hole, nested_hole}) {
    // Without this, a refusal could be due to a fixture that is no valid program rather than to
    // the new name.
    ScratchDir dir("lsp_rename_refused_fixture");
    dir.write("main.orvel", text);
    EXPECT_EQ(testing_support::run_process({testing_support::orvel_binary(), "check",
                                            (dir.path() / "main.orvel").string()})
                  .status,
              0)
        << text;
  }
}

// Definition and references answer for the name under the cursor where a
// type or a builder is used outside an expression: a record type taken
// apart in a parameter, a qualified type in a record field or a pattern,
// and the head of a computation expression.
TEST(RenameKeepsTheProgram, TypesInPatternsAndBuilderHeadsAreFound) {
  ScratchDir dir("lsp_type_places");
  dir.write("shapes.orvel", "type Shape =\n    | Circle float\n    | Square float\n\ntype Box = { w: int, h: int }\n");
  const std::string main =
      "import Shapes\n\ntype Holder = { shape: Shapes.Shape, size: float }\n\n"
      "type Point = { x: int, y: int }\n\nlet getX (Point { x, y }) = x\n\n"
      "let area (Shapes.Box { w, h }) = w * h\n\nlet b = Shapes.Box { w = 2, h = 3 }\n\n"
      "print (area b + getX (Point { x = 1, y = 2 }))\n";
  dir.write("main.orvel", main);
  // The positions 13:4 and 22:4 expected for the builder are places in this program from the
  // source tree, so an edit there that moves `Log` has to be followed here.
  const std::string builder = testing_support::read_file(
      std::string(ORVEL_SOURCE_DIR) + "/tests/programs/syntax/ce_custom.orvel");
  dir.write("builder.orvel", builder);
  // rfind() with start 0 can match only at the beginning, which makes this a test for the prefix
  // `check 0`. A program that does not check would make the answers below meaningless, so the test
  // stops.
  ASSERT_EQ(outcome(dir, "main.orvel").rfind("check 0", 0), 0u) << outcome(dir, "main.orvel");
  const std::string uri = uri_in(dir, "main.orvel");
  const std::string builder_uri = uri_in(dir, "builder.orvel");
  LspProcess server;
  server.send(did_open(uri, main));
  server.receive();
  server.send(did_open(builder_uri, builder));
  server.receive();
  int id = 0;
  // Counts the id up itself, so that rows can be added or moved without renumbering.
  auto definition = [&](const std::string& at_uri, std::pair<uint32_t, uint32_t> pos) {
    return definition_places(server, ++id, at_uri, pos);
  };
  auto references = [&](const std::string& at_uri, std::pair<uint32_t, uint32_t> pos) {
    return reference_places(server, ++id, at_uri, pos);
  };
  struct Row {
    std::string what;
    Places got;
    Places want;
  };
  // The requests are sent while the list is being built: elements of a braced list are evaluated
  // from left to right, so the ids rise in row order. member() moves the cursor from `Shapes` onto
  // the name after the dot, since a position at the start would be on the module's name.
  const std::vector<Row> rows = {
      {"a record type in a parameter's pattern",
       definition(uri, position_of(main, "Point { x, y }")), {"main.orvel:4:5"}},
      {"the uses of that type",
       references(uri, position_of(main, "Point =")),
       {"main.orvel:12:22", "main.orvel:4:5", "main.orvel:6:10"}},
      {"a qualified type in a record field",
       definition(uri, member(position_of(main, "Shapes.Shape"))), {"shapes.orvel:0:5"}},
      {"a qualified record type in a parameter's pattern",
       definition(uri, member(position_of(main, "Shapes.Box { w,"))), {"shapes.orvel:4:5"}},
      {"a qualified record type in a literal",
       definition(uri, member(position_of(main, "Shapes.Box { w ="))), {"shapes.orvel:4:5"}},
      {"the builder at the head of its computation expression",
       definition(builder_uri, position_of(builder, "Log {")), {"builder.orvel:13:4"}},
      {"the uses of the builder",
       references(builder_uri, position_of(builder, "Log =")),
       {"builder.orvel:13:4", "builder.orvel:22:4"}},
  };
  // The answers are in by now, and EXPECT goes on after a mismatch, so one run reports each wrong
  // row by its description.
  for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.what;
  EXPECT_TRUE(server.finish()) << server.error();
}

// References to a type written with its module's name, in a record field's
// type, a record literal or a lambda's pattern, find the declaration in the
// module's file and every use across the module files, as for a name
// written alone.
TEST(RenameKeepsTheProgram, ReferencesToQualifiedTypesCrossModules) {
  ScratchDir dir("lsp_qualified_type_references");
  const std::string shapes =
      "type Shape =\n    | Circle float\n    | Square float\n\ntype Box = { w: int, h: int }\n\n"
      "let unit = Box { w = 1, h = 1 }\n";
  const std::string geo = "type Size = { w: int, h: int }\n";
  const std::string main =
      "import Shapes\nimport Geo\n\ntype Holder = { shape: Shapes.Shape, size: float }\n\n"
      "let b = Shapes.Box { w = 2, h = 3 }\n\nlet area = fun (Geo.Size { w, h }) -> w * h\n\n"
      "print (area (Geo.Size { w = b.w, h = b.h }))\n";
  // Not opened in the server: its three uses have to be found through the directory, like the
  // declaration in geo.orvel.
  const std::string user =
      "import Shapes\n\nlet other = Shapes.Box { w = 5, h = 6 }\n\n"
      "type Pair = { left: Shapes.Shape, right: Shapes.Shape }\n";
  dir.write("shapes.orvel", shapes);
  dir.write("geo.orvel", geo);
  dir.write("main.orvel", main);
  dir.write("user.orvel", user);
  ASSERT_EQ(outcome(dir, "main.orvel").rfind("check 0", 0), 0u) << outcome(dir, "main.orvel");
  // "file:line:char" of the name `needle` starts with, past `skip` bytes.
  auto place = [](const std::string& file, const std::string& text, const std::string& needle,
                  int nth = 0, int skip = 0) {
    // Expected places are computed from the texts with the same position_of() that places the
    // cursor, so changing a fixture does not mean counting columns again. For `Shapes.Box`, a skip
    // of 7 gives the place of `Box`.
    auto [line, character] = position_of(text, needle, nth, skip);
    return file + ":" + std::to_string(line) + ":" + std::to_string(character);
  };
  const std::string uri = uri_in(dir, "main.orvel");
  const std::string shapes_uri = uri_in(dir, "shapes.orvel");
  LspProcess server;
  // The module first: nothing reads it yet, so its opening publishes its own diagnostics alone.
  server.send(did_open(shapes_uri, shapes));
  server.receive();
  server.send(did_open(uri, main));
  server.receive();
  int id = 0;
  auto references = [&](const std::string& at_uri, std::pair<uint32_t, uint32_t> pos) {
    return reference_places(server, ++id, at_uri, pos);
  };
  // reference_places() sorts its result as strings, so the expected lists need the same order
  // before they can be compared.
  auto sorted = [](Places places) {
    std::sort(places.begin(), places.end());
    return places;
  };
  // user.orvel names the type twice on one line, for the fields `left` and `right`; nth 0 and 1
  // pick the two.
  const Places shape_uses = sorted({place("main.orvel", main, "Shapes.Shape", 0, 7),
                                    place("shapes.orvel", shapes, "Shape ="),
                                    place("user.orvel", user, "Shapes.Shape", 0, 7),
                                    place("user.orvel", user, "Shapes.Shape", 1, 7)});
  // The module itself writes `Box` without a prefix, at its declaration and in `unit`, while the
  // other files write `Shapes.Box`; the four places count as uses of one type.
  const Places box_uses = sorted({place("main.orvel", main, "Shapes.Box", 0, 7),
                                  place("shapes.orvel", shapes, "Box ="),
                                  place("shapes.orvel", shapes, "Box {"),
                                  place("user.orvel", user, "Shapes.Box", 0, 7)});
  // Occurrence 0 of `Geo.Size` is the lambda's pattern and occurrence 1 the literal in the print.
  // The lower-case field `size` of `Holder` is a different name and does not appear.
  const Places size_uses = sorted({place("geo.orvel", geo, "Size ="),
                                   place("main.orvel", main, "Geo.Size", 0, 4),
                                   place("main.orvel", main, "Geo.Size", 1, 4)});
  struct Row {
    std::string what;
    Places got;
    Places want;
  };
  // Three rows share box_uses: the list must be the same from an importer's literal, from the
  // declaration and from the plain use in shapes.orvel. The `Geo.Size` row passes a skip of 4 to
  // position_of(), as member() would move by 7.
  const std::vector<Row> rows = {
      {"a qualified type in a record field's type",
       references(uri, member(position_of(main, "Shapes.Shape"))), shape_uses},
      {"a qualified record type in a literal",
       references(uri, member(position_of(main, "Shapes.Box"))), box_uses},
      {"a qualified record type in a lambda's pattern",
       references(uri, position_of(main, "Geo.Size {", 0, 4)), size_uses},
      {"the same type from its declaration in its own module",
       references(shapes_uri, position_of(shapes, "Box =")), box_uses},
      {"the same type used alone in its own module",
       references(shapes_uri, position_of(shapes, "Box {")), box_uses},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.what;
  EXPECT_TRUE(server.finish()) << server.error();
}

// Hover answers for the name under the cursor where the checker keeps no
// record of its own: a type name in a pattern, a field's type or a literal,
// a constructor in a `case` arm, the builder at the head of its computation
// expression and a measure in a unit. Each reply is "range: text".
TEST(RenameKeepsTheProgram, HoverAnswersForTheNameUnderTheCursor) {
  ScratchDir dir("lsp_hover_places");
  dir.write("shapes.orvel", "type Shape =\n    | Circle float\n    | Square float\n\ntype Box = { w: int, h: int }\n");
  const std::string main =
      "import Shapes\n\ntype Holder = { shape: Shapes.Shape, size: float }\n\n"
      "type Point = { x: int, y: int }\n\n"
      "type Tree a =\n    | Leaf\n    | Node (Tree a) a (int -> a)\n\n"
      "let getX (Point { x, y }) = x\n\n"
      "let area (Shapes.Box { w, h }) = w * h\n\n"
      "let size t =\n    match t:\n        case Leaf: 0\n        case Node _ _ _: 1\n\n"
      "let first o =\n    match o:\n        case Some v: v\n        case None: 0\n\n"
      "print (area (Shapes.Box { w = 2, h = 3 }) + getX (Point { x = 1, y = 2 }))\n"
      "print (size (Node Leaf 1 (fun i -> i)) + first (Some 2))\n";
  dir.write("main.orvel", main);
  // `N` is derived from the other two measures, so a hover on it has a definition to show, and `s`
  // is used both in that definition and in the unit of `g`.
  const std::string units =
      "measure m\nmeasure s\nmeasure N = m / s^2\n\nlet g = 9.81<m/s^2>\n\nlet f = 2.0<N>\n\n"
      "print (g + f)\n";
  dir.write("units.orvel", units);
  const std::string builder = testing_support::read_file(
      std::string(ORVEL_SOURCE_DIR) + "/tests/programs/syntax/ce_custom.orvel");
  dir.write("builder.orvel", builder);
  ASSERT_EQ(outcome(dir, "main.orvel").rfind("check 0", 0), 0u) << outcome(dir, "main.orvel");
  ASSERT_EQ(outcome(dir, "units.orvel").rfind("check 0", 0), 0u) << outcome(dir, "units.orvel");
  const std::string uri = uri_in(dir, "main.orvel");
  const std::string units_uri = uri_in(dir, "units.orvel");
  const std::string builder_uri = uri_in(dir, "builder.orvel");
  LspProcess server;
  // The first element spells out std::pair and fixes the element type, which lets the others be
  // plain braces. One message is read after each opening.
  for (const auto& [u, text] : {std::pair{uri, main}, {units_uri, units}, {builder_uri, builder}}) {
    server.send(did_open(u, text));
    server.receive();
  }
  int id = 0;
  auto hover = [&](const std::string& at_uri, std::pair<uint32_t, uint32_t> pos) {
    const Json reply = server.exchange(request(++id, "textDocument/hover", at(at_uri, pos)));
    const Json* result = reply.get("result");
    // A reply without a range, such as an error or a null result, is returned whole, so the row's
    // comparison fails and shows it.
    if (!result || !result->get("range")) return text_of(reply);
    const Json& range = *result->get("range");
    auto point = [](const Json& p) {
      return std::to_string(static_cast<int>(*p.get("line")->as_number())) + ":" +
             std::to_string(static_cast<int>(*p.get("character")->as_number()));
    };
    // Gives for example `10:10-10:15: ` followed by the Markdown text, so one string checks both
    // where the answer applies and what it says.
    return point(*range.get("start")) + "-" + point(*range.get("end")) + ": " +
           *result->get("contents")->get("value")->as_string();
  };
  auto definition = [&](const std::string& at_uri, std::pair<uint32_t, uint32_t> pos) {
    return definition_places(server, ++id, at_uri, pos);
  };
  auto references = [&](const std::string& at_uri, std::pair<uint32_t, uint32_t> pos) {
    return reference_places(server, ++id, at_uri, pos);
  };
  // Hover text is a Markdown code block; each expected value opens with this fence and adds the
  // closing one itself.
  const std::string fence = "```orvel\n";
  struct Row {
    std::string what;
    std::string got;
    std::string want;
  };
  // On a qualified name the range spans the whole of it: with the cursor on `Box` at 12:17, the
  // reply covers 12:10 to 12:20, where a rename would touch the member part alone. Constructors
  // are shown by their type, with the declared parameter `a` printed as `'a`; `Node`, which takes
  // three arguments, reads as a function ending in `Tree 'a`.
  const std::vector<Row> rows = {
      {"a record type in a parameter's pattern", hover(uri, position_of(main, "Point { x, y }")),
       "10:10-10:15: " + fence + "type Point\n```"},
      {"a qualified record type in a parameter's pattern",
       hover(uri, member(position_of(main, "Shapes.Box { w,"))),
       "12:10-12:20: " + fence + "type Shapes.Box\n```"},
      {"a qualified type in a record field", hover(uri, member(position_of(main, "Shapes.Shape"))),
       "2:23-2:35: " + fence + "type Shapes.Shape\n```"},
      {"a qualified record type in a literal",
       hover(uri, member(position_of(main, "Shapes.Box { w ="))),
       "24:13-24:23: " + fence + "type Shapes.Box\n```"},
      {"a constant constructor in a case pattern", hover(uri, position_of(main, "Leaf:")),
       "16:13-16:17: " + fence + "Tree 'a\n```"},
      {"a constructor with arguments in a case pattern", hover(uri, position_of(main, "Node _")),
       "17:13-17:17: " + fence + "(Tree 'a) -> 'a -> (int -> 'a) -> Tree 'a\n```"},
      {"a built-in constructor in a case pattern", hover(uri, position_of(main, "Some v")),
       "21:13-21:17: " + fence + "'a -> Option 'a\n```"},
      {"the builder at the head of its computation expression",
       hover(builder_uri, position_of(builder, "Log {")), "22:4-22:7: " + fence + "LogBuilder\n```"},
      {"a measure in a literal's unit", hover(units_uri, position_of(units, "s^2>")),
       "4:15-4:16: " + fence + "measure s\n```"},
      {"a derived measure in a literal's unit", hover(units_uri, position_of(units, "N>")),
       "6:12-6:13: " + fence + "measure N = m / s^2\n```"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.what;

  // Each entry pairs the places found with those expected. The needles reach past the name to tell
  // uses of one measure apart: `s` is followed by a newline at its declaration, by `^2` and a
  // newline in the definition of `N`, and by `^2>` in the unit of `g`.
  const std::vector<std::pair<std::string, std::pair<Places, Places>>> found = {
      {"the declaration of a measure in a unit",
       {definition(units_uri, position_of(units, "m/s^2>")), {"units.orvel:0:8"}}},
      {"the declaration of a measure in a derived measure",
       {definition(units_uri, position_of(units, "s^2\n")), {"units.orvel:1:8"}}},
      {"every use of a measure",
       {references(units_uri, position_of(units, "s\n")),
        {"units.orvel:1:8", "units.orvel:2:16", "units.orvel:4:15"}}},
  };
  for (const auto& [what, pair] : found) EXPECT_EQ(pair.first, pair.second) << what;
  EXPECT_TRUE(server.finish()) << server.error();
}

}  // namespace rename_program_test
