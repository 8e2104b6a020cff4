// PsfToOtfMenu: the menu front end of tramblex. Proposes the OTF's name,
// offers a sub-image by centre and size, passes the PSF's lens identifier
// and, in library mode ("-a"), the copy, flip and confocal toggles and
// "-copyright", naming the OTF after its lens.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formkit/formkit.h"
#include "lvlens/lvlens.h"
#include "runutils/ct_run_utils.h"
#include "yqp/tbkiomenu.hpp"
#include "yqp/yqp.hpp"

namespace {

using tbk::MenuDescriptor;

// Indices into the option list, matching the order of main's add_option calls. "-mask" takes two
// entries, a toggle and a real value, so kMask and kMaskValue are separate.
enum Option {
    kSym,
    kRolloff,
    kFlip,
    kTop,
    kBot,
    kMask,
    kMaskValue,
    kRatio,
    kVerbose,
    kConfocal,
    kCopyright,
    kLens
};

// Menu state outside the descriptor; the widgets hold addresses of its members, so it lives at
// file scope. centre and size are in x, y, z order, and lens_text has room for 16 characters and
// the terminator.
struct State {
    int centre[3] = {0, 0, 0};
    int size[3] = {0, 0, 0};
    char lens_text[17] = {};
    bool library = false;
    Widget lens_field = nullptr;
};
State st;
int g_zero = 0, g_max = 1024, g_step = 2, g_roll_max = 512;

// Returns a reference, so callers can assign through it or hand its address to a widget. It reads
// the integer storage and serves toggles and integers; the real options, kMaskValue and kRatio, do
// not go through it.
int& opt(MenuDescriptor& d, int option) {
    return tbk::option_ints(d, option)[0];
}

// Turns the centre and size in st into first and last voxel for each axis of the region. Odd sizes
// are lowered by one so that half the size is exact: 65 becomes 64, and centre 100 then gives 68
// to 131.
void call_newroi(MenuDescriptor& d) {
    const int sizes[3] = {d.image.nx, d.image.ny, d.image.nz};
    for (int a = 0; a < 3; ++a) {
        if (st.size[a] % 2) st.size[a] -= 1;
        int* row = d.region[a];
        // Accepted centres run from 16 to n - 17, so 16 to 239 for 256 voxels. Others fall back to
        // the midpoint of the region's current bounds, which must therefore be read before the
        // next two lines overwrite them.
        if (st.centre[a] < 16 || st.centre[a] > sizes[a] - 17) st.centre[a] = (row[0] + row[1]) / 2;
        row[0] = st.centre[a] - st.size[a] / 2;
        row[1] = st.centre[a] + st.size[a] / 2 - 1;
    }
    if (baseshell) WMUpdateGroup(-1);
    tbk::run_line(d);
}

void newroi_cb(void* client) {
    call_newroi(*static_cast<MenuDescriptor*>(client));
}

void set_lens(MenuDescriptor& d) {
    // Starts from the image's own identifier each time, so repeated calls do not add the confocal
    // 10000 twice: 9123 gives 19123 with confocal on and 9123 again with it off.
    opt(d, kLens) = d.image.lens + (opt(d, kConfocal) ? 10000 : 0);
}

void call_change_otf_names(MenuDescriptor& d) {
    const std::string psf = d.slots[0].name;
    std::string name;
    const bool confocal = opt(d, kConfocal) != 0;
    if (!opt(d, kCopyright)) {
        name = psf + (confocal ? "_Confocal_otf" : "_otf");
    } else {
        const int id = d.image.lens;
        LVL_LensStruct lens{};
        lens.coverslip_thickness = -1;
        LVL_iGetLensStruct(id, &lens);
        // The folder keeps its trailing separator so the name can be appended directly:
        // "/data/bead_psf" gives "/data/", and a bare file name gives an empty folder.
        const size_t cut = psf.find_last_of("/\\");
        const std::string folder = cut == std::string::npos ? "" : psf.substr(0, cut + 1);
        // The bounds are tested from the highest down, so the first one the identifier reaches
        // decides; reordering them would give high identifiers the wrong label.
        const char* maker = id >= 18000   ? "TBK"
                            : id >= 16000 ? "Leica"
                            : id >= 14000 ? "Zeiss"
                            : id >= 12000 ? "Nikon"
                            : id >= 10000 ? "Olympus"
                                          : "Custom";
        char text[256];
        // Widths are minimums padded with blanks: identifier 9123 at 60X and NA 1.4 gives
        // "Custom_60X_140_ 9123". The added 0.1 keeps a product just under a whole number from
        // being cut to the one below.
        std::snprintf(text, sizeof text, "%s_%*d%s%3d_%5d", maker,
                      lens.magnification > 99.9f ? 3 : 2, int(lens.magnification), "X_",
                      int(lens.numerical_aperture * 100 + 0.1f), id);
        name = folder + text + (confocal ? "_Confocal.otf" : ".otf");
        set_lens(d);
    }
    tbk::set_text(d.slots[1].name, name);
    if (baseshell) WMUpdateGroup(-1);
    tbk::run_line(d);
}

void confocal_cb(void* client) {
    MenuDescriptor& d = *static_cast<MenuDescriptor*>(client);
    call_change_otf_names(d);
    set_lens(d);
    if (baseshell) WMUpdateGroup(-1);
}

// The two copies exclude each other.
void call_copytop(void* client) {
    MenuDescriptor& d = *static_cast<MenuDescriptor*>(client);
    // Acts only when this toggle has just been switched on, so both copies may be off together.
    if (opt(d, kTop)) opt(d, kBot) = 0;
    WMUpdateGroup(-1);
}
void call_copybot(void* client) {
    MenuDescriptor& d = *static_cast<MenuDescriptor*>(client);
    if (opt(d, kBot)) opt(d, kTop) = 0;
    WMUpdateGroup(-1);
}

// Sets only st; the region itself changes when call_newroi runs afterwards. An axis of 256 voxels
// gets size 256 and centre 128, which become bounds 0 to 255.
void whole_image(MenuDescriptor& d) {
    const int sizes[3] = {d.image.nx, d.image.ny, d.image.nz};
    for (int a = 0; a < 3; ++a) {
        st.size[a] = sizes[a];
        st.centre[a] = sizes[a] / 2;
    }
}

void lens_text(MenuDescriptor& d) {
    std::snprintf(st.lens_text, sizeof st.lens_text, "%5d", d.image.lens);
}

void personal(MenuDescriptor* d) {
    WMAddInfoButton("Sub-Image:", const_cast<char*>("OtfForge SubImage"));
    WMNewRow();
    WMStartTable(1, 4, 0);
    WMAddInfoButton("Center:", const_cast<char*>("OtfForge Center"));
    WMAddIntField(st.centre, 3, 12, 16, &g_zero, &g_max, &g_step, newroi_cb, d, 1, tbk::kFieldMask);
    WMAddInfoButton("Size:  ", const_cast<char*>("OtfForge Size"));
    WMAddIntField(st.size, 3, 12, 16, &g_zero, &g_max, &g_step, newroi_cb, d, 1, tbk::kFieldMask);
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    // One row for the lens, plus four for the toggles added below in library mode; a new toggle
    // needs a larger count.
    WMStartTable(st.library ? 5 : 1, 2, 0);
    WMAddInfoButton("Lens ID:", const_cast<char*>("OtfForge LensID"));
    st.lens_field = WMAddText(st.lens_text, 16, tbk::kFieldMask);
    if (st.library) {
        WMAddInfoButton("Copy Top Half to Bottom ", const_cast<char*>("OtfForge CopyTop"));
        WMAddToggleButton("", &opt(*d, kTop), call_copytop, d, 1, tbk::kFieldMask);
        WMAddInfoButton("Copy Bottom Half to Top ", const_cast<char*>("OtfForge CopyBottom"));
        WMAddToggleButton("", &opt(*d, kBot), call_copybot, d, 1, tbk::kFieldMask);
        WMAddInfoButton("Approximate Confocal PSF",
                        const_cast<char*>("OtfForge ApproximateConfocal"));
        WMAddToggleButton("", &opt(*d, kConfocal), confocal_cb, d, 1, tbk::kFieldMask);
        WMAddInfoButton("Flip the PSF about Z=0  ", const_cast<char*>("OtfForge FlipAboutZ"));
        WMAddToggleButton("", &opt(*d, kFlip), nullptr, nullptr, 1, tbk::kFieldMask);
    }
    WMEndTable();
    WMNewRow();
    CTRunRegisterPgm("OtfForge", firstshell, nullptr);
}

void personal_extra(MenuDescriptor* d) {
    WMAddInfoButton("Border Rolloff (voxels)", const_cast<char*>("OtfForge BorderRolloff"));
    WMAddIntField(&opt(*d, kRolloff), 1, 5, 6, &g_zero, &g_roll_max, &g_step, nullptr, nullptr, 1,
                  tbk::kFieldMask);
}

void personal_newinput(MenuDescriptor* d) {
    const std::string psf = d->slots[0].name;
    tbk::set_text(d->comfile, psf + "_otf.sh");
    tbk::set_text(d->logfile, psf + "_otf.log");
    // The name comes from the slot's PSF name. whole_image must precede call_newroi, which would
    // otherwise apply the centre and size of the previous input.
    call_change_otf_names(*d);
    whole_image(*d);
    call_newroi(*d);
}

void personal_newregion(MenuDescriptor* d) {
    whole_image(*d);
    set_lens(*d);
    lens_text(*d);
    // The field exists only once personal has built it; before that, the text in st is enough, as
    // personal starts the field from it.
    if (st.lens_field) WMChangeText(st.lens_field, "%s", st.lens_text);
    call_newroi(*d);
}

}  // namespace

