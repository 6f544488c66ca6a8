#include "imaging/page_text.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <omp.h>
#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include "imaging/picture.h"

namespace imaging {

namespace {

constexpr const char* kFailed = "文字识别失败";

void turnClockwise(cv::Mat& grey, int turn) {
    switch (turn) {
        case 1: cv::rotate(grey, grey, cv::ROTATE_90_CLOCKWISE); break;
        case 2: cv::rotate(grey, grey, cv::ROTATE_180); break;
        case 3: cv::rotate(grey, grey, cv::ROTATE_90_COUNTERCLOCKWISE); break;
        default: break;
    }
}

// The page as it is to be read: straightened, turned upright, grey, at most
// kMaxTextEdge pixels along its longer edge.
ov::Result<cv::Mat> pageToRead(const PageToRead& page) {
    cv::Mat picture;
    if (page.paper) {
        auto straight = straightenedPicture(page.bytes, *page.paper);
        if (!straight) return straight.error();
        picture = std::move(*straight);
    } else {
        auto decoded = decodePicture(page.bytes);
        if (!decoded) return decoded.error();
        picture = std::move(*decoded);
    }
    // The red channel for grey: red seals stamped over the print fade into
    // the paper, black and brown print stays dark. (Grey as the eye sees it,
    // with only the seal's red hues taken from the red channel, read the
    // brown labels of digital invoices better but lost the real scans' 合计.)
    cv::Mat grey;
    cv::extractChannel(picture, grey, 2);
    picture.release();
    const double fit = std::min(1.0, static_cast<double>(kMaxTextEdge) / std::max(grey.cols, grey.rows));
    if (fit < 1) cv::resize(grey, grey, cv::Size(), fit, fit, cv::INTER_AREA);
    turnClockwise(grey, page.turn);
    return grey;
}

// Setting an engine up loads its models (about half a second for Chinese
// and English): engines are kept once made and lent to one reading at a
// time. At most one page per core is read at once, so no more engines are
// ever made than there are cores, for each of the two kinds.
enum class Model { text, orientation };
constexpr Model kTextModel = Model::text;
constexpr Model kOrientationModel = Model::orientation;

class Engine {
public:
    explicit Engine(Model model) : model_(model) {
        {
            std::lock_guard<std::mutex> lock(mutex());
            auto& idle = idleOf(model);
            if (!idle.empty()) {
                api_ = std::move(idle.back());
                idle.pop_back();
                return;
            }
        }
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        const bool ready = model == Model::text
                               ? api->Init(kTessdataDir, "chi_sim+eng", tesseract::OEM_LSTM_ONLY) == 0
                               : api->Init(kTessdataDir, "osd", tesseract::OEM_TESSERACT_ONLY) == 0;
        if (!ready) return;
        api->SetVariable("debug_file", "/dev/null");
        api_ = std::move(api);
    }
    ~Engine() {
        if (!api_) return;
        // The page's pixels and results go; the models stay.
        api_->Clear();
        std::lock_guard<std::mutex> lock(mutex());
        idleOf(model_).push_back(std::move(api_));
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    explicit operator bool() const { return api_ != nullptr; }
    tesseract::TessBaseAPI* operator->() const { return api_.get(); }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::unique_ptr<tesseract::TessBaseAPI>>& idleOf(Model model) {
        static std::vector<std::unique_ptr<tesseract::TessBaseAPI>> text, orientation;
        return model == Model::text ? text : orientation;
    }
    Model model_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
};

// Clockwise quarter turns that stand the page's text upright, from the
// script and orientation model; 0 when it cannot tell.
int uprightTurnOfText(const cv::Mat& grey) {
    Engine osd(kOrientationModel);
    if (!osd) return 0;
    // The model looks at the shapes of characters: a third of the page's
    // pixels shows enough of them.
    cv::Mat small;
    const double fit = std::min(1.0, 1600.0 / std::max(grey.cols, grey.rows));
    cv::resize(grey, small, cv::Size(), fit, fit, cv::INTER_AREA);
    osd->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    osd->SetImage(small.data, small.cols, small.rows, 1, static_cast<int>(small.step[0]));
    osd->SetSourceResolution(static_cast<int>(300 * fit));
    int degrees = 0;
    float orientationConfidence = 0, scriptConfidence = 0;
    const char* script = nullptr;
    if (!osd->DetectOrientationScript(&degrees, &orientationConfidence, &script, &scriptConfidence)) return 0;
    // `degrees` is how far the page would have to be turned counter-clockwise.
    const int turn = ((360 - degrees) / 90) % 4;
    // Invoices are wider than tall: a guess that stands the page that way is
    // taken even when the model is unsure (sparse print, as on many invoices
    // it is); one that does not, only when it is sure.
    const bool landscape = turn % 2 == 0 ? grey.cols >= grey.rows : grey.rows >= grey.cols;
    if (orientationConfidence >= 1.0f || (landscape && orientationConfidence > 0)) return turn;
    return 0;
}

struct TextDeleter {
    void operator()(char* text) const { delete[] text; }
};

// The words of one reading of the page, each with its line's baseline and
// height. ResultIterator gives words inside lines inside blocks.
std::vector<Word> wordsOf(tesseract::TessBaseAPI& api) {
    std::vector<Word> words;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return words;
    int lineTop = 0, lineBottom = 0, baseline = 0;
    do {
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            int left = 0, right = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &lineTop, &right, &lineBottom);
            baseline = lineBottom;
            if (it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2)) baseline = std::max(y1, y2);
        }
        std::unique_ptr<char[], TextDeleter> text(it->GetUTF8Text(tesseract::RIL_WORD));
        if (!text || !*text.get()) continue;
        Word word;
        word.text = text.get();
        int left = 0, top = 0, right = 0, bottom = 0;
        it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom);
        word.x = left;
        word.y = top;
        word.width = right - left;
        word.height = bottom - top;
        word.baseline = baseline;
        word.lineHeight = lineBottom - lineTop;
        word.confidence = it->Confidence(tesseract::RIL_WORD);
        words.push_back(std::move(word));
    } while (it->Next(tesseract::RIL_WORD));
    return words;
}

