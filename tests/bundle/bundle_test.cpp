// The web bundle: its argument scan, the JSON arrays and placeholders of the
// loader, the page's title and fragment, and the files `orvel bundle` writes
// (modules, assets, loader, page) with its messages.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "bundle/bundle.h"
#include "bundle/python_imports.h"
#include "bundle/templates.h"
#include "testlib/process.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::read_file;
using testing_support::run_process;


// The loader's length in lines (each ends with a newline).
constexpr size_t kLoaderLines = 224;
// The page's length in lines, without a fragment.
constexpr size_t kPageLines = 31;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start != text.size()) lines.push_back(text.substr(start) + "<no newline>");
  return lines;
}

TEST(BundleArgs, Scan) {
  const std::vector<std::string> args = {
      "--output", "a", "--page", "x.html", "p.orvel", "--asset", "i.png", "-o", "b",
      "--page",   "y.html", "--asset", "d/i.png"};
  auto parsed = bundle::parse_args(args);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->file, "p.orvel");
  EXPECT_EQ(parsed->out, "b");
  EXPECT_EQ(parsed->page, "y.html");
  EXPECT_EQ(parsed->assets, (std::vector<std::string>{"i.png", "d/i.png"}));

  auto plain = bundle::parse_args({"p.orvel", "-o", "site"});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->page, std::nullopt);
  EXPECT_TRUE(plain->assets.empty());
}

TEST(BundleArgs, ScanErrors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "`bundle` needs a file path"},
      {{"-o", "out"}, "`bundle` needs a file path"},
      {{"p.orvel"}, "`bundle` needs `-o <dir>` (the page's directory)"},
      {{"p.orvel", "g.orvel", "-o", "out"}, "unexpected argument `g.orvel`"},
      {{"p.orvel", "-o"}, "`-o` needs a directory"},
      {{"-o"}, "`-o` needs a directory"},
      {{"p.orvel", "-o", "out", "--page"}, "`--page` needs an HTML file"},
      {{"p.orvel", "-o", "out", "--asset"}, "`--asset` needs a file path"},
  };
  for (const auto& [args, error] : cases) {
    auto parsed = bundle::parse_args(args);
    ASSERT_FALSE(parsed) << error;
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(BundleJson, Strings) {
  struct Case {
    std::vector<std::string> items;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{}, "[]"},
      {{"main.py"}, "[\"main.py\"]"},
      {{"a.py", "b.py"}, "[\"a.py\", \"b.py\"]"},
      {{"q\"uote.py", "back\\slash"}, "[\"q\\\"uote.py\", \"back\\\\slash\"]"},
      // Complete JSON strings: control characters and the two line
      // separators are escaped, other text is kept.
      {{"new\nline\t"}, "[\"new\\nline\\t\"]"},
      {{"\r\b\f\x01\x1f\x7f"}, "[\"\\r\\b\\f\\u0001\\u001f\\u007f\"]"},
      {{"a\u2028b\u2029c"}, "[\"a\\u2028b\\u2029c\"]"},
      {{"\u00e9\u20ac\u2027 \U0001F600"}, "[\"\u00e9\u20ac\u2027 \U0001F600\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(bundle::json_strings(c.items), c.json);
}

TEST(BundleTemplates, ShapeOfTheTwoTemplates) {
  const std::vector<std::string> loader = lines_of(bundle::kLoaderTemplate);
  ASSERT_EQ(loader.size(), kLoaderLines);
  EXPECT_EQ(loader[0], "// The bundle's loader (`orvel bundle`): boots");
  EXPECT_EQ(loader[163], "  status.textContent = \"loading Python\u2026\";");
  // Output is appended, never rebuilt from the whole text.
  EXPECT_EQ(loader[18], "  el.append(text);");
  EXPECT_EQ(std::count_if(loader.begin(), loader.end(),
                          [](const std::string& line) {
                            return line.find("textContent +=") != std::string::npos;
                          }),
            0);
  // Output is taken as bytes, so that text without a final newline shows.
  EXPECT_EQ(loader[170], "    pyodide.setStdout(writer(stdout));");
  EXPECT_EQ(loader[49],
            "  if (!response.ok) throw new Error(`cannot load \\`${name}\\` (${response.status})`);");
  // A page recurses as deep as the browser's stack lets it stop cleanly, and
  // a cancelled dialog is the end of input.
  EXPECT_EQ(loader[67], "sys.setrecursionlimit(5000)");
  EXPECT_EQ(loader[68], "if hasattr(sys, \"set_int_max_str_digits\"): sys.set_int_max_str_digits(0)");
  EXPECT_EQ(loader[74], "        answer = js.prompt(prompt)");
  EXPECT_EQ(loader[75], "        if not isinstance(answer, str):");
  EXPECT_EQ(loader[112], "if '' not in sys.path: sys.path.insert(0, '')`;");
  // The values of the program's recursive types are freed a link at a time.
  EXPECT_EQ(loader[105],
            "            if \"_ov_shown\" in made.__dict__ and made.__slots__ and not "
            "hasattr(made, \"__del__\"):");
  EXPECT_EQ(loader[106], "                made.__del__ = releaser(made.__slots__)");
  // An error shows the program's frames, not the loader's.
  EXPECT_EQ(loader[129],
            "        while frames is not None and frames.tb_frame.f_code.co_filename != filename:");
  // Files of an earlier bundle in the browser's cache are never used.
  EXPECT_NE(loader[45].find("{ cache: \"no-store\" }"), std::string::npos);
  // Pyodide is imported where a failure to load it reaches the page, never
  // by a static import, which would stop the module before anything shows.
  EXPECT_EQ(loader[168], "    const { loadPyodide } = await import(`${PYODIDE_URL}pyodide.mjs`);");
  EXPECT_EQ(std::count_if(loader.begin(), loader.end(),
                          [](const std::string& line) { return line.rfind("import ", 0) == 0; }),
            0);
  // The program starts only once the page shows that it runs; the status is
  // cleared when it ends.
  EXPECT_EQ(loader[201], "  status.textContent = \"running\u2026\";");
  EXPECT_EQ(loader[203], "    requestAnimationFrame(() => setTimeout(resolve, 0));");
  EXPECT_EQ(loader[217], "  status.textContent = \"\";");
  EXPECT_EQ(loader[223], "await run();");
  const std::vector<std::string> page = lines_of(bundle::kPageTemplate);
  ASSERT_EQ(page.size(), kPageLines);
  EXPECT_EQ(page[5], "  <title>__TITLE__</title>");
  EXPECT_EQ(page[14], "__PAGE__");
  EXPECT_EQ(page[20],
            "  <script type=\"module\" src=\"./orvel-bundle.js?v=__LOADER_VERSION__\"></script>");
}

TEST(BundleTemplates, LoaderPlaceholders) {
  const std::string text =
      bundle::loader_text({"util.py", "q\"uote.py"}, {"data.json"}, "main.py");
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), kLoaderLines);
  const std::string url = bundle::kPyodideUrl;
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_EQ(url.substr(url.size() - 23), "/pyodide/v314.0.3/full/");
  EXPECT_EQ(lines[6], "const PYODIDE_URL = \"" + url + "\";");
  EXPECT_EQ(lines[8], "const FILES = [\"util.py\", \"q\\\"uote.py\"];");
  EXPECT_EQ(lines[9], "const ASSETS = [\"data.json\"];");
  EXPECT_EQ(lines[10], "const ENTRY = \"main.py\";");
  for (const char* placeholder : {"__PYODIDE_URL__", "__FILES__", "__ASSETS__", "__ENTRY__"})
    EXPECT_EQ(text.find(placeholder), std::string::npos) << placeholder;
}

