// Problems of imported modules under `orvel lsp`, held against `orvel check`:
// each row is a workspace (main.orvel importing util.orvel, which imports
// other modules) and a few editor steps; after every step, what the editor
// shows (the last list published for each uri) must be what `orvel check
// main.orvel` prints for the files as the editor sees them (open buffers over
// the files on disk), file by file, with the same positions, messages and
// severities.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lsp_process.h"
#include "lsp_test_util.h"
#include "testlib/process.h"
#include "testlib/scratch_dir.h"

namespace {

using lsp::json::Json;
using lsp_test::quoted;
using lsp_test::text_of;

// What the editor shows or `orvel check` prints, by file name: each problem
// as "line:column+carets severity message", line and column counted from 1
// and the carets being how many `orvel check` puts under the span.
using ShownByFile = std::map<std::string, std::vector<std::string>>;

// The files of a workspace by name; none stands for a directory under a
// module file's name, which cannot be read.
using Files = std::map<std::string, std::optional<std::string>>;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// How many carets `orvel check` puts under a span from (line, column) of
// `length` characters (none: it goes past the end of the line): at least
// one, at most the rest of the line. The texts here are ASCII.
size_t carets(const std::string& text, size_t line, size_t column,
              std::optional<size_t> length) {
  const std::vector<std::string> lines = lines_of(text);
  const size_t line_length = line < lines.size() ? lines[line].size() : 0;
  const size_t rest = line_length > column ? line_length - column : 0;
  const size_t wanted = length ? std::max<size_t>(*length, 1) : rest;
  return std::min(wanted, std::max<size_t>(rest, 1));
}

std::string shown(size_t line, size_t column, size_t marks, const std::string& severity,
                  const std::string& message) {
  return std::to_string(line + 1) + ":" + std::to_string(column + 1) + "+" +
         std::to_string(marks) + " " + severity + " " + message;
}

// Where the server shows a problem that `orvel check` prints without a
// position (a module that cannot be read, an import cycle): at the import
// `needle` of file `file`.
struct Placed {
  std::string file;
  std::string needle;
};

// What `orvel check` of the file `checked` printed: a header "-- module `M`
// (m.orvel) --" names the file of the problems after it (those before any
// header are the checked file's: a file that does not parse is checked
// alone); "error: " and "note: " begin a problem,
// whose " --> line:column" and caret lines follow; an "error: " without
// them is a problem of the whole load, shown at `placed`.
ShownByFile parse_check(const std::string& output, const Files& files,
                        const std::optional<Placed>& placed, const std::string& checked) {
  ShownByFile out;
  const std::vector<std::string> lines = lines_of(output);
  std::string file = checked;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("-- module `", 0) == 0) {
      const size_t open = line.find(" (");
      const size_t close = line.rfind(") --");
      file = line.substr(open + 2, close - open - 2);
      continue;
    }
    std::string severity;
    if (line.rfind("error: ", 0) == 0) severity = "error";
    if (line.rfind("note: ", 0) == 0) severity = "note";
    if (severity.empty()) continue;
    const std::string message = line.substr(severity.size() + 2);
    const size_t arrow = i + 1 < lines.size() ? lines[i + 1].find("--> ") : std::string::npos;
    if (arrow == std::string::npos) {
      if (!placed) {
        ADD_FAILURE() << "no place stated for: " << line;
        continue;
      }
      const std::string& text = *files.at(placed->file);
      const auto [l, c] = lsp_test::position_of(text, placed->needle);
      out[placed->file].push_back(shown(l, c, placed->needle.size(), severity, message));
      continue;
    }
    const std::string position = lines[i + 1].substr(arrow + 4);
    const size_t colon = position.find(':');
    const size_t l = std::stoul(position.substr(0, colon)) - 1;
    const size_t c = std::stoul(position.substr(colon + 1)) - 1;
    const std::string& under = i + 4 < lines.size() ? lines[i + 4] : line;
    const size_t marks = std::count(under.begin(), under.end(), '^');
    out[file].push_back(shown(l, c, marks, severity, message));
    i += 4;
  }
  return out;
}

