/*
 * Exercises the JSON decoder for model files. Text is parsed into a Document whose values, member
 * names and containers each carry a line:column location. Syntax, type, range, duplicate-name and
 * environment-expansion failures become decoder::Exception errors located in the text. Most tests
 * parse a string through parse(), read it with asObject, asArray, asString and similar calls, and
 * compare locations rendered as line:column by at(). Table-driven suites pair an input with the
 * exact message and location expected, while locatedError() captures the thrown error so its
 * message, location and what() text can be checked separately.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "brimlet/config/unknown_parameter.h"
#include "brimlet/utils/json/decoder/document.h"
#include "brimlet/utils/json/decoder/exception.h"
#include "named_rows.h"

namespace decoder = brimlet::utils::json::decoder;

namespace {

using testing_support::PrintTo;

// Every test document is named model.json, so expected what() and toString() texts begin with that
// name.
decoder::Document parse(std::string text) { return decoder::Document::parse("model.json", std::move(text)); }

// Runs `action` and returns the located error it throws.
template <typename Action>
decoder::Exception locatedError(Action action) {
  // Only decoder::Exception is caught here; any other exception leaves the helper and gtest
  // reports it as an unexpected throw from the test.
  try {
    action();
  } catch (const decoder::Exception& error) {
    return error;
  }
  // Reached only when the action returns normally: the test is marked failed and a placeholder
  // error with a default Location is returned so the caller's comparisons still run without
  // crashing.
  ADD_FAILURE() << "no located error";
  return decoder::Exception({}, std::runtime_error("none"));
}

std::string at(const decoder::Location& location) {
  // Lines and columns are 1-based: a root that starts at the first character of the text reads
  // 1:1.
  return std::to_string(location.line()) + ":" + std::to_string(location.column());
}

TEST(JsonDecoder, RecordsWhereNamesValuesAndContainersStart) {
  auto document = parse("{\n  \"a\": [1, true],\n  \"b\" : {\"c\": \"x\\\"y\"},\n\"d\":null}");
  auto root = document.root().asObject();
  EXPECT_EQ(at(root.location()), "1:1");
  std::vector<std::string> seen;
  for (auto [name, value] : root)
    seen.push_back(std::string(name) + "@" + at(name.location()) + "=" + at(value.location()));
  // Iteration yields members in the order they appear in the text.
  EXPECT_EQ(seen, (std::vector<std::string>{"a@2:3=2:8", "b@3:3=3:9", "d@4:1=4:5"}));

  // The first member in document order is a; the ++ on the next block's begin() steps to b.
  auto array = (*root.begin()).value.asArray();
  std::vector<std::string> elements;
  for (auto value : array) elements.push_back(at(value.location()));
  EXPECT_EQ(elements, (std::vector<std::string>{"2:9", "2:12"}));

  auto inner = (*++root.begin()).value.asObject();
  auto [name, value] = *inner.begin();
  // The inner object's brace is at column 9, so the quote of c is at 10, and the value's quote
  // follows at 15.
  EXPECT_EQ(at(name.location()), "3:10");
  EXPECT_EQ(at(value.location()), "3:15");
  // asString() gives the unescaped text, so the backslash-quote written in the source comes back
  // as a plain quote.
  EXPECT_EQ(value.asString().view(), "x\"y");
}

TEST(JsonDecoder, ColumnsCountCharactersNotBytes) {
  // Each multibyte UTF-8 sequence counts as one column: the first name has three characters in
  // five bytes and the value one character in three bytes, so the second name's quote lands on
  // column 14, where counting bytes would give 18.
  auto document = parse("{\"\xC3\xA9t\xC3\xA9\": \"\xE2\x82\xAC\", \"x\": 1}");
  auto root = document.root().asObject();
  auto it = root.begin();
  ++it;
  EXPECT_EQ(at((*it).name.location()), "1:14");
  // view() keeps the name's bytes exactly as written; only column counting treats a sequence as
  // one character.
  EXPECT_EQ((*root.begin()).name.view(), "\xC3\xA9t\xC3\xA9");
}

TEST(JsonDecoder, KeepsDuplicateMembersInDocumentOrder) {
  // Without allowDuplicateNames this text would be refused, as the DuplicateMemberNames table
  // shows; with it both URL members are kept, in text order.
  auto document =
      decoder::Document::parse("model.json", R"({"URL": "a", "x": 1, "URL": "b"})", {.allowDuplicateNames = true});
  std::vector<std::string> names;
  for (auto [name, value] : document.root().asObject()) names.push_back(std::string(name));
  EXPECT_EQ(names, (std::vector<std::string>{"URL", "x", "URL"}));
}

TEST(JsonDecoder, UnescapesStringsIncludingNulAndSurrogatePairs) {
  auto document = parse(R"(["a\u0000b", "\ud83d\ude00", "tab\there", ""])");
  std::vector<std::string> texts;
  for (auto value : document.root().asArray()) {
    auto text = value.asString();
    texts.emplace_back(text.begin(), text.end());
  }
  // The surrogate pair escape becomes a single four-byte UTF-8 sequence, and the empty string
  // stays empty.
  EXPECT_EQ(texts, (std::vector<std::string>{std::string("a\0b", 3), "\xF0\x9F\x98\x80", "tab\there", ""}));
}

TEST(JsonDecoder, GivesNumbersAsWritten) {
  // parseNumberString() returns the number's source text, so integers of any length and exponent
  // forms such as -0.0e-7 come back exactly as written rather than converted and reformatted.
  auto document = parse("[0, -1, 1.5, 1e3, 18446744073709551616, -0.0e-7]");
  std::vector<std::string> numbers;
  for (auto value : document.root().asArray()) numbers.emplace_back(value.parseNumberString());
  EXPECT_EQ(numbers, (std::vector<std::string>{"0", "-1", "1.5", "1e3", "18446744073709551616", "-0.0e-7"}));
}

// One row of the syntax table: name becomes the gtest case name, text is a string_view so embedded
// NUL bytes keep their place, and message and location are the expected error text and
// line:column.
struct SyntaxCase {
  const char* name;
  std::string_view text;
  const char* message;
  const char* location;
};

// Each row of the table below runs as one named instance of this test.
class JsonSyntaxErrors : public testing::TestWithParam<SyntaxCase> {};

TEST_P(JsonSyntaxErrors, AreLocatedRuntimeErrors) {
  const auto& row = GetParam();
  // The std::string is built from the whole view, so a NUL inside the text is passed on with
  // everything after it.
  auto error = locatedError([&] { parse(std::string(row.text)); });
  EXPECT_EQ(error.message(), row.message);
  EXPECT_EQ(at(error.location()), row.location);
  // what() joins file name, location and message as model.json:line:column: message.
  EXPECT_EQ(std::string(error.what()), std::string("model.json:") + row.location + ": " + row.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonSyntaxErrors,
    testing::Values(
        SyntaxCase{"Empty", "", "invalid JSON: The document is empty.", "1:1"},
        SyntaxCase{"MissingComma", "{\"a\": 1\n \"b\": 2}",
                   "invalid JSON: Missing a comma or '}' after an object member.", "2:2"},
        SyntaxCase{"TrailingComma", "[1,]",
                   "invalid JSON: Invalid value. (model files are strict JSON: no trailing commas)", "1:4"},
        SyntaxCase{"TrailingCommaBeforeWhiteSpace", "{\"a\": 1,\t\r\n  }",
                   "invalid JSON: Missing a name for object member. (model files are strict JSON: no trailing commas)",
                   "2:3"},
        SyntaxCase{"TrailingCommaInNestedArray", "{\"a\": [1, ], \"b\": 2}",
                   "invalid JSON: Invalid value. (model files are strict JSON: no trailing commas)", "1:11"},
        SyntaxCase{"CommaWithoutValue", "[,]", "invalid JSON: Invalid value.", "1:2"},
        SyntaxCase{
            "Comment", "{} // no",
            "invalid JSON: The document root must not be followed by other values. (model files are strict JSON: "
            "no comments)",
            "1:4"},
        SyntaxCase{"LineCommentAfterMember", "{\"a\": 1 // why\n}",
                   "invalid JSON: Missing a comma or '}' after an object member. (model files are strict JSON: no "
                   "comments)",
                   "1:9"},
        SyntaxCase{"BlockCommentBeforeValue", "[1, /* two */ 2]",
                   "invalid JSON: Invalid value. (model files are strict JSON: no comments)", "1:5"},
        SyntaxCase{"BlockCommentFirst", "/* model */ {}",
                   "invalid JSON: Invalid value. (model files are strict JSON: no comments)", "1:1"},
        SyntaxCase{"SlashThatStartsNoComment", "{\"a\" /x: 1}",
                   "invalid JSON: Missing a colon after a name of object member.", "1:6"},
        SyntaxCase{"LoneLowSurrogate", "[\"\\udc00\"]", "invalid JSON: \\u escape of a lone surrogate", "1:2"},
        SyntaxCase{"LoneLowSurrogateInText", "{\"a\": \"x\\uDFFFy\"}", "invalid JSON: \\u escape of a lone surrogate",
                   "1:7"},
        SyntaxCase{"LoneLowSurrogateInName", "{\n \"a\\udc00\": 1}", "invalid JSON: \\u escape of a lone surrogate",
                   "2:2"},
        SyntaxCase{"LowSurrogateBeforeAPair", "[\"\\ude00\\ud83d\\ude00\"]",
                   "invalid JSON: \\u escape of a lone surrogate", "1:2"},
        SyntaxCase{"LoneHighSurrogate", "[\"\\ud800x\"]", "invalid JSON: The surrogate pair in string is invalid.",
                   "1:3"},
        SyntaxCase{"RawSurrogateBytes", "[\"\xED\xA0\x80\"]", "invalid JSON: Invalid encoding in string.", "1:3"},
        SyntaxCase{"ErrorAfterAByteOrderMark", "\xEF\xBB\xBF{\"a\": }", "invalid JSON: Invalid value.", "1:7"},
        SyntaxCase{"NothingAfterAByteOrderMark", "\xEF\xBB\xBF", "invalid JSON: The document is empty.", "1:1"},
        SyntaxCase{"SecondByteOrderMark", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "invalid JSON: Invalid value.", "1:1"},
        SyntaxCase{"UnterminatedString", "{\"a\": \"b", "invalid JSON: Missing a closing quotation mark in string.",
                   "1:9"},
        SyntaxCase{"InvalidUtf8", "[\"\xFF\"]", "invalid JSON: Invalid encoding in string.", "1:3"},
        SyntaxCase{"Utf8CutOffByTheEnd", "[\"\xF0", "invalid JSON: Invalid encoding in string.", "1:3"},
        SyntaxCase{"NulAfterRoot", std::string_view("{}\0{}", 5), "invalid JSON: NUL character in the text", "1:3"},
        SyntaxCase{"NumberBeyondDouble", "[1e999]", "invalid JSON: Number too big to be stored in double.", "1:2"},
        SyntaxCase{"BareWord", "{\"a\": yes}", "invalid JSON: Invalid value.", "1:7"}),
    [](const auto& instance) { return instance.param.name; });