TEST(BundleTemplates, PlaceholdersAreFilledInOnePass) {
  // A name that spells a placeholder stays that text.
  const std::string loader =
      bundle::loader_text({"__ENTRY__", "__ASSETS__.py"}, {"__FILES__"}, "__PYODIDE_URL__");
  const std::vector<std::string> lines = lines_of(loader);
  ASSERT_EQ(lines.size(), kLoaderLines);
  EXPECT_EQ(lines[8], "const FILES = [\"__ENTRY__\", \"__ASSETS__.py\"];");
  EXPECT_EQ(lines[9], "const ASSETS = [\"__FILES__\"];");
  EXPECT_EQ(lines[10], "const ENTRY = \"__PYODIDE_URL__\";");

  const std::vector<std::string> page =
      lines_of(bundle::page_text("__PAGE__.orvel", "<p>x</p>", "__TITLE__"));
  ASSERT_EQ(page.size(), kPageLines);
  EXPECT_EQ(page[5], "  <title>__PAGE__</title>");
  EXPECT_EQ(page[14], "<p>x</p>");
  EXPECT_EQ(lines_of(bundle::page_text("p.orvel", "__TITLE__", ""))[14], "__TITLE__");
}

TEST(BundleTemplates, TheEntryIsAnEscapedString) {
  const std::vector<std::string> lines = lines_of(bundle::loader_text({}, {}, "a\"b\nc.py"));
  ASSERT_EQ(lines.size(), kLoaderLines);
  EXPECT_EQ(lines[10], "const ENTRY = \"a\\\"b\\nc.py\";");
}

TEST(BundleTemplates, PageTitleAndFragment) {
  struct Case {
    std::string path;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"dir/p.orvel", "p"},
      {"a<b&\"c\".orvel", "a&lt;b&amp;\"c\""},
      {"x>y", "x&gt;y"},
      {"app.test.orvel", "app.test"},
      {"dir/..", "orvel"},
      {"/", "orvel"},
      {"bad\xff.orvel", "orvel"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = lines_of(bundle::page_text(c.path, "", ""));
    ASSERT_EQ(lines.size(), kPageLines) << c.path;
    EXPECT_EQ(lines[5], "  <title>" + c.title + "</title>") << c.path;
    EXPECT_EQ(lines[14], "") << c.path;  // no fragment: an empty line
  }
  const std::vector<std::string> with =
      lines_of(bundle::page_text("p.orvel", "<h1>Hi</h1>\n", ""));
  ASSERT_EQ(with.size(), kPageLines + 1);
  EXPECT_EQ(with[14], "<h1>Hi</h1>");
  EXPECT_EQ(with[15], "");
  EXPECT_EQ(with[16], "  <p id=\"orvel-status\"></p>");
}

class BundleCommand : public testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    fs::create_directories((dir_ / name).parent_path());
    return scratch_.write(name, bytes);
  }
  // A bundle that hangs (on a pipe, say) is stopped and fails.
  testing_support::ProcessResult bundle(std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "60", orvel_binary(), "bundle"});
    return run_process(args);
  }
  testing_support::ScratchDir scratch_{"orvel_bundle_cmd"};
  const fs::path& dir_ = scratch_.path();
};

TEST_F(BundleCommand, ArgumentAndReadErrors) {
  auto none = bundle({});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: `bundle` needs a file path\n");
  const std::string missing = (dir_ / "gone.orvel").string();
  auto unreadable = bundle({missing, "-o", (dir_ / "site").string()});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.err, "error: cannot read " + missing + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir_ / "site"));

  const std::string broken = write("broken.orvel", "let a = )\n");
  auto bad = bundle({broken, "-o", (dir_ / "site").string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("error: expected an expression, found `)`\n", 0), 0u) << bad.err;
  EXPECT_FALSE(fs::exists(dir_ / "site"));
}

