/*
 * Holds an ICC profile as a resource block: a fixed header, a table of tags and the data of the
 * tags. ReadDataBlock fills the header fields and the tag list from the block's bytes, and
 * WriteResourceBlock lays the same parts out again from fields and tags. SetProfileToSRGB fills
 * them with a built-in profile instead. Sizes and table offsets are derived from the tag list, so
 * CalculateBlockSize has to run after a tag changes and before the header goes out; the write path
 * does this itself. The remaining methods turn header codes into text for PrintInfo.
 */
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "psdfile/psd_icc.h"
#include "stream_io.h"

namespace {

// PSDUtil takes a non-const pointer, so the const is cast away here once and not at each call.
unsigned long u32(const char* data) {
    unsigned long v = 0;
    PSDUtil::BufferToLong(const_cast<char*>(data), &v);
    return v;
}

unsigned short u16(const char* data) {
    unsigned short v = 0;
    PSDUtil::BufferToShort(const_cast<char*>(data), &v);
    return v;
}

// Unpacks four characters from the highest byte down: 0x52474220 gives R, G, B and a space. The
// caller's buffer needs five bytes, the last one for the terminator.
const char* spell(unsigned long code, char* out) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(code >> (24 - 8 * i));
    out[4] = 0;
    return out;
}

const char* true_false(bool v) {
    return v ? "True\n" : "False\n";
}

// The texts of the published sRGB IEC61966-2.1 profile.
char kCopyright[] = "Copyright (c) 1998 Hewlett-Packard Company";
char kDescription[] = "sRGB IEC61966-2.1";
char kManufacturerText[] = "IEC http://www.iec.ch";
char kModelText[] = "IEC 61966-2.1 Default RGB colour space - sRGB";
char kViewingText[] = "Reference Viewing Condition in IEC61966-2.1";
// The trailing space fills the text to four characters, the length of an ICC signature.
char kTechnology[] = "CRT ";

}  // namespace

PSDICCProfileRB::~PSDICCProfileRB() {
    FreeTags();
}

// The profile owns its tags. The list is cleared after deleting, so that neither the destructor
// nor a later read deletes them again.
void PSDICCProfileRB::FreeTags() {
    for (PSDICCTag* tag : tags_) delete tag;
    tags_.clear();
    num_tags_ = 0;
}

void PSDICCProfileRB::InitObject() {
    SetResourceID(RS_1039);
    // Without tags the profile is just its fixed part.
    profile_size_ = PROFILE_SIZE;
    num_tags_ = 0;
    SetDataBlockSize(PROFILE_SIZE);
}

// A name other than these two leaves the profile as it is.
void PSDICCProfileRB::SetProfile(unsigned long profile_name) {
    if (profile_name == PROFILE_NAME_SRGB)
        SetProfileToSRGB();
    else if (profile_name == PROFILE_NAME_QUORVANE)
        SetProfileToQuorvane();
}

// The returned tag already belongs to tags_, so callers fill it in but must not delete it. Returns
// null if memory runs out, with the list unchanged.
PSDICCTag* PSDICCProfileRB::CreateICCTagObject(unsigned long tag_id) {
    PSDICCTag* tag = new (std::nothrow) PSDICCTag(tag_id);
    if (!tag) return nullptr;
    tags_.push_back(tag);
    num_tags_ = tags_.size();
    return tag;
}

PSDICCTag* PSDICCProfileRB::FindTag(unsigned long tag_id) {
    // Searches from the back, so of several tags with the same ID the one added last is found.
    for (auto it = tags_.rbegin(); it != tags_.rend(); ++it)
        if ((*it)->GetTagID() == tag_id) return *it;
    return nullptr;
}

void PSDICCProfileRB::CalculateBlockSize() {
    unsigned long size = PROFILE_SIZE;
    // Each tag costs one table entry plus its padded data. With the ICC sizes of 132 and 12 bytes,
    // two tags of 20 and 36 padded bytes give 132 + 24 + 56 = 212.
    for (PSDICCTag* tag : tags_) size += PSDICCTag::ICC_TAG_SIZE + tag->GetPaddedTagSize();
    profile_size_ = size;
    SetDataBlockSize(size);
}

unsigned long PSDICCProfileRB::WrittenBlockSize() {
    if (HoldsReadData()) return PSDResourceBlock::WrittenBlockSize();
    // Recomputed on each call, because a tag may have been filled after it was added to the list.
    CalculateBlockSize();
    return 12 + GetDataBlockSize();
}

