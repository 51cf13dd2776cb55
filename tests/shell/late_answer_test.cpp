// A command that answers after the view has let its script context go idle,
// in the real window. CMake runs this program under valgrind with WebKit's own
// allocator off, so that a read or write of memory the view has freed (its
// string table holding a text of ours) fails the test wherever it happens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "dispatcher.h"
#include "page_driver.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;

std::atomic<int> answered{0};

// Longer than the view keeps an unused script context (ten seconds).
constexpr auto kIdle = 14s;
// As long as a map build that fails late.
constexpr auto kCommandRuns = 26s;

// The failure text of a long command: a text of its own, about a kilobyte.
std::string late_text() {
    std::string text = "mkgmap failed: ";
    for (int line = 0; text.size() < 1000; ++line)
        text += "SEVERE (MapFailedException): NOD section " + std::to_string(line) + " too big; ";
    return text;
}

TEST(LateAnswer, ReachesThePageAndLeavesTheViewSound) {
    ASSERT_EQ(driver::eval("window.__late = window.__wayfarrowInvoke('late_answer', {})"
                           ".then(v => ['ok', v], e => ['err', e]); return 1;"),
              "1");
    ASSERT_TRUE(driver::pump_until([] { return answered.load() > 0; }, 120s)) << "the command never answered";
    // Nothing asks the page anything meanwhile: the context that took the
    // answer goes idle and the view drops it.
    driver::pump_for(kIdle + 4s);
    EXPECT_EQ(driver::eval("const a = await window.__late; return [a[0], a[1] === " + wm::json_string(late_text()) +
                           "];"),
              R"(["err",true])");
    driver::pump_for(kIdle + 4s);
    EXPECT_EQ(driver::eval("return document.querySelectorAll('.sidebar').length;"), "1");
}

}  // namespace
}  // namespace wm::shell

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    using namespace wm;
    using namespace wm::shell;
    driver::TestHome home;
    auto table = command_table();
    table.push_back(command("late_answer", []() -> Result<std::string> {
        std::this_thread::sleep_for(kCommandRuns);
        ++answered;
        return fail(late_text());
    }));
    driver::WindowOptions options;
    options.dispatcher = std::make_shared<const Dispatcher>(std::move(table));
    return driver::run_window([](driver::Window&) { return RUN_ALL_TESTS(); }, options);
}