// The remaining tests run the real lowering.
TEST_F(BundleCommand, SingleFileWithAssetsAndAPage) {
  const std::string source = write("p.orvel", "print \"hello\"\n");
  fs::create_directories(dir_ / "one");
  fs::create_directories(dir_ / "two");
  const std::string first = (dir_ / "one" / "data.txt").string();
  const std::string second = (dir_ / "two" / "other.txt").string();
  std::ofstream(first) << "first";
  std::ofstream(second, std::ios::binary) << std::string("sec\0ond", 7);
  const std::string page = write("frag.html", "<h1>Hi</h1>\n");
  // A folder goes with all it holds, but for the local interpreter's
  // compiled files; a link inside it that leads to one of its files is
  // copied as that file.
  write("pack/a.txt", "a");
  write("pack/sub/b.bin", std::string("b\0", 2));
  write("pack/__pycache__/c.cpython-312.pyc", "compiled");
  fs::create_symlink("../a.txt", dir_ / "pack" / "sub" / "link.txt");
  // A file mostly of holes is copied with its holes, where the file system
  // has them.
  const fs::path holes = dir_ / "holes.bin";
  {
    std::ofstream(holes) << "start";
    fs::resize_file(holes, size_t{64} << 20);
    std::ofstream(holes, std::ios::in | std::ios::out | std::ios::binary)
        .seekp((size_t{64} << 20) - 3) << "end";
  }
  const fs::path out = dir_ / "site" / "nested";

  auto r = bundle({source, "-o", out.string(), "--asset", first, "--asset", second, "--page", page,
                   "--asset", (dir_ / "pack").string() + "/", "--asset", holes.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "wrote index.html to " + out.string() +
                       " (1 module, 6 assets); serve the directory over http and open it\n");
  EXPECT_TRUE(fs::exists(out / "main.py"));
  EXPECT_EQ(read_file(out / "data.txt"), "first");
  EXPECT_EQ(read_file(out / "other.txt"), std::string("sec\0ond", 7));
  {
    struct stat given {}, copied {};
    ASSERT_EQ(::stat(holes.c_str(), &given), 0);
    ASSERT_EQ(::stat((out / "holes.bin").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_size, given.st_size);
    if (given.st_blocks < 1024) {
      EXPECT_LT(copied.st_blocks, 1024);
    }
    EXPECT_EQ(run_process({"cmp", holes.string(), (out / "holes.bin").string()}).status, 0);
  }
  EXPECT_EQ(read_file(out / "pack" / "sub" / "b.bin"), std::string("b\0", 2));
  EXPECT_FALSE(fs::is_symlink(out / "pack" / "sub" / "link.txt"));
  EXPECT_EQ(read_file(out / "pack" / "sub" / "link.txt"), "a");
  EXPECT_FALSE(fs::exists(out / "pack" / "__pycache__"));
  const std::string loader = bundle::loader_text(
      {"main.py"},
      {"data.txt", "other.txt", "pack/a.txt", "pack/sub/b.bin", "pack/sub/link.txt", "holes.bin"},
      "main.py");
  EXPECT_EQ(read_file(out / "orvel-bundle.js"), loader);
  EXPECT_EQ(read_file(out / "index.html"), bundle::page_text(source, "<h1>Hi</h1>\n", loader));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"data.txt", "holes.bin", "index.html", "main.py",
                                             "orvel-bundle.js", "other.txt", "pack"}));
  // Bundled again, the folder's files are the bundle's own to replace.
  auto again = bundle({source, "-o", out.string(), "--asset", (dir_ / "pack").string()});
  EXPECT_EQ(again.status, 0) << again.err;
}

TEST_F(BundleCommand, ProjectModulesAndAssetErrors) {
  write("main.orvel", "import Util\nprint (Util.first [1, 2])\n");
  write("util.orvel", "let first xs = List.head xs\n");
  const std::string entry = (dir_ / "main.orvel").string();
  const fs::path out = dir_ / "site";
  auto r = bundle({entry, "-o", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "wrote index.html to " + out.string() +
                       " (3 modules, 0 assets); serve the directory over http and open it\n");
  EXPECT_EQ(read_file(out / "orvel-bundle.js"),
            bundle::loader_text({"util.py", "main.py", "_orvel_rt.py"}, {}, "main.py"));

  auto no_name = bundle({entry, "-o", out.string(), "--asset", (dir_ / "..").string()});
  EXPECT_EQ(no_name.status, 1);
  EXPECT_EQ(no_name.err, "error: `--asset " + (dir_ / "..").string() + "` has no file name\n");

  const std::string gone = (dir_ / "gone.png").string();
  auto missing = bundle({entry, "-o", out.string(), "--asset", gone});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "error: cannot copy " + gone + ": No such file or directory\n");

  const std::string page = (dir_ / "gone.html").string();
  auto no_page = bundle({entry, "-o", out.string(), "--page", page});
  EXPECT_EQ(no_page.status, 1);
  EXPECT_EQ(no_page.err, "error: cannot read " + page + ": No such file or directory\n");
}

