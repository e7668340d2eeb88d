/*
 * Checks the JSON reader and writer against tables of inputs and exact expected results. Text goes
 * through the parser to a value and back through the writer, and what was written is usually
 * parsed again, so that the two halves are held to each other as well as to the table. Other
 * tables fix the rounding of numbers, the wording of errors, the nesting limit and the escaping of
 * strings, and the last test builds values in code and looks members up. The loops stream the
 * row's input or text into most assertions, which is how a failing row is identified.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lsp/json.h"

namespace {

using lsp::json::Json;

// Starts from an empty string, so a comparison sees the text of this value and nothing else.
std::string written(const Json& value) {
  std::string out;
  value.write(out);
  return out;
}

TEST(Json, ReadsAndWritesBackCompactly) {
  struct Case {
    std::string input;
    std::string output;
  };
  // 12345678901234567 lies above 2^53, where doubles are 2 apart, so a reader that kept only a
  // double would write ...568. For the surrogate pair d83d de00 the sum is 0x10000 + 0x3d * 0x400
  // + 0x200 = 0x1F600. Where a literal is split before "A", the split is needed: a hex escape
  // takes in all the hex digits that follow, and A is one.
  const std::vector<Case> cases = {
      {" [ 1 , true , false , null , \"x\" ] ", "[1,true,false,null,\"x\"]"},
      {"{\"k\" : {\"n\": [ ]}, \"e\": {}}", "{\"k\":{\"n\":[]},\"e\":{}}"},
      // Duplicate keys keep both members, in place.
      {"{\"a\":1,\"b\":0,\"a\":2}", "{\"a\":1,\"b\":0,\"a\":2}"},
      {"\r\n\t007", "7"},
      {"-0", "0"},
      {"1.5e2", "150"},
      {"-.5", "-0.5"},
      {"1.", "1"},
      {"1E-7", "0.0000001"},
      {"0.1", "0.1"},
      {"-12.375", "-12.375"},
      // Integers within 64 bits keep every digit.
      {"12345678901234567", "12345678901234567"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775808"},
      {"\"a\\\"b\\\\c\\/d\\n\\r\\t\"", "\"a\\\"b\\\\c/d\\n\\r\\t\""},
      {"\"\\b\\f\\u001B\\u0000\"", "\"\\u0008\\u000c\\u001b\\u0000\""},
      {"\"\\u00e9\\u00C9 \\u20ac\"", "\"\xC3\xA9\xC3\x89 \xE2\x82\xAC\""},
      // A surrogate pair is one character (U+1F600).
      {"\"\\ud83d\\ude00!\"", "\"\xF0\x9F\x98\x80!\""},
      {"\"\\uDBFF\\uDFFF\"", "\"\xF4\x8F\xBF\xBF\""},
      // A surrogate without its partner, as JavaScript strings may hold,
      // reads as U+FFFD; what follows it is read as usual.
      {"\"\\ud83d\"", "\"\xEF\xBF\xBD\""},
      {"\"\\ud83dx\"", "\"\xEF\xBF\xBD" "x\""},
      {"\"\\ud83d\\n\"", "\"\xEF\xBF\xBD\\n\""},
      {"\"\\ud83d\\u0041\"", "\"\xEF\xBF\xBD" "A\""},
      {"\"\\ud83d\\ud83d\\ude00\"", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
      {"\"\\ude00\\ud83d\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      // Raw control and non-ASCII characters are accepted as they are.
      {"\"\x01\t\xC3\xA9\x7F\"", "\"\\u0001\\t\xC3\xA9\x7F\""},
      // Bytes that are not UTF-8 read as U+FFFD.
      {"\"a\xFF\"", "\"a\xEF\xBF\xBD\""},
      // A sequence cut short by the closing quotation mark: each byte of it.
      {"\"\xE2\x82\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"[\"\xC3\xA9\xFFz\\n\xF0\x9F\x98\x80\"]", "[\"\xC3\xA9\xEF\xBF\xBDz\\n\xF0\x9F\x98\x80\"]"},
  };
  for (const Case& c : cases) {
    auto value = lsp::json::parse(c.input);
    // A failed ASSERT leaves the whole test, which keeps the next line from dereferencing a result
    // that holds no value. The error text is evaluated only on failure, when there is one.
    ASSERT_TRUE(value.ok()) << c.input << ": " << value.error();
    EXPECT_EQ(written(*value), c.output) << c.input;
    // The written text reads back as the same value.
    auto again = lsp::json::parse(c.output);
    ASSERT_TRUE(again.ok()) << c.output;
    // Equality is of values, not spelling: "-0" is written as "0", and the two must still compare
    // equal.
    EXPECT_EQ(*again, *value) << c.output;
  }
}

TEST(Json, ReadsNumbersAsCorrectlyRoundedDoubles) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string input;
    double expected;
  };
  // Out of range is not an error: too large gives an infinity of the right sign, too small gives
  // zero. 999e306 is 9.99e308, above the largest double of about 1.8e308, although neither its
  // digits nor its exponent is extreme alone; 0.000001e-330 is likewise 1e-336.
  const std::vector<Case> cases = {
      {"007", 7},
      {"1e400", kInf},
      {"-1E+400", -kInf},
      {"999e306", kInf},
      {"1e-400", 0.0},
      {"0.000001e-330", 0.0},
      {"5e-324", std::numeric_limits<double>::denorm_min()},
      {"0.1", 0.1},
      {"9007199254740993", 9007199254740992.0},  // ties round to even
      {"1e22", 1e22},
  };
  for (const Case& c : cases) {
    auto value = lsp::json::parse(c.input);
    ASSERT_TRUE(value.ok()) << c.input << ": " << value.error();
    // Asks whether the value is a number at all, not whether it is nonzero, so the rows that
    // expect 0.0 pass here.
    ASSERT_TRUE(value->as_number()) << c.input;
    EXPECT_EQ(*value->as_number(), c.expected) << c.input;
  }
  // -0.0 and 0.0 compare equal, so a row in the table could not tell whether the sign survives
  // underflow; signbit can.
  auto negative_zero = lsp::json::parse("-1e-999");
  ASSERT_TRUE(negative_zero.ok());
  EXPECT_TRUE(std::signbit(*negative_zero->as_number()));
}

TEST(Json, ReportsTheFirstErrorWithItsMessage) {
  struct Case {
    std::string input;
    std::string message;
  };
  // The message depends on what the reader was waiting for. After "[" it wants a value, so the end
  // of input is unexpected; after "[1" it wants a separator and says so. "truex" is a complete
  // literal with something after it, while "tru" is a broken literal. A malformed number is quoted
  // whole, up to the bracket in "[-.]". A unicode escape is truncated when the input ends within
  // its four digits, but invalid when another character, even the closing quotation mark, stands
  // in their place.
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON"},
      {" \n\t\r ", "unexpected end of JSON"},
      {"[", "unexpected end of JSON"},
      {"{\"a\":", "unexpected end of JSON"},
      {"[1,]", "unexpected character `]` in JSON"},
      {"+1", "unexpected character `+` in JSON"},
      {".5", "unexpected character `.` in JSON"},
      {"x", "unexpected character `x` in JSON"},
      {"'a'", "unexpected character `'` in JSON"},
      // Only space, tab, line feed and carriage return are whitespace.
      {"\fnull", "unexpected character `\f` in JSON"},
      {"\xC2\xA0"
       "1",
       "unexpected character `\xC2\xA0` in JSON"},
      {"null\f", "trailing characters after JSON value"},
      {"[1 2]", "expected `,` or `]` in array"},
      {"[1", "expected `,` or `]` in array"},
      {"[truex]", "expected `,` or `]` in array"},
      {"{1:2}", "expected `\"` in JSON"},
      {"{\"a\":1,}", "expected `\"` in JSON"},
      {"{\"a\" 1}", "expected `:` in JSON"},
      {"{\"a\"", "expected `:` in JSON"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` in object"},
      {"{\"a\":1", "expected `,` or `}` in object"},
      {"truex", "trailing characters after JSON value"},
      {"{} {}", "trailing characters after JSON value"},
      {"tru", "invalid literal in JSON"},
      {"nul", "invalid literal in JSON"},
      {"fals", "invalid literal in JSON"},
      {"True", "unexpected character `T` in JSON"},
      // Outside strings a character is named whole, or as U+FFFD.
      {"\xC3\xA9", "unexpected character `\xC3\xA9` in JSON"},
      {"[1, \xFF]", "unexpected character `\xEF\xBF\xBD` in JSON"},
      {"-", "invalid number `-` in JSON"},
      {"1.2.3", "invalid number `1.2.3` in JSON"},
      {"1e", "invalid number `1e` in JSON"},
      {"1e+", "invalid number `1e+` in JSON"},
      {"--1", "invalid number `--1` in JSON"},
      {"1-2", "invalid number `1-2` in JSON"},
      {"[-.]", "invalid number `-.` in JSON"},
      {"\"abc", "unterminated JSON string"},
      {"\"\\x\"", "invalid escape in JSON string"},
      {"\"\\U0041\"", "invalid escape in JSON string"},
      {"\"\\", "invalid escape in JSON string"},
      {"\"\\u12", "truncated unicode escape"},
      {"\"\\u12\"", "invalid hex in unicode escape"},
      {"\"\\u12\" and more", "invalid hex in unicode escape"},
      {"\"\\uZZZZ\"", "invalid hex in unicode escape"},
      {"\"\\ud83d", "unterminated JSON string"},
      {"\"\\ud83d\\ude", "truncated unicode escape"},
      {"\"\\ud83d\\udeXX\"", "invalid hex in unicode escape"},
  };
  for (const Case& c : cases) {
    auto value = lsp::json::parse(c.input);
    // The parsed value is written out only when this assertion fails, which is when there is a
    // value to write.
    ASSERT_FALSE(value.ok()) << c.input << " parsed as " << written(*value);
    EXPECT_EQ(value.error(), c.message) << c.input;
  }
}

TEST(Json, BoundsNestingDepth) {
  const std::string too_deep_message = "JSON nesting is too deep (more than 512 levels)";
  struct Case {
    std::string input;
    bool ok;
  };
  // Wraps a 0 in depth containers: nested(2, "[", "]") gives "[[0]]". The 0 itself adds no level,
  // so 512 wrappers are still accepted.
  auto nested = [](size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    text += "0";
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  // The limit is tried from both sides, for arrays and objects alike. The row with 300 levels is
  // within it and fails only for the trailing "x".
  const std::vector<Case> cases = {
      {nested(512, "[", "]"), true},
      {nested(512, "{\"a\":", "}"), true},
      {nested(513, "[", "]"), false},
      {nested(513, "{\"a\":", "}"), false},
      {nested(300, "[", "]") + "x", false},
      // A hostile message that never closes its brackets.
      {std::string(1'000'000, '['), false},
  };
  for (const Case& c : cases) {
    auto value = lsp::json::parse(c.input);
    // The input is cut to 40 characters because one row is a million characters long.
    EXPECT_EQ(value.ok(), c.ok) << c.input.substr(0, 40);
    if (value.ok()) {
      // The nested texts contain no spaces, so they must come back unchanged.
      EXPECT_EQ(written(*value), c.input);
    }
  }
  EXPECT_EQ(lsp::json::parse(nested(513, "[", "]")).error(), too_deep_message);
  // This input also ends too early, so the message shows that the depth is checked on the way
  // down, before the end of input is reached.
  EXPECT_EQ(lsp::json::parse(std::string(1'000'000, '[')).error(), too_deep_message);
}

TEST(Json, WritesNumbersWithoutExponents) {
  struct Case {
    double value;
    std::string text;
  };
  // Infinities and NaN have no spelling in JSON and are written as null. Negative zero loses its
  // sign.
  const std::vector<Case> cases = {
      {3.0, "3"},
      {-0.0, "0"},
      {-42, "-42"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {1e-7, "0.0000001"},
      {1.5e-10, "0.00000000015"},
      {4611686018427387904.0, "4611686018427387904"},    // 2^62, through the integer path
      {-9223372036854775808.0, "-9223372036854775808"},  // -2^63, just past it
      {1e20, "100000000000000000000"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(Json(Json::Number{c.value})), c.text) << c.value;
    // Whatever the form, it must read back (finite values exactly).
    auto back = lsp::json::parse(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    // The text for the other values is null, which reads back as no number, so there would be
    // nothing to dereference.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(*back->as_number(), c.value) << c.text;
    }
  }
  // The smallest double is about 4.9e-324, which without an exponent takes over 300 zeros after
  // the point. The test therefore checks that no exponent appears and that the value survives,
  // rather than spelling out the text.
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::string text = written(Json(Json::Number{tiny}));
  EXPECT_EQ(text.find_first_of("eE"), std::string::npos);
  EXPECT_EQ(*lsp::json::parse(text)->as_number(), tiny);
}

TEST(Json, WritesStringsWithMinimalEscapes) {
  struct Case {
    std::string text;
    std::string json;
  };
  // The row with a zero byte passes its length, since a string built from the bare literal would
  // stop at that byte.
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"\"q\" \\", "\"\\\"q\\\" \\\\\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\x00\x01", 2), "\"\\u0000\\u0001\""},
      {"\b\f\x1b\x1f", "\"\\u0008\\u000c\\u001b\\u001f\""},
      {"a/b \x7f \xC3\xA9 \xF0\x9F\x98\x80", "\"a/b \x7f \xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    // Text already in the buffer shows that write_string appends and does not overwrite.
    std::string out = "prefix:";
    lsp::json::write_string(c.text, out);
    EXPECT_EQ(out, "prefix:" + c.json);
    EXPECT_EQ(written(lsp::json::str(c.text)), c.json);
  }
}

TEST(Json, BuildsObjectsAndLooksUpTheFirstMember) {
  Json inner = lsp::json::obj({{"uri", lsp::json::str("file:///a.orvel")}});
  // "id" is given twice on purpose: both members must be written, in their places, while lookup
  // finds the 7 and not the 8.
  Json message = lsp::json::obj({
      {"jsonrpc", lsp::json::str("2.0")},
      {"id", Json(Json::Number{7})},
      {"params", std::move(inner)},
      {"flag", Json(Json::Bool{true})},
      {"none", Json()},
      {"list", Json(Json::Array{{Json(Json::Number{1}), lsp::json::str("x")}})},
      {"id", Json(Json::Number{8})},
  });
  EXPECT_EQ(written(message),
            "{\"jsonrpc\":\"2.0\",\"id\":7,\"params\":{\"uri\":\"file:///a.orvel\"},"
            "\"flag\":true,\"none\":null,\"list\":[1,\"x\"],\"id\":8}");
  // Lookup returns null for an absent member, so presence is asserted before the pointer is
  // followed.
  ASSERT_NE(message.get("id"), nullptr);
  EXPECT_EQ(message.get("id")->as_number(), 7.0);
  const Json* params = message.get("params");
  ASSERT_NE(params, nullptr);
  ASSERT_NE(params->get("uri"), nullptr);
  EXPECT_EQ(*params->get("uri")->as_string(), "file:///a.orvel");
  EXPECT_EQ(message.get("flag")->as_bool(), true);
  EXPECT_TRUE(message.get("none")->is_null());
  EXPECT_EQ(message.get("list")->as_array()->size(), 2u);
  // Lookup is byte for byte, and only objects have members.
  EXPECT_EQ(message.get("ID"), nullptr);
  EXPECT_EQ(message.get("missing"), nullptr);
  EXPECT_EQ(message.get("jsonrpc")->get("jsonrpc"), nullptr);
  // An array is not indexed by a numeric name: "0" finds nothing although the list has two
  // elements.
  EXPECT_EQ(message.get("list")->get("0"), nullptr);
  EXPECT_EQ(message.get("id")->as_string(), nullptr);

  // Objects built from a runtime list keep its order.
  std::vector<lsp::json::Member> members;
  // "b" goes in before "a", so sorting by key would show in the output.
  members.emplace_back("b", lsp::json::str("1"));
  // Moves message away, so checks that read it have to come before this.
  members.emplace_back("a", std::move(message));
  EXPECT_EQ(written(lsp::json::obj(std::move(members))).substr(0, 24),
            "{\"b\":\"1\",\"a\":{\"jsonrpc\":");

  // Parsed objects follow the same rule as built ones: the first duplicate wins the lookup, and
  // both stay in the member list.
  auto parsed = lsp::json::parse("{\"a\":1,\"a\":2}");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->get("a")->as_number(), 1.0);
  EXPECT_EQ(parsed->as_object()->members.size(), 2u);
}

}  // namespace
