#pragma once
// The printed text of a page image, read with Tesseract (the distribution's
// simplified Chinese and English models): each word with its box and the
// line it stands on, for the page's text-field reader, which finds the
// invoice fields by their labels and places.

#include <optional>
#include <string>
#include <vector>

#include "clientlib/auth/error.h"
#include "imaging/paper.h"

namespace imaging {

struct Word {
    std::string text;                      // UTF-8
    int x = 0, y = 0, width = 0, height = 0;  // the word's box, pixels of the page read
    int baseline = 0;                      // the line's baseline under the word (y, pixels)
    int lineHeight = 0;                    // the line's height: the size of its print
    float confidence = 0;                  // 0-100
};

struct PageText {
    int width = 0, height = 0;  // the page read, in pixels
    std::vector<Word> words;
    // Clockwise quarter turns the page was given beyond the `turn` asked for,
    // where the text showed it still lay turned.
    int turned = 0;
};

// What to read: a picture file, straightened by `paper` when it has it, and
// turned `turn` clockwise quarter turns to stand upright. `findTurn`: how
// the page stands is not known (no QR code told); the text's own
// orientation is found first (tesseract-ocr-osd).
struct PageToRead {
    std::string bytes;
    std::optional<Corners> paper;
    int turn = 0;
    bool findTurn = false;
};

// Pages are read at most this many pixels along their longer edge (about
// 300 dpi across an invoice): finer only costs time.
constexpr int kMaxTextEdge = 2600;
// A page that takes longer than this is given up (a page takes about 3 s of
// a core; the limit leaves room for a machine busy with other work).
constexpr int kTextTimeLimitMs = 60000;

// Where the language models are: Debian's tesseract-ocr-chi-sim and
// tesseract-ocr-eng put them here.
constexpr const char* kTessdataDir = "/usr/share/tesseract-ocr/5/tessdata";

// Errors: "文字识别失败: …".
ov::Result<PageText> readPageText(const PageToRead& page);

}  // namespace imaging