// The Python files beside a program that its `extern import`s and its
// externs' targets name go with the page as assets, as `run` imports them
// from there, and so do the modules and packages beside it that those import
// in turn (of a package, its Python modules alone); a file named like a
// standard module is not what the program imports, an asset of the same name
// is taken as given and brings what it imports, and a module found nowhere is
// named. A program that uses `Async.toThread` is told what it does on a page.
TEST_F(BundleCommand, PythonHelpersBesideTheProgramAreShipped) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // besides the entry
    std::string entry;
    std::string given;  // if not empty, the text of `given/helper.py`, passed with `--asset`
    std::vector<std::string> modules;
    std::vector<std::string> assets;                           // in the loader
    std::vector<std::pair<std::string, std::string>> shipped;  // in the page's directory
    std::string warnings;                                      // before the last line
  };
  const std::string program = "extern import helper\nextern v : int = helper.value\nprint v\n";
  const std::string missing = ": it is neither beside the program nor in Python's standard library\n";
  const std::string to_thread =
      "warning: a page has no threads: `Async.toThread` runs its function on the page's one "
      "thread, which it holds until the function returns; a timeout or a race does not stop it\n";
  const std::vector<Case> cases = {
      {"a helper beside a single file", {{"helper.py", "value = 1\n"}}, program, "",
       {"main.py"}, {"helper.py"}, {{"helper.py", "value = 1\n"}}, ""},
      {"a helper named by a module of a project",
       {{"helper.py", "value = 2\n"}, {"util.orvel", program}},
       "import Util\nprint 0\n", "", {"util.py", "main.py"}, {"helper.py"},
       {{"helper.py", "value = 2\n"}}, ""},
      {"an asset of the helper's name is taken as given", {{"helper.py", "value = 3\n"}}, program,
       "value = 4\n", {"main.py"}, {"helper.py"}, {{"helper.py", "value = 4\n"}}, ""},
      {"a Python asset brings what it imports, as a helper does",
       {{"helper.py", "value = 3\n"}, {"helper2.py", "import helper3\nvalue = 5\n"},
        {"helper3.py", "import absent\n"}},
       program, "from helper2 import value\n", {"main.py"},
       {"helper.py", "helper2.py", "helper3.py"},
       {{"helper.py", "from helper2 import value\n"},
        {"helper2.py", "import helper3\nvalue = 5\n"}},
       "warning: the page has no module `absent` (imported by helper3.py)" + missing},
      {"a standard module's name is not shipped, an absent module is named",
       {{"json.py", "raise SystemExit\n"}},
       "extern import json\nextern import gone\nprint 0\n", "", {"main.py"}, {}, {},
       "warning: the page has no module `gone` (imported by main.orvel)" + missing},
      {"what a helper imports goes too, and so on",
       {{"helper.py",
         "import json, helper2 as h2\nfrom tools.fmt import shout\n"
         "try:\n    import numpy\nexcept ImportError:\n    numpy = None\n"
         "value = 5  # import fake\ndoc = \"\"\"\nimport fake\n\"\"\"\n"},
        {"helper2.py", "def gen():\n    yield from range(2)\n    raise ValueError() from None\n"},
        {"tools/__init__.py", ""},
        {"tools/fmt.py", "from . import words\nimport deep.er\nshout = 1\n"},
        {"tools/words.py", "from .. import nothing\n"},
        {"tools/__pycache__/fmt.cpython-312.pyc", "compiled"},
        {"deep.py", "from helper import value\n"},
        {"fake.py", ""},
        {"range.py", ""}},
       program, "", {"main.py"},
       {"deep.py", "helper.py", "helper2.py", "tools/__init__.py", "tools/fmt.py",
        "tools/words.py"},
       {{"deep.py", "from helper import value\n"}, {"tools/words.py", "from .. import nothing\n"}},
       "warning: the page has no module `numpy` (imported by helper.py)" + missing},
      {"packages, namespace folders and modules, as Python finds them",
       {{"pkg/__init__.py", "p = 1\n"}, {"pkg.py", "p = 2\n"},
        {"space/mod.py", "import a, b\n"}, {"both.py", "b = 1\n"}, {"both/x.py", ""},
        {"a/__init__.py", ""}},
       "extern import pkg\nextern import space.mod\nextern import both\nprint 0\n", "",
       {"main.py"}, {"a/__init__.py", "both.py", "pkg/__init__.py", "space/mod.py"},
       {{"pkg/__init__.py", "p = 1\n"}, {"both.py", "b = 1\n"}},
       "warning: the page has no module `b` (imported by space/mod.py)" + missing},
      {"a helper with CR line breaks brings what it imports",
       {{"helper.py", "# saved with CR line breaks\rimport helper2\rvalue = helper2.v\r"},
        {"helper2.py", "v = 6\r"}},
       program, "", {"main.py"}, {"helper.py", "helper2.py"}, {{"helper2.py", "v = 6\r"}}, ""},
      {"an extern's target brings its module, and what that imports",
       {{"helper.py", "import helper2\ndef twice(x):\n    return helper2.k * x\n"},
        {"helper2.py", "k = 2\n"}},
       "extern twice : int -> int = helper.twice\nprint (twice 4)\n", "", {"main.py"},
       {"helper.py", "helper2.py"}, {{"helper2.py", "k = 2\n"}}, ""},
      {"an alias of an extern import is not a module of its own",
       {{"helper.py", "value = 7\n"}},
       "extern import helper as h\nextern v : int = h.value\nprint v\n", "", {"main.py"},
       {"helper.py"}, {{"helper.py", "value = 7\n"}}, ""},
      {"an extern's module found nowhere is named; builtins, methods and standard modules are not",
       {{"str.py", ""}, {"upper.py", ""}},
       "extern twice : int -> int = absent.twice\nextern root : float -> float = math.sqrt\n"
       "extern up : string -> string = str.upper\nextern shout : string -> string = .upper()\n"
       "print (twice 4, root 4.0, up \"a\", shout \"b\")\n",
       "", {"main.py"}, {}, {},
       "warning: the page has no module `absent` (imported by main.orvel)" + missing},
      {"an extern's target in a module of a project",
       {{"util.orvel", "extern twice : int -> int = gone.twice\nlet go x = twice x\n"}},
       "import Util\nprint (Util.go 1)\n", "", {"util.py", "main.py"}, {}, {},
       "warning: the page has no module `gone` (imported by util.orvel)" + missing},
      // A page has no threads: a program that uses `Async.toThread` is told
      // what it does there.
      {"a program using `Async.toThread` is warned",
       {},
       "extern import asyncio\nextern runAny: Async a -> a = asyncio.run\nlet slow _ = 1\n"
       "print (runAny (Async.toThread slow))\n",
       "", {"main.py"}, {}, {}, to_thread},
      {"a module of a project using `Async.toThread` is warned of too",
       {{"util.orvel", "let later _ = Async.toThread (fun _ -> 2)\n"}},
       "import Util\nextern import asyncio\nextern runAny: Async a -> a = asyncio.run\n"
       "print (runAny (Util.later ()))\n",
       "", {"util.py", "main.py"}, {}, {}, to_thread},
      {"of a package or a namespace folder only the Python modules go",
       {{"pkg/__init__.py", "from . import sub\n"}, {"pkg/key.pem", "secret"},
        {"pkg/sub.py", ""}, {"pkg/data/table.csv", "1,2"}, {"pkg/data/more.py", ""},
        {"pkg/sub.pyc", "compiled"}, {"space/notes.txt", "private"}, {"space/mod.py", ""}},
       "extern import pkg\nextern import space.mod\nprint 0\n", "", {"main.py"},
       {"pkg/__init__.py", "pkg/data/more.py", "pkg/sub.py", "space/mod.py"},
       {{"pkg/__init__.py", "from . import sub\n"}}, ""},
  };
  for (const Case& c : cases) {
    testing_support::ScratchDir scratch("orvel_bundle_helpers");
    for (const auto& [name, text] : c.files) {
      fs::create_directories((scratch.path() / name).parent_path());
      std::ofstream(scratch.path() / name) << text;
    }
    const std::string entry = scratch.write("main.orvel", c.entry);
    const fs::path out = scratch.path() / "site";
    std::vector<std::string> args = {entry, "-o", out.string()};
    if (!c.given.empty()) {
      fs::create_directories(scratch.path() / "given");
      std::ofstream(scratch.path() / "given" / "helper.py") << c.given;
      args.push_back("--asset");
      args.push_back((scratch.path() / "given" / "helper.py").string());
    }
    auto r = bundle(args);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.rfind("wrote index.html")), c.warnings) << c.name;
    EXPECT_EQ(read_file(out / "orvel-bundle.js"),
              bundle::loader_text(c.modules, c.assets, "main.py"))
        << c.name;
    for (const auto& [name, text] : c.shipped) EXPECT_EQ(read_file(out / name), text) << c.name;
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) files += e.is_regular_file();
    EXPECT_EQ(files, c.modules.size() + c.assets.size() + 2) << c.name;
  }
}