// An object of `count` members "m0", "m1", ... then `last` members more.
std::string objectOfMembers(int count, const std::string& last) {
  std::string text = "{";
  // Members m0 to m9 take 9 characters each (`"m0": 0, `) and m10 to m39 take 11, so with 40
  // members the opening brace plus 420 characters put the start of last at column 422.
  for (int i = 0; i < count; ++i) text += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  return text + last + "}";
}

// text and message are std::string so rows can be built from helpers such as objectOfMembers and
// longName.
struct DuplicateCase {
  const char* name;
  std::string text;
  std::string message;
  const char* location;
};

class DuplicateMemberNames : public testing::TestWithParam<DuplicateCase> {};

TEST_P(DuplicateMemberNames, AreRefusedAtTheSecondOccurrenceUnlessAllowed) {
  const auto& row = GetParam();
  // By default the repeated name is refused while parsing, with the error at its opening quote;
  // the same text must then parse once allowDuplicateNames is set.
  auto error = locatedError([&] { parse(row.text); });
  EXPECT_EQ(error.message(), row.message);
  EXPECT_EQ(at(error.location()), row.location);
  EXPECT_NO_THROW(decoder::Document::parse("model.json", row.text, {.allowDuplicateNames = true}));
}

// These are 300 characters in 301 bytes, with the multibyte sequence in bytes 200 and 201. A
// 200-byte cap cannot keep it whole, so the message stops after 199 k's. Columns count it once,
// which puts the second name's quote at 309: brace, quote, 300 characters, quote, colon, space, 1,
// comma, space.
const std::string longName = std::string(199, 'k') + "\xC3\xA9" + std::string(100, 'k');

