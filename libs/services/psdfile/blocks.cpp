/*
 * Reads, writes and prints small image resource blocks of a PSD file, one class for each kind of
 * block. ReadDataBlock picks fields out of data_block_ at fixed byte offsets, after checking that
 * enough bytes are there. WriteResourceBlock passes a block that still holds read data to
 * WriteReadData; otherwise it sets the size, writes the header and then builds the data from the
 * fields. Where a class has WrittenBlockSize, it makes the same choice, so a change to a layout
 * has to be made in the reader, the writer and the size together.
 */
#include <cstdio>
#include <cstring>

#include "psdfile/psd_blocks.h"
#include "psdfile/psd_util.h"
#include "stream_io.h"

const unsigned short DEFAULT_RESOLUTION = 72;
const char* const PIXELS_PER_INCH_STR = "Pixels Per Inch";
const char* const PIXELS_PER_CM_STR = "Pixels Per CM";
const char* const INVALID_PIXELS_PER_STR = "Invalid Pixels Per...";
const char* const UNIT_INCHES_STR = "Inch Units";
const char* const UNIT_CM_STR = "CM Units";
const char* const UNIT_POINTS_STR = "Point Units";
const char* const UNIT_COLUMNS_STR = "Column Units";
const char* const INVALID_UNITS_STR = "Invalid Units";

namespace {

// A byte is true when, as a signed number, it is above 0.
bool flag_byte(const char* data, unsigned long i) {
    // Plain char is signed on some platforms and unsigned on others. The cast gives one answer on
    // all of them: 1 to 127 is true, while 0xFF reads as -1 and is false.
    return static_cast<signed char>(data[i]) > 0;
}

// Does no bounds check. Callers first make sure that the block reaches past offset + 2.
unsigned short u16(char* data, unsigned long offset) {
    unsigned short v = 0;
    PSDUtil::BufferToShort(data + offset, &v);
    return v;
}

// Unchecked like u16: the 16 bytes asked for by the grid block, for example, just cover its last
// read at offset 12.
unsigned long u32(char* data, unsigned long offset) {
    unsigned long v = 0;
    PSDUtil::BufferToLong(data + offset, &v);
    return v;
}

void put16(char* data, unsigned long offset, unsigned short v) {
    PSDUtil::ShortToBuffer(v, data + offset);
}

void put32(char* data, unsigned long offset, unsigned long v) {
    PSDUtil::LongToBuffer(v, data + offset);
}

// The newline is part of the text, so formats that print it end in a bare %s.
const char* true_false(bool v) {
    return v ? "True\n" : "False\n";
}

// Rounds up to the next even number, as resource data is padded to an even length: 9 gives 10, and
// 10 stays 10.
unsigned long even(unsigned long n) {
    return n + (n & 1);
}

}  // namespace

// Whether the data read holds at least `size` bytes.
#define PSD_NEEDS_DATA(size) \
    if (!data_block_ || data_block_size_ < (size)) return false

// ---- resolution ----

PSDResolutionInfoRB::PSDResolutionInfoRB()
    : horiz_res_(DEFAULT_RESOLUTION), vert_res_(DEFAULT_RESOLUTION) {
    SetResourceID(RS_1005);
    // Eight 16-bit fields take 16 bytes; the writer sets the same size.
    SetDataBlockSize(16);
}

// An unknown value yields a text and not null, so PrintInfo can pass the result straight to %s.
const char* PSDResolutionInfoRB::GetPixelUnitsAsName(unsigned short value) {
    switch (value) {
        case PIXELS_PER_INCH:
            return PIXELS_PER_INCH_STR;
        case PIXELS_PER_CM:
            return PIXELS_PER_CM_STR;
        default:
            return INVALID_PIXELS_PER_STR;
    }
}

const char* PSDResolutionInfoRB::GetUnitsAsName(unsigned short value) {
    switch (value) {
        case UNIT_INCHES:
            return UNIT_INCHES_STR;
        case UNIT_CM:
            return UNIT_CM_STR;
        case UNIT_POINTS:
            return UNIT_POINTS_STR;
        case UNIT_COLUMNS:
            return UNIT_COLUMNS_STR;
        default:
            return INVALID_UNITS_STR;
    }
}

bool PSDResolutionInfoRB::ReadDataBlock() {
    PSD_NEEDS_DATA(8);
    horiz_res_ = vert_res_ = u16(data_block_, 0);
    horiz_res_fraction_ = vert_res_fraction_ = u16(data_block_, 2);
    horiz_res_unit_ = vert_res_unit_ = u16(data_block_, 4);
    width_unit_ = height_unit_ = u16(data_block_, 6);
    return true;
}