bool PSDICCProfileRB::WriteResourceBlock() {
    if (HoldsReadData()) return WriteReadData();
    // Must precede the block header and the profile header, as both depend on the size found here.
    CalculateBlockSize();
    WriteResourceBlockHeader();

    // Zero-filled, so bytes that no line below sets, such as 84 to 127, go out as zero.
    char h[PROFILE_SIZE] = {};
    PSDUtil::LongToBuffer(profile_size_, h);
    PSDUtil::LongToBuffer(cmm_type_, h + 4);
    // Each version number gets one byte; only its low eight bits are kept.
    h[8] = static_cast<char>(version_major_);
    h[9] = static_cast<char>(version_minor_);
    PSDUtil::LongToBuffer(profile_class_, h + 12);
    PSDUtil::LongToBuffer(color_space_, h + 16);
    PSDUtil::LongToBuffer(connection_space_, h + 20);
    unsigned short date[6] = {year_, month_, day_, hours_, minutes_, seconds_};
    // A zero year, month or day counts as no date, and then all six values come from the local
    // clock, the time of day included. The fields stay as they are, so a later write takes the
    // time afresh.
    if (year_ == 0 || month_ == 0 || day_ == 0) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // tm_year counts from 1900 and tm_mon from 0, so 100 becomes 2000 and month 0 becomes 1.
        date[0] = static_cast<unsigned short>(local.tm_year + 1900);
        date[1] = static_cast<unsigned short>(local.tm_mon + 1);
        date[2] = static_cast<unsigned short>(local.tm_mday);
        date[3] = static_cast<unsigned short>(local.tm_hour);
        date[4] = static_cast<unsigned short>(local.tm_min);
        date[5] = static_cast<unsigned short>(local.tm_sec);
    }
    // Six 16-bit values from offset 24, year first, which end just before the signature at 36.
    for (int i = 0; i < 6; ++i) PSDUtil::ShortToBuffer(date[i], h + 24 + 2 * i);
    PSDUtil::LongToBuffer(PROFILE_FILE_SIGNATURE, h + 36);
    PSDUtil::LongToBuffer(platform_, h + 40);
    PSDUtil::NativeShortToBuffer(profile_flags_, h + 44);
    PSDUtil::LongToBuffer(manufacturer_, h + 48);
    PSDUtil::LongToBuffer(model_, h + 52);
    PSDUtil::NativeLongToBuffer(attributes_, h + 56);
    PSDUtil::NativeShortToBuffer(rendering_intent_, h + 64);
    PSDUtil::DoubleTo16Dot16Buffer(illuminant_x_, h + 68);
    PSDUtil::DoubleTo16Dot16Buffer(illuminant_y_, h + 72);
    PSDUtil::DoubleTo16Dot16Buffer(illuminant_z_, h + 76);
    PSDUtil::LongToBuffer(creator_, h + 80);
    // The count comes from the list itself, so it matches the entries written below.
    PSDUtil::LongToBuffer(tags_.size(), h + 128);
    psd_io::write(output_, h, PROFILE_SIZE);

    // The data starts behind the whole table, so the number of tags must be known first. With 132
    // and 12 bytes, two tags start it at 156; if the first takes 20 padded bytes, the second lies
    // at 176.
    unsigned long offset = PROFILE_SIZE + PSDICCTag::ICC_TAG_SIZE * tags_.size();
    for (PSDICCTag* tag : tags_) {
        tag->WriteTagTableEntry(offset, output_);
        offset += tag->GetPaddedTagSize();
    }
    // A second pass in the same order as the first, since the offsets already written in the table
    // depend on that order.
    for (PSDICCTag* tag : tags_) tag->WriteTagData(output_);
    return OutputGood();
}

