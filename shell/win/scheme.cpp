// The virtual origin: every request of the page to kOrigin is answered here,
// on the UI thread (assets) or, for the source route, from a thread of its
// own with the answer queued back.
#include "shell/win/scheme.h"

#include <io.h>

#include <thread>

#include <shlwapi.h>

#include "clientlib/auth/win_text.h"
#include "shell/assets.h"
#include "shell/source_route.h"
#include "shell/win/ui_thread.h"

namespace shell::win {
namespace {

// A whole source file answered from its descriptor as the view reads it, so
// the host never holds a large file. The view reads it on a thread of its
// own: nothing here is shared.
class DescriptorStream final : public IStream {
public:
    // Takes over `fd`: the destructor closes it when the last reference is released.
    DescriptorStream(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~DescriptorStream() { ::_close(fd_); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return queryOne(static_cast<IStream*>(this), riid, out, {&IID_IStream, &IID_ISequentialStream});
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because no member may be touched after `delete this`.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Read(void* data, ULONG size, ULONG* read) override {
        // _read rejects counts above INT_MAX, so one call asks for at most 1 GiB. Fewer bytes than
        // asked give S_FALSE: with 1000 bytes left, a request for 4096 reports 1000 and S_FALSE,
        // and the next one reports 0.
        const int n = ::_read(fd_, data, size > 1u << 30 ? 1u << 30 : size);
        if (n < 0) return STG_E_READFAULT;
        if (read) *read = static_cast<ULONG>(n);
        return static_cast<ULONG>(n) < size ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
        // An origin other than SET or CUR is taken as the end. The move is signed, and a target
        // before the start of the file fails.
        const int whence = origin == STREAM_SEEK_SET ? SEEK_SET : origin == STREAM_SEEK_CUR ? SEEK_CUR : SEEK_END;
        const __int64 pos = ::_lseeki64(fd_, move.QuadPart, whence);
        if (pos < 0) return STG_E_INVALIDFUNCTION;
        if (at) at->QuadPart = static_cast<ULONGLONG>(pos);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    // Fills in the type and the size only. The name stays null, so the caller has no string to
    // free, whatever the flag asks for.
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (!stat) return E_POINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = size_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    int fd_;
    std::uint64_t size_;
    // Starts at one, the creator's own reference, which serveSource passes to its ComPtr through
    // adopt.
    std::atomic<ULONG> refs_{1};
};

// SHCreateMemStream copies the bytes, so the source buffer may go as soon as this returns.
ComPtr<IStream> memoryStream(const void* data, std::size_t size) {
    return ComPtr<IStream>::adopt(
        ::SHCreateMemStream(static_cast<const BYTE*>(data), static_cast<UINT>(size)));
}

void respond(ShellState& state, ICoreWebView2WebResourceRequestedEventArgs* args, IStream* body, int status,
             const std::string& headers) {
    // Without an environment no response can be made, and the request is left as it is. Callers
    // still complete their deferral.
    if (!state.environment) return;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    // Any status not named here gets the 416 text, so a new status needs its own branch.
    const wchar_t* reason = status == 200 ? L"OK" : status == 206 ? L"Partial Content" : status == 404 ? L"Not Found"
                            : status == 405 ? L"Method Not Allowed" : L"Range Not Satisfiable";
    if (SUCCEEDED(state.environment->CreateWebResourceResponse(body, status, reason, auth::widen(headers).c_str(),
                                                               response.put())))
        args->put_Response(response.get());
}

// Gives an empty text both when the header is absent and when a call fails. Contains is asked
// first because GetHeader fails for a header that is not there.
std::string headerOf(ICoreWebView2WebResourceRequest* request, const wchar_t* name) {
    ComPtr<ICoreWebView2HttpRequestHeaders> headers;
    BOOL has = FALSE;
    LPWSTR value = nullptr;
    if (FAILED(request->get_Headers(headers.put())) || !headers || FAILED(headers->Contains(name, &has)) || !has ||
        FAILED(headers->GetHeader(name, &value)) || !value)
        return {};
    std::string text = auth::narrow(value);
    ::CoTaskMemFree(value);
    return text;
}

// Takes over a string allocated by WebView2 and frees it. Callers start with a null pointer and
// ignore the getter's result, so a failed getter ends up as an empty text.
std::string takeText(LPWSTR value) {
    if (!value) return {};
    std::string text = auth::narrow(value);
    ::CoTaskMemFree(value);
    return text;
}

// A source file: read on a thread of its own, answered on the UI thread. A
// failure reaches the page as a 404 whose body is the reason (a failed load
// would reach fetch() without its text).
void serveSource(const std::shared_ptr<ShellState>& state, ICoreWebView2WebResourceRequestedEventArgs* args,
                 ICoreWebView2WebResourceRequest* request, std::string id) {
    // The deferral keeps the request open after the event handler has returned; without it
    // WebView2 would go on with no response set.
    ComPtr<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put()))) return;
    // `args` is a borrowed pointer, so a reference is held until the answer has been put on it.
    auto held = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::share(args);
    const std::string rangeHeader = headerOf(request, L"Range");
    const std::optional<AskedRange> range = rangeHeader.empty() ? std::nullopt : parseRangeHeader(rangeHeader);
    // The thread only reads the file. Setting the response and completing the deferral wait for
    // the UI thread, which owns the view.
    std::thread([state, held, deferral, range, id = std::move(id)]() {
        ov::Result<SourceBody> body = readSource(*state->options, id, range);
        // Behind a shared pointer, copies of the posted closure share one body instead of
        // duplicating its bytes.
        auto answer = std::make_shared<ov::Result<SourceBody>>(std::move(body));
        ui::post([state, held, deferral, range, answer]() {
            // All three branches run on to Complete, without which the page's fetch would stay
            // pending.
            if (!answer->ok()) {
                const std::string& why = answer->error().message();
                auto stream = memoryStream(why.data(), why.size());
                respond(*state, held.get(), stream.get(), 404, "Content-Type: text/plain; charset=utf-8");
            } else if ((*answer)->fd >= 0) {
                // A descriptor means the whole file, so the status is 200. The stream owns the
                // descriptor from here and closes it even when respond puts no answer.
                auto stream = ComPtr<IStream>::adopt(new DescriptorStream((*answer)->fd, (*answer)->total));
                respond(*state, held.get(), stream.get(), 200,
                        "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                            std::to_string((*answer)->total));
            } else {
                const SourceBody& b = **answer;
                // A body held in memory may be a part of the file, so the status and the
                // Content-Range depend on what was asked and what was read.
                const SourceStatus status = sourceStatus(range, b);
                auto stream = memoryStream(b.bytes.data(), b.bytes.size());
                std::string headers = "Content-Type: application/octet-stream\r\nAccept-Ranges: bytes";
                if (!status.contentRange.empty()) headers += "\r\nContent-Range: " + status.contentRange;
                respond(*state, held.get(), stream.get(), status.status, headers);
            }
            deferral->Complete();
        });
    }).detach();
}

}  // namespace

// The view must exist already. Call this before the first navigation to the origin, or that
// request finds no handler.
void installScheme(const std::shared_ptr<ShellState>& state) {
    ICoreWebView2* view = state->view.get();
    const std::wstring filter = auth::widen(std::string(kOrigin) + "/*");
    // The page's workers (pdf.js's, the image workers) fetch their scripts
    // from the origin too; a plain filter covers only the document's own
    // requests, so on a runtime that has it every source kind is asked for.
    if (auto view22 = state->view.as<ICoreWebView2_22>(IID_ICoreWebView2_22))
        view22->AddWebResourceRequestedFilterWithRequestSourceKinds(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                                                    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    else
        view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    // The token is not kept: the handlers stay registered for as long as the view lives.
    EventRegistrationToken token{};
    auto onRequest = handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                             ICoreWebView2WebResourceRequestedEventArgs*>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [state](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            ComPtr<ICoreWebView2WebResourceRequest> request;
            if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
            LPWSTR rawUri = nullptr, rawMethod = nullptr;
            // An empty address fails the origin test below, while an empty method is treated as
            // GET.
            request->get_Uri(&rawUri);
            request->get_Method(&rawMethod);
            const std::string uri = takeText(rawUri), method = takeText(rawMethod);
            if (uri.rfind(kOrigin, 0) != 0) return S_OK;
            if (std::string id = sourceIdOfUri(uri, kOrigin); !id.empty() && (method.empty() || method == "GET")) {
                // serveSource reads the Range header before it returns, so `request` need not
                // outlive this handler. Other methods on a source address fall through to the
                // assets.
                serveSource(state, args, request.get(), std::move(id));
                return S_OK;
            }
            // The path below the origin, without its query or fragment.
            std::string path = uri.substr(std::string_view(kOrigin).size());
            // "/index.html?v=2#top" becomes "/index.html". The bare origin leaves an empty path,
            // which stands for "/".
            if (auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
            if (path.empty()) path = "/";
            const AssetResponse answer = serveAsset(*state->options->assets, method.empty() ? "GET" : method, path);
            auto stream = memoryStream(answer.data, answer.size);
            respond(*state, args, stream.get(), answer.status,
                    answer.status == 200 ? "Content-Type: " + answer.contentType : std::string());
            return S_OK;
        });
    view->add_WebResourceRequested(onRequest.get(), &token);

    // Only the app's own pages are ever shown: a dropped file or a stray
    // link must not navigate the view away from the workspace.
    auto onNavigation = handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                ICoreWebView2NavigationStartingEventArgs*>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            LPWSTR raw = nullptr;
            args->get_Uri(&raw);
            const std::string uri = takeText(raw);
            // The slash after the origin matters: without it a longer host name that begins with
            // the same text would count as the app's own. An address that could not be read is
            // empty and so is cancelled.
            const bool own = uri.rfind(std::string(kOrigin) + "/", 0) == 0 || uri == kOrigin ||
                             uri.rfind("about:", 0) == 0;
            if (!own) args->put_Cancel(TRUE);
            return S_OK;
        });
    view->add_NavigationStarting(onNavigation.get(), &token);
    auto onNewWindow = handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                               ICoreWebView2NewWindowRequestedEventArgs*>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // Handled without supplying a new window, so no popup opens and the target is dropped.
            args->put_Handled(TRUE);
            return S_OK;
        });
    view->add_NewWindowRequested(onNewWindow.get(), &token);
}

}  // namespace shell::win
