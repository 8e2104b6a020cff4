// Byte order, fixed point, the header, resource blocks and profile tags, in
// memory and through small files.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "psd_test_support.hpp"
#include "psdfile/psdfile.h"

namespace {

// Gives two lower-case digits per byte. The unsigned cast matters where char is signed: the byte
// 0xff would otherwise shift as a negative number and give a wrong index.
std::string hex(const char* b, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[(unsigned char)b[i] >> 4];
        s += digits[(unsigned char)b[i] & 15];
    }
    return s;
}

TEST(ByteOrder, ShortsLongsAndNativeForms) {
    char b[4];
    PSDUtil::ShortToBuffer(258, b);
    EXPECT_EQ(hex(b, 2), "0102");
    PSDUtil::NativeShortToBuffer(258, b);
    EXPECT_EQ(hex(b, 2), "0201");
    char be[2] = {1, 2};
    unsigned short s = 0;
    PSDUtil::BufferToNativeShort(be, &s);
    EXPECT_EQ(s, 258);
    PSDUtil::BufferToShort(be, &s);
    EXPECT_EQ(s, 258);

    // Only the low 32 bits reach the buffer, so 2^32 + 5 is stored as 5. The shift needs an
    // unsigned long of more than 32 bits.
    PSDUtil::LongToBuffer((1ul << 32) + 5, b);
    EXPECT_EQ(hex(b, 4), "00000005");
    char ones[4] = {-1, -1, -1, -1};
    unsigned long l = 7;
    PSDUtil::BufferToLong(ones, &l);
    EXPECT_EQ(l, 4294967295ul);
    // A null buffer must leave the output alone, so l still holds the value from the call before.
    PSDUtil::BufferToLong(nullptr, &l);
    EXPECT_EQ(l, 4294967295ul);

    PSDUtil::LongToBuffer(0x01020304, b);
    EXPECT_EQ(hex(b, 4), "01020304");
    PSDUtil::NativeLongToBuffer(0x01020304, b);
    EXPECT_EQ(hex(b, 4), "04030201");
    PSDUtil::BufferToNativeLong(b, &l);
    EXPECT_EQ(l, 0x01020304ul);
}

TEST(ByteOrder, FixedPointAndStrings) {
    // The bytes are the value times 65536, cut to a whole number. 1.5 gives 98304, which is
    // 0x18000; 1.08905 gives about 71371.98 and is stored as 71371, 0x116cb, without rounding up.
    struct Case {
        double value;
        const char* bytes;
    } cases[] = {{1.5, "00018000"},
                 {300, "012c0000"},
                 {65535.5, "ffff8000"},
                 {0.950455, "0000f351"},
                 {1.08905, "000116cb"}};
    for (const Case& c : cases) {
        char b[4];
        PSDUtil::DoubleTo16Dot16Buffer(c.value, b);
        EXPECT_EQ(hex(b, 4), c.bytes) << c.value;
        PSDUtil::FloatTo16Dot16Buffer(float(c.value), b);
        double back = 0;
        PSDUtil::BufferToDoubleFrom16Dot16(b, &back);
        // Truncation can lose up to one step of 1/65536, and the extra 1e-6 allows for float
        // holding fewer digits than double.
        EXPECT_NEAR(back, c.value, 1.0 / 65536 + 1e-6) << c.value;
    }
    // The lowest bit alone is one step, 1/65536. The bytes ff ff 80 00 test the other end: the
    // whole part is read as unsigned, 65535, and not as -1.
    char small[4] = {0, 0, 0, 1};
    float f = 0;
    PSDUtil::BufferToFloatFrom16Dot16(small, &f);
    EXPECT_FLOAT_EQ(f, 1.0f / 65536);
    char top[4] = {-1, -1, (char)0x80, 0};
    PSDUtil::BufferToFloatFrom16Dot16(top, &f);
    EXPECT_FLOAT_EQ(f, 65535.5f);

    char mib[] = "MIB8";
    PSDUtil::ReverseString(mib);
    EXPECT_STREQ(mib, "8BIM");
    char empty[] = "";
    PSDUtil::ReverseString(empty);
    EXPECT_STREQ(empty, "");

    // Three bytes per pixel, rounded up to a multiple of 4: width 1 takes 3 and becomes 4, width 5
    // takes 15 and becomes 16, and width 4 takes 12 and needs no padding.
    for (auto [w, bytes] :
         {std::pair{1ul, 4ul}, {3ul, 12ul}, {4ul, 12ul}, {5ul, 16ul}, {112ul, 336ul}})
        EXPECT_EQ(CalculatePaddedWidth(w), bytes) << w;
}

