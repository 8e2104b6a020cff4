// Small image files and a child-process runner for the post-processing
// tests.

#include "test_images.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "imwin/imfile.h"

namespace pp_test {

bool write_image(const std::string& path, const ImageSpec& spec) {
    int stream = 0;
    if (IMOpen2(&stream, path.c_str(), "new") != 0) {
        ADD_FAILURE() << "cannot create " << path;
        return false;
    }
    int nw = static_cast<int>(spec.wavelengths.size());
    bool ok = IMCrHdr2(stream, spec.nx, spec.ny, spec.nz, nw, spec.nt, 0, 6) == 0 &&
              IMAlWav(stream, nw, spec.wavelengths.data()) == 0 &&
              IMAlDel2(stream, spec.dx, spec.dx, spec.dz) == 0 &&
              (spec.np <= 1 || IMAlZWTP2(stream, spec.nz, nw, spec.nt, spec.np) == 0) &&
              IMAlLensID(stream, spec.lens) == 0 && IMAlExHdrInfo(stream, 0, 0, 0, 0) == 0;
    if (ok && !spec.titles.empty()) {
        // Titles are records of 80 characters padded with blanks, without a terminator. "2D TIRF
        // SI" takes 10 characters and 70 blanks; a longer title is cut at 80.
        std::vector<char> titles(80 * spec.titles.size(), ' ');
        for (size_t i = 0; i < spec.titles.size(); ++i)
            std::memcpy(&titles[80 * i], spec.titles[i].data(),
                        std::min<size_t>(80, spec.titles[i].size()));
        ok = IMAlLab(stream, titles.data(), static_cast<int>(spec.titles.size())) == 0;
    }
    ok = ok && IMWrHdr2(stream, 0) == 0;
    // Reached after a failed step too, so the stream is closed in either case.
    IMClose(stream);
    if (!ok) ADD_FAILURE() << "cannot write the header of " << path;
    return ok;
}

std::string in_child(std::string (*body)(void*), void* data) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out = body(data);
        ssize_t unused = write(fds[1], out.data(), out.size());
        (void)unused;
        // _exit skips the exit handlers and the flushing of stdio buffers inherited from the test
        // program, which would otherwise run a second time.
        _exit(0);
    }
    // While the parent holds a write end, read would never report the end of the data. Reading
    // comes before waitpid, because a child blocked on a full pipe could not exit.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The added mark makes a comparison fail even if the child had already sent the expected text.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "<child failed>";
    return out;
}

}  // namespace pp_test
