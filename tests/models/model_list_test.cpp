/*
 * Feeds response bodies to the model-list parser and compares either the ids it keeps or the text
 * it fails with, then checks the written form of a list. Two helpers fold the parser's result into
 * one comparable value, so a wrong outcome shows up as a readable mismatch. Broken elements are
 * skipped one by one, while a broken document, too many elements or too large a body fails as a
 * whole.
 */
#include "models/model_list.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>


namespace {

using tv::models::parse_model_list;
using Models = std::vector<std::string>;

const std::string text_malformed = "模型列表格式无效，请重试";
const std::string text_empty = "这个 API Key 暂无可用模型，请检查密钥权限或联系服务管理员";
const std::string text_too_many = "模型数量超出支持范围，请联系服务管理员";
const std::string text_oversized = "模型列表过大，请联系服务管理员";

// A failure comes back as a one-element list holding its text, which no expected list here
// matches. The parser sees only a body, so the base URL must still be empty.
Models models_of(std::string_view body) {
  auto list = parse_model_list(body);
  if (!list) return {"<failed: " + list.error() + ">"};
  EXPECT_TRUE(list->base_url.empty());
  return list->models;
}

std::string failure_of(std::string_view body) {
  auto list = parse_model_list(body);
  return list ? "<parsed>" : list.error();
}

TEST(ParseModelList, KeepsValidIdsOnceInByteOrder) {
  EXPECT_EQ(models_of(R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"},{"id":" c"},{"id":5},"plain",{"id":"a"}]})"),
            (Models{"a", "b"}));
  EXPECT_EQ(models_of(R"({"object":"list","data":[{"id":"gpt-b"},{"id":"Gpt-b"},{"id":"GPT-B","owned_by":"x"}]} )"),
            (Models{"GPT-B", "Gpt-b", "gpt-b"}));
  // Byte order, not code-point-aware collation: é (C3 A9) after z.
  EXPECT_EQ(models_of(R"({"data":[{"id":"é"},{"id":"z"},{"id":"模型"}]})"), (Models{"z", "é", "模型"}));
}

TEST(ParseModelList, SkipsElementsThatCarryNoValidId) {
  const std::string id_256(256, 'm');
  const std::string id_257(257, 'm');
  // The escapes stand in raw literals, so the JSON parser decodes them: U+3000 and U+00A0 are
  // spaces at an edge, U+0085 is a control character. Of a repeated "id" the last counts, so
  // "shadowed" gives way to 7 and is skipped, while 1 gives way to "last" and is kept.
  const std::string body = R"({"data":[)"
                           R"({"id":")" + id_256 + R"("},{"id":")" + id_257 + R"("},)"
                           R"({"id":""},{"id":"tab\tin"},{"id":"end\u3000"},{"id":"\u00a0lead"},{"id":"c1\u0085"},)"
                           R"({"id":null},{"id":["x"]},{"id":{"id":"nested"}},{"name":"x"},{"meta":{"id":"deep"}},)"
                           R"([{"id":"in-array"}],{"id":"keep me"},{"id":"shadowed","id":7},{"id":1,"id":"last"}]})";
  EXPECT_EQ(models_of(body), (Models{"keep me", "last", id_256}));
}

TEST(ParseModelList, RefusesWhatIsNotAnObjectWithADataArray) {
  // The lone "\xff" is one byte that is not UTF-8; inside the raw literal it stays four
  // characters, an escape JSON does not have.
  for (const char* body : {"", "[]", R"([{"id":"a"}])", R"({"data":{"id":"a"}})", R"({"models":[{"id":"a"}]})",
                           R"({"data":"a"})", R"({"data":[{"id":"a"}]} x)", R"({"data":[{"id":"a"}],})",
                           R"({"data":[{"id":"a"}])", "\xff", R"({"data":[{"id":"a\xff"}]})", "null"})
    EXPECT_EQ(failure_of(body), text_malformed) << body;
  // Only the last of a repeated "data" member counts.
  EXPECT_EQ(failure_of(R"({"data":[{"id":"a"}],"data":{}})"), text_malformed);
  EXPECT_EQ(models_of(R"({"data":{},"data":[{"id":"a"}]})"), (Models{"a"}));
  EXPECT_EQ(models_of(" \r\n\t{\"data\":[{\"id\":\"a\"}]} \n"), (Models{"a"}));
}

TEST(ParseModelList, EmptyOrAllInvalidHasNoModels) {
  EXPECT_EQ(failure_of(R"({"data":[]})"), text_empty);
  EXPECT_EQ(failure_of(R"({"data":[1,"a",{"id":""},{}]})"), text_empty);
}

// Valid elements get distinct ids, so removing duplicates cannot lower the count; the others are
// plain zeros, which carry no id.
std::string data_of(std::size_t count, bool valid) {
  std::string body = R"({"data":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) body += ',';
    body += valid ? R"({"id":"model-)" + std::to_string(i) + R"("})" : "0";
  }
  return body + "]}";
}

TEST(ParseModelList, AtMost2048Elements) {
  EXPECT_EQ(models_of(data_of(2048, true)).size(), 2048u);
  // Zeros alone would otherwise end as an empty list, so this shows that elements are counted, not
  // usable ids.
  EXPECT_EQ(failure_of(data_of(2049, false)), text_too_many);
  EXPECT_EQ(failure_of(data_of(2049, true)), text_too_many);
}

TEST(ParseModelList, BodyOfAtMost2MiB) {
  std::string body = R"({"data":[{"id":"a"}]})";
  // The padding goes before the closing brace, where JSON allows spaces: 21 bytes plus 2,097,131
  // spaces make exactly the limit.
  body.insert(body.size() - 1, std::string(tv::models::model_list_body_limit - body.size(), ' '));
  ASSERT_EQ(body.size(), 2'097'152u);
  EXPECT_EQ(models_of(body), (Models{"a"}));
  body.insert(body.size() - 1, " ");
  EXPECT_EQ(failure_of(body), text_oversized);
}

TEST(SerializeModelList, WritesOnlyTheModels) {
  tv::models::ModelList list{{"A", "b", "模型\"/"}, "https://relay.invalid/v1"};
  EXPECT_EQ(tv::models::serialize_model_list(list), R"({"models":["A","b","模型\"/"]})");
  // What is written reads back as the same list.
  auto again = parse_model_list(R"({"data":[{"id":"A"},{"id":"b"},{"id":"模型\"/"}]})");
  ASSERT_TRUE(again);
  // The two lists differ in their base URL, so equal output also shows that it is left out.
  EXPECT_EQ(tv::models::serialize_model_list(*again), tv::models::serialize_model_list(list));
}

}  // namespace
