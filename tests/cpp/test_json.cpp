// The JSON reader and writer on their own: the float form, string escaping,
// the value writer and the applied list, number kinds and rounding, value
// descriptions, the nesting budget and the skipping of unknown values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "pipeline/sample.h"

using namespace vorns_core;

namespace {

// `append_float` adds to a string, so each call starts from an empty one and returns exactly the
// text of one number.
std::string float_text(double v) {
    std::string s;
    json::append_float(s, v);
    return s;
}

// Reads one value and then requires the end of the text, so a valid value followed by other
// characters is also returned as an error.
json::ReadResult<json::Content> content_of(std::string_view text) {
    json::Reader r(text);
    auto c = r.read_content();
    if (!c.ok()) return c;
    if (auto s = r.end(); !s.ok()) return std::move(s).error();
    return c;
}

}  // namespace

// Digits are the shortest that read back to the same double. Decimal exponents from -5 to 15 give
// plain notation, with `.0` added to whole numbers so that they stay floats; others use an
// exponent with an explicit sign. JSON has no infinity or NaN, so these become null.
TEST(JsonWriter, FloatForm) {
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        double v;
        const char* want;
    } cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.5, "0.5"},
        {-2.5, "-2.5"},
        {123.5, "123.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.3333333333333333, "1.3333333333333333"},
        {0.00001, "0.00001"},           // exponent -5: still plain
        {0.000012345, "0.000012345"},   // exponent -5
        {0.000123, "0.000123"},
        {1e-6, "1e-6"},                 // exponent -6: exponent form
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},   // exponent 15: plain with fraction
        {999999999999999.9, "999999999999999.9"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {1.8446744073709552e19, "1.8446744073709552e+19"},
        {-1e300, "-1e+300"},
        {5e-324, "5e-324"},
        {9007199254740992.0, "9007199254740992.0"},
        {inf, "null"},
        {-inf, "null"},
        {std::nan(""), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_text(c.v), c.want) << c.want;
}

TEST(JsonWriter, FloatFormReadsBackExactly) {
    // Every written float reads back to the same bits.
    const double samples[] = {0.1, 1.0 / 3.0, 2.0 / 3.0 * 1e-5, 6.02214076e23, 1e-300,
                              4.9406564584124654e-324, 1.7976931348623157e308, 123456.789e-9};
    // The samples include the smallest subnormal and the largest finite double, where a lost digit
    // or a range error would show first. Non-finite values are left out because they are written
    // as null.
    for (double v : samples) {
        for (double s : {v, -v}) {
            auto c = content_of(float_text(s));
            ASSERT_TRUE(c.ok()) << float_text(s);
            EXPECT_EQ(c->number(), s) << float_text(s);
        }
    }
}

TEST(JsonWriter, StringEscaping) {
    struct {
        // A `std::string` rather than a pointer, since one input contains a NUL byte and needs its
        // explicit length of 5.
        std::string in;
        const char* want;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"line\nfeed\ttab\rcr\bb\ff", "\"line\\nfeed\\ttab\\rcr\\bb\\ff\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1f\x7f/", "\"\\u001f\x7f/\""},
        {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
    };
    for (const auto& c : cases) {
        std::string out;
        json::append_string(out, c.in);
        EXPECT_EQ(out, c.want);
        // And it reads back to the same text.
        auto back = content_of(out);
        ASSERT_TRUE(back.ok()) << out;
        EXPECT_EQ(*back->as_string(), c.in);
    }
}

TEST(JsonWriter, ValueWriterSortsKeysAndMarksFloats) {
    json::Object inner;
    // Keys are inserted out of order on purpose: the output must list alpha, mid, zeta.
    inner["zeta"] = json::Value(1.0);
    inner["alpha"] = json::Value(std::int64_t{-3});
    inner["mid"] = json::Value(json::Array{json::Value(0.25), json::Value(std::uint64_t{7}),
                                           json::Value(true), json::Value(nullptr),
                                           json::Value(std::numeric_limits<double>::infinity())});
    json::Object outer;
    outer["b"] = json::Value(std::move(inner));
    outer["a"] = json::Value("x\"y");
    std::string out;
    json::write_value(json::Value(std::move(outer)), out);
    // The double 1.0 keeps its `.0` while the integers -3 and 7 have none, so the kind of number
    // survives in the text. Infinity inside the array becomes null, like a top-level one.
    EXPECT_EQ(out, R"({"a":"x\"y","b":{"alpha":-3,"mid":[0.25,7,true,null,null],"zeta":1.0}})");
}