INSTANTIATE_TEST_SUITE_P(
    Table, DuplicateMemberNames,
    testing::Values(
        DuplicateCase{"Adjacent", R"({"a": 1, "a": 2})", R"(duplicate member name "a")", "1:10"},
        DuplicateCase{"FirstRepeatInDocumentOrder", R"({"a":1,"b":2,"b":3,"a":4})", R"(duplicate member name "b")",
                      "1:14"},
        DuplicateCase{"SpelledWithAnEscape", R"({"a": 1, "\u0061": 2})", R"(duplicate member name "a")", "1:10"},
        DuplicateCase{"EmptyName", R"({"": 1, "": 2})", R"(duplicate member name "")", "1:9"},
        DuplicateCase{"InANestedObject", "{\"s\": [{\"x\": 1,\n \"y\": 2, \"x\": 3}]}", R"(duplicate member name "x")",
                      "2:10"},
        DuplicateCase{"InnerObjectEndsFirst", R"({"a": {"x": 1, "x": 2}, "a": 3})", R"(duplicate member name "x")",
                      "1:16"},
        DuplicateCase{"TaskNamedTwice", R"({"tasks": {"send": {"period": 1}, "send": {"period": 1}}})",
                      R"(duplicate member name "send")", "1:35"},
        DuplicateCase{"InABigObject", objectOfMembers(40, R"("m7": 7)"), R"(duplicate member name "m7")", "1:422"},
        DuplicateCase{"LongNameCutBeforeACharacter", "{\"" + longName + "\": 1, \"" + longName + "\": 2}",
                      "duplicate member name \"" + std::string(199, 'k') + "...\"", "1:309"}),
    [](const auto& instance) { return instance.param.name; });

