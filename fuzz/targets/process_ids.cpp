// The running check's process list: at most 512 ids, or one of the two texts.
#include "support.hpp"
#include "windows_activation/activation.hpp"

using tv::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto ids = tv::windows_activation::parse_process_ids(tv::fuzz::text(data, size));
  if (ids) {
    check(ids->size() <= tv::windows_activation::process_id_limit, "at most 512 ids");
  } else {
    check(ids.error() == tv::windows_activation::text_process_answer_malformed ||
              ids.error() == tv::windows_activation::text_process_answer_too_many,
          "a refusal is one of the two texts");
  }
  return 0;
}
