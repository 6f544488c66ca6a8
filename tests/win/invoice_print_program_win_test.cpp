// The program itself (invoice-print.exe) under Wine, whose new prefix has no
// WebView2 runtime: it offers the runtime's installation in a message box,
// downloads the bootstrapper from a loopback server and runs it (the stand-in
// program, which records its arguments), and a second start meanwhile hands
// its files to the first. The message boxes are real windows: the tests need
// a display (scripts/win-test.sh starts Xvfb) and skip, saying so, without one.
#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include <windows.h>

#include "app/update_install.h"
#include "build_config.h"
#include "clientlib/auth/fs_path.h"
#include "clientlib/auth/win_text.h"
#include "shell/win/webview2_runtime.h"
#include "test_platform.h"
#include "update/update_test_support.h"

using namespace updtest;
using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

// The longest a program may take to show a window or end (Wine on a loaded
// machine is slow); each wait ends as soon as its state is there.
constexpr std::chrono::seconds kProgramStart{120};

std::string beside(const fs::path& relative) {
    auto self = runningExecutablePath();
    return self ? auth::textOf(auth::pathOf(*self).parent_path() / relative) : auth::textOf(relative);
}

std::string programPath();

class Program {
public:
    explicit Program(const std::vector<std::string>& args) {
        const std::wstring exe = auth::widen(programPath());
        std::wstring line = L"\"" + exe + L"\"";
        for (const auto& a : args) line += L" \"" + auth::widen(a) + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info_))
            ::CloseHandle(info_.hThread);
    }
    ~Program() {
        if (!info_.hProcess) return;
        if (::WaitForSingleObject(info_.hProcess, 0) != WAIT_OBJECT_0) ::TerminateProcess(info_.hProcess, 99);
        ::CloseHandle(info_.hProcess);
    }
    bool started() const { return info_.hProcess != nullptr; }
    DWORD id() const { return info_.dwProcessId; }
    // The exit code once it has ended, or STILL_ACTIVE.
    DWORD waitForEnd() const {
        DWORD code = STILL_ACTIVE;
        if (::WaitForSingleObject(info_.hProcess, kProgramStart.count() * 1000) == WAIT_OBJECT_0)
            ::GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION info_{};
};

// A shown top-level window of the process `pid` of the class `cls`, other
// than `not_`; by default a message box (a dialog, class "#32770").
HWND messageBoxOf(DWORD pid, HWND not_ = nullptr, const wchar_t* cls = L"#32770") {
    struct Find {
        DWORD pid;
        HWND not_;
        const wchar_t* cls;
        HWND found = nullptr;
    } find{pid, not_, cls};
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* f = reinterpret_cast<Find*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            wchar_t cls[64] = {};
            ::GetClassNameW(hwnd, cls, 64);
            if (owner == f->pid && hwnd != f->not_ && ::IsWindowVisible(hwnd) && std::wstring(cls) == f->cls) {
                f->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

HWND waitForMessageBox(const Program& program, HWND not_ = nullptr, const wchar_t* cls = L"#32770") {
    HWND box = nullptr;
    waitFor([&] { return (box = messageBoxOf(program.id(), not_, cls)) != nullptr; }, kProgramStart);
    return box;
}

HWND waitForMainWindow(const Program& program) {
    return waitForMessageBox(program, nullptr, L"OmvexInvoicePrintWindow");
}

// The message box's text: its longest static text (the question).
std::string messageText(HWND box) {
    std::wstring longest;
    ::EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t cls[16] = {};
            ::GetClassNameW(child, cls, 16);
            if (_wcsicmp(cls, L"Static") == 0) {
                wchar_t text[2048] = {};
                ::GetWindowTextW(child, text, 2048);
                auto* best = reinterpret_cast<std::wstring*>(data);
                if (wcslen(text) > best->size()) *best = text;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&longest));
    return auth::narrow(longest);
}

// The user's answer: the button with `id` pressed.
void press(HWND box, int id) {
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, id)));
}

std::string programPath() { return beside(fs::path("..") / ".." / "invoice-print.exe"); }

// The version block as Explorer shows it: the product's name and "1.0.0",
// not the version text the title carries.
TEST(ProgramResources, TheVersionBlockNamesTheProduct) {
    const std::wstring exe = auth::widen(programPath());
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));
    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT length = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\080404B0\\") + name;
        return ::VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) && value
                   ? auth::narrow(std::wstring(value, length ? length - 1 : 0))
                   : std::string();
    };
    EXPECT_EQ(text(L"ProductName"), "Omvex发票打印助手");
    EXPECT_EQ(text(L"FileDescription"), "Omvex发票打印助手");
    EXPECT_EQ(text(L"ProductVersion"), "1.0.0");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    // The manifest and the icon the window takes.
    HMODULE program = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program, nullptr);
    EXPECT_NE(::FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)), nullptr);
    EXPECT_NE(::FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr);
    ::FreeLibrary(program);
}

