/*
 * Runs the check for an existing connection on pairs of file texts held in memory. A reader
 * callback serves config.toml and auth.json from a map and notes each name it is asked for, and
 * the check answers with a connection, with none, or with an error text. One table covers accepted
 * spellings, mismatches and malformed input. The tests after it fix the exact values returned, the
 * order of reading and the passing on of reader errors.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/connection_inspection.hpp"
#include "config/relay_endpoints.hpp"

namespace {

using tv::config::ExistingConnection;
using tv::config::inspect_connection_with;

// These two must stay above matching_config, which is built from provider_line() and so from
// primary. Objects in one source file are initialised in the order they are defined; moved below,
// primary would be used before it is constructed.
const std::string primary(tv::config::primary_relay_base_url());
const std::string secondary(tv::config::secondary_relay_base_url());

// The extra text lands inside the inline table, right after requires_openai_auth, so it must begin
// with a comma, as in ", auth = {}". The trailing newline lets callers append further lines.
std::string provider_line(const std::string& extra = "", const std::string& base = primary) {
  return "model_providers = { tessarin = { name = \"Tessarin\", base_url = \"" + base +
         "\", wire_api = \"responses\", requires_openai_auth = true" + extra + " } }\n";
}

// Every key here is at the top level and the text ends with a newline, so a case can add top-level
// keys before or after it. Placed after a table header, the same lines would belong to that table
// instead.
const std::string matching_config = "model_provider = \"tessarin\"\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"file\"\n" +
                                    provider_line();
const std::string matching_auth = R"({"OPENAI_API_KEY": "sk-test", "auth_mode": "apikey"})";

struct Files {
  // An entry can be a text, std::nullopt for a file that doesn't exist, or an unexpected string
  // for a failed read. A name without an entry also counts as an absent file.
  std::map<std::string, std::expected<std::optional<std::string>, std::string>> contents;
  // Names in the order they were asked for, including those of absent files, so that a test can
  // prove a file was not read.
  std::vector<std::string> reads;

  auto inspect() {
    // The callback captures this, so the object must stay alive during the inspection, which runs
    // to its end within this call.
    return inspect_connection_with([this](std::string_view name) -> std::expected<std::optional<std::string>, std::string> {
      reads.emplace_back(name);
      auto found = contents.find(std::string(name));
      if (found == contents.end()) return std::optional<std::string>{};
      return found->second;
    });
  }
};

std::string repeat(std::string_view part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}
// "a.a. ... .a" with `parts` parts.
std::string dotted(int parts) { return "a" + repeat(".a", parts - 1); }

// "none" is a normal answer without an error: the files are missing or don't describe this
// connection. "error" stands for a file that should have been usable but is malformed.
enum class Result { connected, none, error };

struct Case {
  const char* name;
  std::optional<std::string> config;
  std::optional<std::string> auth;
  Result result;
  // Compared only for Result::error; the empty default lets the other cases leave it out.
  std::string error_text = {};
};

// The order of the checks decides between none and error. config.toml is judged first, so a
// malformed auth.json gives an error only when config.toml matches; with another provider the same
// kind of damage gives none. Valid JSON of the wrong shape, such as an array or a string, is also
// none.
TEST(ConnectionInspection, TableOfFilePairs) {
  // Every malformed config.toml must give exactly this text, whether the cause is a syntax error,
  // a repeated key or extreme nesting; no parser detail reaches the user.
  const std::string invalid_toml = "官方 config.toml 格式无效，请修正后重试";
  const std::string invalid_json = "官方 auth.json 格式无效，请修正后重试";
  // Some results need a second look. In the byte order mark case the matching keys follow [root]
  // and so belong to that table; none instead of an error proves that the strings, comments and
  // headers before them were parsed. A repeated key is an error in TOML, but in JSON the last one
  // counts, so the key becomes [] and the result is none. Extreme depth is refused in config.toml,
  // while a deeply nested array in auth.json must still be read through and give none.
  const Case cases[] = {
      {"both match", matching_config, matching_auth, Result::connected},
      {"secondary base URL", "model_provider = \"tessarin\"\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"file\"\n" +
                                 provider_line("", secondary), matching_auth, Result::connected},
      {"no config.toml", std::nullopt, matching_auth, Result::none},
      {"no auth.json", matching_config, std::nullopt, Result::none},
      {"section headers and dotted keys",
       "model_provider = \"tessarin\"\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"file\"\n"
       "[model_providers.tessarin]\nbase_url = \"" + primary + "\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n",
       matching_auth, Result::connected},
      {"dotted provider keys at top level",
       "model_provider = \"tessarin\"\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"file\"\n"
       "model_providers.tessarin.base_url = \"" + primary + "\"\nmodel_providers.tessarin.wire_api = \"responses\"\n"
       "model_providers.tessarin.requires_openai_auth = true\n",
       matching_auth, Result::connected},
      {"other keys of any value are ignored",
       "model_reasoning_effort = 7\nforced_login_method = []\nunknown = { a = 1 }\n" + matching_config +
           "shell_environment_policy = \"x\"\n",
       matching_auth, Result::connected},
      {"profile present", matching_config + "profile = false\n", matching_auth, Result::none},
      {"other provider", "model_provider = \"openai\"\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"file\"\n" +
                             provider_line(), matching_auth, Result::none},
      {"model_provider not a string", "model_provider = 1\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"file\"\n" +
                                          provider_line(), matching_auth, Result::none},
      {"model invalid (trailing blank)",
       "model_provider = \"tessarin\"\nmodel = \"gpt-5 \"\ncli_auth_credentials_store = \"file\"\n" + provider_line(),
       matching_auth, Result::none},
      {"model missing", "model_provider = \"tessarin\"\ncli_auth_credentials_store = \"file\"\n" + provider_line(),
       matching_auth, Result::none},
      {"providers without tessarin",
       "model_provider = \"tessarin\"\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"file\"\nmodel_providers = { other = {} }\n",
       matching_auth, Result::none},
      {"tessarin not a table",
       "model_provider = \"tessarin\"\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"file\"\nmodel_providers = { tessarin = 1 }\n",
       matching_auth, Result::none},
      {"base URL with trailing slash",
       "model_provider = \"tessarin\"\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"file\"\n" + provider_line("", primary + "/"),
       matching_auth, Result::none},
      {"requires_openai_auth as a string",
       "model_provider = \"tessarin\"\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"file\"\n"
       "model_providers = { tessarin = { base_url = \"" + primary + "\", wire_api = \"responses\", requires_openai_auth = \"true\" } }\n",
       matching_auth, Result::none},
      {"wire_api chat",
       "model_provider = \"tessarin\"\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"file\"\n"
       "model_providers = { tessarin = { base_url = \"" + primary + "\", wire_api = \"chat\", requires_openai_auth = true } }\n",
       matching_auth, Result::none},
      {"env_key present", "model_provider = \"tessarin\"\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"file\"\n" +
                              provider_line(", env_key = \"K\""), matching_auth, Result::none},
      {"auth present", "model_provider = \"tessarin\"\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"file\"\n" +
                           provider_line(", auth = {}"), matching_auth, Result::none},
      {"experimental_bearer_token present",
       "model_provider = \"tessarin\"\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"file\"\n" +
           provider_line(", experimental_bearer_token = false"), matching_auth, Result::none},
      {"credentials store keyring",
       "model_provider = \"tessarin\"\nmodel = \"gpt-5\"\ncli_auth_credentials_store = \"keyring\"\n" + provider_line(),
       matching_auth, Result::none},
      {"config.toml not TOML", "model_provider = \n", matching_auth, Result::error, invalid_toml},
      {"config.toml with a repeated key", matching_config + "model = \"x\"\n", matching_auth, Result::error, invalid_toml},
      {"config.toml deeply nested", "a = " + std::string(5000, '[') + std::string(5000, ']') + "\n", matching_auth,
       Result::error, invalid_toml},
      {"config.toml a key of 20,000 dotted parts", dotted(20000) + " = 1\n", matching_auth, Result::error, invalid_toml},
      {"config.toml a table header of 30,000 parts", "[" + dotted(30000) + "]\n", matching_auth, Result::error,
       invalid_toml},
      {"config.toml of inline tables in arrays, deeply", "a = " + repeat("[{b=", 3000) + "1" + repeat("}]", 3000) + "\n",
       matching_auth, Result::error, invalid_toml},
      {"config.toml holding U+FEBF", "\xEF\xBA\xBF", matching_auth, Result::error, invalid_toml},
      {"config.toml a table header of U+0001", "\x5B\x01", matching_auth, Result::error, invalid_toml},
      {"config.toml with a byte order mark, strings, comments and tables",
       "\xEF\xBB\xBF# a.b.c.d = [\n[tui]\nnotifications = [ \"a.b\", 'c]d',\n  # ]]]\n]\n"
       "[[mcp.servers]]\nargs = \"\"\"\n[x.y.z]\n\"\"\"\"\"\ndate = 1979-05-27 07:32:00Z # }\n"
       "[projects.'C:\\Users\\a.b'] # [\ntrust_level = \"trusted\"\n[root]\n" + matching_config,
       matching_auth, Result::none},
      {"auth.json malformed but config does not match", "model_provider = \"openai\"\n", "{", Result::none},
      {"auth.json malformed", matching_config, "{\"auth_mode\": \"apikey\",", Result::error, invalid_json},
      {"auth.json with trailing content", matching_config, matching_auth + " x", Result::error, invalid_json},
      {"auth.json with trailing white space", matching_config, matching_auth + " \r\n\t", Result::connected},
      {"auth.json two values", matching_config, matching_auth + matching_auth, Result::error, invalid_json},
      {"auth.json empty", matching_config, "", Result::error, invalid_json},
      {"auth.json an array", matching_config, "[]", Result::none},
      {"auth.json a string", matching_config, "\"apikey\"", Result::none},
      {"auth.json deeply nested array", matching_config, std::string(100000, '[') + std::string(100000, ']'), Result::none},
      {"auth_mode chatgpt", matching_config, R"({"OPENAI_API_KEY": "sk-test", "auth_mode": "chatgpt"})", Result::none},
      {"auth_mode missing", matching_config, R"({"OPENAI_API_KEY": "sk-test"})", Result::none},
      {"auth_mode only nested", matching_config, R"({"x": {"auth_mode": "apikey"}, "OPENAI_API_KEY": "sk-test"})",
       Result::none},
      {"key with trailing newline", matching_config, R"({"OPENAI_API_KEY": "sk-test\n", "auth_mode": "apikey"})",
       Result::none},
      {"key not a string", matching_config, R"({"OPENAI_API_KEY": 5, "auth_mode": "apikey"})", Result::none},
      {"key null", matching_config, R"({"OPENAI_API_KEY": null, "auth_mode": "apikey"})", Result::none},
      {"repeated key: the last one counts", matching_config,
       R"({"OPENAI_API_KEY": "sk-test", "auth_mode": "apikey", "OPENAI_API_KEY": []})", Result::none},
      {"other members ignored", matching_config,
       R"({"tokens": {"OPENAI_API_KEY": 1}, "OPENAI_API_KEY": "sk-test", "auth_mode": "apikey", "z": [1, {"a": null}]})",
       Result::connected},
  };
  for (const auto& c : cases) {
    // A new object for each case, because emplace would not overwrite the entries of the case
    // before.
    Files files;
    // A case's std::nullopt is stored as a successful read of an absent file, not as a read error.
    files.contents.emplace("config.toml", c.config);
    files.contents.emplace("auth.json", c.auth);
    auto result = files.inspect();
    switch (c.result) {
      case Result::connected:
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a result that holds a value.
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
        // There are two layers to check: the outer one tells success from error, the inner one
        // whether a connection was found. Both must hold before the double dereference below.
        ASSERT_TRUE(result->has_value()) << c.name;
        EXPECT_EQ((*result)->model, "gpt-5") << c.name;
        EXPECT_EQ((*result)->api_key, "sk-test") << c.name;
        // The table accepts either address, since one case uses the secondary; the next test
        // checks that the configured one is returned.
        EXPECT_TRUE((*result)->base_url == primary || (*result)->base_url == secondary) << c.name;
        break;
      case Result::none:
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
        EXPECT_FALSE(result->has_value()) << c.name;
        break;
      case Result::error:
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error_text) << c.name;
        break;
    }
  }
}

TEST(ConnectionInspection, ReturnsTheValuesUnchangedAndReadsAuthOnlyAfterAMatch) {
  Files files;
  files.contents.emplace("config.toml",
                         "model_provider = \"tessarin\"\nmodel = 'gpt \\ \"5\"'\ncli_auth_credentials_store = \"file\"\n" +
                             provider_line("", secondary));
  files.contents.emplace("auth.json", R"({"auth_mode":"apikey","OPENAI_API_KEY":"sk\u00a0\"x\"\\y"})");
  auto result = files.inspect();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, (ExistingConnection{"gpt \\ \"5\"", secondary, "sk\u00A0\"x\"\\y"}));
  EXPECT_EQ(files.reads, (std::vector<std::string>{"config.toml", "auth.json"}));

  Files unmatched;
  unmatched.contents.emplace("config.toml", "model_provider = \"openai\"\n");
  // An error in place of the text acts as a tripwire: if auth.json were read despite the other
  // provider, the inspection would fail instead of answering none.
  unmatched.contents.emplace("auth.json", std::unexpected(std::string("never read")));
  auto none = unmatched.inspect();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(unmatched.reads, (std::vector<std::string>{"config.toml"}));

  Files missing;
  // An explicit std::nullopt behaves like a missing entry. Without config.toml there is nothing to
  // match, so auth.json is not asked for.
  missing.contents.emplace("config.toml", std::optional<std::string>{});
  ASSERT_TRUE(missing.inspect());
  EXPECT_EQ(missing.reads, (std::vector<std::string>{"config.toml"}));
}

TEST(ConnectionInspection, ReaderErrorsArePassedOnUnchanged) {
  Files config_error;
  config_error.contents.emplace("config.toml", std::unexpected(std::string("配置文件过大，已停止写入")));
  EXPECT_EQ(config_error.inspect().error(), "配置文件过大，已停止写入");
  Files auth_error;
  // config.toml has to match here; otherwise auth.json would not be read and its error would never
  // appear.
  auth_error.contents.emplace("config.toml", matching_config);
  auth_error.contents.emplace("auth.json", std::unexpected(std::string("配置文件路径无效，请检查文件是否为链接或目录")));
  EXPECT_EQ(auth_error.inspect().error(), "配置文件路径无效，请检查文件是否为链接或目录");
}

}  // namespace