// A compact rendering of a parsed value, strings as their unescaped bytes.
std::string render(const decoder::Value& value) {
  // Objects and arrays check text.size() > 1 to tell whether anything follows the opening bracket
  // yet, so commas go only between items and the output has no spaces.
  switch (value.type()) {
    case decoder::Type::null:
      return "null";
    case decoder::Type::boolean:
      return value.asBool() ? "true" : "false";
    case decoder::Type::number:
      return std::string(value.parseNumberString());
    case decoder::Type::string:
      return "\"" + std::string(value.asString().view()) + "\"";
    case decoder::Type::object: {
      std::string text = "{";
      for (auto [name, member] : value.asObject())
        text += (text.size() > 1 ? "," : "") + ("\"" + std::string(name) + "\":") + render(member);
      return text + "}";
    }
    case decoder::Type::array: {
      std::string text = "[";
      for (auto element : value.asArray()) text += (text.size() > 1 ? "," : "") + render(element);
      return text + "]";
    }
  }
  // Reached only for a Type value outside the enumerators handled in the switch.
  return "?";
}

struct AcceptedCase {
  const char* name;
  std::string text;
  std::string rendered;
};

class AcceptedDocuments : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedDocuments, ParseToTheirValues) {
  const auto& row = GetParam();
  // The Document temporary from parse lives until the end of this full expression, so rendering
  // its root happens while it still exists.
  EXPECT_EQ(render(parse(row.text).root()), row.rendered);
}

