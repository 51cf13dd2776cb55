// The real window with a library of 5,000 waypoints: the sidebar's four tabs
// fit its width, the Waypoints table draws only the rows near its view, and
// scrolling shows the right rows at every depth.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dispatcher.h"
#include "gtk_menu.h"
#include "gtk_shell.h"
#include "page_driver.h"
#include "test_app.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;

constexpr int kWaypoints = 5000;

Shell* shell = nullptr;

std::string call(const std::string& body) { return driver::page_call(shell->view(), body); }

TEST(SidebarWindow, TabsFitAndTheLongTableScrollsToTheRightRows) {
    ASSERT_EQ(call(R"(
        const line = () => document.querySelector('.device-bar .status-text');
        for (let i = 0; i < 600 && !(line() && line().textContent.startsWith('Library')); i++) await new Promise(r => setTimeout(r, 50));
        return line().textContent;)"),
              R"("Library restored: 1 dataset")");

    // All four tabs inside the sidebar: no sideways scrolling, each label whole.
    EXPECT_EQ(call(R"(
        const sidebar = document.querySelector('.sidebar');
        const right = sidebar.getBoundingClientRect().right;
        const tabs = [...document.querySelectorAll('.tab')];
        return [tabs.map(t => t.textContent), sidebar.scrollWidth <= sidebar.clientWidth,
                tabs.every(t => t.scrollWidth <= t.clientWidth && t.getBoundingClientRect().right <= right)];)"),
              R"js([["Files (1)","Waypoints (5000)","Routes (0)","Tracks (1000)"],true,true])js");

    // The name in the row under a point of the view, at the view's top and bottom.
    call(R"(
        document.querySelectorAll('.tab')[1].click();
        window.__rowsAt = async (top) => {
            const panel = document.querySelector('.panel-body');
            panel.scrollTop = top;
            await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
            const box = panel.getBoundingClientRect();
            // The header cells stay at the view's top (sticky); the rows pass under them.
            const head = document.querySelector('.data-table th').getBoundingClientRect().bottom;
            const nameAt = (y) => { const row = document.elementFromPoint(box.left + 80, y)?.closest('tr');
                                    return row ? row.querySelector('.cell-name')?.textContent ?? 'blank' : 'none'; };
            const rows = document.querySelectorAll('.data-table tbody tr:not(.row-spacer)');
            // Drawn rows and spacers together as high as every row would be (the
            // collapsed borders may round a pixel away).
            const body = document.querySelector('.data-table tbody').getBoundingClientRect().height;
            return [nameAt(head + 3), nameAt(box.bottom - 3), rows.length < 300, Math.abs(body - )" + std::to_string(kWaypoints * 25) + R"() <= 1];
        };
        return true;)");
    for (int row : {0, 1234, 2500, 4321}) {
        int top = row * 25;
        EXPECT_EQ(call(fmt::format("const [first, , few, body] = await window.__rowsAt({}); return [first, few, body];", top)),
                  fmt::format(R"(["WP {:05d}",true,true])", row))
            << "scrolled to row " << row;
    }
    // Past the end: the last row at the bottom of the view.
    EXPECT_EQ(call("const [, last, few] = await window.__rowsAt(1e9); return [last, few];"),
              fmt::format(R"(["WP {:05d}",true])", kWaypoints - 1));
    call("await window.__rowsAt(2500 * 25); return true;");
    EXPECT_FALSE(driver::screenshot("sidebar_waypoints_scrolled").empty());
}

}  // namespace
}  // namespace wm::shell

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    using namespace wm::shell;
    driver::TestHome home;

    // Names in a shuffled order; the table sorts them.
    std::string data = R"({"id":"big","color":"#27ae60","visible":true,"data":{"source":"big.gpx","format":"gpx","waypoints":[)";
    for (int i = 0; i < kWaypoints; ++i) {
        data += fmt::format(R"({}{{"name":"WP {:05d}","lat":{},"lon":{},"desc":"note {}"}})", i ? "," : "",
                            (i * 7919) % kWaypoints, 30.0 + (i % 100) * 0.01, -85.0 + (i / 100) * 0.01, i);
    }
    data += R"(],"routes":[],"tracks":[)";
    for (int t = 0; t < 1000; ++t) {
        data += fmt::format(R"({}{{"name":"Track {}","segments":[[{{"lat":31,"lon":-86}},{{"lat":31.001,"lon":-86.001}}]]}})",
                            t ? "," : "", t);
    }
    data += "]}}";
    auto dispatcher = std::make_shared<const Dispatcher>(command_table());
    return driver::run_seeded_window(home, dispatcher, {{"db_save_dataset", data}}, [](driver::Window& w) {
        shell = &w.shell;
        return RUN_ALL_TESTS();
    });
}
