/*
 * Reads the layer section of a layered raster document into records and turns the codes in them
 * into text. ReadSection first fills layers_, where a record holds its channels, mask, blending
 * ranges and adjustments, and then channel_image_data_, one flat list over the channels of the
 * layers in order, which ChannelPosition indexes. Pixel data and adjustment contents are skipped,
 * so just their sizes and codes are kept. The Add methods append an entry and the object owns it
 * until its destructor runs. Layer, channel and entry indexes are used as given, without a range
 * check.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "psdfile/psd_layers.h"
#include "stream_io.h"

// The name lookups below return these pointers directly, so callers must not free or modify the
// text.
const char* const BLEND_MODE_KEY_NORMAL_STR = "normal";
const char* const BLEND_MODE_KEY_DARK_STR = "dark";
const char* const BLEND_MODE_KEY_LITE_STR = "lite";
// The trailing space is part of the text, so a comparison with a plain three-letter name does not
// match.
const char* const BLEND_MODE_KEY_HUE_STR = "hue ";
const char* const BLEND_MODE_KEY_SATURATION_STR = "saturation";
const char* const BLEND_MODE_KEY_COLOR_STR = "color";
const char* const BLEND_MODE_KEY_LUMINOSITY_STR = "luminosity";
const char* const BLEND_MODE_KEY_MULTIPLY_STR = "multiply";
const char* const BLEND_MODE_KEY_SCREEN_STR = "screen";
const char* const BLEND_MODE_KEY_DISSOLVE_STR = "dissolve";
const char* const BLEND_MODE_KEY_OVERLAY_STR = "overlay";
const char* const BLEND_MODE_KEY_HARDLIGHT_STR = "hard light";
const char* const BLEND_MODE_KEY_SOFTLIGHT_STR = "soft light";
const char* const BLEND_MODE_KEY_DIFERENCE_STR = "difference";
const char* const BLEND_MODE_KEY_EXCLUSION_STR = "exclusion";
const char* const BLEND_MODE_KEY_COLORDODGE_STR = "color dodge";
const char* const BLEND_MODE_KEY_COLORBURN_STR = "color burn";
const char* const BLEND_MODE_KEY_INVALID_STR = "Invalid";
const char* const LAYER_KEY_ADJUSTMENT_INFO_LEVELS_STR = "level";
const char* const LAYER_KEY_ADJUSTMENT_INFO_CURVES_STR = "curve";
const char* const LAYER_KEY_ADJUSTMENT_INFO_BRIGHTNESS_STR = "brightness";
const char* const LAYER_KEY_ADJUSTMENT_INFO_COLORBALANCE_STR = "color balance";
const char* const LAYER_KEY_ADJUSTMENT_INFO_OLD_HUESAURATION_STR = "old hue/saturation";
const char* const LAYER_KEY_ADJUSTMENT_INFO_NEW_HUESAURATION_STR = "new hue/saturation";
const char* const LAYER_KEY_ADJUSTMENT_INFO_SELECTIVECOLOR_STR = "selective color";
const char* const LAYER_KEY_ADJUSTMENT_INFO_THRESHOLD_STR = "threshold";
const char* const LAYER_KEY_ADJUSTMENT_INFO_INVERT_STR = "invert";
const char* const LAYER_KEY_ADJUSTMENT_INFO_POSTERIZE_STR = "posterize";
const char* const LAYER_KEY_EFFECTS_LAYER_INFO_STR = "effects layer";
const char* const LAYER_KEY_TOOL_TYPE_INFO_STR = "tool type";
const char* const LAYER_KEY_UNICODE_LAYER_NAME_STR = "unicode layer name";
const char* const LAYER_KEY_LAYER_ID_STR = "layer ID";
const char* const LAYER_KEY_UNKNOWN_STR = "Unknown";
const char* const FLAG_TRANSPARENCY_PROTECTED_STR = "Transparency Protected";
const char* const FLAG_VISIBLE_STR = "Visible";
const char* const FLAG_OBSOLETE_STR = "Obsolete";
const char* const FLAG_PHOTOSHOP5PLUS_STR = "Photoshop5+";
const char* const FLAG_PIXELDATA_IRRELEVANT_STR = "Pixel Data Irrelevant";
const char* const CLIPPING_BASE_STR = "Base";
const char* const CLIPPING_NON_BASE_STR = "Non-Base";
const char* const CLIPPING_INVALID_STR = "Invalid";
const char* const LAYER_COMPRESSION_RAW_STR = "Raw";
const char* const LAYER_COMPRESSION_RLE_STR = "RLE";
const char* const LAYER_COMPRESSION_ZIP_STR = "ZIP";
const char* const LAYER_COMPRESSION_ZIP_PREDICTION_STR = "ZIPw/Prediction";
const char* const LAYER_COMPRESSION_INVALID_STR = "Invalid";

namespace {

// Reads within the section: every read and skip stays before `end` (the
// section's end or the file's, whichever comes first).
class SectionReader {
  public:
    // `end` is an absolute file position, not a length, because room() compares it with the
    // stream's current position.
    SectionReader(std::ifstream* in, long end) : in_(in), end_(end) {}
    // Failure is sticky: once ok_ is false, later calls fail without touching the stream, so
    // callers can chain reads with || and test the combined result. A count that crosses `end_`
    // fails before any byte is read, and a short read counts as a failure too.
    bool bytes(char* out, long count) {
        if (!ok_ || count < 0 || !room(count)) return ok_ = false;
        if (psd_io::read(in_, out, count) != count) return ok_ = false;
        return true;
    }
    bool u8(unsigned char* v) { return bytes(reinterpret_cast<char*>(v), 1); }
    // `v` is written on success only; after a failure the caller's variable keeps its earlier
    // value.
    bool u16(unsigned short* v) {
        char b[2];
        if (!bytes(b, 2)) return false;
        PSDUtil::BufferToShort(b, v);
        return true;
    }
    bool u32(unsigned long* v) {
        char b[4];
        if (!bytes(b, 4)) return false;
        PSDUtil::BufferToLong(b, v);
        return true;
    }
    // The count is compared as unsigned before the cast. Where long has 32 bits, 0xFFFFFFF0 would
    // otherwise become -16, pass the room test and move the stream backwards.
    bool skip(unsigned long count) {
        if (!ok_ || count > static_cast<unsigned long>(end_) || !room(long(count)))
            return ok_ = false;
        in_->seekg(std::streamoff(count), std::ios::cur);
        return ok_ = bool(*in_);
    }
    bool ok() const { return ok_; }

  private:
    bool room(long count) {
        // A negative position means the stream has failed and leaves no room. Subtracting from
        // end_ avoids the overflow that adding a large count to the position could cause.
        long here = psd_io::position(in_);
        return here >= 0 && count <= end_ - here;
    }
    std::ifstream* in_;
    long end_;
    bool ok_ = true;
};

}  // namespace

// Both lists hold owning pointers. Records go through FreeLayerRecord because they own further
// objects, while image data entries have none to release.
PSDLayers::~PSDLayers() {
    for (LayerRecord* record : layers_) FreeLayerRecord(record);
    for (ChannelImageData* data : channel_image_data_) delete data;
}

LayerRecord* PSDLayers::AllocateLayerRecord() {
    // The empty braces value-initialise the record, so the counters that the Add methods increment
    // do not start from garbage.
    LayerRecord* record = new (std::nothrow) LayerRecord{};
    if (!record) return nullptr;
    // A record is never handed out without a mask, because ReadSection writes through layer_mask
    // without testing it. If the mask cannot be had, the half-built record is deleted and the
    // caller gets null.
    record->layer_mask = AllocateLayerMask();
    if (!record->layer_mask) {
        delete record;
        return nullptr;
    }
    return record;
}

ChannelInfo* PSDLayers::AllocateChannelInfoRecord() {
    return new (std::nothrow) ChannelInfo{};
}
BlendingChannel* PSDLayers::AllocateBlendingChannel() {
    return new (std::nothrow) BlendingChannel{};
}
LayerAdjustment* PSDLayers::AllocateGenericLayerAdjustment() {
    return new (std::nothrow) LayerAdjustment{};
}
// Builds the same type as the generic version; a Unicode name entry is told apart by its key
// alone.
LayerAdjustment* PSDLayers::AllocateUnicodeLayer() {
    return new (std::nothrow) LayerAdjustment{};
}
ChannelImageData* PSDLayers::AllocateLayerImageData() {
    return new (std::nothrow) ChannelImageData{};
}
LayerMask* PSDLayers::AllocateLayerMask() {
    return new (std::nothrow) LayerMask{};
}

// Accepts null. The children are deleted before the record because the lists that point to them
// are inside it.
void PSDLayers::FreeLayerRecord(LayerRecord* record) {
    if (!record) return;
    for (ChannelInfo* info : record->channel_info) FreeChannelInfoRecord(info);
    for (BlendingChannel* channel : record->blending_channels) delete channel;
    for (LayerAdjustment* adjustment : record->adjustments) delete adjustment;
    FreeLayerMask(record->layer_mask);
    delete record;
}

void PSDLayers::FreeChannelInfoRecord(ChannelInfo* info) {
    delete info;
}
void PSDLayers::FreeLayerMask(LayerMask* mask) {
    delete mask;
}

// The Add operations return 0xFFFF when no memory could be had.
unsigned short PSDLayers::AddLayerRecord() {
    LayerRecord* record = AllocateLayerRecord();
    if (!record) return 0xFFFF;
    layers_.push_back(record);
    // The old count is the new record's index: the first call returns 0 and leaves layer_count_ at
    // 1. The counter has to move together with layers_.
    return layer_count_++;
}

// `layer` must be the index of an existing record. num_channels grows with the list here, and
// ChannelPosition relies on the two agreeing.
unsigned short PSDLayers::AddChannelInfoRecord(unsigned short layer) {
    ChannelInfo* info = AllocateChannelInfoRecord();
    if (!info) return 0xFFFF;
    layers_[layer]->channel_info.push_back(info);
    return layers_[layer]->num_channels++;
}

unsigned short PSDLayers::AddBlendingChannel(unsigned short layer) {
    BlendingChannel* channel = AllocateBlendingChannel();
    if (!channel) return 0xFFFF;
    layers_[layer]->blending_channels.push_back(channel);
    return static_cast<unsigned short>(layers_[layer]->num_blending_channels++);
}

unsigned short PSDLayers::AddGenericLayerAdjustment(unsigned short layer) {
    LayerAdjustment* adjustment = AllocateGenericLayerAdjustment();
    if (!adjustment) return 0xFFFF;
    layers_[layer]->adjustments.push_back(adjustment);
    return layers_[layer]->num_adjustments++;
}

unsigned short PSDLayers::AddUnicodeLayer(unsigned short layer) {
    LayerAdjustment* adjustment = AllocateUnicodeLayer();
    if (!adjustment) return 0xFFFF;
    layers_[layer]->adjustments.push_back(adjustment);
    return layers_[layer]->num_adjustments++;
}

// The layer number is ignored: an entry belongs to a channel purely by its place in the list, so
// entries must be added layer by layer and, within a layer, in channel order. A failed allocation
// adds nothing and reports nothing, which ReadSection detects from the list's size.
void PSDLayers::AddLayerImageData(unsigned short) {
    if (ChannelImageData* data = AllocateLayerImageData()) channel_image_data_.push_back(data);
}

// Adds up the channels of the earlier layers. If layers 0 and 1 have 4 and 3 channels, channel 1
// of layer 2 is at 4 + 3 + 1 = 8.
unsigned long PSDLayers::ChannelPosition(unsigned short channel, unsigned short layer) {
    unsigned long position = 0;
    for (unsigned short l = 0; l < layer; ++l) position += layers_[l]->num_channels;
    return position + channel;
}

// Works only once the channel has its entry in channel_image_data_; ReadSection adds those after
// the last layer record, so a read that stopped earlier leaves records without them.
unsigned short PSDLayers::GetLayerRecordImageDataCompression(unsigned short channel,
                                                             unsigned short layer) {
    return channel_image_data_[ChannelPosition(channel, layer)]->compression;
}

void PSDLayers::SetLayerRecordImageDataCompression(unsigned short value, unsigned short channel,
                                                   unsigned short layer) {
    channel_image_data_[ChannelPosition(channel, layer)]->compression = value;
}

void PSDLayers::SetLayerRecordLayerName(const char* name, unsigned short layer) {
    char* target = layers_[layer]->layer_name;
    if (!name) {
        target[0] = 0;
        return;
    }
    // strncpy adds no terminator when the name has 255 or more characters, so the last byte is set
    // by hand. Longer names are cut to 255 characters.
    std::strncpy(target, name, 255);
    target[255] = 0;
}

// Expects the stream at the section's length field. On success it leaves the stream behind the
// section and its pad byte; on failure it returns false at once, and the records added so far stay
// in the object.
bool PSDLayers::ReadSection() {
    char b[4];
    if (psd_io::read(input_, b, 4) != 4) return false;
    PSDUtil::BufferToLong(b, &section_length_);
    // An empty section is valid: there is no layer count to read, and the stream already stands
    // behind the section.
    if (section_length_ == 0) return true;
    long start = psd_io::position(input_);
    long file_end = psd_io::end_position(input_);
    if (start < 0 || file_end < 0) return false;
    // A section longer than the file is read as far as the file goes.
    long end = section_length_ > static_cast<unsigned long>(file_end - start)
                   ? file_end
                   : start + static_cast<long>(section_length_);
    SectionReader r(input_, end);

    unsigned short raw_count = 0;
    // The layer info size is only stored. The reads below are limited by the section's end, not by
    // this value.
    if (!r.u32(&layer_info_size_) || !r.u16(&raw_count)) return false;
    // The count is a signed 16-bit number whose magnitude is the number of layers: 0xFFFE is -2
    // and gives 2 layers. The sign is not kept. Widening to int first lets even -32768 be negated.
    int count = static_cast<short>(raw_count);
    if (count < 0) count = -count;
    for (int n = 0; n < count; ++n) {
        unsigned short L = AddLayerRecord();
        if (L == 0xFFFF) return false;
        LayerRecord* rec = layers_[L];
        unsigned short channels = 0;
        if (!r.u32(&rec->top) || !r.u32(&rec->left) || !r.u32(&rec->bottom) ||
            !r.u32(&rec->right) || !r.u16(&channels))
            return false;
        // num_channels is not copied from the file but grows with each added entry, so it still
        // matches the list if a read fails halfway.
        for (unsigned c = 0; c < channels; ++c) {
            unsigned short id = 0;
            unsigned long length = 0;
            if (!r.u16(&id) || !r.u32(&length)) return false;
            unsigned short e = AddChannelInfoRecord(L);
            if (e == 0xFFFF) return false;
            rec->channel_info[e]->channel_id = id;
            rec->channel_info[e]->channel_length = length;
        }
        unsigned char opacity = 0, clipping = 0, flags = 0, filler = 0;
        if (!r.u32(&rec->blend_mode_signature) || !r.u32(&rec->blend_mode_key) || !r.u8(&opacity) ||
            !r.u8(&clipping) || !r.u8(&flags) || !r.u8(&filler))
            return false;
        // The casts keep the bit pattern but not the unsigned value: an opacity byte of 255
        // becomes -1. GetLayerRecordFlagsAsName casts the flags back to unsigned before testing
        // bits.
        rec->opacity = static_cast<signed char>(opacity);
        rec->clipping = static_cast<signed char>(clipping);
        rec->flags = static_cast<signed char>(flags);

        unsigned long extra = 0;
        if (!r.u32(&extra)) return false;
        rec->extra_data_size = extra;
        // Counts down the bytes of this record's extra data. Each part below subtracts its full
        // size, length field and padding included, because what is left decides how long the
        // adjustment loop runs.
        long remaining = static_cast<long>(extra);

        unsigned long mask = 0;
        if (!r.u32(&mask)) return false;
        rec->layer_mask->data_size = mask;
        remaining -= 4;
        if (mask != 0) {
            // Only the first mask field is kept and the rest is passed over: a 20-byte mask reads
            // 4 bytes and skips 16. Sizes 1 to 3 are rejected, since `mask - 4` would wrap around
            // to a huge number.
            if (mask < 4 || !r.u32(&rec->layer_mask->top) || !r.skip(mask - 4)) return false;
            remaining -= static_cast<long>(mask);
        }

        unsigned long blending = 0;
        if (!r.u32(&blending)) return false;
        rec->blending_length = blending;
        remaining -= 4;
        if (blending != 0) {
            // The gray pair takes the first 8 bytes, so a shorter non-zero length is rejected
            // before the subtraction below could wrap.
            if (blending < 8 || !r.u32(&rec->gray_blend_source) ||
                !r.u32(&rec->gray_blend_destination))
                return false;
            // What follows the gray pair is one 8-byte source and destination pair per channel: a
            // length of 40 gives (40 - 8) / 8 = 4 pairs.
            unsigned long k = (blending - 8) / 8;
            for (unsigned long i = 0; i < k; ++i) {
                unsigned long src = 0, dst = 0;
                if (!r.u32(&src) || !r.u32(&dst)) return false;
                unsigned short e = AddBlendingChannel(L);
                if (e == 0xFFFF) return false;
                rec->blending_channels[e]->source_range = src;
                rec->blending_channels[e]->destination_range = dst;
            }
            remaining -= static_cast<long>(8 + 8 * k);
        }

        unsigned char name_length = 0;
        // The length is a single byte, at most 255, so the name and the terminator set next need
        // no more than 256 bytes of layer_name.
        if (!r.u8(&name_length) || !r.bytes(rec->layer_name, name_length)) return false;
        rec->layer_name[name_length] = 0;
        // The length byte, name and padding together fill a multiple of 4. A 5-character name
        // gives (5 + 4) & ~3 = 8, so 8 - 1 - 5 = 2 pad bytes are skipped; a 3-character name fills
        // 4 bytes and needs none.
        unsigned long padded = (name_length + 4ul) & ~3ul;
        if (!r.skip(padded - 1 - name_length)) return false;
        remaining -= static_cast<long>(padded);

        // The rest of the extra data is a run of adjustments, each with a 12-byte head of
        // signature, key and length. Every pass takes at least 12 from `remaining`, so the loop
        // ends even when the lengths are zero.
        while (remaining > 0) {
            unsigned long signature = 0, key = 0, length = 0;
            if (!r.u32(&signature) || !r.u32(&key) || !r.u32(&length)) return false;
            unsigned short e = key == LAYER_KEY_UNICODE_LAYER_NAME ? AddUnicodeLayer(L)
                                                                   : AddGenericLayerAdjustment(L);
            if (e == 0xFFFF) return false;
            rec->adjustments[e]->signature = signature;
            rec->adjustments[e]->key = key;
            rec->adjustments[e]->data_length = length;
            // The contents are not kept. A length that reaches past the section's end fails here,
            // before it is subtracted from `remaining`.
            if (!r.skip(length)) return false;
            remaining -= static_cast<long>(12 + length);
        }
    }

    // The channel data of all layers comes after the last record, in the same layer and channel
    // order. This second pass has to follow that order, both to find the data and to keep
    // ChannelPosition correct.
    for (LayerRecord* rec : layers_) {
        for (ChannelInfo* info : rec->channel_info) {
            unsigned short compression = 0;
            if (!r.u16(&compression)) return false;
            // AddLayerImageData returns nothing, so an unchanged size is the only sign that the
            // allocation failed. Without this test, back() would refer to the previous channel's
            // entry or to an empty list.
            size_t before = channel_image_data_.size();
            AddLayerImageData(0);
            if (channel_image_data_.size() == before) return false;
            channel_image_data_.back()->compression = compression;
            // channel_length includes the 2-byte compression code just read: a length of 502
            // leaves 500 bytes to skip. Lengths below 2 count as no pixel data instead of wrapping
            // around.
            unsigned long pixels = info->channel_length >= 2 ? info->channel_length - 2 : 0;
            if (!r.skip(pixels)) return false;
        }
    }

    if (!r.u32(&global_layer_mask_length_) || !r.skip(global_layer_mask_length_)) return false;
    // Further tagged blocks may follow within the section: go on to its end.
    input_->seekg(end, std::ios::beg);
    // An odd section is followed by one pad byte outside its length. It is read only if the file
    // goes that far, because reading at the end of the file could put the stream in a failed state
    // and spoil the result below.
    if (section_length_ & 1) {
        char pad;
        if (static_cast<long>(start + section_length_) < file_end) psd_io::read(input_, &pad, 1);
    }
    // The seek and the pad read are not checked one by one; the stream's state answers for both.
    return bool(*input_);
}

// The key is compared as a whole number, so a code that differs in a single character, letter case
// included, falls through to "Invalid".
const char* PSDLayers::GetLayerRecordBlendModeKeyAsName(unsigned short layer) {
    switch (layers_[layer]->blend_mode_key) {
        case BLEND_MODE_KEY_NORMAL:
            return BLEND_MODE_KEY_NORMAL_STR;
        case BLEND_MODE_KEY_DARK:
            return BLEND_MODE_KEY_DARK_STR;
        case BLEND_MODE_KEY_LITE:
            return BLEND_MODE_KEY_LITE_STR;
        case BLEND_MODE_KEY_HUE:
            return BLEND_MODE_KEY_HUE_STR;
        case BLEND_MODE_KEY_SATURATION:
            return BLEND_MODE_KEY_SATURATION_STR;
        case BLEND_MODE_KEY_COLOR:
            return BLEND_MODE_KEY_COLOR_STR;
        case BLEND_MODE_KEY_LUMINOSITY:
            return BLEND_MODE_KEY_LUMINOSITY_STR;
        case BLEND_MODE_KEY_MULTIPLY:
            return BLEND_MODE_KEY_MULTIPLY_STR;
        case BLEND_MODE_KEY_SCREEN:
            return BLEND_MODE_KEY_SCREEN_STR;
        case BLEND_MODE_KEY_DISSOLVE:
            return BLEND_MODE_KEY_DISSOLVE_STR;
        case BLEND_MODE_KEY_OVERLAY:
            return BLEND_MODE_KEY_OVERLAY_STR;
        case BLEND_MODE_KEY_HARDLIGHT:
            return BLEND_MODE_KEY_HARDLIGHT_STR;
        case BLEND_MODE_KEY_SOFTLIGHT:
            return BLEND_MODE_KEY_SOFTLIGHT_STR;
        case BLEND_MODE_KEY_DIFERENCE:
            return BLEND_MODE_KEY_DIFERENCE_STR;
        case BLEND_MODE_KEY_EXCLUSION:
            return BLEND_MODE_KEY_EXCLUSION_STR;
        case BLEND_MODE_KEY_COLORDODGE:
            return BLEND_MODE_KEY_COLORDODGE_STR;
        case BLEND_MODE_KEY_COLORBURN:
            return BLEND_MODE_KEY_COLORBURN_STR;

        default:
            return BLEND_MODE_KEY_INVALID_STR;
    }
}

const char* PSDLayers::GetLayerRecordAdjustmentKeyAsName(unsigned short entry,
                                                         unsigned short layer) {
    // `entry` counts the record's adjustments in file order, Unicode names included, since both
    // Add methods append to the same list.
    switch (layers_[layer]->adjustments[entry]->key) {
        case LAYER_KEY_ADJUSTMENT_INFO_LEVELS:
            return LAYER_KEY_ADJUSTMENT_INFO_LEVELS_STR;
        case LAYER_KEY_ADJUSTMENT_INFO_CURVES:
            return LAYER_KEY_ADJUSTMENT_INFO_CURVES_STR;
        case LAYER_KEY_ADJUSTMENT_INFO_BRIGHTNESS:
            return LAYER_KEY_ADJUSTMENT_INFO_BRIGHTNESS_STR;
        case LAYER_KEY_ADJUSTMENT_INFO_COLORBALANCE:
            return LAYER_KEY_ADJUSTMENT_INFO_COLORBALANCE_STR;
        case LAYER_KEY_ADJUSTMENT_INFO_OLD_HUESAURATION:
            return LAYER_KEY_ADJUSTMENT_INFO_OLD_HUESAURATION_STR;
        case LAYER_KEY_ADJUSTMENT_INFO_NEW_HUESAURATION:
            return LAYER_KEY_ADJUSTMENT_INFO_NEW_HUESAURATION_STR;
        case LAYER_KEY_ADJUSTMENT_INFO_SELECTIVECOLOR:
            return LAYER_KEY_ADJUSTMENT_INFO_SELECTIVECOLOR_STR;
        case LAYER_KEY_ADJUSTMENT_INFO_THRESHOLD:
            return LAYER_KEY_ADJUSTMENT_INFO_THRESHOLD_STR;
        case LAYER_KEY_ADJUSTMENT_INFO_INVERT:
            return LAYER_KEY_ADJUSTMENT_INFO_INVERT_STR;
        case LAYER_KEY_ADJUSTMENT_INFO_POSTERIZE:
            return LAYER_KEY_ADJUSTMENT_INFO_POSTERIZE_STR;
        case LAYER_KEY_EFFECTS_LAYER_INFO:
            return LAYER_KEY_EFFECTS_LAYER_INFO_STR;
        case LAYER_KEY_TOOL_TYPE_INFO:
            return LAYER_KEY_TOOL_TYPE_INFO_STR;
        case LAYER_KEY_UNICODE_LAYER_NAME:
            return LAYER_KEY_UNICODE_LAYER_NAME_STR;
        case LAYER_KEY_LAYER_ID:
            return LAYER_KEY_LAYER_ID_STR;
        default:
            return LAYER_KEY_UNKNOWN_STR;
    }
}

const char* PSDLayers::GetLayerRecordClippingAsName(unsigned short layer) {
    switch (layers_[layer]->clipping) {
        case CLIPPING_BASE:
            return CLIPPING_BASE_STR;
        case CLIPPING_NON_BASE:
            return CLIPPING_NON_BASE_STR;
        default:
            return CLIPPING_INVALID_STR;
    }
}

const char* PSDLayers::GetLayerRecordImageDataCompressionAsName(unsigned short channel,
                                                                unsigned short layer) {
    // The code was stored as read, without validation, so an unlisted number first shows up here,
    // as "Invalid".
    switch (GetLayerRecordImageDataCompression(channel, layer)) {
        case LAYER_COMPRESSION_RAW:
            return LAYER_COMPRESSION_RAW_STR;
        case LAYER_COMPRESSION_RLE:
            return LAYER_COMPRESSION_RLE_STR;
        case LAYER_COMPRESSION_ZIP:
            return LAYER_COMPRESSION_ZIP_STR;
        case LAYER_COMPRESSION_ZIP_PREDICTION:
            return LAYER_COMPRESSION_ZIP_PREDICTION_STR;
        default:
            return LAYER_COMPRESSION_INVALID_STR;
    }
}

const char* PSDLayers::GetLayerRecordFlagsAsName(unsigned short layer) {
    // One buffer serves every call on every object: the next call overwrites the text, so copy it
    // if it has to last, and do not call this from two threads at once. With all five flags set
    // the text takes 69 characters, 4 separators and the terminator, 74 of the 128 bytes; a new or
    // longer text must still fit.
    static char buffer[128];
    // A text's place in the array is the number of its bit, so the order must not change. Flags
    // 0x09 have bits 0 and 3 set and give "Transparency Protected|Photoshop5+". Bits 5 to 7 are
    // ignored.
    static const char* const texts[5] = {FLAG_TRANSPARENCY_PROTECTED_STR, FLAG_VISIBLE_STR,
                                         FLAG_OBSOLETE_STR, FLAG_PHOTOSHOP5PLUS_STR,
                                         FLAG_PIXELDATA_IRRELEVANT_STR};
    buffer[0] = 0;
    unsigned char flags = static_cast<unsigned char>(layers_[layer]->flags);
    for (int bit = 0; bit < 5; ++bit) {
        if (!(flags & (1 << bit))) continue;
        if (buffer[0]) std::strcat(buffer, "|");
        std::strcat(buffer, texts[bit]);
    }
    return buffer;
}

namespace {
// The four characters of a code's low 32 bits, most significant first.
void spell_code(unsigned long code, char* out) {
    // The shifts run 24, 16, 8, 0, and the cast keeps the lowest byte of each result: 0x3842494D
    // becomes "8BIM". `out` needs room for five characters.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(code >> (24 - 8 * i));
    out[4] = 0;
}
}  // namespace

const char* PSDLayers::GetLayerRecordBlendModeSignatureAsName(unsigned short layer) {
    // The static buffer is overwritten by the next call, so the signatures of two layers cannot be
    // compared through two returned pointers.
    static char buffer[5];
    spell_code(layers_[layer]->blend_mode_signature, buffer);
    return buffer;
}

const char* PSDLayers::GetLayerRecordAdjustmentSignatureAsName(unsigned short entry,
                                                               unsigned short layer) {
    // This buffer is separate from the blend mode signature's, so one result of each method can be
    // used side by side, but two results of this method cannot.
    static char buffer[5];
    spell_code(layers_[layer]->adjustments[entry]->signature, buffer);
    return buffer;
}
