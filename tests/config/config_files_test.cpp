/*
 * Checks the texts written for a connection, config.toml and auth.json, and the validation of the
 * values that go into them. The rendered texts are compared byte for byte with literals, then
 * parsed by independent TOML and JSON libraries to show that the values survive quoting. One test
 * closes the circle by feeding both texts to inspect_connection_with and expecting the original
 * model, address and key back. A table of requests fixes which values are refused and which
 * message wins when several are wrong.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <string>

#include "config/config_files.hpp"
#include "config/connection_inspection.hpp"
#include "config/relay_endpoints.hpp"

namespace {

using tv::config::render_auth_json;
using tv::config::render_codex_config;
using tv::config::toml_string;
using tv::config::validate_connection_request;

// Held as std::string because the cases below append to them and cut them with substr.
const std::string primary(tv::config::primary_relay_base_url());
const std::string secondary(tv::config::secondary_relay_base_url());

// The base is pasted in without escaping, so this expectation holds only for an address without
// quotes or backslashes. The whole provider table is one line, which is why the file counts six
// lines and not more.
std::string provider_line(const std::string& base) {
  return "model_providers = { tessarin = { name = \"Tessarin\", base_url = \"" + base +
         "\", wire_api = \"responses\", requires_openai_auth = true, supports_websockets = false, "
         "request_max_retries = 0, stream_max_retries = 0 } }\n";
}

TEST(CodexConfig, SixLinesWithoutShellPath) {
  auto text = render_codex_config("gpt-5", primary, std::nullopt);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "model_provider = \"tessarin\"\n"
            "model = \"gpt-5\"\n"
            "model_reasoning_effort = \"low\"\n"
            "cli_auth_credentials_store = \"file\"\n"
            "forced_login_method = \"api\"\n" +
                provider_line(primary));
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 6);
  // Lines end in a bare line feed, on Windows too.
  EXPECT_EQ(text->find('\r'), std::string::npos);
  EXPECT_EQ(render_codex_config("gpt-5", primary, std::nullopt), text) << "rendering is repeatable";
}

TEST(CodexConfig, SevenLinesWithAWindowsShellPathAsALiteralString) {
  auto text = render_codex_config("gpt-5", secondary, std::string("C:\\Tools\\git\\cmd;C:\\Windows\\system32"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "model_provider = \"tessarin\"\n"
            "model = \"gpt-5\"\n"
            "model_reasoning_effort = \"low\"\n"
            "cli_auth_credentials_store = \"file\"\n"
            "forced_login_method = \"api\"\n" +
                provider_line(secondary) +
                "shell_environment_policy = { set = { PATH = 'C:\\Tools\\git\\cmd;C:\\Windows\\system32' } }\n");
}

// The cases show how the style is picked. Text without backslash or double quote gets plain double
// quotes; with one of them but no single quote, single quotes. If single quotes occur as well, a
// triple-quoted form is used, and escapes come in when the text rules that out, as in C:\x'''y.
// TOML allows two quotes right before a closing triple, so a"""b'c'' may end in five single
// quotes.
TEST(CodexConfig, EveryQuotingStyleOfTheShellPathParsesBackToTheSameText) {
  struct Case {
    std::string path;
    std::string written;
  };
  const Case cases[] = {
      {"C:/bin;D:/tools", "\"C:/bin;D:/tools\""},
      {"O'Brien tools;x", "\"O'Brien tools;x\""},  // a single quote without backslash or double quote
      {"C:\\bin;D:\\tools", "'C:\\bin;D:\\tools'"},
      {"C:\\a \"b\"", "'C:\\a \"b\"'"},
      {"\"x\" and 'y'", "\"\"\"\"x\" and 'y'\"\"\""},
      {"end with two quotes ''\"\"", "\"\"\"end with two quotes ''\"\"\"\"\""},
      {"C:\\O'Brien", "'''C:\\O'Brien'''"},
      {"'''\"\"\" x'", "\"'''\\\"\\\"\\\" x'\""},
      {"a\"\"\"b'c''", "'''a\"\"\"b'c'''''"},
      {"C:\\x'''y", "\"C:\\\\x'''y\""},
      {"路径\\工具'", "'''路径\\工具''''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toml_string(c.path), c.written) << c.path;
    auto text = render_codex_config("gpt-5", primary, c.path);
    ASSERT_TRUE(text) << c.path;
    // The shell path is the last line of the file, so the text from the last occurrence of its key
    // to the end is exactly that line.
    EXPECT_EQ(text->substr(text->rfind("shell_environment_policy")),
              "shell_environment_policy = { set = { PATH = " + c.written + " } }\n");
    toml::parse_result parsed = toml::parse(*text);
    // Must come before table(), which is valid only after a successful parse.
    ASSERT_TRUE(parsed) << c.path << ": " << parsed.error().description();
    EXPECT_EQ(parsed.table()["shell_environment_policy"]["set"]["PATH"].value_or(std::string{}), c.path);
  }
}

TEST(CodexConfig, RenderedFileParsesBackToItsValuesAndInspectsAsConnected) {
  // Mixes both kinds of quotes with text outside ASCII, so the model line needs correct quoting as
  // well.
  const std::string model = "模型 \"v2\" 'x'";
  auto text = render_codex_config(model, secondary, std::string("C:\\bin"));
  ASSERT_TRUE(text);
  toml::parse_result parsed = toml::parse(*text);
  ASSERT_TRUE(parsed);
  const toml::table& top = parsed.table();
  // Six keys are fixed and the seventh is shell_environment_policy, present because a path was
  // given.
  EXPECT_EQ(top.size(), 7u);
  EXPECT_EQ(top["model_provider"].value_or(std::string{}), "tessarin");
  EXPECT_EQ(top["model"].value_or(std::string{}), model);
  EXPECT_EQ(top["model_reasoning_effort"].value_or(std::string{}), "low");
  EXPECT_EQ(top["cli_auth_credentials_store"].value_or(std::string{}), "file");
  EXPECT_EQ(top["forced_login_method"].value_or(std::string{}), "api");
  auto provider = top["model_providers"]["tessarin"];
  EXPECT_EQ(top["model_providers"].as_table()->size(), 1u);
  EXPECT_EQ(provider.as_table()->size(), 7u);
  EXPECT_EQ(provider["name"].value_or(std::string{}), "Tessarin");
  EXPECT_EQ(provider["base_url"].value_or(std::string{}), secondary);
  EXPECT_EQ(provider["wire_api"].value_or(std::string{}), "responses");
  // From here on each fallback differs from the expected value, so a missing key fails the check
  // instead of passing by default.
  EXPECT_EQ(provider["requires_openai_auth"].value_or(false), true);
  EXPECT_EQ(provider["supports_websockets"].value_or(true), false);
  EXPECT_EQ(provider["request_max_retries"].value_or(int64_t{9}), 0);
  EXPECT_EQ(provider["stream_max_retries"].value_or(int64_t{9}), 0);

  const std::string key = "sk-\"quoted\"\\back\u00A0中文";
  auto auth = render_auth_json(key);
  ASSERT_TRUE(auth);
  auto json = nlohmann::json::parse(auth->view());
  EXPECT_EQ(json, (nlohmann::json{{"OPENAI_API_KEY", key}, {"auth_mode", "apikey"}}));

  // The callback stands in for reading files: it answers config.toml with the rendered text and
  // any other name with the auth text.
  auto inspected = tv::config::inspect_connection_with(
      [&](std::string_view name) -> std::expected<std::optional<std::string>, std::string> {
        return name == "config.toml" ? *text : std::string(auth->view());
      });
  // The result has two layers, an error or an optional connection, hence the double dereference
  // below.
  ASSERT_TRUE(inspected && *inspected);
  EXPECT_EQ(**inspected, (tv::config::ExistingConnection{model, secondary, key}));
}

TEST(AuthJson, GoldenBytesMatchThePrettyPrinter) {
  EXPECT_EQ(render_auth_json("sk-abc")->view(), "{\n  \"OPENAI_API_KEY\": \"sk-abc\",\n  \"auth_mode\": \"apikey\"\n}");
  EXPECT_EQ(render_auth_json("a\"b\\c")->view(), "{\n  \"OPENAI_API_KEY\": \"a\\\"b\\\\c\",\n  \"auth_mode\": \"apikey\"\n}");
  EXPECT_EQ(render_auth_json("钥匙 /é")->view(), "{\n  \"OPENAI_API_KEY\": \"钥匙 /é\",\n  \"auth_mode\": \"apikey\"\n}");
  for (std::string key : {"sk-1", "k\"\"\\\\", "日本語 key", "x/y<z>&", "\u3000mid\u00A0"}) {
    // The library keeps object keys sorted, and capitals sort before small letters, so
    // OPENAI_API_KEY is dumped first although it is listed second here.
    nlohmann::json map{{"auth_mode", "apikey"}, {"OPENAI_API_KEY", key}};
    EXPECT_EQ(render_auth_json(key)->view(), map.dump(2)) << key;
  }
  // The byte FF occurs nowhere in valid UTF-8, so this key cannot be written as JSON text.
  EXPECT_EQ(render_auth_json("bad\xFF").error(), "无法准备认证配置");
}

TEST(ConnectionRequest, RefusalsAndTheirOrder) {
  const std::optional<std::string> none;
  struct Case {
    const char* name;
    std::string model;
    std::string base;
    std::string key;
    std::optional<std::string> shell_path;
    std::string text;  // empty: accepted
  };
  // Rows with several wrong values fix the order of the checks: "key first" breaks all four and
  // must report the key, "model before path" breaks two and must report the model. The model limit
  // is counted in bytes: 256 pass, 257 do not. In the upper case row, substr(8) drops the eight
  // characters of the scheme, so the host stays as it was.
  const Case cases[] = {
      {"valid", "gpt-5", primary, "sk-1", none, ""},
      {"valid with path", "gpt-5", secondary, "sk-1", std::string("C:\\bin"), ""},
      {"key first", " bad", primary + "/", "", std::string(""), "API Key 格式无效，请检查后重新填写"},
      {"model with leading blank", " gpt-5", primary, "sk-1", none, "模型或服务地址无效"},
      {"model with trailing blank", "gpt-5 ", primary, "sk-1", none, "模型或服务地址无效"},
      {"model of 257 bytes", std::string(257, 'm'), primary, "sk-1", none, "模型或服务地址无效"},
      {"model of 256 bytes", std::string(256, 'm'), primary, "sk-1", none, ""},
      {"base with trailing slash", "gpt-5", primary + "/", "sk-1", none, "模型或服务地址无效"},
      {"base in upper case", "gpt-5", "HTTPS://" + primary.substr(8), "sk-1", none, "模型或服务地址无效"},
      {"model before path", "", primary, "sk-1", std::string(""), "模型或服务地址无效"},
      {"empty path", "gpt-5", primary, "sk-1", std::string(""), "工具环境路径无效"},
      {"path with tab", "gpt-5", primary, "sk-1", std::string("C:\\a\tb"), "工具环境路径无效"},
      {"path with line feed", "gpt-5", primary, "sk-1", std::string("C:\\a\nC:\\b"), "工具环境路径无效"},
      {"path with C1 control", "gpt-5", primary, "sk-1", std::string("C:\\a\u0085"), "工具环境路径无效"},
      {"path not UTF-8", "gpt-5", primary, "sk-1", std::string("C:\\a\xFF"), "工具环境路径无效"},
      {"path with blanks at the ends", "gpt-5", primary, "sk-1", std::string(" C:\\a b "), ""},
  };
  for (const auto& c : cases) {
    auto result = validate_connection_request(c.model, c.base, c.key, c.shell_path);
    if (c.text.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.text) << c.name;
    }
  }
}

}  // namespace