// What `orvel check main.orvel` prints for `files`, written out afresh, and,
// for each module file of an import cycle in `members`, what `orvel check`
// of that file prints of it: a file on a cycle says so.
ShownByFile check_says(const std::string& name, const Files& files,
                       const std::optional<Placed>& placed,
                       const std::vector<Placed>& members = {}) {
  testing_support::ScratchDir dir(name);
  for (const auto& [file, text] : files) {
    if (text) {
      dir.write(file, *text);
    } else {
      std::filesystem::create_directory(dir.path() / file);
    }
  }
  testing_support::ProcessResult check = testing_support::run_process(
      {testing_support::orvel_binary(), "check", (dir.path() / "main.orvel").string()});
  EXPECT_EQ(check.out, "");
  ShownByFile out = parse_check(check.err, files, placed, "main.orvel");
  for (const Placed& member : members) {
    testing_support::ProcessResult own = testing_support::run_process(
        {testing_support::orvel_binary(), "check", (dir.path() / member.file).string()});
    ShownByFile said = parse_check(own.err, files, member, member.file);
    for (const std::string& problem : said[member.file]) out[member.file].push_back(problem);
  }
  return out;
}

// One editor action on a buffer of the workspace, or a file written or
// deleted on disk, which the editor's file watcher reports.
struct Step {
  enum Kind { Open, Change, Close, Write, Delete } kind;
  std::string file;
  std::string text = {};
};

struct Row {
  std::string name;
  Files disk;
  std::string main;              // main.orvel, on disk and opened first
  std::vector<Step> steps = {};  // after main is opened
  std::optional<Placed> placed = {};
  std::vector<Placed> cycle_members = {};  // closed files on an import cycle
};

// The editor: `orvel lsp` in a workspace, and the last list of problems
// published for each uri.
class Editor {
 public:
  explicit Editor(const testing_support::ScratchDir& dir) : dir_(dir) {}

  std::string uri(const std::string& file) const { return lsp_test::uri_in(dir_, file); }

  // Carries out the step, then waits for everything it brings: a request
  // is answered after the diagnostics that are due.
  void apply(const Step& step) {
    const std::string document = R"({"textDocument":{"uri":)" + quoted(uri(step.file));
    if (step.kind == Step::Open) {
      server_.send(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":)" + document +
                   R"(,"languageId":"orvel","version":1,"text":)" + quoted(step.text) + "}}}");
    } else if (step.kind == Step::Write || step.kind == Step::Delete) {
      const bool existed = std::filesystem::exists(dir_.path() / step.file);
      int type = existed ? 2 : 1;  // changed, created
      if (step.kind == Step::Write) {
        dir_.write(step.file, step.text);
      } else {
        std::filesystem::remove(dir_.path() / step.file);
        type = 3;  // deleted
      }
      server_.send(R"({"jsonrpc":"2.0","method":"workspace/didChangeWatchedFiles","params":)"
                   R"({"changes":[{"uri":)" +
                   quoted(uri(step.file)) + R"(,"type":)" + std::to_string(type) + "}]}}");
    } else if (step.kind == Step::Change) {
      server_.send(R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":)" + document +
                   R"(,"version":2},"contentChanges":[{"text":)" + quoted(step.text) + "}]}}");
    } else {
      server_.send(R"({"jsonrpc":"2.0","method":"textDocument/didClose","params":)" + document +
                   "}}}");
    }
    const int id = ++requests_;
    server_.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                 R"(,"method":"textDocument/hover","params":{"textDocument":{"uri":)" +
                 quoted(uri("main.orvel")) + R"(},"position":{"line":0,"character":0}}})");
    while (true) {
      Json message = server_.receive();
      if (!message.as_object()) return;  // the failure is recorded
      const Json* got = message.get("id");
      if (got && got->as_number() && *got->as_number() == id) break;
      const Json* params = message.get("params");
      if (!params || !params->get("uri")) continue;
      const std::string& uri = *params->get("uri")->as_string();
      const std::string prefix = this->uri("");
      const std::string file = uri.rfind(prefix, 0) == 0 ? uri.substr(prefix.size()) : uri;
      published_[file] = *params->get("diagnostics");
    }
  }

  // What the editor shows now; `files` are the texts it shows them over.
  ShownByFile shows(const Files& files) const {
    ShownByFile out;
    for (const auto& [file, list] : published_) {
      for (const Json& d : *list.as_array()) {
        const Json& start = *d.get("range")->get("start");
        const Json& end = *d.get("range")->get("end");
        const auto number = [](const Json& at, const char* member) {
          return static_cast<size_t>(*at.get(member)->as_number());
        };
        const size_t l = number(start, "line");
        const size_t c = number(start, "character");
        std::optional<size_t> length;
        if (number(end, "line") == l) length = number(end, "character") - c;
        auto text = files.find(file);
        const std::string severity = *d.get("severity")->as_number() == 3 ? "note" : "error";
        out[file].push_back(shown(l, c,
                                  text != files.end() && text->second
                                      ? carets(*text->second, l, c, length)
                                      : 0,
                                  severity, *d.get("message")->as_string()));
      }
    }
    return out;
  }

  bool finish() { return server_.finish(); }

 private:
  const testing_support::ScratchDir& dir_;
  lsp_test::LspProcess server_;
  int requests_ = 0;
  std::map<std::string, Json> published_;
};

}  // namespace