// The modules a Python file imports, read off its tokens.
TEST(BundleImports, ModulesImported) {
  struct Case {
    std::string source;
    std::set<std::string, std::less<>> modules;
  };
  const std::vector<Case> cases = {
      {"import a\nimport b.c as d, e\n", {"a", "b", "e"}},
      {"from f.g import h\nfrom i import (j,\n  k)\n", {"f", "i"}},
      {"def go():\n    import inner\n    if x: import cond; import semi\n", {"cond", "inner", "semi"}},
      {"from . import x\nfrom .m import y\nfrom ...up import z\n", {}},
      {"# import no\nx = 'import no'\ny = \"\"\"\nimport no\n\"\"\"\n", {}},
      {"z = rb'import no' + f\"{'import no'}\" + f'{x!r:>{w}}'\nimport yes\n", {"yes"}},
      {"t = f\"{d[\"k\"]} import no\"\nimport yes\n", {"yes"}},
      {"yield from a\nraise E from b\nimport c\n", {"c"}},
      {"import \\\n  cont\n", {"cont"}},
      {"x = (1,\n  2)\nfrom m import n\n", {"m"}},
      {"s = 'unterminated\nimport after\n", {"after"}},
      {"import caf\xc3\xa9\n", {"caf\xc3\xa9"}},
      {"from\nimport\nimport", {}},
      // A CR alone ends a line, as LF and CR LF do.
      {"# made on an old Mac\rimport first\rfrom second import x\rimport third\r",
       {"first", "second", "third"}},
      {"s = 'open\rimport after\r", {"after"}},
      {"import \\\r\n  cont\r\n", {"cont"}},
      {"s = 'a\\\r\nb' ; import after\r\n", {"after"}},
  };
  for (const Case& c : cases) EXPECT_EQ(bundle::imported_modules(c.source), c.modules) << c.source;
}

