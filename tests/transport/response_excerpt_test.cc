#include "transport/response_excerpt.h"
#include "named_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::PrintTo;

using brimlet::plugins::influxDbClient::ResponseExcerpt;

struct ExcerptCase {
  const char* name;
  std::string body;
  std::string excerpt;
};

class ResponseExcerpts : public testing::TestWithParam<ExcerptCase> {};

TEST_P(ResponseExcerpts, KeepTheFirstLineUpTo120Characters) {
  const auto& row = GetParam();
  ResponseExcerpt whole;
  whole.append(row.body);
  EXPECT_EQ(whole.text(), row.excerpt);

  // The same answer arriving byte by byte gives the same excerpt.
  ResponseExcerpt pieces;
  for (char c : row.body) pieces.append(std::string_view(&c, 1));
  EXPECT_EQ(pieces.text(), row.excerpt);
}

const std::string line60(60, 'x');
const std::string line120(120, 'y');
const std::string line121 = std::string(120, 'y') + "z";

INSTANTIATE_TEST_SUITE_P(
    Table, ResponseExcerpts,
    testing::Values(ExcerptCase{"Empty", "", ""}, ExcerptCase{"OnlyLineFeeds", "\n\n\n", ""},
                    ExcerptCase{"OnlyCrLf", "\r\n\r\n", ""}, ExcerptCase{"OneLine", line60, line60},
                    ExcerptCase{"OneLineWithItsLineFeed", line60 + "\n\n", line60},
                    ExcerptCase{"LeadingLineFeedsSkipped", "\n\r\n" + line60, line60},
                    ExcerptCase{"TwoCrLfLines", "first\r\nsecond\r\n", "first..."},
                    ExcerptCase{"Exactly120", line120, line120},
                    ExcerptCase{"Exactly121", line121, std::string(117, 'y') + "..."},
                    ExcerptCase{"LongLineThenMore", line121 + "\nmore", std::string(117, 'y') + "..."},
                    ExcerptCase{"LoneCarriageReturnsAreShownAsBytes", "a\rb\r", "a\\x0Db\\x0D"},
                    ExcerptCase{"CarriageReturnAfterFirstLineIsMore", "a\n\r", "a..."},
                    ExcerptCase{"SpacesStayTabsAreShownAsBytes", " \ta \n", " \\x09a "},
                    // Nothing an answer holds can drive the operator's terminal.
                    ExcerptCase{"EscapeSequencesAreShownAsBytes", "\x1b[2J\x1b]0;owned\x07\x1b[31mred\x7f",
                                "\\x1B[2J\\x1B]0;owned\\x07\\x1B[31mred\\x7F"},
                    ExcerptCase{"C1ControlsAreShownAsBytes",
                                "a\xc2\x9b"
                                "2Jb\xc2\xa0"
                                "c",
                                "a\\xC2\\x9B"
                                "2Jb\xc2\xa0"
                                "c"},
                    ExcerptCase{"ValidUtf8Stays", "Temp\xc3\xa9rature \xe2\x82\xac \xf0\x9f\x94\xa5",
                                "Temp\xc3\xa9rature \xe2\x82\xac \xf0\x9f\x94\xa5"},
                    ExcerptCase{"InvalidUtf8IsShownAsBytes", "a\xff\xc3(\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80z",
                                "a\\xFF\\xC3(\\xC0\\xAF\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80z"},
                    ExcerptCase{"CutBeforeItIsShown", std::string(116, 'a') + "\xc3\xa9" + std::string(10, 'b'),
                                std::string(116, 'a') + "\\xC3..."},
                    ExcerptCase{"JsonError", "{\"code\":\"unauthorized\",\"message\":\"unauthorized access\"}",
                                "{\"code\":\"unauthorized\",\"message\":\"unauthorized access\"}"}),
    [](const auto& instance) { return instance.param.name; });

TEST(ResponseExcerpt, KeepsLittleOfAnEndlessAnswer) {
  ResponseExcerpt excerpt;
  std::string chunk(1 << 16, 'a');
  for (int i = 0; i < 64; ++i) excerpt.append(chunk);
  EXPECT_EQ(excerpt.text(), std::string(117, 'a') + "...");
}

}  // namespace
