// Layer and mask sections built byte by byte, and a layered document
// written by ImageMagick.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "psd_test_support.hpp"
#include "psdfile/psdfile.h"

namespace {

struct Bytes {
    std::vector<char> b;
    Bytes& u8(int v) {
        b.push_back(char(v));
        return *this;
    }
    Bytes& u16(int v) { return u8(v >> 8).u8(v); }
    Bytes& u32(unsigned long v) { return u16(int(v >> 16)).u16(int(v & 0xFFFF)); }
    Bytes& text(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    Bytes& add(const Bytes& o) {
        b.insert(b.end(), o.b.begin(), o.b.end());
        return *this;
    }
};

struct Layer {
    int channels = 1;
    unsigned long mask = 0;      // layer mask data length
    unsigned long blending = 0;  // blending ranges length
    std::string name;
    std::vector<std::string> blocks;  // additional information keys
    unsigned long channel_length = 6;
};

Bytes record(const Layer& l) {
    Bytes extra;
    extra.u32(l.mask);
    if (l.mask) extra.u32(0x11223344).zeros(l.mask - 4);
    extra.u32(l.blending);
    if (l.blending) {
        extra.u32(0xAA).u32(0xBB);
        for (unsigned long k = 0; k < (l.blending - 8) / 8; ++k) extra.u32(k).u32(100 + k);
    }
    extra.u8(int(l.name.size())).text(l.name);
    size_t padded = (l.name.size() + 4) & ~size_t(3);
    extra.zeros(padded - 1 - l.name.size());
    for (const std::string& key : l.blocks) extra.text("8BIM").text(key).u32(3).zeros(3);
    Bytes r;
    r.u32(1).u32(2).u32(30).u32(40).u16(l.channels);
    for (int c = 0; c < l.channels; ++c) r.u16(c == 3 ? 0xFFFF : c).u32(l.channel_length);
    r.text("8BIM").text("norm").u8(200).u8(1).u8(10).u8(0);
    r.u32(extra.b.size()).add(extra);
    return r;
}

Bytes layer_section(const std::vector<Layer>& layers, int count, unsigned long pad_to_odd = 0) {
    Bytes body;
    body.u32(0).u16(count);  // layer info length patched below
    for (const Layer& l : layers) body.add(record(l));
    int compression = 0;
    for (const Layer& l : layers)
        for (int c = 0; c < l.channels; ++c)
            body.u16(compression++ % 4).zeros(l.channel_length - 2);
    unsigned long info = body.b.size() - 4;
    for (int i = 0; i < 4; ++i) body.b[i] = char(info >> (24 - 8 * i));
    body.u32(5).zeros(5);  // global layer mask information
    if (pad_to_odd) body.zeros(pad_to_odd);
    Bytes s;
    s.u32(body.b.size()).add(body);
    if (body.b.size() & 1) s.u8(0);
    return s;
}

Bytes document(const Bytes& layers) {
    Bytes d;
    d.text("8BPS").u16(1).zeros(6).u16(3).u32(1).u32(1).u16(8).u16(3);
    d.u32(0).u32(0).add(layers);
    d.u16(0).u8(1).u8(2).u8(3);
    return d;
}

class Layers : public ::testing::Test {
  protected:
    bool read(const Bytes& doc, PSDFile& file) {
        std::string path = dir_.file("layers.psd");
        psd_test::write_bytes(path, doc.b);
        return file.OpenFileForRead(path.data()) && file.ReadFile();
    }
    ct_test::WorkDir dir_{"psdl"};
};

TEST_F(Layers, RecordsAsTheyStandInTheFile) {
    Layer plain;
    Layer masked;
    masked.mask = 20;
    masked.blending = 40;
    masked.name = "abc";
    masked.blocks = {"luni", "lrFX"};
    masked.channels = 4;
    PSDFile file;
    ASSERT_TRUE(read(document(layer_section({plain, masked}, -2)), file));
    PSDLayers& l = file.layers;
    ASSERT_EQ(l.GetLayerCount(), 2);
    EXPECT_EQ(l.GetLayerRecordLayerBottom(1), 30u);
    EXPECT_EQ(l.GetLayerRecordMaskSize(1), 20u);
    EXPECT_EQ(l.GetLayerRecordMaskTop(1), 0x11223344u);
    EXPECT_EQ(l.GetLayerRecordBlendingNumChannels(0), 0u);
    EXPECT_EQ(l.GetLayerRecordBlendingNumChannels(1), 4u);
    EXPECT_EQ(l.GetLayerRecordBlendingGrayBlendSrc(1), 0xAAu);
    EXPECT_EQ(l.GetLayerRecordBlendingChannelDest(3, 1), 103u);
    EXPECT_STREQ(l.GetLayerRecordLayerName(1), "abc");
    EXPECT_EQ(l.GetLayerRecordNumAdjustments(1), 2);
    EXPECT_STREQ(l.GetLayerRecordAdjustmentKeyAsName(0, 1), "unicode layer name");
    EXPECT_STREQ(l.GetLayerRecordAdjustmentKeyAsName(1, 1), "effects layer");
    EXPECT_EQ(l.GetLayerRecordAdjustmentLength(1, 1), 3u);
    EXPECT_STREQ(l.GetLayerRecordAdjustmentSignatureAsName(1, 1), "8BIM");
    EXPECT_EQ(l.GetLayerRecordChannelInfoChannelID(3, 1), 65535);
    EXPECT_STREQ(l.GetLayerRecordBlendModeKeyAsName(1), "normal");
    EXPECT_STREQ(l.GetLayerRecordBlendModeSignatureAsName(1), "8BIM");
    EXPECT_EQ(l.GetLayerRecordOpacity(1), char(200));
    EXPECT_STREQ(l.GetLayerRecordClippingAsName(1), "Non-Base");
    EXPECT_STREQ(l.GetLayerRecordFlagsAsName(1), "Visible|Photoshop5+");
    // Channel compressions run 0, 1, 2, ... over all channels of all layers.
    EXPECT_EQ(l.GetLayerRecordImageDataCompression(0, 1), 1);
    EXPECT_STREQ(l.GetLayerRecordImageDataCompressionAsName(3, 1), "Raw");
    EXPECT_EQ(l.GetGlobalLayerMaskLength(), 5u);
    // The image data is found after the section.
    EXPECT_EQ(file.imageData.GetImageDataLen(), 3u);
    EXPECT_EQ(file.imageData.GetDataBuffer()[2], 3);
}

TEST_F(Layers, NamePaddingAndSectionEnds) {
    for (size_t n : {0u, 3u, 4u, 255u}) {
        SCOPED_TRACE(n);
        Layer named;
        named.name = std::string(n, 'x');
        PSDFile file;
        ASSERT_TRUE(read(document(layer_section({named}, 1)), file));
        EXPECT_EQ(std::string(file.layers.GetLayerRecordLayerName(0)), named.name);
        EXPECT_EQ(file.imageData.GetImageDataLen(), 3u);
    }
    // An odd section length, and tagged blocks after the global mask: the
    // image data is still found.
    for (unsigned long extra : {1ul, 12ul}) {
        SCOPED_TRACE(extra);
        PSDFile file;
        ASSERT_TRUE(read(document(layer_section({Layer{}}, 1, extra)), file));
        EXPECT_EQ(file.imageData.GetImageDataLen(), 3u);
        EXPECT_EQ(file.imageData.GetDataBuffer()[0], 1);
    }
    PSDFile empty;
    Bytes none;
    none.u32(0);
    ASSERT_TRUE(read(document(none), empty));
    EXPECT_EQ(empty.layers.GetLayerCount(), 0);
    EXPECT_EQ(empty.imageData.GetImageDataLen(), 3u);
}

TEST_F(Layers, CutShortRecordsReadFalse) {
    Bytes full = document(layer_section({Layer{}, Layer{}}, 2));
    // Cut inside the second layer record.
    Bytes cut;
    cut.b.assign(full.b.begin(), full.b.begin() + 34 + 8 + 40 + 20);
    PSDFile file;
    EXPECT_FALSE(read(cut, file));
    EXPECT_GE(file.layers.GetLayerCount(), 1);
}

TEST_F(Layers, DocumentWrittenByImageMagick) {
    std::string path = dir_.file("magick.psd");
    auto r = psd_test::reader("layered " + path);
    if (r["__status"] != "0")
        GTEST_SKIP() << "ImageMagick did not write the document: " << r["__output"];
    PSDFile file;
    ASSERT_TRUE(file.OpenFileForRead(path.data()));
    ASSERT_TRUE(file.ReadFile());
    PSDLayers& l = file.layers;
    ASSERT_EQ(l.GetLayerCount(), 2) << r["__output"];
    // identify lists the merged image first, then the layers.
    const char* names[2] = {"first", "second"};
    for (int i = 0; i < 2; ++i) {
        std::string frame = r["frame" + std::to_string(i + 1)];
        SCOPED_TRACE(frame);
        unsigned long w = l.GetLayerRecordLayerRight(i) - l.GetLayerRecordLayerLeft(i);
        unsigned long h = l.GetLayerRecordLayerBottom(i) - l.GetLayerRecordLayerTop(i);
        std::string expected = std::to_string(w) + " " + std::to_string(h) + " +" +
                               std::to_string(l.GetLayerRecordLayerLeft(i)) + " +" +
                               std::to_string(l.GetLayerRecordLayerTop(i)) + " " + names[i];
        EXPECT_EQ(frame, expected);
        EXPECT_STREQ(l.GetLayerRecordLayerName(i), names[i]);
    }
    EXPECT_EQ(file.header.GetColumns(), 64);
    EXPECT_EQ(file.header.GetRows(), 48);
    EXPECT_GE(file.imageData.GetImageDataLen(), 64u * 48u);
}

}  // namespace