TEST(AppliedJson, ListForm) {
    std::vector<pipeline::Applied> list;
    std::string out;
    pipeline::write_applied_json(list, out);
    EXPECT_EQ(out, "[]");

    json::Object params;
    params["y"] = json::Value(2.0);
    params["x"] = json::Value(std::uint64_t{3});
    list.push_back({"HorizontalFlip", json::Value(json::Object{})});
    list.push_back({"Odd\"Name", json::Value(std::move(params))});
    // Emptied so that the second comparison does not depend on what the first call left in the
    // string.
    out.clear();
    pipeline::write_applied_json(list, out);
    EXPECT_EQ(out,
              R"([{"name":"HorizontalFlip","params":{}},{"name":"Odd\"Name","params":{"x":3,"y":2.0}}])");
}

// Integers without a minus sign become unsigned 64-bit values and negative ones signed 64-bit
// values. One step past either limit, such as 18446744073709551616, falls back to a double instead
// of failing. A fraction or exponent makes a double even for a whole value, so `1e2` is 100.0, and
// a magnitude too small for a double becomes zero.
TEST(JsonReader, NumberKinds) {
    using C = json::Content;
    struct {
        const char* text;
        C want;
    } cases[] = {
        {"0", C{std::uint64_t{0}}},
        {"42", C{std::uint64_t{42}}},
        {"18446744073709551615", C{std::uint64_t{18446744073709551615ull}}},
        {"18446744073709551616", C{18446744073709551616.0}},
        {"-1", C{std::int64_t{-1}}},
        {"-9223372036854775808", C{std::numeric_limits<std::int64_t>::min()}},
        {"-9223372036854775809", C{-9223372036854775809.0}},
        {"1.0", C{1.0}},
        {"1e2", C{100.0}},
        {"1E+2", C{100.0}},
        {"25e-1", C{2.5}},
        {"0.1", C{0.1}},
        {"2.2250738585072011e-308", C{2.2250738585072011e-308}},
        {"1.7976931348623157e308", C{1.7976931348623157e308}},
        {"4.9e-324", C{4.9406564584124654e-324}},
        {"1e-400", C{0.0}},
        {"0e99999999999999999999", C{0.0}},
        {"123456789012345678901234567890", C{1.2345678901234568e29}},
    };
    for (const auto& c : cases) {
        auto r = content_of(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().display();
        EXPECT_EQ(*r, c.want) << c.text;
    }
    // Negative zero is a float and keeps its sign, also when it underflows.
    for (const char* t : {"-0", "-0.0", "-1e-400"}) {
        auto r = content_of(t);
        ASSERT_TRUE(r.ok());
        // Checked first because `std::get` throws when the variant holds another type.
        ASSERT_TRUE(std::holds_alternative<double>(r->v)) << t;
        // The sign bit is tested directly, as 0.0 and -0.0 compare equal and `EXPECT_EQ` could not
        // tell them apart.
        EXPECT_TRUE(std::signbit(std::get<double>(r->v))) << t;
    }
}

// Overflow is an error, unlike underflow, and is reported at the last byte of the number: column
// 22 for a text of 22 bytes. A wrong character is reported at its own column, as with the second
// digit of `01`, and text that stops too early gives an EOF error at the last byte read.
TEST(JsonReader, NumberFaults) {
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"1.7976931348623159e308", "number out of range at line 1 column 22"},
        {"-1e309", "number out of range at line 1 column 6"},
        {"1e99999999999999999999", "number out of range at line 1 column 22"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto r = content_of(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().display(), c.want) << c.text;
    }
}

TEST(JsonReader, StringsDecode) {
    struct {
        const char* text;
        std::string want;
    } cases[] = {
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\u0000")", std::string("\0", 1)},
        {"\"raw \xc3\xa9\"", "raw \xc3\xa9"},
    };
    for (const auto& c : cases) {
        auto r = content_of(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().display();
        EXPECT_EQ(*r->as_string(), c.want) << c.text;
    }
}

