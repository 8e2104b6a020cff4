// seriessplit: cuts an image file into one file per time point ("<image>_t<k>")
// and writes their names, in time order, into a list file. Pixels are copied
// as stored (conversion off); each section keeps its extended-header record.
// The list and the reference file are written under temporary names and
// published when the run ends; a signal removes them.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/test_point.hpp"
#include "imwin/imfile.h"
#include "imwin/output_file.hpp"
#include "section_copy.hpp"

namespace {

constexpr int kImage = 1;
constexpr int kPiece = 2;
constexpr int kFailed = 255;

// The piece being written, under a temporary name beside its own until it
// is complete; an earlier file of the piece's name stays until then.
imwin::TemporaryFile g_piece;

// The reference file, published when the run completes.
imwin::TemporaryFile g_reference;

// The list, published with the lines written so far when the run ends.
imwin::TemporaryFile g_list;
std::FILE* g_list_file = nullptr;

// False when the list could not be written whole.
bool publish_list() {
    if (!g_list_file) return true;
    const bool written = std::fflush(g_list_file) == 0 && !std::ferror(g_list_file);
    const bool closed = std::fclose(g_list_file) == 0;
    g_list_file = nullptr;
    if (!written || !closed) {
        g_list.discard();
        return false;
    }
    return g_list.commit().empty();
}

// Opens a temporary beside `path` for writing; null when `path` is not a
// regular file or the temporary cannot be made.
std::FILE* open_beside(imwin::TemporaryFile& file, const std::string& path) {
    int fd = -1;
    if (!imwin::outputPathRefusal(path).empty() || !file.create(path, &fd)) return nullptr;
    std::FILE* stream = ::fdopen(fd, "w");
    if (!stream) {
        ::close(fd);
        file.discard();
    }
    return stream;
}

void on_signal(int signal_number) {
    imwin::removePendingTemporaries();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Ends the run after a failure on the piece being written: the piece goes,
// the earlier pieces and the list stay.
[[noreturn]] void fail_piece(const std::string& piece, const char* what, int section) {
    std::printf("Could not write %s %d of %s\n", what, section, piece.c_str());
    std::fflush(stdout);
    IMClose(kPiece);
    g_piece.discard();
    publish_list();
    std::exit(kFailed);
}

}  // namespace

int main(int argc, char** argv) {
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(s, &action, nullptr);
    }
    if (argc != 3) {
        std::printf("Usage: seriessplit image_file_name file_list_file\n");
        return kFailed;
    }
    const std::string image = argv[1];
    const char* list_path = argv[2];
    if (IMOpen(kImage, image.c_str(), "ro") != 0) {
        std::printf("Could not open input file %s\n", image.c_str());
        return kFailed;
    }
    IMAlCon(kImage, 0);
    if (int rc = IMCheckDataSize(kImage); rc != 0) {
        std::printf("Could not open input file %s\n%s\n", image.c_str(), IMRtErrText(rc));
        return kFailed;
    }
    std::FILE* list = g_list_file = open_beside(g_list, list_path);
    if (!list) {
        std::printf("Could not open list file %s\n", list_path);
        return kFailed;
    }

    int nz = 0, nw = 0, nt = 0, np = 0, sequence = 0, nx = 0, ny = 0;
    IMRtZWTP(kImage, &nz, &nw, &nt, &np, &sequence);
    IMRtXY(kImage, &nx, &ny);
    int ints = 0, floats = 0;
    if (IMRtExHdrSize(kImage, &ints, &floats) != 0) ints = floats = 0;
    const bool records = ints + floats > 0;
    SectionCopy sections;

    std::FILE* reference = nullptr;
    if (nt >= 2) {
        const std::string name = image + "_PSRef";
        std::printf("Going to create file %s\n", name.c_str());
        reference = open_beside(g_reference, name);
    }

    for (int t = 0; t < nt; ++t) {
        const std::string piece = image + "_t" + std::to_string(t);
        std::fprintf(list, "%s\n", piece.c_str());
        std::fflush(list);
        if (!imwin::outputPathRefusal(piece).empty() || !g_piece.create(piece) ||
            IMOpen(kPiece, g_piece.path().c_str(), "new") != 0) {
            std::printf("Could not open input file %s\n", image.c_str());
            g_piece.discard();
            publish_list();
            return kFailed;
        }
        frame::reachPoint("output open");
        IMAlCon(kPiece, 0);
        IMTrHdr(kPiece, kImage);
        IMAlZWTP(kPiece, nz, nw, 1, np, sequence);
        if (records && sizeExtendedHeaderAligned(kPiece, ints, floats, nz * nw * np,
                                                 sectionBytes(kImage)) != 0)
            fail_piece(piece, "the extended header", 0);
        if (!sections.begin(kImage, image, kPiece, g_piece.path())) {
            std::printf("Memory allocation error (nx,ny=%d,%d). Quitting...\n", nx, ny);
            fail_piece(piece, "section", 0);
        }
        for (int p = 0; p < np; ++p) {
            for (int w = 0; w < nw; ++w) {
                if (t == 0 && reference) {
                    double value = 0;
                    IMRtExHdrValueZWTP(kImage, 0, w, 0, p, 0, &value);
                    std::fprintf(reference, w > 0 ? ":%.2lf" : "%.2lf", value);
                }
                for (int z = 0; z < nz; ++z) {
                    int from = 0, to = 0;
                    IMRtSecNum2(kImage, z, w, t, p, &from);
                    IMRtSecNum2(kPiece, z, w, 0, p, &to);
                    if (!sections.copy(from, to)) fail_piece(piece, "section", to);
                    if (records && IMTrExHdr(kPiece, kImage, to, from) != 0)
                        fail_piece(piece, "the extended header of section", to);
                }
            }
        }
        if (!sections.finish()) fail_piece(piece, "section", 0);
        sections.end();
        if (IMWrHdr2(kPiece, 1) != 0) fail_piece(piece, "the header", 0);
        // IMCommit closes the stream and reports a write that came short.
        if (IMCommit(kPiece) != 0 || !g_piece.commit().empty()) {
            std::printf("Could not write %s %d of %s\n", "the header", 0, piece.c_str());
            g_piece.discard();
            publish_list();
            return kFailed;
        }
    }
    IMClose(kImage);
    if (reference) {
        const bool written = std::fflush(reference) == 0 && !std::ferror(reference);
        if (std::fclose(reference) == 0 && written)
            g_reference.commit();
        else
            g_reference.discard();
    }
    if (!publish_list()) {
        std::printf("Could not write list file %s\n", list_path);
        return kFailed;
    }
    return 0;
}
