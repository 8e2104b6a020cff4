/*
 * Reads and writes a Photoshop image resources section, a 4-byte length followed by tagged blocks.
 * Reading parses each block into one scratch object, creates an object of the class chosen by its
 * ID and copies the raw bytes across for that class to interpret. Writing first sums the size each
 * block announces, then writes that total and the blocks, so WrittenBlockSize and
 * WriteResourceBlock must agree. The section owns its blocks and hands them its streams again
 * before each write.
 */
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "psdfile/psd_blocks.h"
#include "psdfile/psd_icc.h"
#include "psdfile/psd_resources.h"
#include "psdfile/psd_thumbnail.h"
#include "psdfile/psd_util.h"
#include "stream_io.h"

namespace {

struct IDName {
    unsigned short id;
    const char* name;
};

const IDName kIDNames[] = {
    {1000, "Obsolete"},
    {1001, "Print Manager Info Record"},
    {1003, "Obsolete"},
    {1005, "ResolutionInfo structure"},
    {1006, "Names of Alpha channels"},
    {1007, "DisplayInfo structure"},
    {1008, "Caption"},
    {1009, "Border Info"},
    {1010, "Background Color"},
    {1011, "Print Flags"},
    {1012, "Grayscale & Multichannel Halftoning"},
    {1013, "Color Halftoning"},
    {1014, "Duotone Halftoning"},
    {1015, "Grayscale & Multitoning Transfer Function"},
    {1016, "Color Transfer Function"},
    {1017, "Duotone Transfer Function"},
    {1018, "Duotone Image Info"},
    {1019, "Effective B/W Values"},
    {1020, "Obsolete"},
    {1021, "EPS Options"},
    {1022, "Quick Mask Info"},
    {1023, "Obsolete"},
    {1024, "Layer State Info"},
    {1025, "Working Path"},
    {1026, "Layers Group Info"},
    {1027, "Obsolete"},
    {1028, "IPTC-NAA Record"},
    {1029, "Image Mode for Raw Format"},
    {1030, "JPEG Quality"},
    {1032, "Grid and Guides Info"},
    {1033, "Thumbnail Resource"},
    {1034, "Copyright Flag"},
    {1035, "URL"},
    {1036, "Thumbnail Resource"},
    {1037, "Global Angle"},
    {1038, "Color Samplers"},
    {1039, "ICC Profile"},
    {1040, "Watermark"},
    {1041, "ICC Untagged"},
    {1042, "Effects Visible"},
    {1043, "Spot Halftone"},
    {1044, "Document Specific IDs"},
    {1045, "Unicode Alpha Names"},
    {1046, "Indexed Color Table Count"},
    {1047, "Transparent Index"},
    {1049, "Global Altitude"},
    {1050, "Slices"},
    {1051, "Workflow URL"},
    {1052, "Jump to XPEP"},
    {1053, "Alpha Identifiers"},
    {1054, "URL List"},
    {1057, "Version Info"},
    {2000, "Path Info"},
    {2999, "Clipping Path"},
    {10000, "Print Flags Info"},
};

const char* const kUnknownID = "Unknown ";

// The display names, " 1005 - ResolutionInfo structure", made once.
struct IDNameTable {
    std::string text[sizeof kIDNames / sizeof kIDNames[0]];
    IDNameTable() {
        for (size_t i = 0; i < sizeof kIDNames / sizeof kIDNames[0]; ++i) {
            char head[16];
            // The number is padded to five places, so 1005 gets a leading space and 10000 gets
            // none. Five digits, the separator and the terminator take 9 of the 16 bytes.
            std::snprintf(head, sizeof head, "%5u - ", unsigned(kIDNames[i].id));
            text[i] = std::string(head) + kIDNames[i].name;
        }
    }
};

unsigned long even(unsigned long n) {
    return n + (n & 1);
}

}  // namespace

PSDResourceBlock::~PSDResourceBlock() {
    FreeDataBlock();
}

char* PSDResourceBlock::AllocateDataBlock(unsigned long size) {
    delete[] data_block_;
    data_block_ = size ? new (std::nothrow) char[size] : nullptr;
    return data_block_;
}

void PSDResourceBlock::FreeDataBlock() {
    if (data_block_) {
        delete[] data_block_;
        data_block_ = nullptr;
        resource_block_size_ = 0;
    }
}