// A byte order mark is skipped only at the very start; inside a string its bytes are kept. Names
// are matched exactly, so case variants, prefixes and the empty name are distinct, and one name
// may recur in separate objects. Slashes and commas inside strings never trigger the comment or
// trailing-comma checks.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedDocuments,
    testing::Values(
        AcceptedCase{"AfterAByteOrderMark", "\xEF\xBB\xBF{\"a\": [1, \"\xEF\xBB\xBF\"]}",
                     "{\"a\":[1,\"\xEF\xBB\xBF\"]}"},
        AcceptedCase{"SameNameInDifferentObjects", R"({"a": {"a": 1}, "b": {"a": 2}, "c": [{"a": 3}, {"a": 4}]})",
                     R"({"a":{"a":1},"b":{"a":2},"c":[{"a":3},{"a":4}]})"},
        AcceptedCase{"NamesDifferingInCase", R"({"a": 1, "A": 2})", R"({"a":1,"A":2})"},
        AcceptedCase{"NamesThatArePrefixes", R"({"a": 1, "ab": 2, "": 3})", R"({"a":1,"ab":2,"":3})"},
        AcceptedCase{"BigObjectOfDistinctNames", objectOfMembers(40, R"("m": 40)"),
                     [] {
                       // Builds the compact rendering of the same 40 members followed by "m":40,
                       // in the form render produces.
                       std::string text = "{";
                       for (int i = 0; i < 40; ++i) text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
                       return text + "\"m\":40}";
                     }()},
        AcceptedCase{"SurrogatePair", R"(["\ud83d\ude00", "\uD83D\uDE00"])",
                     "[\"\xF0\x9F\x98\x80\",\"\xF0\x9F\x98\x80\"]"},
        AcceptedCase{"CharactersAroundTheSurrogates", R"(["\ud7ff", "\ue000"])", "[\"\xED\x9F\xBF\",\"\xEE\x80\x80\"]"},
        AcceptedCase{"RawCharacterBeforeTheSurrogates", "[\"\xED\x9F\xBF\"]", "[\"\xED\x9F\xBF\"]"},
        AcceptedCase{"CommentsAndCommasInStrings", R"({"url": "http://x/*y*/", "list": "a, ]"})",
                     R"({"url":"http://x/*y*/","list":"a, ]"})"}),
    [](const auto& instance) { return instance.param.name; });

TEST(JsonDecoder, ByteOrderMarkIsNoPartOfTheFirstLine) {
  auto document = parse("\xEF\xBB\xBF{\"a\": 1,\n  \"b\": 2}");
  auto root = document.root().asObject();
  EXPECT_EQ(at(root.location()), "1:1");
  // lineText() gives the first line without the byte order mark and without its newline, and the
  // mark shifts no columns, so name a still sits at 1:2.
  EXPECT_EQ(root.location().lineText(), "{\"a\": 1,");
  std::vector<std::string> names;
  for (auto [name, value] : root) names.push_back(at(name.location()));
  EXPECT_EQ(names, (std::vector<std::string>{"1:2", "2:3"}));
}

TEST(JsonDecoder, RefusesNestingBeyondTheLimit) {
  // maxDepth + 1 nested arrays must fail while exactly maxDepth pass; the expected message spells
  // out 256 levels, so that text and maxDepth have to change together.
  std::string deep(decoder::Document::maxDepth + 1, '[');
  deep += std::string(decoder::Document::maxDepth + 1, ']');
  auto error = locatedError([&] { parse(deep); });
  EXPECT_EQ(error.message(), "invalid JSON: containers nested deeper than 256 levels");

  std::string limit(decoder::Document::maxDepth, '[');
  limit += std::string(decoder::Document::maxDepth, ']');
  EXPECT_NO_THROW(parse(limit));
}

// read is a plain function pointer; the captureless lambdas in the table convert to it.
struct TypeCase {
  const char* name;
  const char* text;
  void (*read)(const decoder::Value&);
  const char* message;
};

class JsonTypeErrors : public testing::TestWithParam<TypeCase> {};

TEST_P(JsonTypeErrors, NameTheExpectedAndTheFoundType) {
  const auto& row = GetParam();
  // The two leading spaces put the root at 1:3, showing that type errors are located at the value
  // rather than at the start of the document.
  auto document = parse(std::string("  ") + row.text);
  auto error = locatedError([&] { row.read(document.root()); });
  EXPECT_EQ(error.message(), row.message);
  EXPECT_EQ(at(error.location()), "1:3");
}

// Messages read "expected X, found Y", with an article before every type except null;
// throwRangeError quotes the number as written.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonTypeErrors,
    testing::Values(TypeCase{"StringAsObject", "\"x\"", [](const decoder::Value& v) { v.asObject(); },
                             "expected an object, found a string"},
                    TypeCase{"NumberAsString", "5", [](const decoder::Value& v) { v.asString(); },
                             "expected a string, found a number"},
                    TypeCase{"ObjectAsArray", "{}", [](const decoder::Value& v) { v.asArray(); },
                             "expected an array, found an object"},
                    TypeCase{"NullAsBool", "null", [](const decoder::Value& v) { v.asBool(); },
                             "expected a boolean, found null"},
                    TypeCase{"BoolAsNumber", "true", [](const decoder::Value& v) { v.parseNumberString(); },
                             "expected a number, found a boolean"},
                    TypeCase{"ArrayAsString", "[]", [](const decoder::Value& v) { v.asString(); },
                             "expected a string, found an array"},
                    TypeCase{"RangeError", "-1", [](const decoder::Value& v) { v.throwRangeError(); },
                             "number -1 is out of range"}),
    [](const auto& instance) { return instance.param.name; });

