#include "platform/Json.h"
#include "platform/JsonFields.h"
#include "support/StrictJson.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace qp = quorvan::platform;

namespace {

struct WriteRow {
  const char* name;
  Json::Value value;
  std::string expected;
};

TEST(JsonTest, WriterFollowsTheOutputRules) {
  Json::Value nested(Json::objectValue);
  nested["b"] = Json::Value(Json::arrayValue);
  nested["b"].append(1);
  nested["b"].append("x");
  nested["b"].append(Json::Value());
  nested["a"] = true;

  const WriteRow rows[] = {
      {"quote, backslash, slash", "a\"b\\c/d", R"("a\"b\\c\/d")"},
      {"control characters", std::string("t\tn\nr\r\x01", 7), R"("t\u0009n\u000ar\u000d\u0001")"},
      {"chinese as is", "\xE7\xBD\x91\xE5\x90\xA7", "\"\xE7\xBD\x91\xE5\x90\xA7\""},
      {"empty text", "", R"("")"},
      {"whole real", 12.0, "12.0"},
      {"negative whole real", -3.0, "-3.0"},
      {"fraction", 0.1, "0.1"},
      {"fifteen digits", 1.0 / 3.0, "0.333333333333333"},
      {"large real", 1e20, "1e+20"},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), "null"},
      {"int", -42, "-42"},
      {"int64", Json::Value(Json::Int64(9007199254740993LL)), "9007199254740993"},
      {"uint64", Json::Value(Json::UInt64(18446744073709551615ULL)), "18446744073709551615"},
      {"bool and null", Json::Value(false), "false"},
      {"nested, members sorted, no blanks", nested, R"({"a":true,"b":[1,"x",null]})"},
      {"empty object", Json::Value(Json::objectValue), "{}"},
      {"empty array", Json::Value(Json::arrayValue), "[]"},
  };
  for (const WriteRow& row : rows) {
    EXPECT_EQ(qp::JsonWrite(row.value), row.expected) << row.name;
  }
  EXPECT_EQ(qp::JsonQuote("it's \"x\""), R"("it's \"x\"")");
}

TEST(JsonTest, WrittenTextReadsBack) {
  Json::Value value(Json::objectValue);
  value["name"] = "\xE7\xBD\x91\xE5\x90\xA7 a/b \"q\" \\ \n";
  value["real"] = 12.0;
  value["list"].append(0.1);
  Json::Value back;
  ASSERT_TRUE(qp::JsonRead(qp::JsonWrite(value), back));
  EXPECT_EQ(back, value);
  EXPECT_TRUE(back["real"].isDouble());
}

TEST(JsonTest, OrderedWritersKeepCallOrder) {
  qp::JsonArrayWriter empty;
  EXPECT_EQ(empty.str(), "[]");
  EXPECT_EQ(qp::JsonObjectWriter().str(), "{}");

  qp::JsonArrayWriter items;
  const std::string text = "s";
  const long long big = 5000000000LL;
  items.add("a/").add(text).add(7).add(big).add(2.5).add(true).addRaw("").addRaw(R"({"k":1})");
  EXPECT_EQ(items.size(), 8u);
  EXPECT_EQ(items.str(), R"(["a\/","s",7,5000000000,2.5,true,null,{"k":1}])");

  Json::Value pair(Json::arrayValue);
  pair.append(1);
  const unsigned count = 3;
  const std::string object = qp::JsonObjectWriter()
                                 .add("zeta", "z")
                                 .add("alpha", count)
                                 .add("money", 12.0)
                                 .addReal("rate", 0.5)
                                 .addBool("ok", false)
                                 .addNull("none")
                                 .add("pair", pair)
                                 .addRaw("data", items.str())
                                 .str();
  EXPECT_EQ(object,
            R"({"zeta":"z","alpha":3,"money":12.0,"rate":0.5,"ok":false,"none":null,"pair":[1],)"
            R"("data":["a\/","s",7,5000000000,2.5,true,null,{"k":1}]})");
  Json::Value back;
  EXPECT_TRUE(qp::JsonRead(object, back));
}

TEST(JsonTest, ReaderTakesSingleQuotesAndRejectsMalformedText) {
  Json::Value value;
  ASSERT_TRUE(qp::JsonRead(R"({"pcname":'PC01',"ip":'192.168.1.21',"mac":''})", value));
  EXPECT_EQ(value["pcname"].asString(), "PC01");
  EXPECT_EQ(value["mac"].asString(), "");
  ASSERT_TRUE(qp::JsonRead("{'Sum':12.5,'in':'\xE7\xBD\x91'} \r\n", value));
  EXPECT_DOUBLE_EQ(value["Sum"].asDouble(), 12.5);
  EXPECT_EQ(value["in"].asString(), "\xE7\xBD\x91");
  ASSERT_TRUE(qp::JsonRead(R"("a\/b\u4e2d")", value));
  EXPECT_EQ(value.asString(), "a/b\xE4\xB8\xAD");

  const std::string deep(100000, '[');
  const std::string malformed[] = {"", "{", "{\"a\":}", "{\"a\":1} trailing", "[1,2", "'open", deep};
  for (const std::string& text : malformed) {
    Json::Value out(7);
    std::string error;
    EXPECT_FALSE(qp::JsonRead(text, out, &error)) << text.substr(0, 20);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(out, Json::Value(7)) << "output left alone on failure";
    // The thread's reader is kept between calls: a failure leaves nothing behind.
    ASSERT_TRUE(qp::JsonRead("{'after':[1,2]}", value));
    EXPECT_EQ(value["after"][1].asInt(), 2);
  }
}