// Tag entries and data that reach past the profile data are dropped or
// cut at its end (zero bytes beyond).
bool PSDICCProfileRB::ReadDataBlock() {
    unsigned long size = GetDataBlockSize();
    char* d = GetDataBlock();
    // This one check covers the fixed offsets read below, up to the tag count at 128. It comes
    // before FreeTags, so a block that is too short leaves the earlier tags alone.
    if (!d || size < PROFILE_SIZE) return false;
    FreeTags();
    profile_size_ = u32(d);
    cmm_type_ = u32(d + 4);
    // The cast to unsigned char keeps a byte of 0x80 or more from turning negative where char is
    // signed.
    version_major_ = static_cast<unsigned char>(d[8]);
    version_minor_ = static_cast<unsigned char>(d[9]);
    profile_class_ = u32(d + 12);
    color_space_ = u32(d + 16);
    connection_space_ = u32(d + 20);
    year_ = u16(d + 24);
    month_ = u16(d + 26);
    day_ = u16(d + 28);
    hours_ = u16(d + 30);
    minutes_ = u16(d + 32);
    seconds_ = u16(d + 34);
    platform_ = u32(d + 40);
    // Flags and rendering intent are stored low byte first.
    profile_flags_ = static_cast<unsigned short>(static_cast<unsigned char>(d[44]) |
                                                 (static_cast<unsigned char>(d[45]) << 8));
    manufacturer_ = u32(d + 48);
    model_ = u32(d + 52);
    PSDUtil::BufferToNativeLong(d + 56, &attributes_);
    rendering_intent_ = static_cast<unsigned short>(static_cast<unsigned char>(d[64]) |
                                                    (static_cast<unsigned char>(d[65]) << 8));
    PSDUtil::BufferToDoubleFrom16Dot16(d + 68, &illuminant_x_);
    PSDUtil::BufferToDoubleFrom16Dot16(d + 72, &illuminant_y_);
    PSDUtil::BufferToDoubleFrom16Dot16(d + 76, &illuminant_z_);
    creator_ = u32(d + 80);
    unsigned long count = u32(d + 128);
    for (unsigned long i = 0; i < count; ++i) {
        unsigned long entry = PROFILE_SIZE + PSDICCTag::ICC_TAG_SIZE * i;
        // Later entries lie even further on, so the loop ends here. This also limits the work when
        // the stored count is far larger than the data.
        if (entry + PSDICCTag::ICC_TAG_SIZE > size) break;
        unsigned long offset = u32(d + entry + 4), tag_size = u32(d + entry + 8);
        // The offset is tested first, so the subtraction cannot wrap, and no sum is formed that
        // could overflow. With size 200, offset 180 and tag size 30, only 20 bytes remain and the
        // entry is skipped; the entries after it are still tried.
        if (offset > size || tag_size > size - offset) continue;
        PSDICCTag* tag = new (std::nothrow) PSDICCTag(u32(d + entry));
        if (!tag) break;
        // Offset and size are stored before CopyTagData, which is given only the whole profile and
        // its length.
        tag->SetTagOffset(offset);
        tag->SetTagSize(tag_size);
        // A tag of size 0 stays in the list without data.
        if (tag_size) tag->CopyTagData(d, size);
        tags_.push_back(tag);
    }
    // Counts the tags kept, which can be fewer than the number stored in the profile.
    num_tags_ = tags_.size();
    return true;
}

void PSDICCProfileRB::SetProfileToSRGB() {
    SetHdrCMMType(CMM_TYPE_LINO);
    SetHdrProfileVersion(CURRENT_MAJOR_VERSION, CURRENT_MINOR_VERSION);
    SetHdrProfileClass(PROFILE_DISPLAY_DEVICE);
    SetHdrColorSpace(COLORSPACE_RGB);
    SetHdrConnectionSpace(CONNECTION_SPACE_XYZ);
    // With a date set, the writer uses it and does not ask the clock.
    SetHdrCreationDate(1998, 2, 9, 6, 49, 0);
    SetHdrPlatform(PLATFORM_MICROSOFT);
    SetHdrProfileFlags(static_cast<unsigned short>(0));
    SetHdrManufacturer(DEVICE_MANUFACTURER_IEC);
    SetHdrModel(DEVICE_MODEL_SRGB);
    SetHdrAttributes(0ul);
    SetHdrRenderingIntent(RENDERING_INTENT_PERCEPTUAL);
    SetIlluminant(STANDARD_ILLUMINANT_X, STANDARD_ILLUMINANT_Y, STANDARD_ILLUMINANT_Z);
    SetHdrCreator(DEFAULT_PROFILE_CREATOR);

    // Each tag below is filled only if it could be created. When memory runs out, that tag is left
    // out and the others still follow.
    auto tag = [this](unsigned long id) -> PSDICCTag* { return CreateICCTagObject(id); };
    // All three tone curve tags use this one table.
    unsigned short* curve = const_cast<unsigned short*>(PROFILE_SRGB_DEFAULT_CURVE);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_CPRT)) t->SetCopyright(kCopyright);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_PROFILE_DESCRIPTION))
        t->SetProfileDescription(kDescription);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_MEDIA_WHITE_POINT))
        t->SetMediaWhitePoint(0.950455, 1.0, 1.08905);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_MEDIA_BLACK_POINT)) t->SetMediaBlackPoint(0, 0, 0);
    // The red, green and blue colorants add up to about 0.9643, 1.0000 and 0.8251, the D50 white
    // of the ICC connection space. Changing one of them alone would shift white.
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_RED_COLORANT))
        t->SetRedColorant(0.436066, 0.222488, 0.013916);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_GREEN_COLORANT))
        t->SetGreenColorant(0.385147, 0.716873, 0.097076);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_BLUE_COLORANT))
        t->SetBlueColorant(0.143066, 0.060608, 0.714096);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_DEVICE_MFG_DESC))
        t->SetDeviceMfgDescription(kManufacturerText);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_DEVICE_MODEL_DESC))
        t->SetDeviceModelDescription(kModelText);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_VIEWING_CONDITIONS_DESC))
        t->SetViewingConditionsDescription(kViewingText);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_VIEWING_CONDITIONS))
        t->SetViewingConditions(19.644501, 20.371796, 16.808899, 3.928894, 4.074387, 3.361786,
                                PSDICCTag::ILLUMINANT_TYPE_D50);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_LUMINANCE))
        t->SetIlluminance(76.036469, 80.0, 87.124619);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_MEASUREMENT))
        t->SetMeasurement(PSDICCTag::STANDARD_OBSERVER_1931, 0, 0, 0, PSDICCTag::GEOMETRY_UNKNOWN,
                          1.0, PSDICCTag::ILLUMINANT_TYPE_D65);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_TECHNOLOGY)) t->SetTechnologyAsName(kTechnology);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_RED_TONE_CURVE))
        t->SetRedToneReproCurve(PROFILE_SRGB_CURVE_COUNT, curve);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_GREEN_TONE_CURVE))
        t->SetGreenToneReproCurve(PROFILE_SRGB_CURVE_COUNT, curve);
    if (PSDICCTag* t = tag(PSDICCTag::TAGID_BLUE_TONE_CURVE))
        t->SetBlueToneReproCurve(PROFILE_SRGB_CURVE_COUNT, curve);
    // Comes last, because the tag sizes are known only once the tags are filled.
    CalculateBlockSize();
}

