// The by-reference twins reach their functions with the values.
#include <dlfcn.h>

#include "imfile_fixture.hpp"

using Twins = ImageFileTest;

TEST_F(Twins, ByReferenceCallsMatchDirectCalls) {
    std::string f = path("twin.dv");
    int s = 4, nx = 3, ny = 2, nz = 2, nw = 1, nt = 1, seq = 2, mode = 6;
    // The trailing blanks imitate a fixed-length string argument; imopen_ cuts the attribute at
    // the first blank and passes on "new".
    std::string attr = "new      ";
    ASSERT_EQ(imopen_(&s, f.c_str(), attr.c_str(), int(f.size()), int(attr.size())), 0);
    // The twin is called directly and not through the fixture's open helper, so the stream number
    // is recorded by hand.
    opened_.push_back(s);
    ASSERT_EQ(icrhdr2_(&s, &nx, &ny, &nz, &nw, &nt, &seq, &mode), 0);
    int one = 1;
    // With conversion on, the float values of sec are stored as the 16-bit pixels of mode 6. The
    // second stream leaves conversion off and therefore reads them into uint16_t.
    ASSERT_EQ(ialcon_(&s, &one), 0);
    float sec[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(iwrsec_(&s, sec), 0);
    int titleMode = 0;
    // These are the true figures for the values 1 to 6, with a mean of 21 / 6 = 3.5. They are
    // handed over by the caller, and the maximum is looked for again after reopening.
    float mn = 1, mx = 6, me = 3.5f;
    char title[120];
    // iwrhdr_ has to stop at its own limit, because no terminator in the title would stop it.
    std::memset(title, 'T', sizeof title);  // no NUL within 80 bytes
    ASSERT_EQ(iwrhdr_(&s, title, &titleMode, &mn, &mx, &me), 0);
    int section = 1, line = 0;
    // The header was written between the two sections, so the stream is placed explicitly at the
    // start of section 1 before the next write.
    ASSERT_EQ(imposn_(&s, &section, &line), 0);
    ASSERT_EQ(iwrsec_(&s, sec), 0);
    ASSERT_EQ(imclose_(&s), 0);

    int r = 6;
    std::string ro = "ro";
    ASSERT_EQ(imopen_(&r, f.c_str(), ro.c_str(), int(f.size()), int(ro.size())), 0);
    opened_.push_back(r);
    int size[3], sampling[3], m = 0;
    float a, b, c;
    ASSERT_EQ(irdhdr_(&r, size, sampling, &m, &a, &b, &c), 0);
    // Index 2 is the number of sections, matching nz above; b receives the maximum, the second of
    // the three statistics.
    EXPECT_EQ(size[2], 2);
    EXPECT_EQ(b, 6.0f);
    int z = 0, w = 0, t = 0, out = -1;
    // With one wavelength and one time point, z = 1 is section 1. The next two calls go from
    // coordinates to section number and back, and z starts at 0 so that the answer 1 must have
    // been written by the second call.
    int zz = 1;
    ASSERT_EQ(irtsecnum_(&r, &zz, &w, &t, &out), 0);
    EXPECT_EQ(out, 1);
    ASSERT_EQ(irtzwtnum_(&r, &z, &w, &t, &out), 0);
    EXPECT_EQ(z, 1);
    uint16_t back[6];
    // The same place is now reached by coordinates, so back receives the second section written,
    // ending in 6.
    ASSERT_EQ(imposn_zwt_(&r, &zz, &w, &t), 0);
    ASSERT_EQ(irdsec_(&r, back), 0);
    EXPECT_EQ(back[5], 6);
    char labels[80];
    int count = 0;
    ASSERT_EQ(irtlab_(&r, labels, &count), 0);
    // Of the 120 characters offered, 79 come back, and the 80th byte of the label is the
    // terminator that lets it be read as a string.
    EXPECT_EQ(std::string(labels), std::string(79, 'T'));
    EXPECT_EQ(irtwid_(&r), 0);

    // 34 is the longest attribute length accepted, so 35 is the first to be refused. The lengths
    // are checked before any character is read, so the short literal is not read past its end.
    int tooLong = 35;
    testing::internal::CaptureStderr();
    EXPECT_EQ(imopen_(&r, f.c_str(), "ro", int(f.size()), tooLong), 105);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "IMOpen_ 6: file name is too long.\n");
}

