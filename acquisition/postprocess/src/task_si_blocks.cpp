// Block writers of the two SI tasks: reconstruction by the image's imaging
// mode, and channel alignment by one of three methods, with the OTFs and
// parameter files they use backed up beside the output.

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imwin/session.h"
#include "lvlens/lvlens.h"
#include "messages.hpp"
#include "postprocess/task_chain.h"
#include "postprocess/vorta_utils.h"
#include "task_writer.hpp"

namespace postprocess {

namespace {

// Writes the reconstruction and alignment commands in script or template form. Both writers settle
// names, OTFs, parameter files and compatibility first and begin writing only when these checks
// have passed, so a refused task adds no text. The imaging mode decides which reconstruction
// program runs and which of two argument styles it gets, while alignment depends on the chosen
// method and drawer. Per-channel values come from settings whose names are built from channel or
// drawer, wavelength and lens. The writers also store results in the link and its options, such as
// the output name, the log name and the chosen drawer.
constexpr int kMaxChannels = 30;

// Frees the strings and then the array that held them. A null list is accepted, and a count of
// zero or less frees just the array.
template <typename T>
void free_list(T** list, int n) {
    if (!list) return;
    for (int i = 0; i < n; ++i) free(list[i]);
    free(list);
}

// The Vorta channel list: names and wavelengths.
struct Channels {
    int n = 0;
    int* waves = nullptr;
    char** names = nullptr;
    // The call hands over both arrays, and the destructor frees them on every return path of the
    // writer.
    Channels() { n = iGetVortaChannelList(&waves, &names); }
    ~Channels() {
        free_list(names, n);
        free(waves);
    }
    // A copy would free the same arrays a second time.
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;
};

// A float setting; false when unset.
bool setting(float& value, const char* format, const char* a, const char* b, const char* c) {
    // Every key is built from three strings. A format with two real parts ends in a further "%s"
    // that gets "": channel GFP and wave 528 give VORTA_GFP_528_BKG.
    char key[256];
    std::snprintf(key, sizeof key, format, a, b, c);
    return IWGetConfigFloat(key, &value) != 0;
}

// Copies parameter files to the backup folder; warns once on failure.
struct Backup {
    std::string folder;
    bool warned = false;
    void copy(const std::string& file) {
        // A failed copy does not stop the task. Later files are still tried, but their failures
        // stay silent once the user has been warned.
        if (VortaUtilCheckCopyParamFile(file.c_str(), folder.c_str()) >= 0 || warned) return;
        warn("Backup of configuration files to\n%s\nfailed.", folder.c_str());
        warned = true;
    }
};

// "/a/b//" gives "/a/b", while the root "/" is kept because the last character is not removed.
std::string without_final_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The file the compatibility checks compare with: the link's input, or the
// submitted input while the link's input is yet to be made.
std::string image_to_check(const TaskLink& link, const Script& s) {
    // The condition groups as "input exists or no first input is known". The second link of a
    // chain, whose input the first has yet to produce, is therefore checked against the submitted
    // file.
    return exists(link.input) || s.first_input.empty() ? link.input : s.first_input;
}

// The attribute lets the compiler check arguments against the format. The result is cut to 2047
// characters, so long argument lists are built up from several calls.
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

}  // namespace

// Returns 0, or -1 after a message. Besides writing the block it sets link.output, link.program1,
// the log name and is_2d, so the options reflect the image handled last.
int write_si_recon(Script& s, TaskLink& link, int* mark, ImageProps& p) {
    auto* o = static_cast<SIReconTaskOptions*>(link.options);
    std::string out = generate(link.input, "SIR", "lv");
    std::string log = generate(link.input, "SIR_log", "txt");
    if (out.empty() || log.empty()) {
        warn("Can not process file:\n   %s.\n\nThe output name is too long.", link.input);
        return -1;
    }
    copy_text_to(link.output, out);
    copy_text_to(o->log_file, log);
    TaskRunOptions* run = psGetTaskRunOptions();
    Backup backup;
    // The backups follow the data: into the copy destination when inputs are copied, otherwise
    // beside the output.
    backup.folder =
        (run->copy_inputs ? without_final_slash(run->copy_destination) : dir_name(out)) +
        "/ParameterFiles";

    const int mode = p.si_mode;
    const char* program = "Moirex3D.fftw";
    const char* base_option = o->otf_3beam;
    // form_a selects the argument style shared by duofringe and trifringe2d. The default case
    // clears it, so a mode not listed runs Moirex3D.fftw with the three-beam OTF.
    bool form_a = true, two_beam = false;
    o->is_2d = 0;
    switch (mode) {
        case SI_MODE_2D_2BEAM:
        case SI_MODE_3D_2BEAM:
            program = "duofringe";
            base_option = o->otf_2beam;
            two_beam = true;
            o->is_2d = mode == SI_MODE_2D_2BEAM;
            break;
        case SI_MODE_2D_TIRF:
            program = "duofringe";
            base_option = o->otf_tirf;
            two_beam = true;
            break;
        case SI_MODE_2D_3BEAM:
            program = "trifringe2d";
            o->is_2d = 1;
            break;
        default:
            form_a = false;
            break;
    }
    copy_text_to(link.program1, program);

    Channels ch;
    if (ch.n > kMaxChannels) {
        warn(
            "Number of EM channels (%d) detected exceeds\nthe system's maximum of %d.\nPlease "
            "check the VortaDrawerConfig.ini file.",
            ch.n, kMaxChannels);
        return -1;
    }

    const std::string image = image_to_check(link, s);
    const size_t nw = p.wavelengths.size();
    // Runs parallel to p.wavelengths; an empty entry means that the channel has no OTF of its own
    // and gets no option.
    std::vector<std::string> channel_otf(nw);
    char details[500];
    if (o->per_channel_otfs) {
        const char* name = IWGetConfig(cGetSIOTFGroupKey(mode));
        if (!name) {
            error("No OTF group for %s images has been set up.", cGetSIModeName(mode));
            return -1;
        }
        // The group name is cut to 20 characters. An empty name is not an error: the task goes on
        // with the base OTF alone.
        std::string group = std::string(name).substr(0, 20);
        if (!group.empty()) {
            char** paths = nullptr;
            int* waves = nullptr;
            int n = iReadOTFGroup(group.c_str(), &paths, &waves);
            int rc = 0;
            for (int i = 0; i < n && rc == 0; ++i) {
                // A listed file that doesn't exist is passed over, but an existing one that
                // doesn't match the image refuses the task, even if its wavelength is not in the
                // image.
                if (!paths[i] || !*paths[i] || !exists(paths[i])) continue;
                details[0] = '\0';
                if (iCheckImageOTFMatch(image.c_str(), paths[i], details, sizeof details) != 0) {
                    warn(
                        "Per-channel OTF file:\n\n    %s \n\nis incompatible with this image "
                        "file.\n\n%s",
                        paths[i], details);
                    rc = -1;
                }
            }
            for (size_t k = 0; k < nw && rc == 0; ++k) {
                for (int i = 0; i < n; ++i) {
                    // The first existing file for the wavelength wins. With two entries for 528,
                    // the second is used only when the first one's file is missing.
                    if (waves[i] != p.wavelengths[k] || !paths[i] || !exists(paths[i])) continue;
                    channel_otf[k] = paths[i];
                    backup.copy(paths[i]);
                    break;
                }
            }
            // Freed before the result is tested, so that the refusal path releases the lists as
            // well.
            free_list(paths, n);
            free(waves);
            if (rc != 0) return -1;
        }
    }

    // Without a chosen base OTF the first per-channel OTF takes its place: with none for channel 0
    // and "/o/b.otf" for channel 1, the base is "/o/b.otf". If there is none at all, the task is
    // refused.
    std::string base = base_option;
    if (base.empty()) {
        for (const std::string& c : channel_otf) {
            if (!c.empty()) {
                base = c;
                break;
            }
        }
    }
    if (base.empty()) {
        error("You must specify a valid OTF\nto perform Vorta SI Reconstruction.");
        return -1;
    }
    if (!exists(base)) {
        error("Unable to locate specified OTF\nto perform Vorta SI Reconstruction");
        return -1;
    }
    // Cleared so that the message can't show text left by an earlier check.
    details[0] = '\0';
    if (iCheckImageOTFMatch(image.c_str(), base.c_str(), details, sizeof details) != 0) {
        warn("Base OTF file:\n\n    %s\n\nand input image are incompatible.\n\n%s", base.c_str(),
             details);
        return -1;
    }
    backup.copy(base);

    float na = 0;
    // Only the form_a programs are given -NA, so an unknown lens does not hinder the other form.
    if (form_a) {
        LVL_LensStruct lens;
        std::memset(&lens, 0, sizeof lens);
        if (LVL_iGetLensStruct(p.lens, &lens) != 0) {
            error(
                "SI Reconstruction Task: Required lens Numerical Aperture\ncan't be determined "
                "for input file.");
            return -1;
        }
        na = lens.numerical_aperture;
    }
    s.output_exists(out, mark);

    // The template moves the OTFs into the copy destination first.
    auto otf_word = [&](const std::string& path) {
        // This has a side effect: with copied inputs a template gets its PRE_EXE_MOVE line at
        // once, and the moved path is returned. It must therefore be called once per OTF and
        // before the EXE line is begun. A script gets the quoted path.
        if (!s.remote) return q(path);
        if (run->copy_inputs) {
            std::string moved = std::string(run->copy_destination) + base_name(path);
            s.printf("PRE_EXE_MOVE 0 %s %s\n", path.c_str(), moved.c_str());
            return moved;
        }
        return path;
    };
    std::string base_word = otf_word(base);
    std::vector<std::string> channel_words(nw);
    for (size_t k = 0; k < nw; ++k)
        if (!channel_otf[k].empty()) channel_words[k] = otf_word(channel_otf[k]);

    const char* end = s.end();
    s.block_start("Vorta SI Reconstruction Task", "SI Reconstruction Task");
    if (s.remote) {
        std::string b = s.mapped(base_word);
        // The two styles differ in order: form_a takes input, OTF, output, and the other takes
        // input, output, OTF. The script branches below keep the same orders.
        if (form_a)
            s.printf("%s%s%s%s", s.prog(program).c_str(), s.mapped(link.input).c_str(), b.c_str(),
                     s.mapped(out).c_str());
        else
            s.printf("%s%s%s%s", s.prog(program).c_str(), s.mapped(link.input).c_str(),
                     s.mapped(out).c_str(), b.c_str());
    } else if (form_a) {
        s.printf("%s \\\n  %s \\\n  %s \\\n  %s \\\n", s.prog(program).c_str(),
                 q(link.input).c_str(), base_word.c_str(), q(out).c_str());
    } else {
        s.printf("%s \\\n  %s \\\n  %s \\\n  %s \\\n", s.prog(program).c_str(),
                 q(link.input).c_str(), q(out).c_str(), base_word.c_str());
    }

    float k0[3];
    if (o->use_k0_defaults)
        vGetDefaultK0Angles(k0);
    else
        std::memcpy(k0, o->k0, sizeof k0);
    const char* k0_prefix = mode == SI_MODE_2D_TIRF ? "VORTA_TIRFSI" : "VORTA_2D3DSI";
    // Quoted in the script, where bash expands it; a template carries the bare name.
    const std::string status = s.remote ? "$STATUS_FILE" : "\"$STATUS_FILE\"";
    std::string args;

    // For each wavelength, each channel of the list with that wavelength.
    auto each_channel = [&](auto&& body) {
        // The body runs once for each matching pair. If the image has 528 and 608 and the list has
        // two channels at 528 and none at 608, it runs twice for 528 and not at all for 608.
        for (size_t k = 0; k < nw; ++k)
            for (int c = 0; c < ch.n; ++c)
                if (ch.waves[c] == p.wavelengths[k]) {
                    std::string wave = std::to_string(ch.waves[c]);
                    body(p.wavelengths[k], ch.names[c] ? ch.names[c] : "", wave.c_str());
                }
    };
    auto channel_k0 = [&](const char* name, const char* wave, float* a) {
        // All three directions must be set and non-zero, for example VORTA_2D3DSI_GFP_528_DIR1_k0.
        // The chain stops at the first that is not, so the array is usable only when the result is
        // true.
        return setting(a[0], "%s_%s_%s_DIR1_k0", k0_prefix, name, wave) && a[0] != 0 &&
               setting(a[1], "%s_%s_%s_DIR2_k0", k0_prefix, name, wave) && a[1] != 0 &&
               setting(a[2], "%s_%s_%s_DIR3_k0", k0_prefix, name, wave) && a[2] != 0;
    };
    auto line_spacing = [&](int ex) {
        // The spacing is looked up by excitation wavelength. A result of zero or less makes the
        // callers leave the option out.
        return mode == SI_MODE_2D_TIRF ? fGetTIRFLineSpacing(ex) : fGetChannelLineSpacing(ex);
    };

    if (form_a) {
        args += fmt(" -statusFile %s %s", status.c_str(), end);
        // Builds one option for the whole image: 528 and 608 give " -channelSelected 528:608".
        for (size_t k = 0; k < nw; ++k)
            args += fmt(k == 0 ? " -channelSelected %d" : ":%d", p.wavelengths[k]);
        args += fmt(" -baseLinespacing %.5f", o->linespacing);
        args += fmt(" -baseK0Angle %.6f:%.6f:%.6f %s", k0[0], k0[1], k0[2], end);
        // The sense is turned round between the styles: here the search must be asked for, while
        // Moirex3D.fftw gets -nok0search to leave it out.
        if (!o->skip_k0_search) args += " -doK0Search";
        args += fmt(" -baseWienerSNR %.5f %s", o->wiener, end);
        args += fmt(" -NA %.5f", na);
        if (o->discard_negatives) args += fmt(" -discardNegativeIntensities  %s", end);
        if (o->per_channel_otfs)
            for (size_t k = 0; k < nw; ++k)
                if (!channel_words[k].empty())
                    args += fmt(" -channelOTF %d:%s %s", p.wavelengths[k], channel_words[k].c_str(),
                                end);
        // A channel without a complete set of angles gets no option of its own, and the base
        // angles above are still passed.
        if (o->per_channel_k0)
            each_channel([&](int w, const char* name, const char* wave) {
                float a[3];
                if (channel_k0(name, wave, a))
                    args += fmt(" -channelK0Angle %d:%f:%f:%f %s", w, a[0], a[1], a[2], end);
            });
        if (o->per_channel_wfilters)
            each_channel([&](int w, const char* name, const char* wave) {
                float v;
                if (setting(v, "VORTA_%s_%s_WFilter%s", name, wave, ""))
                    args += fmt(" -channelWienerSNR %d:%f %s", w, v, end);
            });
        for (int ex : p.excitations) {
            float ls = line_spacing(ex);
            if (ls > 0) args += fmt(" -channelLinespacing %d:%f %s", ex, ls, end);
        }
        // Only duofringe is given the amplitude and background options; trifringe2d gets neither.
        if (two_beam) {
            if (o->force_mod_amp) args += fmt(" -forceAmp %s", end);
            args += fmt(" -baseBackground %.2f %s", o->background, end);
            if (o->per_channel_bkg)
                each_channel([&](int w, const char* name, const char* wave) {
                    float v;
                    if (setting(v, "VORTA_%s_%s_BKG%s", name, wave, ""))
                        args += fmt(" -channelBackground %d:%f %s", w, v, end);
                });
        }
        s.put(args);
        if (!s.remote) s.printf(" &>%s\n", q(log).c_str());
        return 0;
    }

    args += fmt("  -inputapo %d", o->input_apodize_pixels);
    // 0 turns output apodization off and 2 selects the triangle. Another value writes no option
    // and leaves the choice to the program.
    if (o->output_apodize == 0) args += fmt(" -noapodizeout %s", end);
    if (o->output_apodize == 2) args += fmt(" -triangleapo %s", end);
    if (o->drift_fix) {
        args += " -driftfix";
        // The channel is written only along with -driftfix, and only when it is above 0.
        if (o->drift_channel > 0) args += fmt(" -driftchannel %d", o->drift_channel);
    }
    if (o->skip_k0_search) args += " -nok0search";
    // Refinement is left out when the search is skipped, even if it is switched on in the options.
    if (o->refine_k0 && !o->skip_k0_search) args += " -refinek0alltimepoints";
    if (o->negative_shift) args += " -correctNegativeIntensities";
    if (o->discard_negatives) args += " -discardNegativeIntensities";
    args += fmt(" %s", end);
    if (o->recalc_repeats > 1) args += fmt(" -recalcarray %d", o->recalc_repeats);
    // A first amplitude within 0.0001 of zero counts as not given, so nothing is forced even when
    // the option is on.
    if (o->force_mod_amp && std::fabs(o->mod_amp[0]) > 0.0001f)
        args += fmt(" -forcemodamp %.4f %.4f", o->mod_amp[0], o->mod_amp[1]);
    args += fmt(" -background %.2f", o->background);
    args += fmt(" -wiener %.5f", o->wiener);
    args += fmt(" -linespacing %.5f", o->linespacing);
    // As with apodization, 0 and 2 have options of their own and another value writes none.
    if (o->equalize == 0) args += " -noequalize";
    if (o->equalize == 2) args += " -equalizeall";
    args += fmt(" %s", end);
    args += fmt(" -basek0guesses %.6f %.6f %.6f", k0[0], k0[1], k0[2]);
    args += fmt(" %s", end);
    if (o->per_channel_otfs)
        for (size_t k = 0; k < nw; ++k) {
            if (channel_words[k].empty()) continue;
            // mapped puts its own blank in front of the path, so the format has none between
            // number and path.
            if (s.remote)
                args += fmt("  -channel_otf %d%s ", p.wavelengths[k],
                            s.mapped(channel_words[k]).c_str());
            else
                args +=
                    fmt("  -channel_otf %d %s %s", p.wavelengths[k], channel_words[k].c_str(), end);
        }
    if (o->per_channel_k0)
        each_channel([&](int w, const char* name, const char* wave) {
            float a[3];
            // The same settings as in the other style, but written with blanks between the numbers
            // instead of colons.
            if (channel_k0(name, wave, a))
                args += fmt(" -channel_k0 %d %f %f %f %s", w, a[0], a[1], a[2], end);
        });
    if (o->per_channel_bkg)
        each_channel([&](int w, const char* name, const char* wave) {
            float v;
            if (setting(v, "VORTA_%s_%s_BKG%s", name, wave, ""))
                args += fmt("  -channel_bkg %d %f %s", w, v, end);
        });
    if (o->per_channel_wfilters)
        each_channel([&](int w, const char* name, const char* wave) {
            float v;
            if (setting(v, "VORTA_%s_%s_WFilter%s", name, wave, ""))
                args += fmt(" -channel_wfilter %d %f %s", w, v, end);
        });
    for (int ex : p.excitations) {
        float ls = line_spacing(ex);
        if (ls > 0) args += fmt("  -channel_ex_linespacing %d %f %s", ex, ls, end);
    }
    args += fmt("  -status_file %s %s", status.c_str(), end);
    // A thread count of 0, as set for "HT" jobs, is written as 1; with "MP" jobs it is the
    // configured processor count. Scripts get no such option here.
    if (s.remote) args += fmt("  -numthreads %d ", s.mp_threads > 0 ? s.mp_threads : 1);
    s.put(args);
    if (!s.remote) s.printf(" &>%s\n", q(log).c_str());
    return 0;
}

// Returns 0, or -1 after a message. after_si says that a reconstruction comes earlier in the
// chain, so the image to align differs in size from the one p describes.
int write_align(Script& s, TaskLink& link, int* mark, ImageProps& p, bool after_si) {
    auto* o = static_cast<AlignTaskOptions*>(link.options);
    const size_t nw = p.wavelengths.size();

    // The drawer list is "*Automatic*" followed by the drawers.
    char** drawers = nullptr;
    int nd = iGetDrawerNames(&drawers);
    if (o->drawer == 0 && nd > 0) {
        // The search result counts from 0 but the option counts from 1, so found 0 is stored as
        // drawer 1. With no match the drawer stays 0 and is refused below.
        int found = iFindDrawerForWavelengths(static_cast<int>(nw), p.wavelengths.data());
        if (found >= 0) o->drawer = found + 1;
    }
    if (nd < 1 || o->drawer < 1 || o->drawer > nd) {
        free_list(drawers, nd);
        error("You must specify the Drawer\nto perform Vorta Image Alignment");
        return -1;
    }
    // Copied into a string of its own before the list is freed.
    std::string drawer = drawers[o->drawer - 1] ? drawers[o->drawer - 1] : "";
    free_list(drawers, nd);

    std::string out = generate(link.input, "ALX", "lv");
    std::string log = generate(link.input, "ALX_log", "txt");
    if (out.empty() || log.empty()) {
        warn("Can not process file:\n   %s.\n\nThe output name is too long.", link.input);
        return -1;
    }
    copy_text_to(link.output, out);
    copy_text_to(o->log_file, log);
    Backup backup;
    backup.folder = dir_name(out) + "/ParameterFiles";
    s.output_exists(out, mark);

    // A file chosen by the user counts only when automatic choice is off; if that is empty, the
    // settings are searched as well.
    std::string param = !o->auto_param_file ? o->param_file : "";
    if (param.empty()) {
        static const char* const keys[] = {"VORTA_TRUE_WARP_ALIGN_%s_%d", "VORTA_STD_ALIGN_%s_%d",
                                           "VORTA_WARP_ALIGN_%s_%d"};
        char key[512];
        // The key depends on method, drawer and lens: method 1, drawer "Std" and lens 10 give
        // VORTA_STD_ALIGN_Std_10. A method outside 0 to 2 uses the first pattern.
        std::snprintf(key, sizeof key, keys[o->method >= 0 && o->method <= 2 ? o->method : 0],
                      drawer.c_str(), p.lens);
        const char* v = IWGetConfig(key);
        param = v ? v : "";
        // Only method 1 can fall back to the user's own parameter file; for the others a missing
        // file refuses the task.
        if (o->method == 1 && (param.empty() || !exists(param))) {
            const char* user = cGetUserAlignParamPath(drawer.c_str(), 0);
            param = user ? user : "";
        }
    }
    if (param.empty() || !exists(param)) {
        error("Alignment Parameters file could not be located");
        return -1;
    }
    backup.copy(param);

    std::vector<float> z(nw, 0.0f);
    // Four numbers per wavelength, the last of them the z shift. Wavelengths that can't be read
    // keep zeros and are written with no correction.
    std::vector<std::vector<float>> values(nw, std::vector<float>(4, 0.0f));
    if (o->method == 1) {
        for (size_t k = 0; k < nw; ++k) {
            if (iReadAlignParamsForWavelength(param.c_str(), p.wavelengths[k], values[k].data()) !=
                0)
                values[k].assign(4, 0.0f);
            z[k] = values[k][3];
        }
    } else if (o->z_alignment && nw > 1 && p.nz > 1) {
        for (size_t k = 0; k < nw; ++k) {
            char key[512];
            std::snprintf(key, sizeof key, "VORTA_%s_%d_ZSHIFT", drawer.c_str(), p.wavelengths[k]);
            float v = 0;
            if (IWGetConfigFloat(key, &v)) z[k] = v;
        }
    }
    // Only a difference between channels calls for a z step: shifts of 0.2 and 0.2 need none,
    // while 0 and 0.2 do.
    bool differ = false;
    for (size_t a = 0; a < nw; ++a)
        for (size_t b = a + 1; b < nw; ++b)
            if (std::fabs(z[a] - z[b]) > 0.00001f) differ = true;
    const bool z_step = o->z_alignment && differ;

    int map_size = 0, x = p.nx, y = p.ny, m = 1;
    if (o->method == 0) {
        float map_pixel = 0;
        if (iReadWarpMapInfo(param.c_str(), &map_size, &map_pixel) != 0) {
            warn("Image Alignment Parameters file\n%s\ndoes not have a valid information.",
                 param.c_str());
            return -1;
        }
        float pixel = p.del[0];
        // The properties are those of the submitted image, and a reconstruction doubles its width
        // and height and halves the pixel: 512 pixels of 0.08 become 1024 of 0.04.
        if (after_si) {
            x *= 2;
            y *= 2;
            pixel /= 2;
        }
        // m is the number of image pixels per map pixel along each axis. A map pixel of 80 gives
        // 0.08, which is twice an image pixel of 0.04, so m is 2; without such a match it is 1.
        m = std::fabs(map_pixel * 0.001f - 2 * pixel) < 0.001f ? 2 : 1;
        // The map must cover the image in both directions: 1024 image pixels with m = 2 need a map
        // of at least 512.
        if (map_size < x / m || map_size < y / m) {
            warn(
                "Image Alignment Parameters file\n%s\nand image have incompatible pixel "
                "sizes.\nThe Alignment Calibration may have been\ndone with a smaller target "
                "image.",
                param.c_str());
            return -1;
        }
    }

    const char* end = s.end();
    auto path = [&](const std::string& v) { return s.remote ? v : q(v); };
    // The script's commands below append to the log with ">>", so text from an earlier run has to
    // be removed first.
    s.printf("# Remove existing log file\nrm %s >& /dev/null \n\n", path(log).c_str());
    std::string input = link.input;
    bool shifted = false;
    if (z_step) {
        s.block_start("Vorta Z Alignment Task", "Vorta Z Alignment Task");
        // Method 1 hands the z shifts to the aligner itself; the other methods need this separate
        // step before it.
        if (o->method != 1) {
            std::string shifts;
            // One shift per wavelength in image order, for example "0.0000:0.2000".
            for (size_t k = 0; k < nw; ++k) shifts += fmt(k ? ":%.4f" : "%.4f", z[k]);
            std::string zprog = s.remote ? base_dir() + "/bin/x86_64/zshifter" : s.prog("zshifter");
            s.printf("%s %s %s -zShift %s -verbose %s >>%s 2>&1\n", zprog.c_str(),
                     path(input).c_str(), path(input + "_shift").c_str(), shifts.c_str(), end,
                     path(log).c_str());
            // From here on the aligner reads the shifted file, while the output name still comes
            // from the original input.
            input += "_shift";
            shifted = true;
        }
    }
    s.block_start("Vorta Image Alignment Task", "Vorta Image Alignment Task");
    const std::string status = s.remote ? "$STATUS_FILE" : "\"$STATUS_FILE\"";
    if (o->method == 0) {
        if (s.remote)
            s.printf("%s%s %s%s", s.prog(link.program3).c_str(), s.mapped(input).c_str(),
                     param.c_str(), s.mapped(out).c_str());
        else
            s.printf("%s %s %s %s \\\n", s.prog(link.program3).c_str(), q(input).c_str(),
                     q(param).c_str(), q(out).c_str());
        // Centres the image on the map, counted in map pixels. A map of 1024 and an image of 1024
        // with m = 2 give 512 - 256 = 256 for row and column.
        s.printf(" -startRow %d -startCol %d %s", map_size / 2 - (y / m) / 2,
                 map_size / 2 - (x / m) / 2, s.remote ? "" : "\\\n");
        s.printf(" -statusFile %s %s", status.c_str(), end);
        s.printf(" -verbose %s", end);
    } else if (o->method == 1) {
        if (s.remote)
            s.printf("%s%s%s", s.prog(link.program1).c_str(), s.mapped(input).c_str(),
                     s.mapped(out).c_str());
        else
            s.printf("%s %s %s \\\n", s.prog(link.program1).c_str(), q(input).c_str(),
                     q(out).c_str());
        s.printf("  -status_file %s %s", status.c_str(), end);
        // The option carries the channel's position, not its wavelength: the first is -W0. The
        // fourth number is written as 0 unless z alignment is on and the shifts differ.
        for (size_t k = 0; k < nw; ++k)
            s.printf(" -W%d %.4f:%.4f:%.4f:%.4f %s", static_cast<int>(k), values[k][0],
                     values[k][1], values[k][2], z_step ? z[k] : 0.0f, end);
        s.put(end);
    } else {
        if (s.remote)
            s.printf("%s correction%s %s%s", s.prog(link.program2).c_str(), s.mapped(input).c_str(),
                     param.c_str(), s.mapped(out).c_str());
        else
            s.printf("%s correction %s %s %s \\\n", s.prog(link.program2).c_str(), q(input).c_str(),
                     q(param).c_str(), q(out).c_str());
        // This program wants one shift per wavelength. They are written as zeros, since zshifter
        // has already applied the real ones where a z step was needed; three wavelengths give
        // "0.0:0.0:0.0".
        std::string zeros;
        for (size_t k = 0; k < nw; ++k) zeros += k ? ":0.0" : "0.0";
        s.printf(" -zShift %s -statusFile %s %s", zeros.c_str(), status.c_str(), end);
    }
    if (!s.remote) {
        s.printf(" >> %s\n\n", q(log).c_str());
        // The shifted file is an intermediate that serves only the aligner. By now input holds its
        // name, not that of the link's own input.
        if (shifted) s.printf("rm %s\n", q(input).c_str());
    }
    return 0;
}

}  // namespace postprocess
