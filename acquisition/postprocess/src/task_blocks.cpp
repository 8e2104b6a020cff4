// Block writers of the image tasks: chromatic correction, crop, quick
// projection, volume rendering, stitch, export, upload to the data-management
// server and the user's own program. Each writes the script's lines, or with
// the remote flag the template's EXE and ARGS lines.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imwin/session.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"
#include "task_writer.hpp"
#include "toolutils/talvanutils.h"

namespace postprocess {

namespace {

bool name_too_long(const TaskLink& link, const std::string& name) {
    if (!name.empty()) return false;
    warn("Can not process file:\n   %s.\n\nThe output name is too long.", link.input);
    return true;
}

const char* const kProjectionMethods[] = {"Sum", "Average", "MaxIntensity"};
const char* const kVolumeMethods[] = {"Additive", "MaxIntensity", "Progressive", "VolPack"};
const char* const kRotationWords[] = {"360X", "180X", "360Y", "180Y", "NEDiagonal", "NWDiagonal"};
const int kCustomRotation = 6;
const char* const kTiffWords[] = {" -Char ", " -Short ", " -Float ", " -Color "};
const char* const kAnimationWords[] = {"Forward", "Backward", "ForwardAndBackward"};

template <typename T>
const char* pick(const T& table, int index, int fallback) {
    const int n = static_cast<int>(sizeof table / sizeof table[0]);
    return table[index >= 0 && index < n ? index : fallback];
}

// The status file word of the script ("$STATUS_FILE" quoted) or template.
std::string status_word(const Script& s) {
    return s.remote ? "$STATUS_FILE" : "\"$STATUS_FILE\"";
}

// The credential of an upload in a new 0600 file of the user's private
// folder; its path, or empty after a warning.
std::string write_credential(const char* credential) {
    char folder[1024];
    if (IWGetPrivateDirectory(folder, sizeof folder) != 1 || !folder[0]) {
        warn("Can not store the WDS credential:\nthe private folder is not available.");
        return "";
    }
    std::string path = std::string(folder) + "/wds_credential_XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        warn("Can not store the WDS credential in:\n%s\n%s", folder, std::strerror(errno));
        return "";
    }
    fchmod(fd, 0600);
    size_t len = std::strlen(credential);
    bool ok = write(fd, credential, len) == static_cast<ssize_t>(len);
    if (close(fd) != 0) ok = false;
    if (!ok) {
        unlink(name.data());
        warn("Can not store the WDS credential in:\n%s", folder);
        return "";
    }
    return name.data();
}

}  // namespace

int write_chromatic(Script& s, TaskLink& link, int* mark, ImageProps& p) {
    std::string out = generate(link.input, "CRC", "lv");
    if (name_too_long(link, out)) return -1;
    copy_text_to(link.output, out);
    s.output_exists(out, mark);

    std::string shifts;
    for (int w : p.wavelengths) {
        char key[32], value[32];
        std::snprintf(key, sizeof key, "CHROM_CORRECT_%d", w);
        float v = 0;
        if (!IWGetConfigFloat(key, &v)) v = 0;
        std::snprintf(value, sizeof value, "%.4f", v);
        shifts += (shifts.empty() ? "" : ":") + std::string(value);
    }
    s.block_start("Chromatic Correction Task", "Chromatic Correction Task");
    if (s.remote) {
        s.printf("%s%s%s", s.prog(link.program1).c_str(), s.mapped(link.input).c_str(),
                 s.mapped(out).c_str());
        s.printf("  -status_file $STATUS_FILE   -zShift %s  -verbose ", shifts.c_str());
        return 0;
    }
    s.printf("%s %s %s %s\\\n", s.prog(link.program1).c_str(), q(link.input).c_str(),
             q(out).c_str(), s.end());
    s.printf("  -status_file %s %s", status_word(s).c_str(), s.end());
    s.printf("  -zShift %s  -verbose %s\n", shifts.c_str(), s.end());
    return 0;
}

