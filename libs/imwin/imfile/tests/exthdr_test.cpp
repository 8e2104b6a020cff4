// Extended header records, typed values, and the field header's bytes.
#include <climits>
#include <cstdlib>

#include "imfile_fixture.hpp"

using ExtendedHeader = ImageFileTest;

TEST_F(ExtendedHeader, TypeFourSizesForTenSections) {
    ASSERT_EQ(open(1, path("e.dv"), "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 4, 4, 10, 1, 1, 1, 2, 6), 0);
    int type = 0, bytes = 0, ints = 0, floats = 0;
    ASSERT_EQ(IMRtExHdrInfo(1, &type, &bytes, &ints, &floats), 0);
    EXPECT_EQ(type, 4);
    // A record is 8 ints and 32 floats, 160 bytes, so ten sections take 1600 of the 5120 bytes.
    // The remaining 3520 less one give the field limit of 3519, and an empty area already uses one
    // of those.
    EXPECT_EQ(bytes, 5120);
    EXPECT_EQ(ints, 8);
    EXPECT_EQ(floats, 32);
    EXPECT_EQ(IMRtFieldHdrSizeMax(1), 3519);
    EXPECT_EQ(IMRtFieldHdrSpace(1), 3518);
    ASSERT_EQ(IMAlExHdrType(1, 1, 1, 10), 0);
    ASSERT_EQ(IMRtExHdrInfo(1, &type, &bytes, &ints, &floats), 0);
    EXPECT_EQ(bytes, 1024 + 2048);
    ASSERT_EQ(IMAlExHdrType(1, 0, 1, 10), 0);
    ASSERT_EQ(IMRtExHdrInfo(1, &type, &bytes, &ints, &floats), 0);
    EXPECT_EQ(bytes, 0);
    testing::internal::CaptureStderr();
    // Type 5 is refused with 702, while the other tests here create types 3 and 4.
    EXPECT_EQ(IMCrExHdr(1, 5, 3), 702);
    testing::internal::GetCapturedStderr();
}

TEST_F(ExtendedHeader, RecordsTravelWithTheFile) {
    std::string f = path("rec.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 2, 2, 2, 2, 1, 1, 2, 6), 0);
    int ints[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float floats[32];
    for (int i = 0; i < 32; ++i) floats[i] = 0.5f * float(i);
    ASSERT_EQ(IMAlExHdrZWT(1, 1, 1, 0, ints, floats), 0);
    // Code 1002 returns whole numbers. The two values lie 1e-10 and 2e-10 below 8 and come back as
    // 8 and 7, so the limit between rounding up and truncating falls between them. Narrowing to
    // float first would make both 8.
    ASSERT_EQ(IMAlExHdrValueZWT(1, 0, 1, 0, 1002, 7.9999999999), 0);
    ASSERT_EQ(IMAlExHdrValueZWT(1, 1, 0, 0, 1002, 7.9999999998), 0);
    ASSERT_EQ(IMAlExHdrValueZWT(1, 1, 0, 0, 20, 2.5), 0);
    // Code 20 is accepted and 21 is not.
    EXPECT_EQ(IMAlExHdrValueZWT(1, 1, 0, 0, 21, 2.5), 701);
    ASSERT_EQ(IMWrHdr2(1, 1), 0);
    std::vector<uint16_t> sec(4, 3);
    for (int s = 0; s < 4; ++s) ASSERT_EQ(IMWrSec(1, sec.data()), 0);
    ASSERT_EQ(IMClose(1), 0);

    auto b = read_bytes(f);
    // Section of (z 1, w 1) in ZWTP is 3; its record starts at 3 x 160.
    EXPECT_EQ(at<int32_t>(b, 1024 + 3 * 160), 1);
    // The floats follow the record's 8 ints, 32 bytes in, so this is floats[1].
    EXPECT_EQ(at<float>(b, 1024 + 3 * 160 + 32 + 4), 0.5f);

    ASSERT_EQ(open(2, f, "ro"), 0);
    int back_i[8];
    float back_f[32];
    ASSERT_EQ(IMRtExHdrZWT(2, 1, 1, 0, back_i, back_f), 0);
    EXPECT_EQ(back_i[7], 8);
    EXPECT_EQ(back_f[31], 15.5f);
    double v = 0;
    ASSERT_EQ(IMRtExHdrValueZWT(2, 0, 1, 0, 1002, &v), 0);
    EXPECT_EQ(int(v), 8);
    ASSERT_EQ(IMRtExHdrValueZWT(2, 1, 0, 0, 1002, &v), 0);
    EXPECT_EQ(int(v), 7);
    ASSERT_EQ(IMRtExHdrValueZWT(2, 1, 0, 0, 20, &v), 0);
    EXPECT_EQ(v, 2.5);
    testing::internal::CaptureStderr();
    // Four sections have indexes 0..3. An index outside them gives 602 when reading a record and
    // 704 when setting one.
    EXPECT_EQ(IMRtExHdr(2, 4, back_i, back_f), 602);
    EXPECT_EQ(IMAlExHdr(2, -1, back_i, back_f), 704);
    testing::internal::GetCapturedStderr();
}

TEST_F(ExtendedHeader, ValueCodesNeedATypedHeader) {
    ASSERT_EQ(open(1, path("t0.dv"), "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 2, 2, 2, 1, 1, 1, 2, 6), 0);
    ASSERT_EQ(IMAlExHdrType(1, 0, 1, 2), 0);
    ASSERT_EQ(IMAlSpg(1, 0, 2048), 0);
    EXPECT_EQ(IMAlExHdrValueZWT(1, 0, 0, 0, 1, 1.0), 702);
    // Starts at 1 so that the check for 0 proves that the failing read resets the output.
    double v = 1;
    EXPECT_EQ(IMRtExHdrValueZWT(1, 0, 0, 0, 1, &v), 702);
    EXPECT_EQ(v, 0);
}

TEST_F(ExtendedHeader, TransferNeedsMatchingTypes) {
    ASSERT_EQ(open(1, path("a.dv"), "new"), 0);
    ASSERT_EQ(open(2, path("b.dv"), "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 2, 2, 2, 1, 1, 1, 2, 6), 0);
    ASSERT_EQ(IMCrHdr3(2, 2, 2, 2, 1, 1, 1, 2, 6), 0);
    // Gives stream 2 type 3, while stream 1 keeps the type 4 that IMCrHdr3 sets up. Records are
    // not converted between types, so the copy fails with 708.
    ASSERT_EQ(IMCrExHdr(2, 3, 1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMTrExHdr(2, 1, 0, 0), 708);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "IMTrExHdr 2->1: extended header type mismatch (3/4)\n");
    ASSERT_EQ(IMCrExHdr(2, 4, 1), 0);
    int ints[8] = {9, 9, 9, 9, 9, 9, 9, 42};
    float floats[32] = {1.25f};
    ASSERT_EQ(IMAlExHdr(1, 1, ints, floats), 0);
    // The destination comes first in both pairs: section 0 of stream 2 receives section 1 of
    // stream 1.
    ASSERT_EQ(IMTrExHdr(2, 1, 0, 1), 0);
    int back_i[8];
    float back_f[32];
    ASSERT_EQ(IMRtExHdr(2, 0, back_i, back_f), 0);
    EXPECT_EQ(back_i[7], 42);
    EXPECT_EQ(back_f[0], 1.25f);
}

TEST_F(ExtendedHeader, IntegerFieldBytesAreExact) {
    std::string f = path("field.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 2, 2, 10, 1, 1, 1, 2, 6), 0);
    ASSERT_EQ(IMAlFieldInt(1, "Exp", 250), 0);
    // The field takes 12 bytes with its newline, and the closing carriage return is the 13th.
    // Space is counted from the limit of 3519, with that closing byte included.
    EXPECT_EQ(IMRtFieldHdrSpace(1), 3519 - 13);
    ASSERT_EQ(IMWrHdr2(1, 1), 0);
    ASSERT_EQ(IMClose(1), 0);
    auto b = read_bytes(f);
    // The field area follows the ten 160-byte records.
    const size_t area = 1024 + 1600;
    std::string text(reinterpret_cast<const char*>(&b[area]), 13);
    // The layout is name, type, length of the value, an equals sign and the value, closed by a
    // newline. The carriage return ends the whole area, and IMRtFieldHdr below leaves it out.
    EXPECT_EQ(text, "Exp,i,3=250\n\r");
    EXPECT_EQ(b[area + 13], 0);
    EXPECT_EQ(b.size(), 1024u + 5120u);

    ASSERT_EQ(open(2, f, "old"), 0);
    int v = 0;
    ASSERT_EQ(IMRtFieldInt(2, "exp", &v), 0);
    EXPECT_EQ(v, 250);
    char* hdr = nullptr;
    int len = 0;
    ASSERT_EQ(IMRtFieldHdr(2, &hdr, &len), 0);
    EXPECT_EQ(std::string(hdr, size_t(len)), "Exp,i,3=250\n");
    IMFreeFieldContentsPtr(hdr);
}

TEST_F(ExtendedHeader, FieldNamesReplaceExactlyAndFindIgnoringCase) {
    std::string f = path("gain.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 2, 2, 1, 1, 1, 1, 2, 6), 0);
    ASSERT_EQ(IMAlFieldInt(1, "Gain", 1), 0);
    // Setting replaces a field when the name matches exactly, so 2 takes the place of 1 and "gain"
    // becomes a second field. Lookup ignores case and returns the first match, so "GAIN" finds 2
    // and not 3.
    ASSERT_EQ(IMAlFieldInt(1, "Gain", 2), 0);
    ASSERT_EQ(IMAlFieldInt(1, "gain", 3), 0);
    EXPECT_EQ(IMRtNumFields(1), 2);
    int v = 0;
    ASSERT_EQ(IMRtFieldInt(1, "GAIN", &v), 0);
    EXPECT_EQ(v, 2);
    float fl = 0;
    EXPECT_EQ(IMRtFieldFloat(1, "Gain", &fl), 733);
    EXPECT_EQ(IMRtFieldInt(1, "Offset", &v), 731);
    EXPECT_EQ(IMRtFieldInt(1, nullptr, &v), 734);
    ASSERT_EQ(IMAlFieldChar(1, "Note", "cells, fixed"), 0);
    ASSERT_EQ(IMAlFieldDouble(1, "Dbl", 0.125), 0);
    // The bytes include a newline, a carriage return and a comma, which also serve as separators
    // in the field area. The value must come back whole by its length.
    const unsigned char bin[5] = {0, 10, 13, 44, 255};
    ASSERT_EQ(IMAlFieldBinary(1, "Raw", bin, 5), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMAlField(1, "Bad", &v, 'x', 0), 722);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "IMAlField: unrecognized field type (x).\n");
    // A name of 64 characters is too long. The next line shows that a text value may not contain a
    // newline.
    EXPECT_EQ(IMAlFieldInt(1, std::string(64, 'n').c_str(), 1), 736);
    EXPECT_EQ(IMAlFieldChar(1, "Lines", "two\nlines"), 726);
    // Not written yet: the file's field area does not know it.
    char type = 0;
    EXPECT_EQ(IMRtField(1, "Gain", nullptr, &type, nullptr), 731);
    ASSERT_EQ(IMWrHdr2(1, 1), 0);
    ASSERT_EQ(IMClose(1), 0);

    ASSERT_EQ(open(2, f, "ro"), 0);
    // The order of creation is kept: Gain, gain, Note, Dbl, Raw. Hence index 1 is "gain", index 3
    // is found for "DBL", and index 5 is one past the end.
    EXPECT_EQ(IMRtNumFields(2), 5);
    void* value = nullptr;
    int size = 0;
    ASSERT_EQ(IMRtField(2, "raw", &value, &type, &size), 0);
    EXPECT_EQ(type, 'b');
    ASSERT_EQ(size, 5);
    EXPECT_EQ(std::memcmp(value, bin, 5), 0);
    IMFreeFieldContentsPtr(value);
    char* text = nullptr;
    ASSERT_EQ(IMRtFieldChar(2, "note", &text), 0);
    EXPECT_STREQ(text, "cells, fixed");
    IMFreeFieldContentsPtr(text);
    double d = 0;
    ASSERT_EQ(IMRtFieldDouble(2, "Dbl", &d), 0);
    EXPECT_EQ(d, 0.125);
    char* name = nullptr;
    ASSERT_EQ(IMRtFieldNum(2, 1, &name, &type, &size, &value), 0);
    EXPECT_STREQ(name, "gain");
    // The name and the value are separate allocations, and the caller frees both.
    IMFreeFieldContentsPtr(name);
    IMFreeFieldContentsPtr(value);
    EXPECT_EQ(IMRtFieldNum(2, 5, &name, &type, &size, &value), 729);
    EXPECT_EQ(type, '0');
    int index = -1;
    ASSERT_EQ(IMFindFieldNum(2, "DBL", &index), 0);
    EXPECT_EQ(index, 3);
}

TEST_F(ExtendedHeader, FieldsBeyondCapacityAreRefused) {
    ASSERT_EQ(open(1, path("full.dv"), "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 2, 2, 1, 1, 1, 1, 2, 6), 0);
    ASSERT_EQ(IMCrExHdr(1, 4, 0), 0);
    // 160 bytes of records rounded to 1024: 863 bytes of fields.
    EXPECT_EQ(IMRtFieldHdrSizeMax(1), 1024 - 160 - 1);
    // With name, type, length and newline the field takes 861 bytes of the 863, so the next one
    // can't fit.
    std::string big(850, 'x');
    ASSERT_EQ(IMAlFieldChar(1, "Big", big.c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMAlFieldChar(1, "More", "0123456789"), 720);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Stream 1 out of field header space."), std::string::npos);
    testing::internal::CaptureStderr();
    // The header write still succeeds. The refused field counts as expected, so the message
    // reports one field out of two.
    ASSERT_EQ(IMWrHdr2(1, 1), 0);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("IMWrHdr2 1: field header overrun\n  num fields=1 out of 2 expected\n"),
              std::string::npos);
}

TEST_F(ExtendedHeader, CorruptFieldAreasParseToErrors) {
    struct Case {
        std::string text;
        int rc;
    };
    // The declared length must match the value: 250 has three digits, so 3 parses, 4 gives 725 and
    // 2 gives 723. A length that is not a number gives 724, and missing commas give 722 or 721.
    const Case cases[] = {
        {"Exp,i,3=250\n\r", 0},   {"Exp,i,4=250\n\r", 725},
        {"Exp,i,2=250\n\r", 723}, {"Exp,i,x=250\n\r", 724},
        {"Exp,i3=250\n\r", 722},  {"Expi3=250\n\r", 721},
        {"Exp,b,9=25\n\r", 723},  {std::string(64, 'N') + ",i,1=5\n\r", 736},
        {"Exp,i,3=250\n", 731},  // no closing carriage return: an empty area
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string f = path("cf.dv");
        ASSERT_EQ(open(1, f, "new"), 0);
        ASSERT_EQ(IMCrHdr3(1, 2, 2, 1, 1, 1, 1, 2, 6), 0);
        ASSERT_EQ(IMWrHdr2(1, 1), 0);
        ASSERT_EQ(IMClose(1), 0);
        auto b = read_bytes(f);
        // Overwrites the start of the field area, which follows the single section's 160-byte
        // record.
        std::memcpy(&b[1024 + 160], c.text.data(), c.text.size());
        write_bytes(f, b);
        testing::internal::CaptureStderr();
        // A malformed field area does not stop the file from opening; the error comes back from
        // the lookup.
        ASSERT_EQ(open(2, f, "ro"), 0);
        int v = 0;
        EXPECT_EQ(IMRtField(2, "Exp", nullptr, nullptr, nullptr), c.rc == 0 ? 0 : c.rc);
        testing::internal::GetCapturedStderr();
        if (c.rc == 0) {
            ASSERT_EQ(IMRtFieldInt(2, "Exp", &v), 0);
            EXPECT_EQ(v, 250);
        }
        ASSERT_EQ(IMClose(2), 0);
    }
}

TEST_F(ExtendedHeader, HeaderCopyBringsExtendedHeaderAndFields) {
    std::string f = path("src.dv"), g = path("dst.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 3, 3, 2, 1, 1, 1, 2, 6), 0);
    int ints[8] = {5};
    float floats[32] = {2.5f};
    ASSERT_EQ(IMAlExHdr(1, 1, ints, floats), 0);
    ASSERT_EQ(IMAlFieldChar(1, "Objective", "60x"), 0);
    ASSERT_EQ(open(2, g, "new"), 0);
    // Stream 1 has not been written or closed at this point, so the copy has to take the record
    // and the field from what the stream holds in memory.
    ASSERT_EQ(IMTrHdr(2, 1), 0);
    ASSERT_EQ(IMWrHdr2(2, 1), 0);
    ASSERT_EQ(IMClose(2), 0);
    ASSERT_EQ(open(3, g, "ro"), 0);
    int nx = 0, ny = 0;
    IMRtXY(3, &nx, &ny);
    EXPECT_EQ(nx, 3);
    int bi[8];
    float bf[32];
    ASSERT_EQ(IMRtExHdr(3, 1, bi, bf), 0);
    EXPECT_EQ(bi[0], 5);
    EXPECT_EQ(bf[0], 2.5f);
    char* text = nullptr;
    ASSERT_EQ(IMRtFieldChar(3, "Objective", &text), 0);
    EXPECT_STREQ(text, "60x");
    IMFreeFieldContentsPtr(text);
}

TEST_F(ExtendedHeader, ResizingKeepsTheNamedFields) {
    // Fields set before the extended header is resized are written with it;
    // the records start from zero.
    std::string f = path("resized.dv");
    ASSERT_EQ(open(1, f, "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 2, 2, 3, 1, 1, 1, 2, 6), 0);
    ASSERT_EQ(IMAlExHdrValueZWT(1, 1, 0, 0, 4, 9.5), 0);
    ASSERT_EQ(IMAlFieldChar(1, "Objective", "60x"), 0);
    ASSERT_EQ(IMAlFieldInt(1, "Exp", 250), 0);
    // The new size has the same 8 ints and 32 floats for three sections, yet the records are
    // reset: the 9.5 set above reads back as 0. The field added afterwards must join the two kept
    // ones.
    ASSERT_EQ(IMAlExHdrSize(1, 8, 32, 3), 0);
    ASSERT_EQ(IMAlFieldDouble(1, "Gain", 1.5), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(IMWrHdr2(1, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(IMClose(1), 0);
    ASSERT_EQ(open(2, f, "ro"), 0);
    char* text = nullptr;
    ASSERT_EQ(IMRtFieldChar(2, "Objective", &text), 0);
    EXPECT_STREQ(text, "60x");
    IMFreeFieldContentsPtr(text);
    int exp = 0;
    ASSERT_EQ(IMRtFieldInt(2, "Exp", &exp), 0);
    EXPECT_EQ(exp, 250);
    double gain = 0;
    ASSERT_EQ(IMRtFieldDouble(2, "Gain", &gain), 0);
    EXPECT_EQ(gain, 1.5);
    double v = -1;
    ASSERT_EQ(IMRtExHdrValueZWT(2, 1, 0, 0, 4, &v), 0);
    EXPECT_EQ(v, 0.0);
}

TEST_F(ExtendedHeader, SelectiveCopyPicksSections) {
    ASSERT_EQ(open(1, path("s.dv"), "new"), 0);
    ASSERT_EQ(IMCrHdr3(1, 2, 2, 4, 2, 3, 1, 2, 6), 0);
    int ints[8] = {};
    float floats[32] = {};
    for (int z = 0; z < 4; ++z)
        for (int w = 0; w < 2; ++w)
            for (int t = 0; t < 3; ++t) {
                // The value encodes its own indexes, so 312 means z 3, w 1, t 2.
                ints[0] = z * 100 + w * 10 + t;
                ASSERT_EQ(IMAlExHdrZWT(1, z, w, t, ints, floats), 0);
            }
    ASSERT_EQ(IMAlFieldInt(1, "Kept", 7), 0);
    ASSERT_EQ(open(2, path("d.dv"), "new"), 0);
    ASSERT_EQ(IMCrHdr3(2, 2, 2, 2, 1, 2, 1, 2, 6), 0);
    const int flags[2] = {0, 1};
    testing::internal::CaptureStdout();
    // Takes z 1 and 3, the wave whose flag is set, and t 0 and 2, and packs them into the 2 x 1 x
    // 2 destination. Destination (0, 0, 0) therefore holds 110 and (1, 0, 1) holds 312.
    ASSERT_EQ(IMTrExHdr3(2, 1, 1, 3, 2, flags, 2, 0, 2, 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Transferring field 0: Kept i 1 7\n");
    int bi[8];
    float bf[32];
    ASSERT_EQ(IMRtExHdrZWT(2, 1, 0, 1, bi, bf), 0);
    EXPECT_EQ(bi[0], 312);
    ASSERT_EQ(IMRtExHdrZWT(2, 0, 0, 0, bi, bf), 0);
    EXPECT_EQ(bi[0], 110);
    int v = 0;
    ASSERT_EQ(IMRtFieldInt(2, "Kept", &v), 0);
    EXPECT_EQ(v, 7);

    // Steps far past the last index take the first index only.
    testing::internal::CaptureStdout();
    // Adding such a step to the start index would overflow an int, so the selection has to end
    // without computing that sum as an int.
    ASSERT_EQ(IMTrExHdr3(2, 1, 3, 3, INT_MAX, flags, 2, 2, 2, INT_MAX), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(IMRtExHdrZWT(2, 0, 0, 0, bi, bf), 0);
    EXPECT_EQ(bi[0], 312);
}