const char* PSDResourceBlock::GetIDAsName() {
    // The static table is built on the first call and lasts until the program ends, so the
    // returned pointers stay valid. Its entries share their index with kIDNames.
    static const IDNameTable table;
    for (size_t i = 0; i < sizeof kIDNames / sizeof kIDNames[0]; ++i)
        if (kIDNames[i].id == resource_id_) return table.text[i].c_str();
    return kUnknownID;
}

void PSDResourceBlock::WriteResourceBlockHeader() {
    char b[12];
    std::memcpy(b, "8BIM", 4);
    PSDUtil::ShortToBuffer(resource_id_, b + 4);
    // Length byte and pad byte of an empty name. A name is not kept on reading, so a written
    // header is 12 bytes whatever name the block had.
    b[6] = 0;
    b[7] = 0;
    PSDUtil::LongToBuffer(data_block_size_, b + 8);
    psd_io::write(output_, b, 12);
}

void PSDResourceBlock::WritePaddedData(const char* data, unsigned long count) {
    psd_io::write(output_, data, long(count));
    if (count & 1) {
        char zero = 0;
        psd_io::write(output_, &zero, 1);
    }
}

bool PSDResourceBlock::OutputGood() {
    return psd_io::good(output_);
}

// Writes the bytes as they were read. The header takes its size from data_block_size_, so that
// field is swapped for read_data_size_ during the call and then restored.
bool PSDResourceBlock::WriteReadData() {
    unsigned long size = data_block_size_;
    data_block_size_ = read_data_size_;
    WriteResourceBlockHeader();
    data_block_size_ = size;
    WritePaddedData(data_block_, read_data_size_);
    return OutputGood();
}

unsigned long PSDResourceBlock::WrittenBlockSize() {
    if (HoldsReadData()) return 12 + even(read_data_size_);
    if (read_) return 0;  // read without its data: nothing to write back
    return 12 + even(data_block_size_);
}

// limit is the number of bytes left in the section, cut down to what the file still holds. read_
// stays false on every early return, so a partly read block does not count as read.
bool PSDResourceBlock::ReadResourceBlock(unsigned long limit) {
    FreeDataBlock();
    read_data_size_ = 0;
    resource_block_size_ = 0;
    read_ = false;
    if (!input_ || !*input_) return false;
    long start = psd_io::position(input_);
    long end = psd_io::end_position(input_);
    if (start < 0 || end < 0) return false;
    unsigned long available = static_cast<unsigned long>(end - start);
    if (available < limit) limit = available;

    char b[6];
    if (limit < 7 || psd_io::read(input_, b, 6) != 6) return false;
    PSDUtil::BufferToShort(b + 4, &resource_id_);
    char length = 0;
    if (psd_io::read(input_, &length, 1) != 1) return false;
    unsigned long l = static_cast<unsigned char>(length);
    // The length byte and the name together fill an even count, so s covers the name plus any pad
    // byte: lengths 0 and 1 give 1, length 2 gives 3.
    unsigned long s = (l % 2 == 0) ? l + 1 : l;
    // The fixed fields take 11 bytes: signature 4, ID 2, name length 1 and data size 4. With no
    // name and 1 byte of data, a block is 11 + 1 + 2 = 14 bytes.
    if (11 + s > limit) return false;
    input_->seekg(std::streamoff(s), std::ios::cur);
    char size[4];
    if (psd_io::read(input_, size, 4) != 4) return false;
    PSDUtil::BufferToLong(size, &data_block_size_);
    read_data_size_ = data_block_size_;
    unsigned long p = even(data_block_size_);
    // A size that overruns the section is refused before memory is requested for it.
    if (11 + s + p > limit) return false;
    if (p != 0) {
        if (AllocateDataBlock(p)) {
            if (psd_io::read(input_, data_block_, long(p)) != long(p)) return false;
        } else {
            // Without memory the data is skipped so that the next block can still be read. This
            // one keeps its sizes but has no data.
            input_->seekg(std::streamoff(p), std::ios::cur);
        }
    }
    resource_block_size_ = 11 + s + p;
    read_ = bool(*input_);
    return read_;
}

// Gives target the source's fields and its own copy of the bytes, then lets target's class parse
// them. A false result means that ReadDataBlock refused the data.
bool PSDResourceBlock::Copy(PSDResourceBlock* source, PSDResourceBlock* target) {
    target->resource_id_ = source->resource_id_;
    target->SetStreams(source->input_, source->output_);
    target->SetDataBlockSize(source->data_block_size_);
    target->SetResourceBlockSize(source->resource_block_size_);
    target->read_data_size_ = source->read_data_size_;
    target->read_ = source->read_;
    unsigned long p = even(source->data_block_size_);
    // Freed directly, because FreeDataBlock would also clear the resource block size that was just
    // copied.
    delete[] target->data_block_;
    target->data_block_ = nullptr;
    if (p != 0 && source->data_block_ && target->AllocateDataBlock(p))
        std::memcpy(target->data_block_, source->data_block_, p);
    return target->ReadDataBlock();
}