// Lines start at 1 and advance on \n; a \r is just another byte. The column is the number of bytes
// taken from the current line, hence 0 for empty input or straight after a line break. In the case
// with the accented letter, the letter takes two bytes, which puts x at column 6 rather than 5.
TEST(JsonReader, PositionsCountLinesAndBytes) {
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"[1,\n2 x]", "expected `,` or `]` at line 2 column 3"},
        {"[1,\r\n2,\nx]", "expected value at line 3 column 1"},
        {"1\n\n  }", "trailing characters at line 3 column 3"},
        {"\"\xc3\xa9\" x", "trailing characters at line 1 column 6"},  // bytes, not characters
        {"[1,\n", "EOF while parsing a value at line 2 column 0"},
    };
    for (const auto& c : cases) {
        auto r = content_of(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().display(), c.want) << c.text;
    }
}

TEST(JsonReader, ErrorDisplay) {
    // An error without a position is shown as the bare message, with no line and column suffix.
    EXPECT_EQ((json::ReadError{"missing field `height`", {}}).display(), "missing field `height`");
    EXPECT_EQ((json::ReadError{"trailing characters", json::Position{2, 7}}).display(),
              "trailing characters at line 2 column 7");
}

TEST(JsonReader, Descriptions) {
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-7", "integer `-7`"},
        {"5.0", "floating point `5.0`"},
        {"0.25", "floating point `0.25`"},
        {"1e20", "floating point `1e+20`"},
        {"-0", "floating point `-0.0`"},
        {R"("a\"b\\c")", R"(string "a\"b\\c")"},
        {R"("t\tn\nr\rz\u0000e\u001bd\u007f")", R"(string "t\tn\nr\rz\0e\u{1b}d\u{7f}")"},
        {"\"\xc3\xa9\"", "string \"\xc3\xa9\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& c : cases) {
        auto r = content_of(c.text);
        ASSERT_TRUE(r.ok()) << c.text;
        EXPECT_EQ(json::describe(*r), c.want) << c.text;
    }
}

TEST(JsonReader, NestingBudget) {
    // Builds `levels` opening brackets and as many closing ones, so 127 is the deepest accepted
    // array and 128 the first refused.
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_TRUE(content_of(nested(127)).ok());
    auto r = content_of(nested(128));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "recursion limit exceeded at line 1 column 128");
    // Objects count the same way.
    std::string objects;
    // The objects are never closed, which does not matter because the limit strikes before the
    // text ends. Each opening takes 5 bytes, so the 128th brace is at column 127 * 5 + 1 = 636.
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    r = content_of(objects);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonReader, SkipAnyDepthAndItsFaults) {
    // The counterpart of `content_of` for skipping: the value is passed over without being built,
    // and trailing text is still an error, as the `[1]]` case shows.
    auto skip = [](std::string_view text) -> json::ReadStatus {
        json::Reader r(text);
        if (auto s = r.skip_value(); !s.ok()) return s;
        return r.end();
    };
    // Far deeper than the nesting budget: skipping never counts levels.
    const int deep = 200000;
    // The innermost object holds each kind of value, so skipping is exercised on more than
    // brackets.
    std::string text = std::string(deep, '[') + "{\"k\":[1,-2.5e3,\"s\\u0041\",true,null,{}]}" +
                       std::string(deep, ']');
    EXPECT_TRUE(skip(text).ok());

    // Skipping checks syntax, but some messages differ from those of reading: a bare `-` or `1.`
    // is an invalid number here, where `read_content` reports EOF. For input that stops early, the
    // message depends on the place: after the comma in `[1,` a value is awaited, after the element
    // in `[1` the list itself is unfinished.
    struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"[1,]", "expected value at line 1 column 4"},
        {"{\"a\":1,}", "key must be a string at line 1 column 8"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\":1,", "EOF while parsing an object at line 1 column 7"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"-", "invalid number at line 1 column 1"},
        {"1e", "invalid number at line 1 column 2"},
        {"1.", "invalid number at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"nulL", "expected ident at line 1 column 4"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"ab", "EOF while parsing a string at line 1 column 3"},
        {"[1]]", "trailing characters at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto s = skip(c.text);
        ASSERT_FALSE(s.ok()) << c.text;
        EXPECT_EQ(s.error().display(), c.want) << c.text;
    }
    // Skipped numbers are not converted, so no range fault; lone surrogates pass.
    EXPECT_TRUE(skip("[1e999, \"\\udc00\"]").ok());
}