int write_crop(Script& s, TaskLink& link, int* mark, ImageProps& p) {
    auto* o = static_cast<CropTaskOptions*>(link.options);
    int b;
    if (o->rolloff_from_decon) {
        // The border velquor actually rolls off: it takes 2 to 64 pixels and
        // falls back to 16 for any other request.
        int last = giLastNumBorderRolloffPixels;
        if (last > 0)
            b = last >= 2 && last <= 64 ? last : 16;
        else
            b = p.nx + p.ny < 384 ? 6 : (p.nx + p.ny) / 64;
    } else {
        b = o->num_pixels;
        if (b < 1) {
            warn("You must specify how many pixels to crop.");
            return -1;
        }
    }
    std::string out = generate(link.input, "CRP", "lv");
    if (name_too_long(link, out)) return -1;
    copy_text_to(link.output, out);
    s.output_exists(out, mark);

    s.block_start("Crop Image Task", "Crop Image Task");
    if (s.remote) {
        s.printf("%s%s%s", s.prog(link.program1).c_str(), s.mapped(link.input).c_str(),
                 s.mapped(out).c_str());
        s.printf("   -status_file $STATUS_FILE  -Border %d ", b);
    } else {
        s.printf("%s %s %s \\\n", s.prog(link.program1).c_str(), q(link.input).c_str(),
                 q(out).c_str());
        s.printf("   -status_file %s  -Border %d \n", status_word(s).c_str(), b);
        if (!o->keep_input) {
            s.put("\n# Replacing input image with cropped version\n");
            s.printf("rm -f %s \n", q(link.input).c_str());
            s.printf("mv -f %s %s\n", q(out).c_str(), q(link.input).c_str());
            copy_text_to(link.output, link.input);
        }
    }
    // A border from a chain file may exceed the image; the later blocks see no
    // pixels left rather than a doubled border that wrapped around.
    p.nx = int(std::max<int64_t>(0, int64_t(p.nx) - 2 * int64_t(b)));
    p.ny = int(std::max<int64_t>(0, int64_t(p.ny) - 2 * int64_t(b)));
    return 0;
}

int write_projection(Script& s, TaskLink& link, int* mark, ImageProps& p) {
    auto* o = static_cast<ProjectionTaskOptions*>(link.options);
    if (p.nz <= 1) {
        warn("Quick Projection is not valid for an\nimage with a single Z section");
        return -1;
    }
    std::string out = generate(link.input, "PRJ", "lv");
    if (name_too_long(link, out)) return -1;
    copy_text_to(link.output, out);
    s.output_exists(out, mark);

    const char* method = pick(kProjectionMethods, o->method, 2);
    const char* autoscale = o->autoscale ? "-Autoscale" : "";
    s.block_start("Quick Projection Task", "Quick Projection Task");
    if (s.remote) {
        s.printf("%s%s%s", s.prog(link.program1).c_str(), s.mapped(link.input).c_str(),
                 s.mapped(out).c_str());
        s.printf("  -status_file $STATUS_FILE  -Method %s %s -Verbose", method, autoscale);
    } else {
        s.printf("%s %s", s.prog(link.program1).c_str(), s.end());
        s.printf("%s %s %s", q(link.input).c_str(), q(out).c_str(), s.end());
        s.printf("  -status_file %s %s", status_word(s).c_str(), s.end());
        s.printf(" -Method %s %s -Verbose\n", method, autoscale);
    }
    p.nz = 1;
    return 0;
}

int write_volume(Script& s, TaskLink& link, int* mark, ImageProps& p) {
    auto* o = static_cast<VolumeTaskOptions*>(link.options);
    if (p.np > 1) {
        warn(
            "Can not perform volume rendering on file:\n   %s.\n\nImages containing multiple "
            "panels are not supported.",
            link.input);
        return -1;
    }
    if (p.nz <= 1) {
        warn("Volume Rendering is not valid for an\nimage with a single Z section");
        return -1;
    }
    std::string out = generate(link.input, "VOL", "lv");
    if (name_too_long(link, out)) return -1;
    copy_text_to(link.output, out);
    s.output_exists(out, mark);

    const char* end = s.end();
    s.block_start("Volume Rendering Task", "Volume Rendering Task");
    if (s.remote)
        s.printf("%s%s%s  -status_file $STATUS_FILE ", s.prog(link.program1).c_str(),
                 s.mapped(link.input).c_str(), s.mapped(out).c_str());
    else {
        s.printf("%s %s %s \\\n", s.prog(link.program1).c_str(), q(link.input).c_str(),
                 q(out).c_str());
        s.printf("  -status_file %s %s", status_word(s).c_str(), end);
    }
    s.printf("  -Method %s -Frames %d -ProgressiveThreshold %d  %s %s",
             pick(kVolumeMethods, o->method, 1), o->num_frames, o->progressive_threshold,
             o->autoscale ? "-AutoScale" : "", end);
    bool threads = s.remote ? s.mp_threads != 0 : psGetTaskRunOptions()->max_cpus > 1;
    if (threads) s.printf("  -UseThreads %s", end);
    if (o->rotation_style == kCustomRotation)
        s.printf("  -Rotation %f:%f:%f %s", o->dx, o->dy, o->dz, end);
    else
        s.printf("  -Rotation %s %s", pick(kRotationWords, o->rotation_style, 3), end);
    if (!s.remote) s.put("\n");
    p.nz = o->num_frames;
    return 0;
}

