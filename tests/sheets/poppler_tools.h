#pragma once
// Poppler's command-line tools as the tests' reader of written PDFs: started
// with argument vectors (no shell), their output read back.

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace ovtest {

inline std::string run(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

struct Raster {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

// pdftoppm's binary PPM: "P6 w h 255\n" then RGB rows.
inline std::vector<Raster> renderPages(const std::string& pdf, double dpi) {
    std::istringstream in(run({"pdftoppm", "-r", std::to_string(dpi), pdf}));
    std::vector<Raster> pages;
    std::string magic;
    while (in >> magic && magic == "P6") {
        Raster r;
        int maxval = 0;
        in >> r.width >> r.height >> maxval;
        in.get();
        r.rgb.resize(static_cast<std::size_t>(r.width) * r.height * 3);
        in.read(reinterpret_cast<char*>(r.rgb.data()), static_cast<std::streamsize>(r.rgb.size()));
        pages.push_back(std::move(r));
    }
    return pages;
}

}  // namespace ovtest