namespace {

void write_files(const testing_support::ScratchDir& dir, const Files& files) {
  for (const auto& [file, text] : files) {
    if (text) {
      dir.write(file, *text);
    } else {
      std::filesystem::create_directory(dir.path() / file);
    }
  }
}

const std::string kUtilBroken = "let f x = x + 1\nlet bad = )\n";
const std::string kUtilFine = "let f x = x + 1\n";
const std::string kUsesNothing = "import Util\nlet y = 1\n";
const std::string kUsesF = "import Util\nlet y = Util.f 1\n";
const std::string kLongName = "L" + std::string(300, 'o') + "ng";

}  // namespace

// A module that does not load takes its exports with it, so a main.orvel
// that used them would show what the checker says of names it cannot find,
// which `orvel check` never gets to: the rows where a module fails to load
// have a main that uses none of its members.
TEST(ModuleProblems, TheEditorShowsWhatCheckPrints) {
  const std::vector<Row> rows = {
      {"a syntax error in util on disk",
       {{"util.orvel", kUtilBroken}},
       kUsesNothing,
       // Once main no longer imports util, its problems go from the editor.
       {{Step::Change, "main.orvel", "let y = 1\n"}, {Step::Change, "main.orvel", kUsesNothing}}},
      {"a lexical error in util on disk", {{"util.orvel", "let f x = x\nlet s = \"abc\n"}},
       kUsesNothing},
      {"a syntax error in an unsaved buffer of util",
       {{"util.orvel", kUtilFine}},
       kUsesNothing,
       {{Step::Open, "util.orvel", kUtilBroken},
        {Step::Change, "util.orvel", kUtilFine},
        {Step::Change, "util.orvel", kUtilBroken},
        {Step::Close, "util.orvel"}}},
      {"a broken util on disk mended in an open buffer",
       {{"util.orvel", kUtilBroken}},
       kUsesNothing,
       {{Step::Open, "util.orvel", kUtilFine}, {Step::Close, "util.orvel"}}},
      {"type errors and a hole in util, and a use of it that fails in main",
       {{"util.orvel", "let f x = x + 1\nlet bad = 1 + \"a\"\nlet h = ?todo\n"}},
       "import Util\nlet y = Util.f 1\nlet z = Util.f \"s\"\n",
       {{Step::Open, "util.orvel", "let f x = x\n"},
        {Step::Change, "util.orvel", "let f x = x + 1\nlet bad = 1 + \"a\"\nlet h = ?todo\n"},
        {Step::Close, "util.orvel"}}},
      {"a module that util imports is missing",
       {{"util.orvel", "let a = 1\nimport Other\nlet f x = x + 1\n"}},
       kUsesF,
       {{Step::Open, "other.orvel", "let o = 1\n"}, {Step::Close, "other.orvel"}},
       Placed{"util.orvel", "import Other"}},
      {"a module imported along two paths",
       {{"util.orvel", "import Other\nlet f x = x + Other.o\n"},
        {"other.orvel", "let o = 1\nlet bad = 1 + \"a\"\nlet h = ?todo\n"}},
       "import Util\nimport Other\nlet y = Util.f Other.o\n",
       {{Step::Open, "other.orvel", "let o = 2\n"}}},
      {"an import cycle through main",
       {{"util.orvel", "import Main\nlet f x = x + 1\n"}},
       kUsesF,
       {{Step::Open, "util.orvel", kUtilFine}, {Step::Close, "util.orvel"}},
       Placed{"main.orvel", "import Util"},
       {Placed{"util.orvel", "import Main"}}},
      {"an import cycle below util",
       {{"util.orvel", "import Deep\nlet f x = x + 1\n"}, {"deep.orvel", "import Util\nlet d = 1\n"}},
       kUsesF,
       {},
       Placed{"main.orvel", "import Util"},
       {Placed{"util.orvel", "import Deep"}, Placed{"deep.orvel", "import Util"}}},
      {"a syntax error two levels deep",
       {{"util.orvel", "import Deep\nlet f x = x + 1\n"}, {"deep.orvel", "let d = (1\n"}},
       kUsesF,
       {{Step::Open, "deep.orvel", "let d = 1\n"}, {Step::Close, "deep.orvel"}}},
      {"a syntax error in an unsaved buffer two levels deep",
       {{"util.orvel", "import Deep\nlet f x = x + 1\n"}, {"deep.orvel", "let d = 1\n"}},
       kUsesF,
       {{Step::Open, "deep.orvel", "let d = (1\n"},
        {Step::Change, "deep.orvel", "let d = 1\n"},
        {Step::Change, "deep.orvel", "let d = (1\n"},
        {Step::Close, "deep.orvel"}}},
      {"a missing module two levels deep",
       {{"util.orvel", "import Deep\nlet f x = x + 1\n"}, {"deep.orvel", "import Gone\nlet d = 1\n"}},
       kUsesF,
       {},
       Placed{"deep.orvel", "import Gone"}},
      {"util is not valid UTF-8",
       {{"util.orvel", "let f x = \"\xff\"\n"}},
       kUsesNothing,
       {{Step::Open, "util.orvel", kUtilFine}, {Step::Close, "util.orvel"}},
       Placed{"main.orvel", "import Util"}},
      {"util cannot be read", {{"util.orvel", std::nullopt}}, kUsesNothing, {},
       Placed{"main.orvel", "import Util"}},
      // No file can have a name this long.
      {"an imported module's name is too long for a file",
       {},
       "import " + kLongName + "\nlet y = 1\n",
       {{Step::Change, "main.orvel", "let y = 1\n"},
        {Step::Change, "main.orvel", "import " + kLongName + "\nlet y = 1\n"}},
       Placed{"main.orvel", "import " + kLongName}},
      // A function's head commented out: one error at its body's lines, and
      // the functions after them read as ever.
      {"a function head commented out",
       {{"util.orvel", kUtilFine}},
       "#let f0 x =\n    let y = x + 1\n    y * 2\nimport Util\nlet f1 x =\n    x + 1\n"
       "let f2 x =\n    x + 2\n",
       {{Step::Change, "main.orvel",
         "import Util\nlet a = 1\n#let f0 x =\n    let y = x + 1\n    y * 2\nlet f1 x =\n"
         "    x + 1\nlet f2 x =\n    x + 2\n"}}},
      // Files written, created and deleted on disk while main is open.
      {"util written on disk",
       {{"util.orvel", kUtilFine}},
       "import Util\nlet y = Util.f 1\nlet z = Util.f \"s\"\n",
       {{Step::Write, "util.orvel", "let f x = String.upper x\nlet bad = 1 + \"a\"\n"},
        {Step::Write, "util.orvel", kUtilFine}}},
      {"util broken on disk",
       {{"util.orvel", kUtilFine}},
       kUsesNothing,
       {{Step::Write, "util.orvel", kUtilBroken}, {Step::Write, "util.orvel", kUtilFine}}},
      {"util created on disk",
       {},
       kUsesNothing,
       {{Step::Write, "util.orvel", kUtilFine}},
       Placed{"main.orvel", "import Util"}},
      {"util deleted on disk",
       {{"util.orvel", "let f x = x + 1\nlet bad = )\n"}},
       kUsesNothing,
       {{Step::Delete, "util.orvel"}, {Step::Write, "util.orvel", kUtilFine}},
       Placed{"main.orvel", "import Util"}},
      {"a module two levels deep written on disk",
       {{"util.orvel", "import Deep\nlet f x = x + Deep.d\n"}, {"deep.orvel", "let d = 1\n"}},
       kUsesF,
       {{Step::Write, "deep.orvel", "let d = \"s\"\n"},
        {Step::Write, "deep.orvel", "let e = 1\n"},
        {Step::Write, "deep.orvel", "let d = 2\n"}}},
      {"a module two levels deep is not valid UTF-8",
       {{"util.orvel", "import Deep\nlet f x = x + 1\n"}, {"deep.orvel", "let d = \"\xc0\xaf\"\n"}},
       kUsesF,
       {},
       Placed{"util.orvel", "import Deep"}},
  };
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    SCOPED_TRACE(row.name);
    testing_support::ScratchDir dir("lsp_module_problems_" + std::to_string(r));
    Files disk = row.disk;
    disk["main.orvel"] = row.main;
    write_files(dir, disk);
    Editor editor(dir);
    std::vector<Step> steps = {{Step::Open, "main.orvel", row.main}};
    steps.insert(steps.end(), row.steps.begin(), row.steps.end());
    Files buffers;
    bool shown_something = false;
    for (size_t s = 0; s < steps.size(); ++s) {
      SCOPED_TRACE("after step " + std::to_string(s));
      editor.apply(steps[s]);
      if (steps[s].kind == Step::Close) {
        buffers.erase(steps[s].file);
      } else if (steps[s].kind == Step::Write) {
        disk[steps[s].file] = steps[s].text;
      } else if (steps[s].kind == Step::Delete) {
        disk.erase(steps[s].file);
      } else {
        buffers[steps[s].file] = steps[s].text;
      }
      Files seen = disk;
      for (const auto& [file, text] : buffers) seen[file] = text;
      // A member of the cycle that is open shows its own analysis.
      std::vector<Placed> members;
      for (const Placed& member : row.cycle_members)
        if (!buffers.count(member.file)) members.push_back(member);
      const ShownByFile expected =
          check_says("lsp_module_check_" + std::to_string(r) + "_" + std::to_string(s), seen,
                     row.placed, members);
      EXPECT_EQ(editor.shows(seen), expected);
      shown_something = shown_something || !expected.empty();
    }
    // Every workspace has a problem at some step: the comparison is not
    // between two empty reports.
    EXPECT_TRUE(shown_something);
    EXPECT_TRUE(editor.finish());
  }
}