class Sections : public ::testing::Test {
  protected:
    std::string file(const std::string& name, const std::vector<char>& bytes) {
        std::string path = dir_.file(name);
        psd_test::write_bytes(path, bytes);
        return path;
    }
    ct_test::WorkDir dir_{"psdc"};
};

TEST_F(Sections, HeaderRefusals) {
    std::vector<char> good(26, 0);
    // The count is explicit because the literal holds a zero byte: four signature bytes, then
    // version 1 as 00 01. The bytes set below are the low ends of big-endian fields: 3 channels, 2
    // rows, 2 columns, depth 8 and mode 3.
    std::memcpy(good.data(), "8BPS\0\1", 6);
    good[13] = 3;
    good[17] = 2;
    good[21] = 2;
    good[23] = 8;
    good[25] = 3;
    std::vector<char> version2 = good;
    version2[5] = 2;
    std::vector<char> short_header(good.begin(), good.begin() + 25);
    struct Case {
        const char* name;
        std::vector<char> bytes;
        bool ok;
    } cases[] = {{"version 1", good, true},
                 {"version 2", version2, false},
                 {"25 bytes", short_header, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ifstream in(file("h.psd", c.bytes), std::ios::binary);
        PSDHeader h;
        ASSERT_TRUE(h.SetStreams(&in, nullptr));
        // Set after SetStreams, whose first call resets the attributes. The 99 must survive a
        // refused header, which shows that nothing is decoded before the checks pass.
        h.SetRows(99);
        EXPECT_EQ(h.ReadSection(), c.ok);
        EXPECT_EQ(h.IsValidHeader(), c.ok);
        EXPECT_EQ(h.GetRows(), c.ok ? 2 : 99);
    }

    // Each refused row breaks one condition of ValidateAttributesForWrite, with mode 10 just above
    // the limit of 9. The last row shows that mode 5 is accepted for writing.
    struct Write {
        long rows, columns;
        unsigned short channels, depth, mode;
        bool ok;
    } writes[] = {{0, 1, 3, 8, 3, false}, {1, 0, 3, 8, 3, false},  {1, 1, 0, 8, 3, false},
                  {1, 1, 3, 0, 3, false}, {1, 1, 3, 8, 10, false}, {1, 1, 3, 8, 5, true}};
    for (const Write& w : writes) {
        std::string path = dir_.file("w.psd");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        PSDHeader h;
        h.SetStreams(nullptr, &out);
        h.SetRows(w.rows);
        h.SetColumns(w.columns);
        h.SetChannels(w.channels);
        h.SetDepth(w.depth);
        h.SetMode(w.mode);
        EXPECT_EQ(h.WriteSection(), w.ok) << w.rows << " " << w.columns << " mode " << w.mode;
        // Closing flushes the stream, so the size on disk is final. A refused header must leave
        // the file empty, and an accepted one is exactly 26 bytes.
        out.close();
        EXPECT_EQ(psd_test::file_bytes(path).size(), w.ok ? 26u : 0u);
    }
    PSDHeader h;
    for (auto [mode, name] :
         {std::pair{3, "RGB"}, {4, "CYMK"}, {5, "Invalid"}, {9, "Lab"}, {11, "Invalid"}}) {
        h.SetMode((unsigned short)mode);
        EXPECT_STREQ(h.GetModeAsName(), name);
    }
}

// Blocks written by hand: signature, ID, name, size, data.
std::vector<char> block(unsigned short id, const std::string& name, const std::vector<char>& data) {
    std::vector<char> b = {'8', 'B', 'I', 'M', char(id >> 8), char(id)};
    b.push_back(char(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    // The length byte and the name must fill an even count, so names of 0 and 2 characters get a
    // zero byte and a name of 1 gets none. The size field below leaves out the data's own pad
    // byte.
    if (name.size() % 2 == 0) b.push_back(0);
    unsigned long n = data.size();
    for (int s = 24; s >= 0; s -= 8) b.push_back(char(n >> s));
    b.insert(b.end(), data.begin(), data.end());
    if (n & 1) b.push_back(0);
    return b;
}

std::vector<char> section(const std::vector<std::vector<char>>& blocks) {
    std::vector<char> body;
    for (const auto& b : blocks) body.insert(body.end(), b.begin(), b.end());
    std::vector<char> s;
    for (int sh = 24; sh >= 0; sh -= 8) s.push_back(char(body.size() >> sh));
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

TEST_F(Sections, ResourceBlocksByNameSizeAndID) {
    std::vector<char> res_data = {0, 72, 0, 0, 0, 1, 0, 1, 0, 96, 0, 0, 0, 2, 0, 2};
    std::vector<char> bytes = section({
        block(1034, "", {1}),             // odd size: a pad byte
        block(1037, "a", {0, 0, 0, 45}),  // one-character name
        block(1033, "ab", {9, 9}),        // two-character name, not parsed
        block(4321, "", {}),              // size 0
        block(1005, "", res_data), block(1011, "", {1, 0, 0, 1, (char)0xFF, 0, 0, 1, 5}),
        block(1026, "", {0, 1, 0, 2, 0, 3, 4}),  // 7 bytes: three IDs
        block(1044, "", {0, 0}),                 // shorter than its layout
    });
    // These four bytes lie past the section's stated length. Reading must stop right before them
    // and not take them for the start of another block.
    bytes.insert(bytes.end(), {'t', 'a', 'i', 'l'});
    std::ifstream in(file("res.bin", bytes), std::ios::binary);
    PSDImageRes res;
    res.SetStreams(&in, nullptr);
    ASSERT_TRUE(res.ReadSection());
    EXPECT_EQ(in.tellg(), std::streamoff(bytes.size() - 4));
    ASSERT_EQ(res.GetNumResourceBlocks(), 8u);
    auto* copyright = dynamic_cast<PSDCopyrightFlagRB*>(res.GetResourceBlock(0));
    ASSERT_NE(copyright, nullptr);
    EXPECT_TRUE(copyright->GetFlag());
    EXPECT_EQ(copyright->GetDataBlockSize(), 1u);
    // 12 bytes of header, 1 of data and 1 of padding. The 16 of the next block is made of 7 bytes
    // up to the name length, a name of 1, the size field of 4 and 4 bytes of data.
    EXPECT_EQ(copyright->GetResourceBlockSize(), 14u);
    auto* angle = dynamic_cast<PSDGlobalAngleRB*>(res.GetResourceBlock(1));
    ASSERT_NE(angle, nullptr);
    EXPECT_EQ(angle->GetAngle(), 45u);
    EXPECT_EQ(angle->GetResourceBlockSize(), 16u);
    PSDResourceBlock* generic = res.GetResourceBlock(2);
    EXPECT_NE(dynamic_cast<PSDGenericResourceBlock*>(generic), nullptr);
    EXPECT_EQ(generic->GetResourceID(), 1033);
    EXPECT_STREQ(generic->GetIDAsName(), " 1033 - Thumbnail Resource");
    EXPECT_EQ(res.GetResourceBlock(3)->GetDataBlock(), nullptr);
    EXPECT_STREQ(res.GetResourceBlock(3)->GetIDAsName(), "Unknown ");
    auto* resolution = dynamic_cast<PSDResolutionInfoRB*>(res.GetResourceBlock(4));
    ASSERT_NE(resolution, nullptr);
    EXPECT_EQ(resolution->GetVertResolution(), 72);  // the horizontal values for both
    EXPECT_EQ(resolution->GetVertResolutionUnits(), 1);
    auto* flags = dynamic_cast<PSDPrintFlagsRB*>(res.GetResourceBlock(5));
    ASSERT_NE(flags, nullptr);
    EXPECT_TRUE(flags->GetPrintLabels());
    EXPECT_TRUE(flags->GetPrintRegistrationMarks());
    EXPECT_FALSE(flags->GetPrintNegative());  // 0xFF reads false
    EXPECT_TRUE(flags->GetPrintCaption());
    auto* groups = dynamic_cast<PSDLayersGroupInfoRB*>(res.GetResourceBlock(6));
    ASSERT_NE(groups, nullptr);
    // Seven bytes hold three whole 2-byte IDs. The odd byte left over is not an ID, but it must
    // still be written back below.
    EXPECT_EQ(groups->GetNumLayers(), 3);
    EXPECT_EQ(groups->GetLayerID(2), 3);
    // A document ID block of 2 bytes is kept as a generic block.
    EXPECT_NE(dynamic_cast<PSDGenericResourceBlock*>(res.GetResourceBlock(7)), nullptr);
    EXPECT_EQ(res.GetResourceBlock(7)->GetResourceID(), 1044);

    // Printing a nine-byte print flags block gives nine flag lines.
    testing::internal::CaptureStdout();
    flags->PrintInfo();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              " 1011 - Print Flags\nLabels: - True\nCorner Crop Marks: - False\nUnknown: - False\n"
              "Registration Marks: - True\nNegative: - False\nUnknown: - False\nUnknown: - False\n"
              "Cation: - True\nUnknown: - True\n");

    // Written back through one file object: the same section, byte for byte.
    std::string out_path = dir_.file("res.out");
    std::ofstream out(out_path, std::ios::binary);
    res.SetStreams(nullptr, &out);
    ASSERT_TRUE(res.WriteSection());
    out.close();
    std::vector<char> written = psd_test::file_bytes(out_path);
    // The names are gone from the expected bytes, since headers are written with an empty one.
    // Without "a" the block keeps its size, as a pad byte takes the name's place; without "ab" it
    // is 14 bytes and not 16, so the section length shrinks by 2. The odd byte of 1026 and the
    // short 1044 block come back from the raw data.
    std::vector<char> unnamed =
        section({block(1034, "", {1}), block(1037, "", {0, 0, 0, 45}), block(1033, "", {9, 9}),
                 block(4321, "", {}), block(1005, "", res_data),
                 block(1011, "", {1, 0, 0, 1, (char)0xFF, 0, 0, 1, 5}),
                 block(1026, "", {0, 1, 0, 2, 0, 3, 4}), block(1044, "", {0, 0})});
    EXPECT_EQ(written, unnamed);
}

TEST_F(Sections, ConstructedBlocksWriteWhatTheyAnnounce) {
    std::string path = dir_.file("made.bin");
    std::ofstream out(path, std::ios::binary);
    PSDImageRes res;
    res.SetStreams(nullptr, &out);
    res.AddResourceBlock(new PSDGenericResourceBlock);  // no data: nothing at all
    res.AddResourceBlock(new PSDResolutionInfoRB);
    res.AddResourceBlock(new PSDDocumentIDRB);
    auto* groups = new PSDLayersGroupInfoRB;
    groups->SetResourceID(1026);
    groups->AddLayer(7);
    groups->AddLayer(8);
    res.AddResourceBlock(groups);
    // The casts give the initializer list a single element type. res owns each block once it is
    // added and deletes it.
    for (PSDResourceBlock* b :
         {(PSDResourceBlock*)new PSDPrintFlagsRB, (PSDResourceBlock*)new PSDLayerStateInfoRB,
          (PSDResourceBlock*)new PSDGridGuidesRB, (PSDResourceBlock*)new PSDCopyrightFlagRB,
          (PSDResourceBlock*)new PSDGlobalAngleRB, (PSDResourceBlock*)new PSDPrintFlagsInfoRB})
        res.AddResourceBlock(b);
    ASSERT_TRUE(res.WriteSection());
    out.close();
    // Read back, every block is whole and the section ends where it says.
    std::vector<char> bytes = psd_test::file_bytes(path);
    std::ifstream in(path, std::ios::binary);
    PSDImageRes back;
    back.SetStreams(&in, nullptr);
    ASSERT_TRUE(back.ReadSection());
    EXPECT_EQ(in.tellg(), std::streamoff(bytes.size()));
    // Ten blocks were added and the empty generic one left no bytes, so the indexes below are one
    // lower than the order of adding: 1 is the document ID block.
    ASSERT_EQ(back.GetNumResourceBlocks(), 9u);
    EXPECT_EQ(back.GetResourceBlock(1)->GetDataBlockSize(), 4u);
    auto* grid = dynamic_cast<PSDGridGuidesRB*>(back.GetResourceBlock(5));
    ASSERT_EQ(grid, nullptr);  // written with ID 0: read back as generic
    // Each size covers header, data and padding, so the sum must equal the file less the 4-byte
    // section length.
    unsigned long sizes = 0;
    for (unsigned long i = 0; i < back.GetNumResourceBlocks(); ++i)
        sizes += back.GetResourceBlock(i)->GetResourceBlockSize();
    EXPECT_EQ(sizes, bytes.size() - 4);
    PSDGlobalAngleRB angle;
    EXPECT_EQ(angle.GetAngle(), 30u);
    PSDGridGuidesRB fresh;
    EXPECT_EQ(fresh.GetVersion(), 1u);
    EXPECT_EQ(fresh.GetGridCycleX(), 576u);
    EXPECT_EQ(fresh.GetGuideCount(), 0u);
}

TEST(ProfileTags, EncodingSizesAndTexts) {
    PSDICCTag desc(PSDICCTag::TAGID_PROFILE_DESCRIPTION);
    char srgb[] = "sRGB IEC61966-2.1";
    ASSERT_TRUE(desc.SetDescTypeAttribute(srgb));
    // 17 characters give 108 and the 43 of the next text give 134, so a description takes 91 bytes
    // beyond its text. Setting the second text replaces the first, and padding to a multiple of 4
    // turns 134 into 136.
    EXPECT_EQ(desc.GetTagSize(), 108u);
    char viewing[] = "Reference Viewing Condition in IEC61966-2.1";
    ASSERT_TRUE(desc.SetDescTypeAttribute(viewing));
    EXPECT_EQ(desc.GetTagSize(), 134u);
    EXPECT_EQ(desc.GetPaddedTagSize(), 136u);
    EXPECT_STREQ(desc.GetAttributeAsName(), viewing);

    PSDICCTag text(PSDICCTag::TAGID_CPRT);
    char copyright[] = "Copyright (c) 1998 Hewlett-Packard Company";
    ASSERT_TRUE(text.SetTextTypeAttribute(copyright));
    // 8 bytes of type and reserved space, 42 characters and a terminator make 51. The padded size
    // adds one byte, at index 51, which must be zero.
    EXPECT_EQ(text.GetTagSize(), 51u);
    EXPECT_EQ(text.GetPaddedTagSize(), 52u);
    EXPECT_EQ(text.GetTagData()[51], 0);
    EXPECT_EQ(text.GetDescTypeAttribute(), nullptr);

    PSDICCTag curve(PSDICCTag::TAGID_RED_TONE_CURVE);
    ASSERT_TRUE(curve.SetCurveTypeAttribute(
        PROFILE_SRGB_CURVE_COUNT, const_cast<unsigned short*>(PROFILE_SRGB_DEFAULT_CURVE)));
    // 12 bytes for type, reserved space and count, then 1024 entries of 2 bytes: 12 + 2048 = 2060.
    EXPECT_EQ(curve.GetTagSize(), 2060u);
    EXPECT_STREQ(curve.GetCurveTypeAttribute(), "Count:1024");
    EXPECT_STREQ(curve.GetTagIDAsName(), "rTRC");

    PSDICCTag tech(PSDICCTag::TAGID_TECHNOLOGY);
    char crt[] = "CRT ";
    ASSERT_TRUE(tech.SetTechnologyAsName(crt));
    EXPECT_STREQ(tech.GetSignatureTypeAttribute(), "Signature:CRT ");

    PSDICCTag xyz(PSDICCTag::TAGID_MEDIA_WHITE_POINT);
    ASSERT_TRUE(xyz.SetXYZTypeAttribute(0.950455, 1.0, 1.08905));
    // Offset 8 skips the type signature and the reserved bytes. Three 16.16 values follow: 1.0 is
    // 00010000, and the other two match the byte cases of the fixed point test.
    EXPECT_EQ(hex(xyz.GetTagData() + 8, 12), "0000f35100010000000116cb");

    EXPECT_EQ(PROFILE_SRGB_DEFAULT_CURVE[0], 0);
    // Entry i is the sRGB curve at i/1023, scaled to 65535. Entry 4 lies on the linear part:
    // 4/1023/12.92 * 65535 is about 19.8, which rounds to 20.
    EXPECT_EQ(PROFILE_SRGB_DEFAULT_CURVE[4], 20);
    EXPECT_EQ(PROFILE_SRGB_DEFAULT_CURVE[1022], 65389);
    EXPECT_EQ(PROFILE_SRGB_DEFAULT_CURVE[1023], 65535);
}

TEST(Profile, SizesAndReadingBack) {
    PSDICCProfileRB srgb(PSDICCProfileRB::PROFILE_NAME_SRGB);
    EXPECT_EQ(srgb.GetNumTags(), 17u);
    EXPECT_EQ(srgb.GetHdrProfileSize(), 7264u);
    EXPECT_EQ(srgb.GetDataBlockSize(), 7264u);
    EXPECT_EQ(srgb.GetResourceBlockSize(), 7276u);
    srgb.SetProfile(PSDICCProfileRB::PROFILE_NAME_SRGB);
    EXPECT_EQ(srgb.GetNumTags(), 34u);
    PSDICCTag* last = srgb.FindTag(PSDICCTag::TAGID_CPRT);
    ASSERT_NE(last, nullptr);
    EXPECT_NE(last, srgb.FindTag(PSDICCTag::TAGID_PROFILE_DESCRIPTION));

    PSDICCProfileRB empty;
    empty.CalculateBlockSize();
    // A profile without tags still has its 128-byte header and the 4-byte tag count.
    EXPECT_EQ(empty.GetHdrProfileSize(), 132u);
    EXPECT_STREQ(srgb.GetHdrColorSpaceAsName(), "RGB");
    srgb.SetHdrColorSpace(PSDICCProfileRB::COLORSPACE_BCLR);
    EXPECT_STREQ(srgb.GetHdrColorSpaceAsName(), "11 Color");
    EXPECT_STREQ(srgb.GetHdrCreationAsString(), "2/9/1998 6:49:0");
}

}  // namespace

namespace {

TEST_F(Sections, FileOpensAndCloses) {
    std::string one = dir_.file("one.bin");
    psd_test::write_bytes(one, {'8'});
    std::string missing = dir_.file("missing.psd");
    for (const std::string& path : {missing, one}) {
        PSDFile file;
        std::string name = path;
        EXPECT_FALSE(file.OpenFileForRead(name.data())) << path;
        EXPECT_FALSE(file.ReadFile()) << "no stream is left open";
    }

    // Opening for reading while a write is open ends the write: nothing is
    // written, and the target is unchanged.
    std::string target = dir_.file("target.psd");
    psd_test::write_bytes(target, {'o', 'l', 'd'});
    PSDFile file;
    ASSERT_TRUE(file.OpenFileForWrite(target.data()));
    EXPECT_FALSE(file.OpenFileForRead(one.data()));
    EXPECT_EQ(psd_test::file_bytes(target), (std::vector<char>{'o', 'l', 'd'}));

    // No resource blocks: header, three empty lengths, compression, data.
    PSDFile bare;
    ASSERT_TRUE(bare.OpenFileForWrite(target.data()));
    bare.header.SetRows(1);
    bare.header.SetColumns(1);
    // The header defaults of 3 channels and depth 8 make a single pixel 3 bytes long.
    char pixels[3] = {7, 8, 9};
    ASSERT_TRUE(bare.imageData.SetDataBuffer(pixels, 3));
    ASSERT_TRUE(bare.WriteFile());
    bare.CloseFile();
    std::vector<char> b = psd_test::file_bytes(target);
    // 26 header bytes, three 4-byte lengths of zero, 2 bytes of compression and 3 of pixels make
    // 43.
    ASSERT_EQ(b.size(), 26u + 12 + 2 + 3);
    EXPECT_EQ(std::vector<char>(b.begin() + 26, b.end()),
              (std::vector<char>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9}));

    // A wrong signature fails at the header and leaves the other sections.
    b[0] = 'X';
    // Only one signature byte differs, so the file keeps its full size and opening it succeeds.
    // The refusal comes later, from the header check during ReadFile.
    psd_test::write_bytes(target, b);
    PSDFile wrong;
    ASSERT_TRUE(wrong.OpenFileForRead(target.data()));
    EXPECT_FALSE(wrong.ReadFile());
    EXPECT_FALSE(wrong.IsValidFile());
    // The file does hold 3 bytes of pixels, so a length of 0 shows that reading stopped before
    // them.
    EXPECT_EQ(wrong.imageData.GetImageDataLen(), 0u);
}

}  // namespace