const char* PSDICCProfileRB::GetHdrCMMTypeAsName() {
    // The text lives in a static buffer, so the next call of this method overwrites it. The three
    // methods below each have a buffer of their own, and their results can be used side by side.
    static char b[5];
    return spell(cmm_type_, b);
}
const char* PSDICCProfileRB::GetHdrManufacturerAsName() {
    static char b[5];
    return spell(manufacturer_, b);
}
const char* PSDICCProfileRB::GetHdrModelAsName() {
    static char b[5];
    return spell(model_, b);
}
const char* PSDICCProfileRB::GetHdrCreatorAsName() {
    static char b[5];
    return spell(creator_, b);
}

// Like the other name methods, returns a fixed text for an unknown code and never null.
const char* PSDICCProfileRB::GetHdrProfileClassAsName() {
    switch (profile_class_) {
        case PROFILE_INPUT_DEVICE:
            return "Input Device";
        case PROFILE_DISPLAY_DEVICE:
            return "Display Device";
        case PROFILE_OUTPUT_DEVICE:
            return "Output Device";
        case PROFILE_DEVICE_LINK:
            return "Device Link";
        case PROFILE_COLORSPACE_CONV:
            return "Colorspace Conversion";
        case PROFILE_ABSTRACT:
            return "Abstract";
        case PROFILE_NAMED_COLOR:
            return "Named Color";
        default:
            return "Invalid";
    }
}

const char* PSDICCProfileRB::GetHdrColorSpaceAsName() {
    static const char* const many[] = {"2 Color",  "3 Color",  "4 Color",  "5 Color",  "6 Color",
                                       "7 Color",  "8 Color",  "9 Color",  "10 Color", "11 Color",
                                       "12 Color", "13 Color", "14 Color", "15 Color"};
    switch (color_space_) {
        case COLORSPACE_XYZ:
            return "XYZ";
        case COLORSPACE_LAB:
            return "LAB";
        case COLORSPACE_LUV:
            return "LUV";
        case COLORSPACE_YCBR:
            return "YCB";
        case COLORSPACE_XXY:
            return "XXY";
        case COLORSPACE_RGB:
            return "RGB";
        case COLORSPACE_GRAY:
            return "Gray";
        case COLORSPACE_HSV:
            return "HSV";
        case COLORSPACE_HLS:
            return "HLS";
        case COLORSPACE_CMYK:
            return "CYMK";
        case COLORSPACE_CMY:
            return "CMY";
        default:
            break;
    }
    // Compares only the last three characters, CLR, and leaves the first one to give the number of
    // colours.
    if ((color_space_ & 0xFFFFFF) == (PSDFourCC("2CLR") & 0xFFFFFF)) {
        char c = static_cast<char>(color_space_ >> 24);
        // Index 0 stands for two colours, so 3CLR gives index 1, "3 Color".
        if (c >= '2' && c <= '9') return many[c - '2'];
        // The first character is a hexadecimal digit: A means 10 and lands on index 8, F means 15
        // and lands on index 13. A first character of 0 or 1 falls through to Invalid.
        if (c >= 'A' && c <= 'F') return many[8 + (c - 'A')];
    }
    return "Invalid";
}