// A row whose error message quotes a piece of input that may be arbitrarily long.
struct CappedCase {
  const char* name;
  std::string text;
  void (*fail)(const decoder::Document&);  // null: parsing fails already
  std::string message;
};

class MessagesQuotingTheFile : public testing::TestWithParam<CappedCase> {};

TEST_P(MessagesQuotingTheFile, CapWhatTheyQuote) {
  const auto& row = GetParam();
  auto error = locatedError([&] {
    // expandEnvironment is on for every row so the variable-name row reaches the ${ check; the
    // other rows hold no string containing ${.
    auto document = decoder::Document::parse("model.json", row.text, {.expandEnvironment = true});
    if (row.fail != nullptr) row.fail(document);
  });
  EXPECT_EQ(error.message(), row.message);
}

// A million-character name, of which messages may quote at most 200 bytes followed by "...".
const std::string hugeName(1'000'000, 'k');

// Exactly 200 characters are quoted whole, and anything longer is cut to 200 plus "...". The same
// cap holds for unknown parameters, duplicate names, out-of-range numbers and unset variable
// names.
INSTANTIATE_TEST_SUITE_P(
    Table, MessagesQuotingTheFile,
    testing::Values(
        CappedCase{"HugeUnknownParameter", "{\"" + hugeName + "\": 1}",
                   [](const decoder::Document& document) {
                     brimlet::config::throwUnknownParameterError((*document.root().asObject().begin()).name);
                   },
                   "unknown parameter \"" + std::string(200, 'k') + "...\""},
        CappedCase{"UnknownParameterAtTheLimit", "{\"" + std::string(200, 'k') + "\": 1}",
                   [](const decoder::Document& document) {
                     brimlet::config::throwUnknownParameterError((*document.root().asObject().begin()).name);
                   },
                   "unknown parameter \"" + std::string(200, 'k') + "\""},
        CappedCase{"HugeDuplicateName", "{\"" + hugeName + "\": 1, \"" + hugeName + "\": 2}", nullptr,
                   "duplicate member name \"" + std::string(200, 'k') + "...\""},
        CappedCase{"LongNumberOutOfRange", "[" + std::string(300, '9') + "]",
                   [](const decoder::Document& document) { (*document.root().asArray().begin()).throwRangeError(); },
                   "number " + std::string(200, '9') + "... is out of range"},
        CappedCase{"LongVariableName", "[\"${" + std::string(300, 'V') + "}\"]", nullptr,
                   "environment variable \"" + std::string(200, 'V') + "...\" is not set"}),
    [](const auto& instance) { return instance.param.name; });

TEST(JsonDecoder, UnknownParameterErrorIsLocatedAtTheName) {
  auto document = parse("{\n  \"colour\": 1}");
  auto error =
      locatedError([&] { brimlet::config::throwUnknownParameterError((*document.root().asObject().begin()).name); });
  EXPECT_EQ(error.message(), "unknown parameter \"colour\"");
  EXPECT_EQ(at(error.location()), "2:3");
}