void PSDGenericResourceBlock::PrintInfo() {
    std::printf("%s Size:%lu\n", GetIDAsName(), GetDataBlockSize());
}

// A block with no read data writes nothing, and WrittenBlockSize gives 0 to match.
bool PSDGenericResourceBlock::WriteResourceBlock() {
    if (HoldsReadData()) return WriteReadData();
    return OutputGood();
}

unsigned long PSDGenericResourceBlock::WrittenBlockSize() {
    return HoldsReadData() ? PSDResourceBlock::WrittenBlockSize() : 0;
}

PSDImageRes::~PSDImageRes() {
    for (PSDResourceBlock* block : blocks_) delete block;
}

// Takes ownership: the destructor deletes the block, so it must come from new and be added only
// once.
void PSDImageRes::AddResourceBlock(PSDResourceBlock* block) {
    block->SetStreams(input_, output_);
    blocks_.push_back(block);
}

// The caller owns the result, which is null when memory runs out. An ID without a class of its
// own, such as 1033, gets a generic block.
PSDResourceBlock* PSDImageRes::CreateResouceBlockObject(unsigned short id) {
    switch (id) {
        case 1005:
            return new (std::nothrow) PSDResolutionInfoRB;
        case 1011:
            return new (std::nothrow) PSDPrintFlagsRB;
        case 1024:
            return new (std::nothrow) PSDLayerStateInfoRB;
        case 1026:
            return new (std::nothrow) PSDLayersGroupInfoRB;
        case 1032:
            return new (std::nothrow) PSDGridGuidesRB;
        case 1034:
            return new (std::nothrow) PSDCopyrightFlagRB;
        case 1036:
            return new (std::nothrow) PSDThumbnailRB;
        case 1037:
            return new (std::nothrow) PSDGlobalAngleRB;
        case 1039:
            return new (std::nothrow) PSDICCProfileRB;
        case 1044:
            return new (std::nothrow) PSDDocumentIDRB;
        case 10000:
            return new (std::nothrow) PSDPrintFlagsInfoRB;
        default:
            return new (std::nothrow) PSDGenericResourceBlock;
    }
}

// A typed block whose data does not fit its class's layout is kept as a
// generic block with its raw data.
PSDResourceBlock* PSDImageRes::PopulateResouceBlockObject(PSDResourceBlock* source) {
    PSDResourceBlock* block = CreateResouceBlockObject(source->GetResourceID());
    if (!block) return nullptr;
    if (PSDResourceBlock::Copy(source, block)) return block;
    delete block;
    block = new (std::nothrow) PSDGenericResourceBlock;
    if (block) PSDResourceBlock::Copy(source, block);
    return block;
}

bool PSDImageRes::ReadSection() {
    char b[4];
    if (psd_io::read(input_, b, 4) != 4) return false;
    PSDUtil::BufferToLong(b, &section_length_);
    unsigned long remaining = section_length_;
    PSDGenericResourceBlock scratch;
    scratch.SetStreams(input_, output_);
    while (remaining != 0) {
        if (!scratch.ReadResourceBlock(remaining)) return false;
        // ReadResourceBlock accepts no block larger than remaining, and an accepted one takes at
        // least 12 bytes, so the count cannot pass below zero and the loop ends.
        remaining -= scratch.GetResourceBlockSize();
        PSDResourceBlock* block = PopulateResouceBlockObject(&scratch);
        if (!block) return false;
        AddResourceBlock(block);
    }
    return true;
}

bool PSDImageRes::WriteSection() {
    unsigned long length = 0;
    // The length stands before the blocks in the file, so a first pass adds up their sizes.
    // Streams are set again because the section may have been given new ones since a block was
    // added.
    for (PSDResourceBlock* block : blocks_) {
        block->SetStreams(input_, output_);
        length += block->WrittenBlockSize();
    }
    section_length_ = length;
    char b[4];
    PSDUtil::LongToBuffer(length, b);
    psd_io::write(output_, b, 4);
    if (!psd_io::good(output_)) return false;
    for (PSDResourceBlock* block : blocks_) {
        block->WriteResourceBlock();
        if (!psd_io::good(output_)) break;
    }
    return psd_io::good(output_);
}