const char* PSDICCProfileRB::GetHdrConnectionSpaceAsName() {
    switch (connection_space_) {
        case CONNECTION_SPACE_XYZ:
            return "XYZ";
        case CONNECTION_SPACE_LAB:
            return "Lab";
        default:
            return "Invalid";
    }
}

const char* PSDICCProfileRB::GetHdrPlatformAsName() {
    switch (platform_) {
        case PLATFORM_APPLE:
            return "Apple";
        case PLATFORM_MICROSOFT:
            return "Microsoft";
        case PLATFORM_SGI:
            return "SGI";
        case PLATFORM_SUN:
            return "Sun";
        case PLATFORM_TALIGENT:
            return "Taligent";
        default:
            return "Invalid";
    }
}

const char* PSDICCProfileRB::GetHdrRenderingIntentAsName() {
    switch (rendering_intent_) {
        case 0:
            return "Perceptual";
        case 1:
            return "Relative Colorimetric";
        case 2:
            return "Saturation";
        case 3:
            return "Absolute Colorimetric";
        default:
            return "Invalid";
    }
}

const char* PSDICCProfileRB::GetHdrCreationAsString() {
    static char b[64];
    // Month comes first and nothing is padded with zeros, so five past nine shows as 9:5:0. Six
    // 16-bit values with their separators take at most 35 characters, well within the buffer.
    std::snprintf(b, sizeof b, "%i/%i/%i %i:%i:%i", month_, day_, year_, hours_, minutes_,
                  seconds_);
    return b;
}

const char* PSDICCProfileRB::GetHdrProfileVersionAsString() {
    static char b[32];
    // Both numbers are printed as plain decimals, so a minor byte of 0x10 shows as 16.
    std::snprintf(b, sizeof b, "%i.%i", version_major_, version_minor_);
    return b;
}

void PSDICCProfileRB::PrintInfo() {
    std::printf("%s\n", GetIDAsName());
    std::printf("Hdr:ProfileSize:%lu\n", profile_size_);
    std::printf("Hdr:CMMType:%s\n", GetHdrCMMTypeAsName());
    std::printf("Hdr:ProfileVersion:%s\n", GetHdrProfileVersionAsString());
    std::printf("Hdr:ProfileClass:%s\n", GetHdrProfileClassAsName());
    std::printf("Hdr:ColorSpace:%s\n", GetHdrColorSpaceAsName());
    std::printf("Hdr:ConnectionSpace:%s\n", GetHdrConnectionSpaceAsName());
    std::printf("Hdr:CreationDate:%s\n", GetHdrCreationAsString());
    std::printf("Hdr:Platform:%s\n", GetHdrPlatformAsName());
    // No newline in the format, since true_false brings its own; the same holds for the other flag
    // lines.
    std::printf("Hdr:Flags:Embedded:%s", true_false(GetHdrProfileFlagEmbedded()));
    std::printf("Hdr:Flags:ReqColorData:%s", true_false(GetHdrProfileFlagReqColorData()));
    std::printf("Hdr:Manfacturer:%s\n", GetHdrManufacturerAsName());
    std::printf("Hdr:Model:%s\n", GetHdrModelAsName());
    std::printf("Hdr:Attributes:Transparent:%s", true_false(GetHdrAttributeTransparent()));
    std::printf("Hdr:Attributes:Matte:%s", true_false(GetHdrAttributeMatte()));
    std::printf("Hdr:RenderingIntent:%s\n", GetHdrRenderingIntentAsName());
    std::printf("Hdr:IlluminantX:%f\n", illuminant_x_);
    std::printf("Hdr:IlluminantY:%f\n", illuminant_y_);
    std::printf("Hdr:IlluminantZ:%f\n", illuminant_z_);
    std::printf("Hdr:Creator:%s\n", GetHdrCreatorAsName());
    std::printf("Num Tags:%lu\n", num_tags_);
    // Tags print themselves in list order, which is also the order in which they are written.
    for (PSDICCTag* tag : tags_) tag->PrintInfo();
}