// A located error must still be caught as the error it wraps, and as a
// std::exception, whose text is then the bare message.
TEST(JsonDecoder, LocatedErrorIsCaughtAsItsErrorAndAsStdException) {
  auto document = parse("[\"x\"]");
  auto value = *document.root().asArray().begin();
  try {
    value.asObject();
    FAIL();
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "expected an object, found a string");
    // The dynamic_cast confirms that the caught object is the located error, whose own what()
    // prefixes file, line and column.
    auto* located = dynamic_cast<const decoder::Exception*>(&error);
    ASSERT_NE(located, nullptr);
    EXPECT_STREQ(located->what(), "model.json:1:2: expected an object, found a string");
  }
  // asObject raised a std::runtime_error, so the located error must also match that type.
  EXPECT_THROW(value.asObject(), std::runtime_error);
}

TEST(JsonDecoder, ThrowWithLocationThrowsTheBareErrorWithoutALocation) {
  try {
    // A default-constructed Location is invalid, so throwWithLocation throws the given error
    // itself instead of wrapping it.
    decoder::throwWithLocation(decoder::Location(), std::logic_error("bare"));
  } catch (const decoder::Exception&) {
    FAIL() << "an invalid location must not be attached";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "bare");
  }
}

TEST(JsonDecoder, PositionsTurnBackIntoLocations) {
  auto document = parse("{\n \"a\": \"b\"}");
  auto value = (*document.root().asObject().begin()).value;
  EXPECT_TRUE(value.belongsTo(document));
  // position() is a number the owning document turns back into a location; position 0 yields an
  // invalid Location, which converts to false.
  EXPECT_EQ(at(document.locationOf(value.position())), "2:7");
  EXPECT_FALSE(document.locationOf(0));
  // lineText() gives the whole line containing the position, without its newline.
  EXPECT_EQ(document.locationOf(value.position()).lineText(), " \"a\": \"b\"}");

  auto other = parse("{}");
  // belongsTo is false for a document the value was not parsed from.
  EXPECT_FALSE(value.belongsTo(other));
}

TEST(JsonDecoder, LocationsOutliveTheirDocument) {
  decoder::Location location;
  {
    // Two newlines and two spaces put the root at 3:3.
    auto document = parse("\n\n  []");
    location = document.root().location();
  }
  // toString() still gives file, line and column after the document that produced the location has
  // been destroyed.
  EXPECT_EQ(location.toString(), "model.json:3:3");
}

TEST(JsonDecoder, LoadNamesAFileThatCannotBeRead) {
  try {
    // The message quotes the path and adds the system's error text for the failed read.
    decoder::Document::load("/nonexistent/model.json");
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "cannot read model file \"/nonexistent/model.json\": No such file or directory");
  }
}

}  // namespace

