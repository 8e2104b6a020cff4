#pragma once
// The image-resource section and its resource blocks: the abstract block
// with the header every block shares, the generic block for the IDs that
// are not parsed, and the section that holds the blocks in file order.

#include <fstream>
#include <vector>

#include "psdfile/psd_sections.h"

class PSDResourceBlock {
  public:
    static constexpr unsigned short RS_1000 = 1000;
    static constexpr unsigned short RS_1001 = 1001;
    static constexpr unsigned short RS_1003 = 1003;
    static constexpr unsigned short RS_1005 = 1005;
    static constexpr unsigned short RS_1006 = 1006;
    static constexpr unsigned short RS_1007 = 1007;
    static constexpr unsigned short RS_1008 = 1008;
    static constexpr unsigned short RS_1009 = 1009;
    static constexpr unsigned short RS_1010 = 1010;
    static constexpr unsigned short RS_1011 = 1011;
    static constexpr unsigned short RS_1012 = 1012;
    static constexpr unsigned short RS_1013 = 1013;
    static constexpr unsigned short RS_1014 = 1014;
    static constexpr unsigned short RS_1015 = 1015;
    static constexpr unsigned short RS_1016 = 1016;
    static constexpr unsigned short RS_1017 = 1017;
    static constexpr unsigned short RS_1018 = 1018;
    static constexpr unsigned short RS_1019 = 1019;
    static constexpr unsigned short RS_1020 = 1020;
    static constexpr unsigned short RS_1021 = 1021;
    static constexpr unsigned short RS_1022 = 1022;
    static constexpr unsigned short RS_1023 = 1023;
    static constexpr unsigned short RS_1024 = 1024;
    static constexpr unsigned short RS_1025 = 1025;
    static constexpr unsigned short RS_1026 = 1026;
    static constexpr unsigned short RS_1027 = 1027;
    static constexpr unsigned short RS_1028 = 1028;
    static constexpr unsigned short RS_1029 = 1029;
    static constexpr unsigned short RS_1030 = 1030;
    static constexpr unsigned short RS_1032 = 1032;
    static constexpr unsigned short RS_1033 = 1033;
    static constexpr unsigned short RS_1034 = 1034;
    static constexpr unsigned short RS_1035 = 1035;
    static constexpr unsigned short RS_1036 = 1036;
    static constexpr unsigned short RS_1037 = 1037;
    static constexpr unsigned short RS_1038 = 1038;
    static constexpr unsigned short RS_1039 = 1039;
    static constexpr unsigned short RS_1040 = 1040;
    static constexpr unsigned short RS_1041 = 1041;
    static constexpr unsigned short RS_1042 = 1042;
    static constexpr unsigned short RS_1043 = 1043;
    static constexpr unsigned short RS_1044 = 1044;
    static constexpr unsigned short RS_1045 = 1045;
    static constexpr unsigned short RS_1046 = 1046;
    static constexpr unsigned short RS_1047 = 1047;
    static constexpr unsigned short RS_1049 = 1049;
    static constexpr unsigned short RS_1050 = 1050;
    static constexpr unsigned short RS_1051 = 1051;
    static constexpr unsigned short RS_1052 = 1052;
    static constexpr unsigned short RS_1053 = 1053;
    static constexpr unsigned short RS_1054 = 1054;
    static constexpr unsigned short RS_1057 = 1057;
    static constexpr unsigned short RS_2000 = 2000;
    static constexpr unsigned short RS_2998 = 2998;
    static constexpr unsigned short RS_2999 = 2999;
    static constexpr unsigned short RS_10000 = 10000;

    PSDResourceBlock() = default;
    virtual ~PSDResourceBlock();
    PSDResourceBlock(const PSDResourceBlock&) = delete;
    PSDResourceBlock& operator=(const PSDResourceBlock&) = delete;

    virtual void PrintInfo() = 0;
    // Parses the data block into the class's fields; false (fields left
    // alone) when there is no data or it is shorter than the class's layout.
    virtual bool ReadDataBlock() = 0;
    virtual bool WriteResourceBlock() = 0;
    // Bytes WriteResourceBlock writes, header included.
    virtual unsigned long WrittenBlockSize();

    void SetStreams(std::ifstream* input, std::ofstream* output) {
        input_ = input;
        output_ = output;
    }
    std::ifstream* GetInputStream() { return input_; }
    std::ofstream* GetOutputStream() { return output_; }
    void SetResourceID(unsigned short id) { resource_id_ = id; }
    unsigned short GetResourceID() { return resource_id_; }
    unsigned long GetDataBlockSize() { return data_block_size_; }
    void SetDataBlockSize(unsigned long size) {
        data_block_size_ = size;
        resource_block_size_ = size + 12;
    }
    void IncrementDataBlockSize(unsigned long size) { SetDataBlockSize(data_block_size_ + size); }
    unsigned long GetResourceBlockSize() { return resource_block_size_; }
    void SetResourceBlockSize(unsigned long size) { resource_block_size_ = size; }
    char* GetDataBlock() { return data_block_; }
    // A new uninitialised data buffer of `size` bytes (none when it cannot be had).
    char* AllocateDataBlock(unsigned long size);
    void FreeDataBlock();
    const char* GetIDAsName();
    void WriteResourceBlockHeader();
    // Reads one whole block; false when the stream fails or the block would
    // reach past `limit` bytes from its start or past the end of the file.
    bool ReadResourceBlock(unsigned long limit = ~0UL);
    // Copies the source's ID, streams, sizes and data into the target, then
    // lets the target parse the data; returns the target's parse result.
    static bool Copy(PSDResourceBlock* source, PSDResourceBlock* target);

  protected:
    // A block that holds data read from a file writes it back as read.
    bool HoldsReadData() const { return read_ && (read_data_size_ == 0 || data_block_); }
    unsigned long ReadDataSize() const { return read_data_size_; }
    bool WriteReadData();
    // Writes `count` bytes of data and the pad byte an odd count needs.
    void WritePaddedData(const char* data, unsigned long count);
    bool OutputGood();

    std::ifstream* input_ = nullptr;
    std::ofstream* output_ = nullptr;
    unsigned short resource_id_ = 0;
    unsigned long data_block_size_ = 0;
    unsigned long resource_block_size_ = 0;
    char* data_block_ = nullptr;
    unsigned long read_data_size_ = 0;  // the data size field as read
    bool read_ = false;                 // made from a block of a file
};

// Any block whose ID the library does not parse: its raw data is kept, and
// written back as read.
class PSDGenericResourceBlock : public PSDResourceBlock {
  public:
    void PrintInfo() override;
    bool ReadDataBlock() override { return true; }
    bool WriteResourceBlock() override;
    unsigned long WrittenBlockSize() override;
};

class PSDImageRes : public PSDBaseSection {
  public:
    PSDImageRes() = default;
    ~PSDImageRes() override;
    PSDImageRes(const PSDImageRes&) = delete;
    PSDImageRes& operator=(const PSDImageRes&) = delete;

    // False when the stream fails inside the section or a block is longer
    // than what remains of it; the blocks read so far stay.
    bool ReadSection();
    bool WriteSection();
    void AddResourceBlock(PSDResourceBlock* block);
    unsigned long GetNumResourceBlocks() { return blocks_.size(); }
    PSDResourceBlock* GetResourceBlock(unsigned long index) { return blocks_[index]; }
    PSDResourceBlock* CreateResouceBlockObject(unsigned short id);
    PSDResourceBlock* PopulateResouceBlockObject(PSDResourceBlock* source);

  private:
    std::vector<PSDResourceBlock*> blocks_;
};
