// The authorization pipe's records as the other process may send them: a request
// read by the worker, a greeting and a reply read by the application. Whatever is
// accepted is written again and must read back as the same record.
#include <cstdint>
#include <string>

#include "installation/pipe_records.hpp"
#include "support.hpp"

using namespace tv::installation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = tv::fuzz::text(data, size);
  if (auto request = read_request(body)) {
    auto written = serialize_request(*request);
    tv::fuzz::check(written.has_value(), "an accepted request can be written");
    tv::fuzz::check(read_request(written->view()) == request, "a written request reads back the same");
  }
  if (auto hello = read_hello(body)) {
    auto written = serialize_hello(*hello);
    tv::fuzz::check(written.has_value() && read_hello(written->view()) == hello, "a greeting reads back the same");
  }
  if (auto reply = read_reply(body)) {
    auto written = serialize_reply(*reply);
    tv::fuzz::check(written.has_value() && read_reply(written->view()) == reply, "a reply reads back the same");
  }
  return 0;
}
