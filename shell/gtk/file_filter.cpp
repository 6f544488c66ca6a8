#include "shell/gtk/file_filter.h"

namespace shell {

std::string caseInsensitiveGlob(std::string_view pattern) {
    std::string out;
    bool inBracket = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            out += c;
            out += pattern[++i];
            continue;
        }
        if (inBracket) {
            out += c;
            // A "]" right after "[" (or "[!") belongs to the set.
            if (c == ']' && pattern[i - 1] != '[' && !(pattern[i - 1] == '!' && pattern[i - 2] == '[')) inBracket = false;
            continue;
        }
        if (c == '[') {
            inBracket = true;
            out += c;
            continue;
        }
        if (g_ascii_isalpha(c)) {
            out += '[';
            out += g_ascii_tolower(c);
            out += g_ascii_toupper(c);
            out += ']';
            continue;
        }
        out += c;
    }
    return out;
}

GtkFileFilter* newFileFilter(const FileFilter& filter) {
    GtkFileFilter* made = gtk_file_filter_new();
    gtk_file_filter_set_name(made, filter.displayName.c_str());
    gchar** patterns = g_strsplit(filter.pattern.c_str(), ";", -1);
    for (gchar** p = patterns; *p; ++p) {
        if (**p) gtk_file_filter_add_pattern(made, caseInsensitiveGlob(*p).c_str());
    }
    g_strfreev(patterns);
    return made;
}

}  // namespace shell
