#include "test_store_installer_pin.hpp"

#include "download/store_installer_pin.hpp"

namespace {
std::optional<std::string> pin;
}  // namespace

namespace tv::test {
void set_store_installer_pin(std::optional<std::string> digest) { pin = std::move(digest); }
}  // namespace tv::test

namespace tv::download {
std::optional<std::string> pinned_store_installer_digest() { return pin; }
}  // namespace tv::download