// The fields matter only for a block without read data. They go out as two runs of four 16-bit
// values, the horizontal ones in bytes 0 to 7 and the vertical ones in bytes 8 to 15.
bool PSDResolutionInfoRB::WriteResourceBlock() {
    if (HoldsReadData()) return WriteReadData();
    // The size is set before the header is written, because in a PSD file the length stands in
    // front of the data.
    SetDataBlockSize(16);
    WriteResourceBlockHeader();
    char d[16];
    put16(d, 0, horiz_res_);
    put16(d, 2, horiz_res_fraction_);
    put16(d, 4, horiz_res_unit_);
    put16(d, 6, width_unit_);
    put16(d, 8, vert_res_);
    put16(d, 10, vert_res_fraction_);
    put16(d, 12, vert_res_unit_);
    put16(d, 14, height_unit_);
    psd_io::write(output_, d, 16);
    return OutputGood();
}

void PSDResolutionInfoRB::PrintInfo() {
    std::printf("%s\n", GetIDAsName());
    std::printf("Horiz Res:%u\n", unsigned(horiz_res_));
    std::printf("Horiz Pixel Units:%s\n", GetPixelUnitsAsName(horiz_res_unit_));
    std::printf("Horiz Units:%s\n", GetUnitsAsName(width_unit_));
    std::printf("Vert Res:%u\n", unsigned(vert_res_));
    std::printf("Vert Pixel Units:%s\n", GetPixelUnitsAsName(vert_res_unit_));
    std::printf("Vert Units:%s\n", GetUnitsAsName(height_unit_));
}

// ---- print flags ----

namespace {
// Nine is odd, so the written data needs a padding byte and the size method has to round up.
const unsigned long kPrintFlagsSize = 9;
}

bool PSDPrintFlagsRB::ReadDataBlock() {
    // Eight bytes are enough although nine are written, since the last flag used is at offset 7.
    PSD_NEEDS_DATA(8);
    labels_ = flag_byte(data_block_, 0);
    crop_marks_ = flag_byte(data_block_, 1);
    registration_marks_ = flag_byte(data_block_, 3);
    negative_ = flag_byte(data_block_, 4);
    caption_ = flag_byte(data_block_, 7);
    return true;
}

bool PSDPrintFlagsRB::WriteResourceBlock() {
    if (HoldsReadData()) return WriteReadData();
    SetDataBlockSize(kPrintFlagsSize);
    WriteResourceBlockHeader();
    // Zero-filled because bytes 2, 5, 6 and 8 have no field here and must still go out with a
    // defined value.
    char d[kPrintFlagsSize] = {};
    d[0] = labels_;
    d[1] = crop_marks_;
    d[3] = registration_marks_;
    d[4] = negative_;
    d[7] = caption_;
    WritePaddedData(d, kPrintFlagsSize);
    return OutputGood();
}

unsigned long PSDPrintFlagsRB::WrittenBlockSize() {
    // 12 bytes stand in front of the data, so a block built from fields takes 12 + even(9) = 22
    // bytes.
    return HoldsReadData() ? PSDResourceBlock::WrittenBlockSize() : 12 + even(kPrintFlagsSize);
}

// Prints the raw bytes and not the fields, so bytes that ReadDataBlock passes over are listed too.
// Bytes from index 8 on have no entry in names and show as Unknown.
void PSDPrintFlagsRB::PrintInfo() {
    static const char* const names[8] = {
        "Labels",   "Corner Crop Marks", "Unknown", "Registration Marks",
        "Negative", "Unknown",           "Unknown", "Cation"};
    std::printf("%s\n", GetIDAsName());
    // Without data there is nothing to list, and the block prints its name alone.
    if (data_block_size_ == 0 || !data_block_) return;
    for (unsigned long i = 0; i < data_block_size_; ++i)
        std::printf("%s: - %s", i < 8 ? names[i] : "Unknown",
                    true_false(flag_byte(data_block_, i)));
}

// ---- layer state ----

bool PSDLayerStateInfoRB::ReadDataBlock() {
    // Any bytes after the first two are ignored.
    PSD_NEEDS_DATA(2);
    target_layer_ = u16(data_block_, 0);
    return true;
}

bool PSDLayerStateInfoRB::WriteResourceBlock() {
    if (HoldsReadData()) return WriteReadData();
    SetDataBlockSize(2);
    WriteResourceBlockHeader();
    char d[2];
    put16(d, 0, target_layer_);
    psd_io::write(output_, d, 2);
    return OutputGood();
}