// A page fragment or an asset that cannot be used is refused before anything
// is written: the output directory is not even made.
TEST_F(BundleCommand, BadPagesAndAssetsAreRefusedBeforeAnyWrite) {
  const std::string source = write("p.orvel", "print \"hello\"\n");
  write("latin1.html", "<p>caf\xe9</p>\n");
  fs::create_directories(dir_ / "folder.html");
  struct Case {
    std::vector<std::string> options;
    std::string error;
  };
  const std::string gone = (dir_ / "gone.html").string();
  const std::string latin1 = (dir_ / "latin1.html").string();
  const std::string folder = (dir_ / "folder.html").string();
  const std::string gone_asset = (dir_ / "gone.png").string();
  // Nothing from outside a folder asset goes with it, and nothing but files.
  const std::string linked = (dir_ / "linked").string();
  fs::create_directories(dir_ / "linked" / "in");
  fs::create_symlink(source, dir_ / "linked" / "in" / "out.orvel");
  const std::string to_folder = (dir_ / "to_folder").string();
  fs::create_directories(dir_ / "to_folder" / "real");
  fs::create_symlink("real", dir_ / "to_folder" / "link");
  const std::string piped = (dir_ / "piped").string();
  fs::create_directories(dir_ / "piped");
  ASSERT_EQ(::mkfifo((dir_ / "piped" / "fifo").c_str(), 0600), 0);
  // A pipe or a device given by itself is refused before it is opened:
  // reading it might never end.
  const std::string fifo = (dir_ / "piped" / "fifo").string();
  const std::string to_fifo = (dir_ / "to_fifo").string();
  fs::create_symlink(fifo, to_fifo);
  const std::string link_rule =
      ": a symbolic link in a folder is copied only when it leads to a file inside the folder";
  // A name is a file or a folder, not both.
  write("one/data", "file");
  write("two/data/x.txt", "in a folder");
  const std::string one = (dir_ / "one" / "data").string(), two = (dir_ / "two" / "data").string();
  // Two files of one name: the page could have only one of them.
  write("one/same.txt", "one");
  write("two/same.txt", "two");
  const std::string same_one = (dir_ / "one" / "same.txt").string();
  const std::string same_two = (dir_ / "two" / "same.txt").string();
  const std::vector<Case> cases = {
      {{"--page", gone}, "cannot read " + gone + ": No such file or directory"},
      {{"--page", latin1}, "cannot read " + latin1 + ": not valid UTF-8"},
      {{"--page", folder}, "cannot read " + folder + ": Is a directory"},
      {{"--asset", gone_asset}, "cannot copy " + gone_asset + ": No such file or directory"},
      {{"--asset", linked}, "cannot copy " + linked + "/in/out.orvel" + link_rule},
      {{"--asset", to_folder}, "cannot copy " + to_folder + "/link" + link_rule},
      {{"--asset", piped}, "cannot copy " + piped + "/fifo: not a regular file"},
      {{"--asset", fifo}, "cannot copy " + fifo + ": not a regular file"},
      {{"--asset", to_fifo}, "cannot copy " + to_fifo + ": not a regular file"},
      {{"--asset", "/dev/zero"}, "cannot copy /dev/zero: not a regular file"},
      {{"--page", fifo}, "cannot read " + fifo + ": not a regular file"},
      {{"--page", "/dev/null"}, "cannot read /dev/null: not a regular file"},
      {{"--asset", one, "--asset", two},
       "`" + one + "` and `" + two + "` cannot both go with the page: `data` would be a file and "
       "a folder"},
      {{"--asset", same_one, "--asset", same_two},
       "`" + same_one + "` and `" + same_two + "` cannot both go with the page: both would be "
       "`same.txt`"},
      {{"--asset", (dir_ / "one").string(), "--asset", (dir_ / "one").string()},
       "`" + (dir_ / "one").string() + "` and `" + (dir_ / "one").string() +
       "` cannot both go with the page: both would be `one/data`"},
  };
  const fs::path out = dir_ / "site";
  for (const Case& c : cases) {
    std::vector<std::string> args{source, "-o", out.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = bundle(args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
    EXPECT_FALSE(fs::exists(out)) << c.error;
  }
}

TEST_F(BundleCommand, AnAssetNeverReplacesTheProgram) {
  write("main.orvel", "import Util\nprint (Util.first [1, 2])\n");
  write("util.orvel", "let first xs = List.head xs\n");
  write("p.orvel", "print \"hello\"\n");
  fs::create_directories(dir_ / "evil");
  for (const char* name : {"main.py", "util.py", "_orvel_rt.py", "index.html", "orvel-bundle.js"})
    std::ofstream(dir_ / "evil" / name) << "print('evil')\n";
  fs::create_directories(dir_ / "folders" / "util.py");
  std::ofstream(dir_ / "folders" / "util.py" / "x.py") << "print('evil')\n";
  // A package is imported in place of the module of its name.
  for (const char* name : {"main", "util", "_orvel_rt"}) {
    fs::create_directories(dir_ / "packages" / name);
    std::ofstream(dir_ / "packages" / name / "__init__.py") << "print('evil')\n";
  }
  struct Case {
    std::string source;
    std::string asset;
    std::string message;
  };
  const std::string module = "has the name of a module file of the program";
  const std::string own = "has the name of the bundle's page or loader";
  const std::vector<Case> cases = {
      {"p.orvel", "evil/main.py", module},
      // The runtime module's name is taken even by a program that does not use it.
      {"p.orvel", "evil/_orvel_rt.py", module},
      {"main.orvel", "evil/main.py", module},
      {"main.orvel", "evil/util.py", module},
      {"main.orvel", "evil/_orvel_rt.py", module},
      {"main.orvel", "folders/util.py", module},
      {"p.orvel", "packages/main", module},
      {"p.orvel", "packages/_orvel_rt", module},
      {"main.orvel", "packages/util", module},
      {"p.orvel", "evil/index.html", own},
      {"p.orvel", "evil/orvel-bundle.js", own},
  };
  const fs::path out = dir_ / "site";
  for (const Case& c : cases) {
    const std::string asset = (dir_ / c.asset).string();
    auto r = bundle({(dir_ / c.source).string(), "-o", out.string(), "--asset", asset});
    EXPECT_EQ(r.status, 1) << c.asset;
    EXPECT_EQ(r.err, "error: asset `" + asset + "` " + c.message + "\n") << c.asset;
    EXPECT_FALSE(fs::exists(out)) << c.asset;
  }
}

// A file in the output directory is replaced only when an earlier bundle
// wrote it: the loader lists the modules and assets it staged, and the page
// and the loader carry their own first lines.
TEST_F(BundleCommand, NeverReplacesAFileItDidNotWrite) {
  write("main.orvel", "import Util\nprint (Util.first [1, 2])\n");
  write("util.orvel", "let first xs = List.head xs\n");
  const std::string single = write("p.orvel", "print \"hello\"\n");
  const std::string project = (dir_ / "main.orvel").string();
  fs::create_directories(dir_ / "in");
  const std::string asset = (dir_ / "in" / "data.txt").string();
  std::ofstream(asset) << "data";
  write("pack/a.txt", "a");
  const std::string pack = (dir_ / "pack").string();
  struct Case {
    std::string source;
    std::string foreign;  // the hand-written file in the output directory
    std::vector<std::string> options;
    std::string error;  // after the output directory; none: the foreign file's refusal
  };
  const std::vector<Case> cases = {
      {single, "index.html", {}, ""},
      {single, "main.py", {}, ""},
      {single, "orvel-bundle.js", {}, ""},
      {project, "util.py", {}, ""},
      {project, "_orvel_rt.py", {}, ""},
      {single, "data.txt", {"--asset", asset}, ""},
      {single, "pack/a.txt", {"--asset", pack}, ""},
      // A folder asset's files go only into a real folder of the output
      // directory, and the output directory is no asset.
      {single, "pack", {"--asset", pack},
       "/pack is not a folder, and the bundle puts files in it: move it away or choose another "
       "output directory"},
      {single, "x.txt", {"--asset", "OUT"}, ": it is the bundle's output directory"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path out = dir_ / ("site" + std::to_string(i));
    fs::create_directories((out / c.foreign).parent_path());
    std::ofstream(out / c.foreign) << "hand-written\n";
    std::vector<std::string> args{c.source, "-o", out.string()};
    for (const std::string& option : c.options) args.push_back(option == "OUT" ? out.string() : option);
    auto r = bundle(args);
    EXPECT_EQ(r.status, 1) << c.foreign;
    if (c.error.empty()) {
      EXPECT_EQ(r.err, "error: " + (out / c.foreign).string() +
                           " exists and was not written by `orvel bundle`: move it away or "
                           "choose another output directory\n")
          << c.foreign;
    } else if (c.options.back() == "OUT") {
      EXPECT_EQ(r.err, "error: cannot copy " + out.string() + c.error + "\n");
    } else {
      EXPECT_EQ(r.err, "error: " + out.string() + c.error + "\n");
    }
    EXPECT_EQ(read_file(out / c.foreign), "hand-written\n") << c.foreign;
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (!e.is_directory()) names.push_back(e.path().lexically_relative(out).string());
    EXPECT_EQ(names, std::vector<std::string>{c.foreign}) << "nothing else is written";
  }

  // What an earlier bundle wrote is replaced: bundling again, and bundling
  // another program over it, succeed; files that are not the bundle's stay.
  const fs::path out = dir_ / "site";
  ASSERT_EQ(bundle({project, "-o", out.string(), "--asset", asset}).status, 0);
  std::ofstream(out / "notes.txt") << "mine\n";
  std::ofstream(out / "util.py") << "stale\n";
  auto again = bundle({project, "-o", out.string(), "--asset", asset});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(read_file(out / "util.py"), "stale\n");
  auto other = bundle({single, "-o", out.string(), "--asset", asset});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(read_file(out / "notes.txt"), "mine\n");
  // The loader names what earlier bundles wrote and this one left as it was
  // (here the project's modules), after its assets.
  const auto with_earlier = [](std::string loader, const std::string& earlier) {
    const size_t assets = loader.find("\nconst ASSETS = ");
    loader.insert(loader.find('\n', assets + 1) + 1,
                  "// Earlier bundles here also wrote: " + earlier + "\n");
    return loader;
  };
  const std::string modules = "[\"_orvel_rt.py\", \"util.py\"]";
  EXPECT_EQ(read_file(out / "orvel-bundle.js"),
            with_earlier(bundle::loader_text({"main.py"}, {"data.txt"}, "main.py"), modules));

  // An asset (a file, or a folder's file) left out of a bundle stays as it
  // is, and is the bundle's own to replace when it is given again.
  ASSERT_EQ(bundle({single, "-o", out.string(), "--asset", asset, "--asset", pack}).status, 0);
  auto without = bundle({single, "-o", out.string()});
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(read_file(out / "data.txt"), "data");
  EXPECT_EQ(read_file(out / "pack" / "a.txt"), "a");
  auto still_without = bundle({single, "-o", out.string(), "--asset", pack});
  EXPECT_EQ(still_without.status, 0) << still_without.err;
  auto given_again = bundle({single, "-o", out.string(), "--asset", asset, "--asset", pack});
  EXPECT_EQ(given_again.status, 0) << given_again.err;
  EXPECT_EQ(read_file(out / "orvel-bundle.js"),
            with_earlier(bundle::loader_text({"main.py"}, {"data.txt", "pack/a.txt"}, "main.py"),
                         modules));
}

// A pipe or a folder where the bundle reads its earlier loader or puts a
// file, or an output that is no folder, is refused without being opened: the
// command fails at once, and the earlier page stays as it was.
TEST_F(BundleCommand, OddFilesWhereTheBundleWritesAreRefused) {
  const std::string source = write("p.orvel", "print \"hello\"\n");
  const std::string asset = write("data.txt", "data");
  const std::string foreign =
      " exists and was not written by `orvel bundle`: move it away or choose another output "
      "directory";
  const std::string not_regular =
      " is not a regular file, and the bundle would replace it: move it away or choose another "
      "output directory";
  struct Case {
    std::string out;
    std::string odd;    // below the output: made a pipe, or a folder when it ends in "/"
    bool earlier;       // bundled once into `out` before the odd file is made
    std::string error;  // after the odd file's path
  };
  const std::vector<Case> cases = {
      {"site1", "orvel-bundle.js", false, foreign},
      {"site2", "index.html", false, foreign},
      {"site3", "main.py", true, not_regular},
      {"site4", "data.txt/", true, not_regular},
      {"site5", "", false, ": Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out + "/" + c.odd);
    const fs::path out = dir_ / c.out;
    const std::vector<std::string> args{source, "-o", out.string(), "--asset", asset};
    if (c.earlier) {
      ASSERT_EQ(bundle(args).status, 0);
    }
    const bool folder = c.odd.ends_with('/');
    const std::string name = c.odd.substr(0, c.odd.size() - folder);
    const fs::path odd = name.empty() ? out : out / name;
    fs::create_directories(odd.parent_path());
    fs::remove(odd);
    if (folder) {
      fs::create_directories(odd / "inside");
    } else {
      ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
    }
    // (The test reads no pipe: that would wait for ever.)
    const std::string loader = c.earlier ? read_file(out / "orvel-bundle.js") : "";
    auto r = bundle(args);
    EXPECT_EQ(r.status, 1);
    const std::string shown = (name.empty() ? "cannot create " : "") + odd.string();
    EXPECT_EQ(r.err, "error: " + shown + c.error + "\n");
    EXPECT_EQ(fs::is_fifo(odd), !folder);
    if (c.earlier) {
      EXPECT_EQ(read_file(out / "orvel-bundle.js"), loader);
    }
  }
}

// Every file is written before any is moved into place, and a move that
// fails puts back what the moves before it replaced: here the new `main.py`
// is in place when the asset's folder refuses its file, and the earlier page
// is whole again after the failure. (Run as root, the bundle runs as another
// user, for whom the folder is not writable.)
TEST_F(BundleCommand, AMoveThatFailsPutsBackTheEarlierPage) {
  const std::string source = write("p.orvel", "print \"first\"\n");
  write("pack/a.txt", "a");
  const fs::path out = dir_ / "site";
  const std::vector<std::string> args{source, "-o", out.string(), "--asset",
                                      (dir_ / "pack").string()};
  ASSERT_EQ(bundle(args).status, 0);
  std::map<std::string, std::string> before;
  for (const char* name : {"main.py", "orvel-bundle.js", "index.html", "pack/a.txt"})
    before[name] = read_file(out / name);
  write("p.orvel", "print \"second\"\n");
  write("pack/a.txt", "b");
  std::vector<std::string> command{orvel_binary(), "bundle"};
  if (::geteuid() == 0) {
    if (run_process({"sh", "-c", "command -v setpriv"}).status != 0)
      GTEST_SKIP() << "setpriv is not installed: no other user to run the bundle as";
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    // The build folder may sit where the other user cannot reach it (a
    // checkout in a private temporary folder): that user runs a copy.
    const fs::path copy = dir_ / "orvel";
    fs::copy_file(orvel_binary(), copy, fs::copy_options::overwrite_existing);
    command[0] = copy.string();
    command.insert(command.begin(),
                   {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  } else {
    ASSERT_EQ(::chmod((out / "pack").c_str(), 0555), 0);
  }
  command.insert(command.end(), args.begin(), args.end());
  auto r = run_process(command);
  ::chmod((out / "pack").c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: cannot write pack/a.txt: Permission denied\n");
  for (const auto& [name, text] : before) EXPECT_EQ(read_file(out / name), text) << name;
  for (const auto& entry : fs::directory_iterator(out))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

// A bundle stopped by Ctrl-C, SIGTERM or SIGHUP while it writes ends as the
// signal ends a program, and leaves the earlier page whole and no staging
// folder; the staging folder of a bundle that was killed outright is removed
// by the next bundle (a file or a folder of the user's named so is not the
// bundle's to remove).
TEST_F(BundleCommand, AStoppedBundleLeavesTheEarlierPageWhole) {
  const std::string source = write("p.orvel", "print \"first\"\n");
  // Large enough that the signal comes while it is copied.
  const std::string big = write("big.bin", std::string(size_t{48} << 20, 'x'));
  const fs::path out = dir_ / "site";
  const std::vector<std::string> args{orvel_binary(), "bundle", source, "-o", out.string(),
                                      "--asset", big};
  ASSERT_EQ(run_process(args).status, 0);
  const auto page = [&] {
    std::map<std::string, std::string> files;
    for (const char* name : {"main.py", "orvel-bundle.js", "index.html"})
      files[name] = read_file(out / name);
    return files;
  };
  std::map<std::string, std::string> before = page();
  write("p.orvel", "print \"second\"\n");
  // A folder and a file of the user's, named as staging folders are: not the
  // bundle's to remove.
  const fs::path mine = out / ".orvel-bundle-Ab12Cd";
  fs::create_directories(mine / "new");
  std::ofstream(mine / "new" / "main.py") << "print('mine')\n";
  std::ofstream(out / ".orvel-bundle-Xy12Zw") << "a file of mine\n";
  fs::path stale;  // the staging folder of a bundle killed outright
  // A bundle's staging folder, once it has begun to fill it.
  const auto staging_folder = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(out, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".orvel-bundle-") && entry.path() != mine && entry.path() != stale &&
          fs::is_directory(entry.path() / "new", ec))
        return entry.path();
    }
    return std::nullopt;
  };
  // The bundle as a program run from a terminal: every stop signal as by
  // default.
  const auto start = [](const std::vector<std::string>& command) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      std::vector<char*> argv;
      for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  };
  {
    const pid_t pid = start(args);
    ASSERT_GE(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!staging_folder() && std::chrono::steady_clock::now() < deadline) ::usleep(200);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
      const std::optional<fs::path> left = staging_folder();
      ASSERT_TRUE(left);
      stale = *left;
    }
  }
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const pid_t pid = start(args);
    ASSERT_GE(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!staging_folder() && std::chrono::steady_clock::now() < deadline) ::usleep(200);
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(staging_folder());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      // The bundle was done before the signal came: the new page is whole.
      EXPECT_EQ(read_file(out / "index.html"),
                bundle::page_text(source, "", read_file(out / "orvel-bundle.js")));
      EXPECT_NE(read_file(out / "main.py"), before.at("main.py"));
      before = page();
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      EXPECT_EQ(page(), before);
    }
    if (!stale.empty()) {
      EXPECT_FALSE(fs::exists(stale));
    }
    EXPECT_EQ(read_file(out / ".orvel-bundle-Xy12Zw"), "a file of mine\n");
    EXPECT_EQ(read_file(mine / "new" / "main.py"), "print('mine')\n");
  }

  // Stopped while its files are moved into place, the bundle puts back the
  // files it replaced: no page of old and new files.
  constexpr int kFiles = 2000;
  const auto file_name = [](int i) { return "many/f" + std::to_string(10000 + i) + ".txt"; };
  for (int i = 0; i < kFiles; ++i) write(file_name(i), "old");
  const fs::path moved = dir_ / "moved";
  const std::vector<std::string> many{orvel_binary(), "bundle", source, "-o", moved.string(),
                                      "--asset", (dir_ / "many").string()};
  ASSERT_EQ(run_process(many).status, 0);
  for (int i = 0; i < kFiles; ++i) write(file_name(i), "new");
  const pid_t pid = start(many);
  ASSERT_GE(pid, 0);
  // The first asset is moved just after the program's module.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_file(moved / file_name(0)) != "new" && std::chrono::steady_clock::now() < deadline)
    ::usleep(100);
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!finished) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  }
  // Every file is the earlier bundle's when the bundle was stopped, the new
  // one's when it was done before the signal came.
  const std::string expected = finished ? "new" : "old";
  std::string first_other;
  for (int i = 0; i < kFiles && first_other.empty(); ++i)
    if (read_file(moved / file_name(i)) != expected) first_other = file_name(i);
  EXPECT_EQ(first_other, "") << expected;
}