int main(int argc, char** argv) {
    yqp::set_args(argc, argv);
    static MenuDescriptor d;
    char value[256];
    st.library = yqp::get_charswitch("-a", 2, value, int(sizeof value)) >= 0;
    tbk::add_option(d, tbk::kToggle, "-sym");
    tbk::add_option(d, tbk::kInteger, "-rolloff=");
    tbk::add_option(d, tbk::kToggle, "-flip");
    tbk::add_option(d, tbk::kToggle, "-top");
    tbk::add_option(d, tbk::kToggle, "-bot");
    tbk::add_option(d, tbk::kToggle, "-mask");
    tbk::add_option(d, tbk::kReal, "-mask=");
    tbk::add_option(d, tbk::kReal, "-ratio=");
    tbk::add_option(d, tbk::kToggle, "-v");
    tbk::add_option(d, tbk::kToggle, "-cf");
    tbk::add_option(d, tbk::kToggle, "-copyright");
    tbk::add_option(d, tbk::kInteger, "-lens=");
    opt(d, kSym) = 1;
    opt(d, kRolloff) = 8;
    opt(d, kVerbose) = 1;
    opt(d, kCopyright) = st.library ? 1 : 0;

    char psf[tbk::kText] = {};
    yqp::getline(psf, tbk::kText - 1, "", 1);
    const char* data = std::getenv("LV_DATA");
    const std::string pattern = data && *data ? std::string(data) + "/*sf" : "*sf";
    // set_slot counts slots from 1, whereas the slots array counts from 0: this PSF is slots[0]
    // and the OTF is slots[1].
    tbk::set_slot(d, 1, tbk::kInputImage, "PSF File", tbk::trimmed_text(psf).c_str(),
                  pattern.c_str());
    tbk::set_slot(d, 2, tbk::kOutputImage, "OTF File", "", "_otf");
    lens_text(d);
    d.hooks.personal = personal;
    d.hooks.personal_extra = personal_extra;
    d.hooks.personal_newinput = personal_newinput;
    d.hooks.personal_newregion = personal_newregion;
    tbk::tbkiomenu("PSF to OTF Conversion", "Additional Parameters", "OtfForge", "tramblex", d);
}