namespace {

// Expansion applies to string values but not to member names; $$ before { escapes the reference,
// so $${x} becomes the literal ${x}.
TEST(JsonDecoder, ExpandsEnvironmentVariablesInStringValuesOnly) {
  // setenv with overwrite 1 replaces any value the variable already had.
  setenv("BRIMLET_TEST_TOKEN", "s3cret", 1);
  auto document = decoder::Document::parse(
      "model.json", R"({"token": "${BRIMLET_TEST_TOKEN}", "${BRIMLET_TEST_TOKEN}": "a-${BRIMLET_TEST_TOKEN}-$${x}"})",
      {.expandEnvironment = true});
  std::vector<std::string> seen;
  for (auto [name, value] : document.root().asObject())
    seen.push_back(std::string(name) + "=" + std::string(value.asString().view()));
  EXPECT_EQ(seen, (std::vector<std::string>{"token=s3cret", "${BRIMLET_TEST_TOKEN}=a-s3cret-${x}"}));

  // Without expandEnvironment, ${...} is ordinary text.
  auto plain = decoder::Document::parse("model.json", R"(["${BRIMLET_TEST_TOKEN}"])");
  EXPECT_EQ((*plain.root().asArray().begin()).asString().view(), "${BRIMLET_TEST_TOKEN}");
}

TEST(JsonDecoder, MissingEnvironmentVariableIsALocatedError) {
  // unsetenv makes sure the variable is absent whatever the environment held before.
  unsetenv("BRIMLET_TEST_UNSET");
  auto error = locatedError([] {
    decoder::Document::parse("model.json", "{\n  \"token\": \"${BRIMLET_TEST_UNSET}\"}", {.expandEnvironment = true});
  });
  EXPECT_EQ(error.message(), "environment variable \"BRIMLET_TEST_UNSET\" is not set");
  EXPECT_EQ(at(error.location()), "2:12");
  auto unterminated =
      locatedError([] { decoder::Document::parse("model.json", R"(["${OPEN"])", {.expandEnvironment = true}); });
  // A ${ without a closing brace is reported as its own error.
  EXPECT_EQ(unterminated.message(), "unterminated \"${\" in a string");
}

}  // namespace

namespace {

using testing_support::PrintTo;

// "${NAME:-default}" reads like the shell's: the default stands in for a
// variable that is unset or empty, and a model file can carry a working
// value for a setting that a deployment may override.
struct DefaultCase {
  const char* name;
  std::string text;      // a string value as written in the file
  std::string expected;  // the value the model sees
};

class EnvironmentDefaults : public testing::TestWithParam<DefaultCase> {
 protected:
  // SetUp runs before each row, so every case sees one variable set, one set to the empty string
  // and one unset.
  void SetUp() override {
    setenv("BRIMLET_TEST_SET", "s3cret", 1);
    setenv("BRIMLET_TEST_EMPTY", "", 1);
    unsetenv("BRIMLET_TEST_UNSET");
  }
};

TEST_P(EnvironmentDefaults, ExpandLikeTheShell) {
  const auto& row = GetParam();
  // The row text becomes the only string of an array; no row contains quotes or backslashes, so
  // nothing needs escaping.
  auto document = decoder::Document::parse("model.json", "[\"" + row.text + "\"]", {.expandEnvironment = true});
  EXPECT_EQ((*document.root().asArray().begin()).asString().view(), row.expected);
}

// The default runs from the first :- to the first }, is used literally without further expansion,
// and whatever follows that brace is ordinary text: in ${UNSET:-{a}b} the default is {a and b}
// follows, giving {ab}.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvironmentDefaults,
    testing::Values(
        DefaultCase{"UnsetTakesTheDefault", "${BRIMLET_TEST_UNSET:-http://127.0.0.1:18080}", "http://127.0.0.1:18080"},
        DefaultCase{"EmptyTakesTheDefault", "${BRIMLET_TEST_EMPTY:-lab}", "lab"},
        DefaultCase{"SetWinsOverTheDefault", "${BRIMLET_TEST_SET:-lab}", "s3cret"},
        DefaultCase{"EmptyDefault", "a${BRIMLET_TEST_UNSET:-}b", "ab"},
        DefaultCase{"EmptyWithoutDefaultStaysEmpty", "a${BRIMLET_TEST_EMPTY}b", "ab"},
        DefaultCase{"DefaultIsTakenAsWritten", "${BRIMLET_TEST_UNSET:-${BRIMLET_TEST_SET}", "${BRIMLET_TEST_SET"},
        DefaultCase{"DefaultEndsAtTheFirstBrace", "${BRIMLET_TEST_UNSET:-{a}b}", "{ab}"},
        DefaultCase{"LaterMarkBelongsToTheDefault", "${BRIMLET_TEST_UNSET:-a:-b}", "a:-b"},
        DefaultCase{"EscapedReferenceStaysLiteral", "$${BRIMLET_TEST_UNSET:-x}", "${BRIMLET_TEST_UNSET:-x}"},
        DefaultCase{"SeveralInOneString", "${BRIMLET_TEST_UNSET:-http}://${BRIMLET_TEST_SET}:${BRIMLET_TEST_UNSET:-1}",
                    "http://s3cret:1"}),
    [](const auto& instance) { return instance.param.name; });

TEST(JsonDecoder, MalformedDefaultsAreLocatedErrors) {
  auto noName = locatedError(
      [] { decoder::Document::parse("model.json", "{\n  \"URL\": \"x${:-http}\"}", {.expandEnvironment = true}); });
  EXPECT_EQ(noName.message(), "no variable name before \":-\" in \"${\"");
  EXPECT_EQ(at(noName.location()), "2:10");
  auto unterminated = locatedError(
      [] { decoder::Document::parse("model.json", R"(["${BRIMLET_TEST_UNSET:-x"])", {.expandEnvironment = true}); });
  EXPECT_EQ(unterminated.message(), "unterminated \"${\" in a string");
  EXPECT_EQ(at(unterminated.location()), "1:2");
}

}  // namespace
