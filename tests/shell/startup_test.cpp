// The program's own start-up parts, without a display.
#include <gtest/gtest.h>

#include "processor_check.h"
#include "startup.h"

namespace wm::shell {
namespace {

// The program's services must carry an opener with a URL callback, dialogs, and a dispatcher
// holding one entry per command-table row, and the builder must record its steps as opener,
// dialogs, setup, dispatcher.
TEST(Startup, TheProgramsBuilderTakesItsServicesInOrder) {
    auto slot = std::make_shared<Shell*>(nullptr);
    ProgramServices services = program_services(slot);
    EXPECT_TRUE(static_cast<bool>(services.opener.open_url));
    ASSERT_NE(services.dialogs, nullptr);
    ASSERT_NE(services.dispatcher, nullptr);
    EXPECT_EQ(services.dispatcher->size(), command_table().size());
    auto builder = prepare_builder(std::move(services));
    ASSERT_TRUE(builder.ok()) << builder.error();
    EXPECT_EQ(builder->steps(), (std::vector<std::string>{"opener", "dialogs", "setup", "dispatcher"}));
}

// An empty string means this machine lacks none of the features the program checks for.
TEST(Startup, ThisProcessorHasWhatTheProgramNeeds) { EXPECT_EQ(missing_processor_features(), ""); }

TEST(StartupDeathTest, AProcessorWithoutTheFeaturesGetsASentence) {
    require_processor_features("");  // nothing missing: returns
    // With a non-empty list the process exits with code 1, and its message names the required
    // features and then the listed missing ones.
    EXPECT_EXIT(require_processor_features("SSE4.2, POPCNT"), testing::ExitedWithCode(1),
                "needs a processor with SSE4.2, CLMUL and POPCNT .* this one lacks SSE4.2, POPCNT\\.");
}

}  // namespace
}  // namespace wm::shell
