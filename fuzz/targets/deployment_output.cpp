// The deployment script's failure output: always a sentence of the table, with at
// most one code suffix in upper case.
#include <string>

#include "installer/deployment.hpp"
#include "support.hpp"

using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = tv::installer::classify_deployment_output(tv::fuzz::text(data, size));
  const auto suffix = text.find("（系统错误 0X");
  if (suffix != std::string::npos) {
    check(text.size() == suffix + std::string("（系统错误 0X").size() + 8 + std::string("）").size(), "one suffix of one code");
    for (std::size_t i = suffix + std::string("（系统错误 0X").size(); i < text.size() - std::string("）").size(); ++i)
      check((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'), "upper-case hexadecimal digits");
  }
  return 0;
}
