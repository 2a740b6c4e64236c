// The readers of the repair script's output: progress lines and the final marker.
#include <gtest/gtest.h>

#include "windows_store/store_repair.hpp"

namespace tv::windows_store {
namespace {

using Records = std::vector<std::pair<std::string_view, std::string>>;

// Each known service maps to a fixed stage name, such as wuauserv to store_service_update. Line
// ends may be CRLF or LF and spaces around a line are dropped; the marker line adds no record.
TEST(StoreRepairRules, ProgressLinesBecomeTheServicesStages) {
  EXPECT_EQ(service_progress("SERVICE:AppXSvc:started\r\nSERVICE:ClipSVC:completed\nSERVICE:InstallService:started\n"
                             "SERVICE:wuauserv:completed\r\n  SERVICE:BITS:started  \nSTORE_SERVICES_READY"),
            (Records{{"store_service_appx", "started"},
                     {"store_service_license", "completed"},
                     {"store_service_install", "started"},
                     {"store_service_update", "completed"},
                     {"store_service_transfer", "started"}}));
  // A line needs exactly three parts, with SERVICE, the service name and the state matched with
  // case; anything else is skipped without an error.
  for (const char* ignored : {"SERVICE:Spooler:started", "SERVICE:BITS:running", "SERVICE:BITS:started:x", "SERVICE:BITS",
                              "service:BITS:started", "SERVICE:bits:started", "SERVICE::started", "SERVICE:BITS:", ":BITS:started",
                              "SERVICE:BITS:Started", "", "\r\n\r\n"})
    EXPECT_TRUE(service_progress(ignored).empty()) << ignored;
}

TEST(StoreRepairRules, MarkerMustBeTheLastLineItself) {
  EXPECT_TRUE(ends_with_marker_line("STORE_SERVICES_READY", "STORE_SERVICES_READY"));
  // White space around the last line is trimmed, but the line must equal the marker: a longer
  // word, a missing line break before it or a later line makes it fail.
  EXPECT_TRUE(ends_with_marker_line("SERVICE:BITS:completed\r\n STORE_SERVICES_READY \r\n", "STORE_SERVICES_READY"));
  for (const char* output : {"", "STORE_SERVICES_READY\nmore", "XSTORE_SERVICES_READY", "SERVICE:BITS:completedSTORE_SERVICES_READY",
                             "store_services_ready", "STORE_SERVICES_READY."})
    EXPECT_FALSE(ends_with_marker_line(output, "STORE_SERVICES_READY")) << output;
}

}  // namespace
}  // namespace tv::windows_store