TEST_F(Twins, DensityTwinTakesOneBasedBounds) {
    float buf[6] = {1, 2, 3, 4, 5, 6};  // 3 x 2
    float mn, mx, me;
    // Counted from 1, columns 2 to 3 and rows 1 to 2 select 2, 3, 5 and 6, giving a minimum of 2,
    // a maximum of 6 and a mean of 16 / 4 = 4.
    int row = 3, ignored = 0, x0 = 2, x1 = 3, y0 = 1, y1 = 2;
    ASSERT_EQ(iclden_(buf, &row, &ignored, &x0, &x1, &y0, &y1, &mn, &mx, &me), 0);
    EXPECT_EQ(mn, 2.0f);
    EXPECT_EQ(mx, 6.0f);
    EXPECT_EQ(me, 4.0f);
    // The direct call counts from 0: column 2 of row 1 is element 1 * 3 + 2 = 5, the value 6. A
    // single pixel is its own minimum, maximum and mean, so the sum is 18.
    ASSERT_EQ(IMCalcDen(buf, 3, 0, 2, 2, 1, 1, &mn, &mx, &me), 0);
    EXPECT_EQ(mn + mx + me, 18.0f);
    testing::internal::CaptureStderr();
    // The first column, 2, lies after the last, 1, so the region is refused and not treated as
    // empty or swapped round.
    EXPECT_EQ(IMCalcDen(buf, 3, 0, 2, 1, 0, 0, &mn, &mx, &me), 10000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "IMCalcDen: invalid ROI.\n");
}

TEST_F(Twins, LibraryExportsEveryTwinOfTheFamily) {
    // Callers bind to these by their exact lower-case names with the trailing underscore, so
    // renaming or dropping one breaks them. A twin added to the family needs a row here to be
    // covered.
    const char* names[] = {"irtwid_",
                           "irtexhdr_type_",
                           "irtzwt_",
                           "irtzwt2_",
                           "irtwav_mmm_",
                           "irtwav_mm_",
                           "irtwav2_",
                           "irttlt_",
                           "irtexhdr_info_",
                           "irtspg_",
                           "irtorg_",
                           "irtmst_",
                           "irtmap_",
                           "irtnumlab_",
                           "irtexhdr_size_",
                           "irtexhdr_",
                           "irtdel_",
                           "irtdel2_",
                           "irttimestamp_",
                           "irtfiletype_",
                           "irtlensid_",
                           "irtdat_",
                           "irtscl_",
                           "irtscl2_",
                           "irtcel_",
                           "irtxy_",
                           "irtfileid_",
                           "irtdatabitsperpixel_",
                           "irtmod_",
                           "irtcon_",
                           "irtsiz_",
                           "irtext_",
                           "irtwav_",
                           "irtsym_",
                           "irtsecnum_",
                           "irtexhdr_valuezwt_",
                           "irtexhdr_zwt_",
                           "irtlab_",
                           "irtlab2_",
                           "irtzwtnum_",
                           "ialprt_",
                           "ialwav2_",
                           "ialtlt_",
                           "ialdis_",
                           "ialdis2_",
                           "ialorg_",
                           "ialnumlab_",
                           "ialexhdr_",
                           "ialdel_",
                           "ialdel2_",
                           "ialtimestamp_",
                           "ialfiletype_",
                           "iallensid_",
                           "ialdat_",
                           "ialscl_",
                           "ialscl2_",
                           "ialcon_",
                           "ialcel_",
                           "ialwav_",
                           "ialwav_mmm_",
                           "ialwav_mm_",
                           "ialsym_",
                           "ialmap_",
                           "iallab_",
                           "iallab2_",
                           "ialzwt_",
                           "ialxy_",
                           "ialsiz_",
                           "ialdatabitsperpixel_",
                           "ialmod_",
                           "ialexhdr_zwt_",
                           "ialexhdr_valuezwt_",
                           "ialexhdr_info_",
                           "ialexhdr_type_",
                           "ialspg_",
                           "ialexhdr_size_",
                           "ialexhdr_size2_",
                           "itrcel_",
                           "itrlab_",
                           "itrhdr_",
                           "itrexhdr2_",
                           "itrexhdr3_",
                           "imtrexhdr_",
                           "icrhdr_",
                           "icrhdr2_",
                           "iclden_",
                           "iminterp_",
                           "imcllim_",
                           "ialtltrot_",
                           "imcheckstream_",
                           "imclose_",
                           "imreportinfo_",
                           "imalverbosemode_",
                           "imputhdr_",
                           "imgethdr_",
                           "imposn_",
                           "imposn_zwt_",
                           "imposn_zwtp_",
                           "imopen_",
                           "irdhdr_",
                           "irdhdr2_",
                           "iwrhdr_",
                           "iwrhdrc_",
                           "iwrhdr2_",
                           "irdsec_",
                           "irdlin_",
                           "irdsecl_",
                           "irdpas_",
                           "irdpal_",
                           "iwrsec_",
                           "iwrlin_",
                           "iwrsecl_",
                           "iwrpas_",
                           "iwrpal_"};
    // Looking the names up at run time reports each missing one by name, where a direct reference
    // would stop the whole test from linking. Only the presence of a symbol is checked, not its
    // arguments.
    for (const char* n : names) EXPECT_NE(dlsym(RTLD_DEFAULT, n), nullptr) << n;
}
