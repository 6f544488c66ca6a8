// The open dialog's filter itself, as GTK applies it to file names.
#include <gtest/gtest.h>

#include "shell/gtk/file_filter.h"

namespace {

bool shows(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
    info.display_name = name;
    info.filename = name;
    return gtk_file_filter_filter(filter, &info);
}

TEST(OpenDialogFilter, ShowsAcceptedNamesInEveryLetterCase) {
    // The filter as the file bridge asks for it.
    GtkFileFilter* filter =
        shell::newFileFilter({"发票文件 (*.pdf, *.png, *.jpg, *.jpeg)", "*.pdf;*.png;*.jpg;*.jpeg"});
    g_object_ref_sink(filter);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "发票文件 (*.pdf, *.png, *.jpg, *.jpeg)");
    for (const char* name : {"a.pdf", "A.PDF", "b.Pdf", "IMG_0001.JPG", "scan.jpg", "x.JpEg", "x.JPEG", "p.png",
                             "P.PNG", "发票.PdF", ".pdf", "x.txt.PDF"}) {
        EXPECT_TRUE(shows(filter, name)) << name;
    }
    for (const char* name : {"a.txt", "A.TXT", "x.pdf.txt", "pdf", "PDF", "a.tiff", "a.pdfx", "a.jpgg"}) {
        EXPECT_FALSE(shows(filter, name)) << name;
    }
    g_object_unref(filter);
}

TEST(OpenDialogFilter, CaseInsensitiveGlobs) {
    const std::pair<const char*, const char*> cases[] = {
        {"*.pdf", "*.[pP][dD][fF]"},
        {"*.JPG", "*.[jJ][pP][gG]"},
        {"a?1*", "[aA]?1*"},
        {"*.[ch]", "*.[ch]"},
        {"x[]a]y", "[xX][]a][yY]"},
        {"x[!]]y", "[xX][!]][yY]"},
        {"\\*a", "\\*[aA]"},
        {"发票*.pdf", "发票*.[pP][dD][fF]"},
    };
    for (const auto& [pattern, glob] : cases) EXPECT_EQ(shell::caseInsensitiveGlob(pattern), glob) << pattern;
}

}  // namespace