// What the program writes to the standard output it is given, and its exit code.
std::pair<std::string, DWORD> runForOutput(const std::string& arg) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0)) return {"", 0};
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    const std::wstring exe = auth::widen(programPath());
    std::wstring line = L"\"" + exe + L"\" " + auth::widen(arg);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = write;
    PROCESS_INFORMATION pi{};
    const BOOL started = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    ::CloseHandle(write);
    std::string out;
    DWORD code = 0;
    if (started) {
        char buf[4096];
        DWORD n = 0;
        while (::ReadFile(read, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
        ::WaitForSingleObject(pi.hProcess, kProgramStart.count() * 1000);
        ::GetExitCodeProcess(pi.hProcess, &code);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    ::CloseHandle(read);
    return {out, code};
}

// A GUI program without a console still answers a script that asks.
TEST(ProgramModes, VersionAndHelpAnswerOnTheOutputGiven) {
    auto [version, versionCode] = runForOutput("--version");
    EXPECT_EQ(version, std::string(OV_APP_VERSION) + "\n");
    EXPECT_EQ(versionCode, 0u);
    auto [help, helpCode] = runForOutput("--help");
    EXPECT_THAT(help, HasSubstr(OV_APP_VERSION));
    EXPECT_EQ(helpCode, 0u);
}

class ProgramWithoutRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: the program's message boxes need one";
        // The program's state, downloads and single-instance key are this test's own.
        for (const char* name : {"APPDATA", "LOCALAPPDATA", "TMP", "TEMP"}) {
            const std::string dir = tmp_ / name;
            fs::create_directories(auth::pathOf(dir));
            ovtest::setEnv(name, dir.c_str());
        }
        const std::string setup = readFile(beside("stand_in_program.exe"));
        ASSERT_FALSE(setup.empty());
        server_.Get("/setup.exe", [setup](const httplib::Request&, httplib::Response& res) {
            res.set_content(setup, "application/octet-stream");
        });
        const int port = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        ASSERT_TRUE(waitFor([this] { return server_.is_running(); }, kProgramStart));
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/setup.exe";
        ovtest::setEnv("OV_TEST_WEBVIEW2_BOOTSTRAPPER_URL", url.c_str());
    }
    void TearDown() override {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string log() const { return readFile(tmp_ / "APPDATA/ov_auth/invoice-print.log"); }
    std::string installerRecord() const {
        return readFile(tmp_ / "TMP/omvex-invoice-print-webview2/MicrosoftEdgeWebview2Setup.exe.ran");
    }

    TempDir tmp_;

private:
    httplib::Server server_;
    std::thread thread_;
};

TEST_F(ProgramWithoutRuntime, OffersTheRuntimeDownloadsTheBootstrapperAndRunsIt) {
    Program program({});
    ASSERT_TRUE(program.started());
    HWND offer = waitForMessageBox(program);
    ASSERT_NE(offer, nullptr) << log();
    EXPECT_EQ(messageText(offer), shell::win::offerText({shell::win::RuntimeState::Missing, ""}));
    press(offer, IDYES);
    ASSERT_TRUE(waitFor([&] { return installerRecord().find('\n') != std::string::npos; }, kProgramStart)) << log();
    EXPECT_THAT(installerRecord(), EndsWith("|/silent|/install\n"));
    // The stand-in installs nothing: the program says so and ends.
    HWND after = waitForMessageBox(program, offer);
    ASSERT_NE(after, nullptr) << log();
    EXPECT_THAT(messageText(after), HasSubstr("WebView2 运行时尚未安装完成"));
    press(after, IDOK);
    EXPECT_EQ(program.waitForEnd(), 0u) << log();
    EXPECT_THAT(log(), HasSubstr("未找到 WebView2 运行时"));
}

TEST_F(ProgramWithoutRuntime, ASecondStartHandsItsFilesToTheFirst) {
    const std::string mine = tmp_ / "发票一.pdf", theirs = tmp_ / "发票二.ofd";
    writeFile(mine, "%PDF-1.4\n");
    writeFile(theirs, "PK");
    Program first({mine});
    ASSERT_TRUE(first.started());
    HWND offer = waitForMessageBox(first);
    ASSERT_NE(offer, nullptr) << log();
    {
        Program second({theirs});
        ASSERT_TRUE(second.started());
        // It shows nothing of its own: it hands the file over and ends.
        EXPECT_EQ(second.waitForEnd(), 0u) << log();
    }
    EXPECT_TRUE(waitFor([&] { return log().find("收到另一次启动交来的 1 个文件: ") != std::string::npos; },
                        kProgramStart))
        << log();
    EXPECT_THAT(log(), HasSubstr("发票二.ofd"));
    EXPECT_THAT(log(), ::testing::Not(HasSubstr("发票一.pdf")));
    press(offer, IDNO);
    EXPECT_EQ(first.waitForEnd(), 0u) << log();
    EXPECT_EQ(installerRecord(), "");
}

// The window itself, where the runtime is taken as there (a test build's
// switch): it opens and then fails to make its view, as a machine whose
// runtime broke would, and says so.
class ProgramWindow : public ProgramWithoutRuntime {
protected:
    void SetUp() override {
        ProgramWithoutRuntime::SetUp();
        ovtest::setEnv("OV_TEST_ASSUME_WEBVIEW2_RUNTIME", "1");
    }
    void TearDown() override {
        ovtest::setEnv("OV_TEST_ASSUME_WEBVIEW2_RUNTIME", nullptr);
        ProgramWithoutRuntime::TearDown();
    }
    std::string placeFile() const { return tmp_ / "APPDATA/ov_auth/window.ini"; }

    // Closes the program through the failure's message box; its exit code.
    DWORD closeThroughTheFailure(const Program& program, HWND window) {
        HWND failure = waitForMessageBox(program, window);
        EXPECT_NE(failure, nullptr) << log();
        if (!failure) return STILL_ACTIVE;
        EXPECT_THAT(messageText(failure), HasSubstr("无法创建界面: WebView2 环境"));
        press(failure, IDOK);
        return program.waitForEnd();
    }
};

RECT rectOf(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return r;
}

TEST_F(ProgramWindow, OpensTitledCentredAtItsSizeAndKeepsItsPlace) {
    Program program({});
    HWND window = waitForMainWindow(program);
    ASSERT_NE(window, nullptr) << log();
    wchar_t title[256] = {};
    ::GetWindowTextW(window, title, 256);
    EXPECT_EQ(auth::narrow(title), std::string("Omvex发票打印助手 ") + OV_APP_VERSION);
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const RECT opened = rectOf(window);
    EXPECT_EQ(opened.right - opened.left, 1024);
    EXPECT_EQ(opened.bottom - opened.top, 768);
    EXPECT_EQ(opened.left, work.left + (work.right - work.left - 1024) / 2);
    // No smaller than its minimum size, whatever asks.
    ::SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    const RECT shrunk = rectOf(window);
    EXPECT_EQ(shrunk.right - shrunk.left, 800);
    EXPECT_EQ(shrunk.bottom - shrunk.top, 600);
    ::SetWindowPos(window, nullptr, 40, 30, 900, 700, SWP_NOZORDER);
    EXPECT_EQ(closeThroughTheFailure(program, window), 0u);
    const std::string kept = readFile(placeFile());
    EXPECT_THAT(kept, HasSubstr("[Window]\nx=40\ny=30\nwidth=900\nheight=700\nmaximized=false\n"));
}

TEST_F(ProgramWindow, ReopensAtAKeptPlaceThatFitsTheScreen) {
    struct Case {
        const char* kept;
        bool there;  // at the kept place, else centred at its default size
    };
    const Case cases[] = {
        {"[Window]\nx=60\ny=50\nwidth=1000\nheight=700\nmaximized=false\n", true},
        {"[Window]\nx=-5000\ny=50\nwidth=1000\nheight=700\nmaximized=false\n", false},
        {"[Window]\nx=60\ny=50\nwidth=300\nheight=200\nmaximized=false\n", false},
    };
    for (const auto& c : cases) {
        writeFile(placeFile(), c.kept);
        Program program({});
        HWND window = waitForMainWindow(program);
        ASSERT_NE(window, nullptr) << log();
        const RECT r = rectOf(window);
        if (c.there) {
            EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom), std::make_tuple(60L, 50L, 1060L, 750L)) << c.kept;
        } else {
            EXPECT_EQ(r.right - r.left, 1024) << c.kept;
            EXPECT_EQ(r.bottom - r.top, 768) << c.kept;
        }
        EXPECT_EQ(closeThroughTheFailure(program, window), 0u);
    }
}

}  // namespace