// The page names its loader with a hash of the loader's text: a changed
// bundle is never run from a browser's cached loader.
TEST(BundleTemplates, ThePageNamesItsLoaderByContent) {
  const std::string one = bundle::loader_text({"main.py"}, {}, "main.py");
  const std::string two = bundle::loader_text({"util.py", "main.py"}, {}, "main.py");
  const auto script = [](const std::string& loader) {
    return lines_of(bundle::page_text("p.orvel", "", loader))[20];
  };
  EXPECT_EQ(script(one), script(one));
  EXPECT_NE(script(one), script(two));
  EXPECT_EQ(script(one).rfind("  <script type=\"module\" src=\"./orvel-bundle.js?v=", 0), 0u);
  EXPECT_EQ(script(one).size(), script(two).size());
}

TEST_F(BundleCommand, TheLoaderIsAValidModuleScript) {
  auto node = run_process({"sh", "-c", "command -v node"});
  if (node.status != 0) GTEST_SKIP() << "node is not installed; the loader's syntax is unchecked";
  const fs::path copy = dir_ / "loader.mjs";
  std::ofstream(copy) << bundle::loader_text({"a\"b.py"}, {"x.bin", "a\nb\u2028\\.txt"},
                                             "a\"b\r.py");
  auto checked = run_process({"node", "--check", copy.string()});
  EXPECT_EQ(checked.status, 0) << checked.err;
}

}  // namespace