unsigned long PSDLayerStateInfoRB::WrittenBlockSize() {
    // 12 bytes in front plus one 16-bit value; the length is even, so no padding is added.
    return HoldsReadData() ? PSDResourceBlock::WrittenBlockSize() : 14;
}

void PSDLayerStateInfoRB::PrintInfo() {
    std::printf("%s\n", GetIDAsName());
    std::printf("Active Layer:%u\n", unsigned(target_layer_));
}

// ---- layer groups ----

void PSDLayersGroupInfoRB::AddLayer(unsigned short group_id) {
    group_ids_.push_back(group_id);
    ++num_layers_;
    // Keeps the size at two bytes for each ID, so three layers give 6.
    SetDataBlockSize(2ul * num_layers_);
}

bool PSDLayersGroupInfoRB::ReadDataBlock() {
    // A missing buffer is an error only when the size says there should be data. An empty block
    // reads as an empty list and succeeds.
    if (!data_block_ && data_block_size_ != 0) return false;
    // The count is worked out before the loop because AddLayer sets the block size anew on each
    // pass. An odd last byte is dropped: 7 bytes give 3 IDs.
    unsigned long count = data_block_size_ / 2;
    for (unsigned long i = 0; i < count; ++i) AddLayer(u16(data_block_, 2 * i));
    // Sets the size to the whole IDs read, also when the count is 0 and AddLayer never ran.
    SetDataBlockSize(2 * count);
    return true;
}

// The IDs written: the count, but never more than the list holds.
unsigned long PSDLayersGroupInfoRB::WrittenCount() {
    return num_layers_ < group_ids_.size() ? num_layers_ : group_ids_.size();
}

unsigned long PSDLayersGroupInfoRB::WrittenBlockSize() {
    // Uses the same count as the writer, so three IDs give 12 + 6 = 18 bytes in both places.
    return HoldsReadData() ? PSDResourceBlock::WrittenBlockSize() : 12 + 2 * WrittenCount();
}

bool PSDLayersGroupInfoRB::WriteResourceBlock() {
    if (HoldsReadData()) return WriteReadData();
    // Taken once, so that the size in the header and the number of IDs written after it agree.
    unsigned long count = WrittenCount();
    SetDataBlockSize(2 * count);
    WriteResourceBlockHeader();
    for (unsigned long i = 0; i < count; ++i) {
        char d[2];
        put16(d, 0, group_ids_[i]);
        psd_io::write(output_, d, 2);
    }
    return OutputGood();
}

void PSDLayersGroupInfoRB::PrintInfo() {
    std::printf("%s\n", GetIDAsName());
    std::printf("Num Layers:%u\n", unsigned(num_layers_));
    for (unsigned long i = 0; i < num_layers_ && i < group_ids_.size(); ++i)
        std::printf("Layer %lu:%u\n", i, unsigned(group_ids_[i]));
}

// ---- grid and guides ----

bool PSDGridGuidesRB::ReadDataBlock() {
    // Only the first 16 bytes are parsed. Guide entries behind them stay in the data block, and
    // guide_count_ just records how many were announced.
    PSD_NEEDS_DATA(16);
    version_ = u32(data_block_, 0);
    grid_cycle_x_ = u32(data_block_, 4);
    grid_cycle_y_ = u32(data_block_, 8);
    guide_count_ = u32(data_block_, 12);
    return true;
}

bool PSDGridGuidesRB::WriteResourceBlock() {
    if (HoldsReadData()) return WriteReadData();
    SetDataBlockSize(16);
    WriteResourceBlockHeader();
    char d[16];
    put32(d, 0, version_);
    put32(d, 4, grid_cycle_x_);
    put32(d, 8, grid_cycle_y_);
    // guide_count_ is not used here: a count above zero would announce entries that this method
    // does not write.
    put32(d, 12, 0);  // no guide entries follow
    psd_io::write(output_, d, 16);
    return OutputGood();
}

unsigned long PSDGridGuidesRB::WrittenBlockSize() {
    return HoldsReadData() ? PSDResourceBlock::WrittenBlockSize() : 28;
}

void PSDGridGuidesRB::PrintInfo() {
    std::printf("%s\n", GetIDAsName());
    std::printf("Version:%lu\n", version_);
    std::printf("GridCycleX:%lu\n", grid_cycle_x_);
    std::printf("GridCycleY:%lu\n", grid_cycle_y_);
    std::printf("GuideCount:%lu\n", guide_count_);
}