int write_stitch(Script& s, TaskLink& link, int* mark, ImageProps& p) {
    auto* o = static_cast<StitchTaskOptions*>(link.options);
    std::string out = generate(link.input, "STC", "lv");
    std::string log = generate(link.input, "STC_log", "txt");
    if (name_too_long(link, out) || name_too_long(link, log)) return -1;
    copy_text_to(link.output, out);
    copy_text_to(o->log_file, log);
    s.output_exists(out, mark);

    const char* end = s.end();
    s.block_start("Stitch Task", "Stitch Task");
    if (s.remote) {
        s.printf("%s -Input%s -Output%s", s.prog(link.program1).c_str(),
                 s.mapped(link.input).c_str(), s.mapped(out).c_str());
        s.put(" -StatusFile $STATUS_FILE ");
    } else {
        s.printf("%s -Input %s %s -Output %s %s -Log %s %s", s.prog(link.program1).c_str(),
                 q(link.input).c_str(), end, q(out).c_str(), end, q(log).c_str(), end);
        s.printf(" -StatusFile %s %s", status_word(s).c_str(), end);
    }
    static const char* const styles[] = {" -StitchByA", " -StitchByT", " -StitchByZ"};
    std::string line = pick(styles, o->style, 0);
    line += o->interp == 1 ? " -Interpolate bilinear " : " -Interpolate neighbor ";
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  " -PixelSizeAdjustment %.4f  -Reduction %.4f  -Rotation %.4f  -PolarityX %.0f "
                  " -PolarityY %.0f ",
                  o->pix_size_adj, o->reduction, o->rotation, o->x_polarity ? -1.0 : 1.0,
                  o->y_polarity ? -1.0 : 1.0);
    line += buf;
    if (o->do_montage) {
        line += " -Montage ";
        if (o->montage_rows > 0) line += " -MontageRows " + std::to_string(o->montage_rows) + " ";
        if (o->montage_cols > 0) line += " -MontageCols " + std::to_string(o->montage_cols) + " ";
    }
    if (o->do_connect) line += " -Connect ";
    if (o->do_flatten) line += " -Flatten ";
    if (o->do_bright_removal) {
        std::snprintf(buf, sizeof buf, " -RemoveHotPix %.5f %.5f", o->bright_intensity,
                      o->bright_slope);
        line += buf;
    }
    line += " -Verbose ";
    s.printf("%s %s", line.c_str(), end);
    p.np = 1;
    return 0;
}

