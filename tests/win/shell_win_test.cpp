// Pieces of the WebView2 backend that run without a runtime: the kept
// window place (the GTK build's key file form), the bridge script as the
// view is handed it, and the one queue onto the UI thread.
#include <atomic>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include <windows.h>

#include "shell/win/bridge.h"
#include "shell/win/ui_thread.h"
#include "shell/win/window_place.h"

namespace {

using shell::win::WindowPlace;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(WindowPlaceOnWindows, ReadsTheKeyFileAsTheGtkBuildWritesIt) {
    struct Case {
        const char* text;
        bool known;
        WindowPlace place;
    };
    const Case cases[] = {
        {"[Window]\nx=10\ny=-20\nwidth=1024\nheight=768\nmaximized=false\n", true, {10, -20, 1024, 768, false, true}},
        {"# kept\r\n[Window]\r\nmaximized=true\r\nheight = 600\r\nwidth=800\r\ny=0\r\nx=5\r\n", true,
         {5, 0, 800, 600, true, true}},
        {"[Other]\nx=1\n[Window]\nx=1\ny=2\nwidth=3\nheight=4\nextra=1\n", true, {1, 2, 3, 4, false, true}},
        {"[Window]\nx=1\ny=2\nwidth=3\n", false, {}},
        {"[Window]\nx=1\ny=2\nwidth=3\nheight=4px\n", false, {}},
        {"[Other]\nx=1\ny=2\nwidth=3\nheight=4\n", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        auto place = shell::win::parseWindowPlace(c.text);
        ASSERT_EQ(place.has_value(), c.known) << c.text;
        if (!place) continue;
        EXPECT_EQ(std::tie(place->x, place->y, place->width, place->height, place->maximized),
                  std::tie(c.place.x, c.place.y, c.place.width, c.place.height, c.place.maximized))
            << c.text;
    }
    const WindowPlace kept{-8, 30, 1280, 900, true, true};
    auto again = shell::win::parseWindowPlace(shell::win::windowPlaceText(kept));
    ASSERT_TRUE(again);
    EXPECT_EQ(std::tie(again->x, again->y, again->width, again->height, again->maximized),
              std::tie(kept.x, kept.y, kept.width, kept.height, kept.maximized));
}

TEST(BridgeScriptOnWindows, CarriesTheMethodNamesAndTheSharedShell) {
    const std::string script = shell::win::bridgeScript({"CheckAppUpdate", "Open\"Files"});
    EXPECT_THAT(script, HasSubstr(R"(const methodNames = ["CheckAppUpdate","Open\"Files"];)"));
    EXPECT_THAT(script, Not(HasSubstr("/*OV_")));
    EXPECT_THAT(script, HasSubstr("Object.defineProperty(window, 'shell'"));
    EXPECT_THAT(script, HasSubstr("window.chrome.webview"));
}

// Functions posted from other threads run on the UI thread, each thread's
// in the order it posted them; one posted from the UI thread itself runs at once.
TEST(UiQueueOnWindows, RunsPostedFunctionsOnTheUiThreadInOrder) {
    ASSERT_TRUE(shell::win::ui::bindToCurrentThread());
    const DWORD ui = ::GetCurrentThreadId();
    constexpr int kEach = 200;
    std::vector<int> first, second;
    std::atomic<int> ran{0};
    std::atomic<bool> offThread{false};
    const auto poster = [&](std::vector<int>& into) {
        for (int i = 0; i < kEach; ++i)
            shell::win::ui::post([&, i] {
                if (::GetCurrentThreadId() != ui) offThread = true;
                into.push_back(i);
                ++ran;
            });
    };
    std::thread a(poster, std::ref(first)), b(poster, std::ref(second));
    a.join();
    b.join();
    MSG msg;
    while (ran.load() < 2 * kEach && ::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
    EXPECT_FALSE(offThread.load());
    std::vector<int> expected(kEach);
    for (int i = 0; i < kEach; ++i) expected[i] = i;
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    bool atOnce = false;
    shell::win::ui::invoke([&] { atOnce = true; });
    EXPECT_TRUE(atOnce);
}

}  // namespace