TEST(JsonTest, ReadersOnSeveralThreadsDoNotMix) {
  constexpr int kThreads = 4;
  constexpr int kReads = 2000;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < kReads; ++i) {
        Json::Value value;
        const std::string text = i % 7 == 0 ? "{\"t\":" : "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}";
        const bool ok = qp::JsonRead(text, value);
        if (ok != (i % 7 != 0) || (ok && (value["t"].asInt() != t || value["i"].asInt() != i))) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

namespace {

// Reals are written as printf's "%.15g" wrote them (the seats' clients read the day count of the
// time poll this way), made JSON where that text is not: a whole value gets ".0", and a value
// whose fifteen digits would read back as an infinity gets the digits that read back as itself.
std::string printfReal(double value) {
  char printed[40];
  std::snprintf(printed, sizeof printed, "%.15g", value);
  std::string text = printed;
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  if (std::isinf(std::strtod(printed, nullptr))) {
    const auto end = std::to_chars(printed, printed + sizeof printed, value).ptr;
    text.assign(printed, end);
  }
  return text;
}

TEST(JsonTest, RealsAreWrittenAsPrintfWroteThem) {
  std::vector<double> values = {0.0,     -0.0,   1.0,      12.0,          0.5,     -3.25,   1e20,    1e-7,
                                1.5e300, 5e-324, 1e15,     123456789012345.0, 1e16, 46371.25062842593,
                                45000.0, 0.1,    2.0 / 3.0, -1234.5678e-10, std::numeric_limits<double>::max()};
  std::uint64_t state = 88172645463325252ull;
  for (int i = 0; i < 2000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Day counts such as the time poll's, and reals of every size.
    values.push_back(40000.0 + static_cast<double>(state % 100000000000ull) / 1e7);
    double any;
    std::memcpy(&any, &state, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
  }
  for (const double value : values) {
    const std::string text = printfReal(value);
    EXPECT_EQ(qp::JsonObjectWriter().addReal("t", value).str(), "{\"t\":" + text + "}") << text;
  }
}

// Sums from the web service as the console reads them: a text that names no finite number is 0,
// so it cannot reach the JSON of a sale as "nan" or "inf".
TEST(JsonTest, RealMembersReadOnlyFiniteNumbers) {
  const std::pair<Json::Value, double> rows[] = {
      {Json::Value(3), 3.0},       {Json::Value(4.5), 4.5},   {Json::Value("12.5"), 12.5}, {Json::Value("-2"), -2.0},
      {Json::Value("nan"), 0.0},   {Json::Value("inf"), 0.0}, {Json::Value("-Infinity"), 0.0},
      {Json::Value("1e999"), 0.0}, {Json::Value("abc"), 0.0}, {Json::Value(), 0.0},
  };
  for (const auto& [value, expected] : rows) EXPECT_EQ(qp::JsonReal(value), expected) << value.toStyledString();
}

// What the web service, a browser's JSON.parse, Python and Qt make of every real we write: each
// reader takes the whole text, and every finite value reads back as itself (the sign of zero
// too); NaN and the infinities are null, which every reader takes.
TEST(JsonTest, EveryRealReadsBackThroughStrictReaders) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Row {
    double value;
    const char* text;
  };
  const Row rows[] = {
      {0.0, "0.0"},        {-0.0, "-0.0"},  {1.0, "1.0"},     {100.0, "100.0"},  {3.0, "3.0"},
      {-45000.0, "-45000.0"}, {0.5, "0.5"}, {1e21, "1e+21"},  {1e-7, "1e-07"},   {1e15, "1e+15"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"}, {kInf, "null"}, {-kInf, "null"},
  };
  // Each real through every writer: the ordered object and array and the value writer.
  std::vector<std::string> documents;
  for (const Row& row : rows) {
    const std::string object = qp::JsonObjectWriter().addReal("bill_upMoney", row.value).str();
    EXPECT_EQ(object, std::string("{\"bill_upMoney\":") + row.text + "}");
    EXPECT_EQ(qp::JsonArrayWriter().addReal(row.value).str(), std::string("[") + row.text + "]");
    Json::Value value(Json::objectValue);
    value["Goods_Price"] = row.value;
    EXPECT_EQ(qp::JsonWrite(value), std::string("{\"Goods_Price\":") + row.text + "}");
    documents.push_back(object);
  }

  // Qt's reader.
  for (std::size_t i = 0; i < documents.size(); ++i) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(documents[i]), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << documents[i] << ": " << error.errorString().toStdString();
    if (error.error != QJsonParseError::NoError) continue;
    const QJsonValue read = document.object().value("bill_upMoney");
    if (!std::isfinite(rows[i].value)) {
      EXPECT_TRUE(read.isNull()) << documents[i];
      continue;
    }
    // Qt keeps no sign of zero; Python below does.
    EXPECT_EQ(read.toDouble(), rows[i].value) << documents[i];
  }

  // Python's, with NaN and Infinity refused as the standard does.
  const std::vector<std::string> answers = quorvan::test::StrictJsonRead(documents, "value['bill_upMoney']");
  ASSERT_EQ(answers.size(), documents.size()) << "python3 did not run";
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const std::string& read = answers[i];
    if (!std::isfinite(rows[i].value)) {
      EXPECT_EQ(read, "None") << documents[i];
      continue;
    }
    // ascii() of a float is the shortest text that reads back as the value Python read.
    const double back = std::strtod(read.c_str(), nullptr);
    EXPECT_EQ(back, rows[i].value) << documents[i] << " read as " << read;
    EXPECT_EQ(std::signbit(back), std::signbit(rows[i].value)) << documents[i] << " read as " << read;
  }
}

}  // namespace