double overlap(const Word& a, const Word& b) {
    const int w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const int h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    if (w <= 0 || h <= 0) return 0;
    const double smaller = std::min(static_cast<double>(a.width) * a.height, static_cast<double>(b.width) * b.height);
    return smaller > 0 ? w * h / smaller : 0;
}

// Below this confidence a word of the layout reading is taken for a misread.
constexpr float kMisread = 50;

// The words of the page's layout reading, and of the sparse reading where it
// read what the layout missed or misread.
std::vector<Word> merged(std::vector<Word> layout, const std::vector<Word>& sparse) {
    std::vector<bool> dropped(layout.size(), false);
    std::vector<Word> added;
    for (const auto& word : sparse) {
        bool better = word.confidence >= kMisread;
        std::vector<std::size_t> covered;
        for (std::size_t i = 0; i < layout.size() && better; ++i) {
            if (dropped[i] || overlap(word, layout[i]) < 0.3) continue;
            covered.push_back(i);
            if (layout[i].confidence >= kMisread) better = false;
        }
        if (!better) continue;
        for (auto i : covered) dropped[i] = true;
        added.push_back(word);
    }
    std::vector<Word> out;
    for (std::size_t i = 0; i < layout.size(); ++i)
        if (!dropped[i]) out.push_back(std::move(layout[i]));
    out.insert(out.end(), added.begin(), added.end());
    return out;
}

std::size_t confidentWords(const std::vector<Word>& words) {
    return static_cast<std::size_t>(
        std::count_if(words.begin(), words.end(), [](const Word& w) { return w.confidence >= kMisread; }));
}

// An invoice prints a few hundred words; a reading with fewer than this many
// it is sure of missed most of the page.
constexpr std::size_t kEnoughWords = 60;

}  // namespace

ov::Result<PageText> readPageText(const PageToRead& page) {
    if (page.turn < 0 || page.turn > 3) return ov::Error::wrap(kFailed, "旋转方向不正确");
    auto grey = pageToRead(page);
    if (!grey) return ov::Error::wrap(kFailed, grey.error());
    // Tesseract spreads the reading of one page over every core with OpenMP,
    // and its threads spin while they wait for each other: on a machine
    // busy with other work (pages are already read one per core) that makes
    // a page three to four times slower than reading it on this thread
    // alone. OpenMP's parallel regions are switched off (nothing else in
    // the process uses it).
    omp_set_max_active_levels(0);
    const int turned = page.findTurn ? uprightTurnOfText(*grey) : 0;
    turnClockwise(*grey, turned);
    Engine engine(kTextModel);
    if (!engine) return ov::Error::wrap(kFailed, "无法加载文字模型 (tesseract-ocr-chi-sim, tesseract-ocr-eng)");
    auto& api = *engine.operator->();
    // Chinese is written without spaces between words: none are made up.
    api.SetVariable("preserve_interword_spaces", "1");
    api.SetImage(grey->data, grey->cols, grey->rows, 1, static_cast<int>(grey->step[0]));
    api.SetSourceResolution(300);
    // Read as laid out in blocks and lines, which keeps a label and its
    // value on one line; and, only where that read little, again as sparse
    // text, which separates small print from large print beside it. (On the
    // photo corpus the second reading took as long as the first and read no
    // more fields right: it is the fallback, not the rule.)
    std::vector<Word> readings[2];
    const tesseract::PageSegMode modes[2] = {tesseract::PSM_AUTO, tesseract::PSM_SPARSE_TEXT};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTextTimeLimitMs);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1 && confidentWords(readings[0]) >= kEnoughWords) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return ov::Error::wrap(kFailed, "识别超时");
        api.SetPageSegMode(modes[pass]);
        tesseract::ETEXT_DESC monitor;
        monitor.set_deadline_msecs(static_cast<int>(left.count()));
        const int status = api.Recognize(&monitor);
        if (monitor.deadline_exceeded()) return ov::Error::wrap(kFailed, "识别超时");
        if (status != 0) return ov::Error::wrap(kFailed, "识别未完成");
        readings[pass] = wordsOf(api);
    }
    PageText out;
    out.width = grey->cols;
    out.height = grey->rows;
    out.turned = turned;
    out.words = merged(std::move(readings[0]), readings[1]);
    return out;
}

}  // namespace imaging