int write_export(Script& s, TaskLink& link, int* mark, ImageProps& p) {
    auto* o = static_cast<ExportTaskOptions*>(link.options);
    const bool movie = o->export_type == 1 || o->export_type == 2;
    const bool custom = o->custom_dir[0] && std::strcmp(o->custom_dir, "[Auto]") != 0;
    if (movie && p.np > 1) {
        warn(
            "Can not create movie from file:\n   %s.\n\nImages containing multiple panels are "
            "not supported.",
            link.input);
        return -1;
    }
    std::string out, folder;
    if (movie) {
        out = generate(link.input, "", o->export_type == 1 ? "mov" : "avi");
        if (name_too_long(link, out)) return -1;
        if (custom) out = std::string(o->custom_dir) + base_name(out);
        copy_text_to(link.program1, "reelvane");
        s.output_exists(out, mark);
    } else {
        if (custom) {
            folder = o->custom_dir;
        } else {
            folder = generate(link.input, "TIFFS", nullptr);
            if (name_too_long(link, folder)) return -1;
            s.output_exists(folder, mark);
        }
        copy_text_to(link.program1, "tiffsplay");
    }
    copy_text_to(link.output, out);

    const char* end = s.end();
    s.block_start("Export Task", "Export Task");
    if (s.remote) {
        s.printf("%s%s%s  -status_file $STATUS_FILE ", s.prog(link.program1).c_str(),
                 s.mapped(link.input).c_str(), out.empty() ? " " : s.mapped(out).c_str());
    } else {
        s.printf("%s %s %s \\\n", s.prog(link.program1).c_str(), q(link.input).c_str(),
                 q(out).c_str());
        s.printf("  -status_file %s %s", status_word(s).c_str(), end);
    }
    if (movie) {
        s.printf("%s -FrameRate %.2f -JPEGQuality %.2f %s %s -AnimationStyle %s %s",
                 o->export_type == 1 ? "-Quicktime" : "-AVI", o->movie_fps,
                 o->movie_quality / 100.0, o->movie_annotations ? "-Annotate" : "",
                 o->movie_scalebar ? "-ScaleBar" : "", pick(kAnimationWords, o->anim_style, 0),
                 end);
        return 0;
    }
    std::string line = s.remote ? s.mapped(folder) + " " : " -OutputDir " + q(folder) + " ";
    line += pick(kTiffWords, o->tiff_type, 1);
    if (o->dazu_naming) {
        char stem[TALVAN_NAME_SIZE];
        TalvanReduceFileNameToStem(link.input, stem);
        std::string name = base_name(stem);
        size_t cut = name.rfind('_');
        std::string prefix = cut == std::string::npos ? name : name.substr(0, cut);
        std::string well = cut == std::string::npos ? "xxx" : name.substr(cut + 1);
        if (s.remote)
            line += " -Prefix " + prefix + "  -DazuWellName " + well + " ";
        else
            line += " -Prefix " + q(prefix) + "  -DazuWellName " + q(well) + " ";
    }
    s.printf("%s %s", line.c_str(), end);
    return 0;
}

int write_wds(Script& s, TaskLink& link, int* mark, ImageProps& p) {
    (void)mark;
    (void)p;
    auto* o = static_cast<WDSTaskOptions*>(link.options);
    if (s.remote) {
        warn("Save To WDS is not available as a remote task.");
        return -1;
    }
    std::string cancel = generate(link.input, "cancel", "txt");
    if (name_too_long(link, cancel)) return -1;
    std::string credential = write_credential(o->credential);
    if (credential.empty()) return -1;
    if (s.made) s.made->push_back(credential);

    s.block_start("Save To WDS Task", "WDS Upload Task");
    s.put("#Cancel Upload (trap the SIGQUIT)\n");
    s.printf("CANCEL_FILE=%s\n", q(cancel).c_str());
    s.printf("CREDENTIAL_FILE=%s\n", q(credential).c_str());
    s.put(
        "trap 'touch \"$CANCEL_FILE\"; sleep 2; rm \"$STATUS_FILE\" \"$CANCEL_FILE\"; "
        "rm -f \"$CREDENTIAL_FILE\"' SIGQUIT\n\n");
    std::string dest =
        std::string("/") + o->project + "/" + o->dataset + "/" + base_name(link.input);
    s.printf("%s %s %s %s \\\n", s.prog(link.program1).c_str(), q(o->user).c_str(),
             q("@" + credential).c_str(), q(o->host).c_str());
    s.printf("   %s \\\n", q(link.input).c_str());
    s.printf("   %s \\\n", q(dest).c_str());
    s.printf("   %s %s \\\n", q(o->category_group).c_str(), q(o->category).c_str());
    s.printf("   %s \\\n", q(o->annotation).c_str());
    s.put("   \"$STATUS_FILE\" \\\n");
    s.put("   \"$CANCEL_FILE\" &\n");
    s.put("\nwait \nrm -f \"$CREDENTIAL_FILE\"\n\ntrap '' SIGQUIT\n\n");
    return 0;
}

int write_custom(Script& s, TaskLink& link, int* mark, ImageProps& p) {
    (void)mark;
    (void)p;
    auto* o = static_cast<CustomTaskOptions*>(link.options);
    if (s.remote) {
        warn("Custom Executable is not available as a remote task.");
        return -1;
    }
    s.block_start("Custom Executable Task", "Custom Executable Task");
    s.printf("%s %s %s\n", q(link.program1).c_str(), q(link.input).c_str(), o->arguments);
    return 0;
}

}  // namespace postprocess