// Two closed modules on an import cycle, and another cycle, imported by two
// open documents in opposite orders: whichever document was edited last,
// every file shows the same problems, each file on a cycle says so, as
// `orvel check` of that file does, and each import names the cycle it leads
// into.
TEST(ModuleProblems, ImportCyclesShowTheSameWhateverWasEditedLast) {
  testing_support::ScratchDir dir("lsp_module_cycles");
  const Files disk = {{"a.orvel", "import B\nlet a = 1\n"}, {"b.orvel", "import A\nlet b = 2\n"},
                      {"c.orvel", "import D\nlet c = 3\n"}, {"d.orvel", "import C\nlet d = 4\n"}};
  write_files(dir, disk);
  const std::string one = "import A\nimport C\nlet x = 1\n";
  const std::string two = "import B\nlet y = 2\n";
  ShownByFile expected = {
      {"one.orvel",
       {"1:1+8 error import cycle: A -> B -> A", "2:1+8 error import cycle: C -> D -> C"}},
      {"two.orvel", {"1:1+8 error import cycle: B -> A -> B"}},
  };
  // A closed file shows what `orvel check` of it prints, at its import.
  for (const auto& [file, text] : disk) {
    testing_support::ProcessResult check = testing_support::run_process(
        {testing_support::orvel_binary(), "check", (dir.path() / file).string()});
    ShownByFile said = parse_check(check.err, disk, Placed{file, text->substr(0, 8)}, file);
    ASSERT_EQ(said[file].size(), 1u) << check.err;
    expected[file] = said[file];
  }
  Editor editor(dir);
  const std::vector<Step> steps = {
      {Step::Open, "one.orvel", one},         {Step::Open, "two.orvel", two},
      {Step::Change, "one.orvel", one + "\n"}, {Step::Change, "two.orvel", two + "\n"},
      {Step::Change, "one.orvel", one},       {Step::Change, "two.orvel", two},
  };
  Files files = disk;
  for (size_t s = 0; s < steps.size(); ++s) {
    SCOPED_TRACE("after step " + std::to_string(s));
    editor.apply(steps[s]);
    files[steps[s].file] = steps[s].text;
    if (s == 0) continue;  // two.orvel is not open yet
    EXPECT_EQ(editor.shows(files), expected);
  }
  EXPECT_TRUE(editor.finish());
}
