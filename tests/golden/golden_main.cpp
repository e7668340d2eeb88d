/*
 * Pairs every `.orvel` program under tests/programs with each registered kind whose expected file
 * exists, and registers one googletest test per pair at run time. Kinds arrive from static
 * Registrar objects before main starts; main then registers the tests and runs them. A program is
 * read and its output produced only when its test body executes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "golden/golden.h"
#include "testlib/process.h"

namespace fs = std::filesystem;

namespace golden {

namespace {

// The function-local static is built on first use, so a Registrar in another source file can add
// its kind whatever order static initialization takes.
std::vector<Kind>& kinds() {
  static std::vector<Kind> all;
  return all;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string test_name(const std::string& relative, const std::string& ext) {
  std::string name = relative + ext;
  // The cast matters because std::isalnum is undefined for negative char values, which bytes of a
  // non-ASCII path can be. `a-b.orvel` with `.out` becomes `a_b_orvel_out`.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class GoldenTest : public testing::Test {
 public:
  GoldenTest(const Kind& kind, fs::path input, fs::path expected, std::string relative,
             std::string runner)
      : kind_(kind),
        input_(std::move(input)),
        expected_(std::move(expected)),
        relative_(std::move(relative)),
        runner_(std::move(runner)) {}

  void TestBody() override {
    Input in{input_.string(), relative_, read_file(input_)};
    std::string actual = kind_.produce(in);
    std::string expected = read_file(expected_);
    if (actual == expected) return;
    // In update mode a mismatch rewrites the expected file and the test passes; files that already
    // match are left untouched by the return above.
    if (std::getenv("ORVEL_UPDATE_GOLDEN")) {
      write_file(expected_, actual);
      std::printf("updated %s\n", expected_.string().c_str());
      return;
    }
    ADD_FAILURE() << "golden mismatch for " << expected_.string() << "\n--- expected\n"
                  << expected << "\n--- actual\n"
                  << actual << "\n--- rerun this file alone:\n  ORVEL_GOLDEN=" << relative_
                  << " " << runner_ << "\n--- rewrite its expected files:\n"
                  << "  ORVEL_UPDATE_GOLDEN=1 ORVEL_GOLDEN=" << relative_ << " " << runner_;
  }

 private:
  // Refers to an element of the vector in kinds(), so no kind may be added once tests are
  // registered: growth could move the elements.
  const Kind& kind_;
  fs::path input_, expected_;
  std::string relative_;
  std::string runner_;
};

class NothingToCheck : public testing::Test {
 public:
  explicit NothingToCheck(std::string why) : why_(std::move(why)) {}
  void TestBody() override { ADD_FAILURE() << why_; }

 private:
  std::string why_;
};

void register_tests(const std::string& runner) {
  fs::path root = testing_support::source_dir();
  fs::path programs = root / "tests" / "programs";
  const char* only = std::getenv("ORVEL_GOLDEN");
  std::vector<fs::path> inputs;
  if (fs::exists(programs))
    for (const auto& entry : fs::recursive_directory_iterator(programs))
      if (entry.is_regular_file() && entry.path().extension() == ".orvel")
        inputs.push_back(entry.path());
  // Directory iteration order is unspecified; sorting keeps the registration order stable between
  // runs.
  std::sort(inputs.begin(), inputs.end());
  std::size_t registered = 0;
  for (const fs::path& input : inputs) {
    std::string relative = fs::relative(input, root).string();
    // rfind with position 0 can match only at the start, which makes this a prefix test on the
    // path relative to the source root.
    if (only && relative.rfind(only, 0) != 0) continue;
    for (const Kind& kind : kinds()) {
      fs::path expected = input;
      expected.replace_extension(kind.ext);
      if (!fs::exists(expected)) continue;
      // The factory runs later, inside RUN_ALL_TESTS, so the loop's locals are captured by copy;
      // kind can be a reference because its element outlives the loop. googletest deletes the
      // returned object.
      testing::RegisterTest("golden", test_name(relative, kind.ext).c_str(), nullptr, nullptr,
                            __FILE__, __LINE__, [&kind, input, expected, relative, runner] {
                              return new GoldenTest(kind, input, expected, relative, runner);
                            });
      ++registered;
    }
  }
  // A run that would check nothing (the corpus missing, or a filter that
  // matches no program) fails rather than passing empty.
  if (registered == 0) {
    std::string why = "no golden program with an expected file under " + programs.string();
    if (only) why += std::string(" whose path begins with ORVEL_GOLDEN=") + only;
    testing::RegisterTest("golden", "corpus", nullptr, nullptr, __FILE__, __LINE__,
                          [why]() -> testing::Test* { return new NothingToCheck(why); });
  }
}

}  // namespace

void register_kind(Kind kind) { kinds().push_back(std::move(kind)); }

}  // namespace golden

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Made absolute so that the rerun commands printed on a mismatch work from any directory.
  std::string runner = fs::absolute(argv[0]).string();
  golden::register_tests(runner);
  return RUN_ALL_TESTS();
}