// ---- copyright flag ----

bool PSDCopyrightFlagRB::ReadDataBlock() {
    PSD_NEEDS_DATA(1);
    flag_ = flag_byte(data_block_, 0);
    return true;
}

bool PSDCopyrightFlagRB::WriteResourceBlock() {
    if (HoldsReadData()) return WriteReadData();
    SetDataBlockSize(1);
    WriteResourceBlockHeader();
    char d = flag_ ? 1 : 0;
    // One byte is an odd length, so it goes out padded to two.
    WritePaddedData(&d, 1);
    return OutputGood();
}

unsigned long PSDCopyrightFlagRB::WrittenBlockSize() {
    // 12 bytes in front, one flag byte and one padding byte.
    return HoldsReadData() ? PSDResourceBlock::WrittenBlockSize() : 14;
}

void PSDCopyrightFlagRB::PrintInfo() {
    std::printf("%s\n", GetIDAsName());
    std::printf("Copyrighted: - %s", true_false(flag_));
}

// ---- global angle ----

bool PSDGlobalAngleRB::ReadDataBlock() {
    PSD_NEEDS_DATA(4);
    angle_ = u32(data_block_, 0);
    return true;
}

bool PSDGlobalAngleRB::WriteResourceBlock() {
    if (HoldsReadData()) return WriteReadData();
    SetDataBlockSize(4);
    WriteResourceBlockHeader();
    char d[4];
    put32(d, 0, angle_);
    psd_io::write(output_, d, 4);
    return OutputGood();
}

unsigned long PSDGlobalAngleRB::WrittenBlockSize() {
    return HoldsReadData() ? PSDResourceBlock::WrittenBlockSize() : 16;
}

void PSDGlobalAngleRB::PrintInfo() {
    std::printf("%s\n", GetIDAsName());
    std::printf("Global Angle:%lu\n", angle_);
}

// ---- document ID ----

PSDDocumentIDRB::PSDDocumentIDRB() {
    // ID and size are set at construction, so a new block is described correctly before anything
    // is read.
    SetResourceID(RS_1044);
    SetDataBlockSize(4);
}

bool PSDDocumentIDRB::ReadDataBlock() {
    PSD_NEEDS_DATA(4);
    id_ = u32(data_block_, 0);
    return true;
}

bool PSDDocumentIDRB::WriteResourceBlock() {
    if (HoldsReadData()) return WriteReadData();
    SetDataBlockSize(4);
    WriteResourceBlockHeader();
    char d[4];
    put32(d, 0, id_);
    psd_io::write(output_, d, 4);
    return OutputGood();
}

void PSDDocumentIDRB::PrintInfo() {
    std::printf("%s\n", GetIDAsName());
    std::printf("Document ID:%lu\n", id_);
}

// ---- print flags information ----

bool PSDPrintFlagsInfoRB::ReadDataBlock() {
    // The last field is two bytes at offset 8, hence 10. The version in bytes 0 and 1 and the byte
    // at offset 3 are not examined.
    PSD_NEEDS_DATA(10);
    center_crop_marks_ = flag_byte(data_block_, 2);
    bleed_width_value_ = u32(data_block_, 4);
    bleed_width_scale_ = u16(data_block_, 8);
    return true;
}

bool PSDPrintFlagsInfoRB::WriteResourceBlock() {
    if (HoldsReadData()) return WriteReadData();
    SetDataBlockSize(10);
    WriteResourceBlockHeader();
    char d[10] = {};
    // The version is a constant, not a field, so a block built from fields goes out as version 1.
    put16(d, 0, 1);  // version
    d[2] = center_crop_marks_ ? 1 : 0;
    put32(d, 4, bleed_width_value_);
    put16(d, 8, bleed_width_scale_);
    psd_io::write(output_, d, 10);
    return OutputGood();
}

unsigned long PSDPrintFlagsInfoRB::WrittenBlockSize() {
    // 12 bytes in front plus 10 of data, already even.
    return HoldsReadData() ? PSDResourceBlock::WrittenBlockSize() : 22;
}

void PSDPrintFlagsInfoRB::PrintInfo() {
    std::printf("%s\n", GetIDAsName());
    std::printf("CenterCropMarks:%s", true_false(center_crop_marks_));
    std::printf("Bleed Width Value:%lu\n", bleed_width_value_);
    std::printf("Bleed Width Scale:%u\n", unsigned(bleed_width_scale_));
}
