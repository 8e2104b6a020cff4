/*
 * Keeps layers as a two-level structure: layers_ points to one record per layer, and a record
 * points to its channels, blending ranges, adjustments and mask. Compression codes of the channel
 * images stand apart in one flat list for all layers. ReadSection fills the model from the input,
 * and the Add and Set methods change it in memory. The indexed accessors go straight to the
 * vectors, so a record or entry has to exist before it is used. Counts are stored beside the
 * vectors, and setting one does not add or remove entries.
 */
#pragma once
// The layer and mask information section: a reader and an in-memory model
// of the layer records. The library never writes layers.

#include <vector>

#include "psdfile/psd_sections.h"
#include "psdfile/psd_util.h"

// Display strings for the constants of the same name in PSDLayers. The INVALID and UNKNOWN strings
// have no matching constant, as they stand for values outside the known sets. A new key needs both
// a constant and a string.
extern const char* const BLEND_MODE_KEY_NORMAL_STR;
extern const char* const BLEND_MODE_KEY_DARK_STR;
extern const char* const BLEND_MODE_KEY_LITE_STR;
extern const char* const BLEND_MODE_KEY_HUE_STR;
extern const char* const BLEND_MODE_KEY_SATURATION_STR;
extern const char* const BLEND_MODE_KEY_COLOR_STR;
extern const char* const BLEND_MODE_KEY_LUMINOSITY_STR;
extern const char* const BLEND_MODE_KEY_MULTIPLY_STR;
extern const char* const BLEND_MODE_KEY_SCREEN_STR;
extern const char* const BLEND_MODE_KEY_DISSOLVE_STR;
extern const char* const BLEND_MODE_KEY_OVERLAY_STR;
extern const char* const BLEND_MODE_KEY_HARDLIGHT_STR;
extern const char* const BLEND_MODE_KEY_SOFTLIGHT_STR;
extern const char* const BLEND_MODE_KEY_DIFERENCE_STR;
extern const char* const BLEND_MODE_KEY_EXCLUSION_STR;
extern const char* const BLEND_MODE_KEY_COLORDODGE_STR;
extern const char* const BLEND_MODE_KEY_COLORBURN_STR;
extern const char* const BLEND_MODE_KEY_INVALID_STR;
extern const char* const LAYER_KEY_ADJUSTMENT_INFO_LEVELS_STR;
extern const char* const LAYER_KEY_ADJUSTMENT_INFO_CURVES_STR;
extern const char* const LAYER_KEY_ADJUSTMENT_INFO_BRIGHTNESS_STR;
extern const char* const LAYER_KEY_ADJUSTMENT_INFO_COLORBALANCE_STR;
extern const char* const LAYER_KEY_ADJUSTMENT_INFO_OLD_HUESAURATION_STR;
extern const char* const LAYER_KEY_ADJUSTMENT_INFO_NEW_HUESAURATION_STR;
extern const char* const LAYER_KEY_ADJUSTMENT_INFO_SELECTIVECOLOR_STR;
extern const char* const LAYER_KEY_ADJUSTMENT_INFO_THRESHOLD_STR;
extern const char* const LAYER_KEY_ADJUSTMENT_INFO_INVERT_STR;
extern const char* const LAYER_KEY_ADJUSTMENT_INFO_POSTERIZE_STR;
extern const char* const LAYER_KEY_EFFECTS_LAYER_INFO_STR;
extern const char* const LAYER_KEY_TOOL_TYPE_INFO_STR;
extern const char* const LAYER_KEY_UNICODE_LAYER_NAME_STR;
extern const char* const LAYER_KEY_LAYER_ID_STR;
extern const char* const LAYER_KEY_UNKNOWN_STR;
extern const char* const FLAG_TRANSPARENCY_PROTECTED_STR;
extern const char* const FLAG_VISIBLE_STR;
extern const char* const FLAG_OBSOLETE_STR;
extern const char* const FLAG_PHOTOSHOP5PLUS_STR;
extern const char* const FLAG_PIXELDATA_IRRELEVANT_STR;
extern const char* const CLIPPING_BASE_STR;
extern const char* const CLIPPING_NON_BASE_STR;
extern const char* const CLIPPING_INVALID_STR;
extern const char* const LAYER_COMPRESSION_RAW_STR;
extern const char* const LAYER_COMPRESSION_RLE_STR;
extern const char* const LAYER_COMPRESSION_ZIP_STR;
extern const char* const LAYER_COMPRESSION_ZIP_PREDICTION_STR;
extern const char* const LAYER_COMPRESSION_INVALID_STR;

// One channel of a layer. The ID is signed in the file format, where -1 is the transparency mask
// and -2 the user layer mask; in this unsigned 16-bit field they appear as 65535 and 65534.
struct ChannelInfo {
    unsigned short channel_id;
    unsigned long channel_length;
};

// Each range stays packed in one number instead of being split into its black and white limits.
struct BlendingChannel {
    unsigned long source_range;
    unsigned long destination_range;
};

// One additional-information entry of a layer. Generic entries and unicode layer names share this
// type, and the key tells them apart. Only the length of the entry's data is kept, with no pointer
// to the data, so its content cannot be recovered from the model.
struct LayerAdjustment {
    unsigned long signature;
    unsigned long key;
    unsigned long data_length;
    unsigned long unicode_words[2];  // unicode layer name entries only; left zero
};

struct ChannelImageData {
    unsigned short compression;
    unsigned long reserved;  // pixel data is not read
};

// The accessors of PSDLayers reach only the size and the top coordinate.
struct LayerMask {
    unsigned long data_size;
    unsigned long top;
    unsigned long reserved[8];
};

// One layer. The vectors and layer_mask hold raw pointers, so destroying a record does not by
// itself delete what they point to; the parts have to be freed before the record.
struct LayerRecord {
    // Unsigned, although a layer may begin above or left of the canvas. With a 32-bit unsigned
    // long a top of -10 is held as 4294967286, and a bottom of 90 minus that wraps round to the
    // right height, 100. Comparing the raw values would give the wrong order.
    unsigned long top, left, bottom, right;
    // Stored apart from channel_info.size(); SetLayerRecordNumChannels changes this number and
    // leaves the vector alone.
    unsigned short num_channels;
    std::vector<ChannelInfo*> channel_info;
    unsigned long blend_mode_signature;
    unsigned long blend_mode_key;
    // The file's opacity runs from 0 to 255, but this type is signed, so 255 is held as -1 and 128
    // as -128. Convert to unsigned char before using it as a number.
    signed char opacity;
    signed char clipping;
    signed char flags;
    unsigned long extra_data_size;
    // The mask accessors follow this pointer directly, so it must point to a mask before they are
    // called.
    LayerMask* layer_mask;
    // Byte length of the blending range data. In the file the gray source and destination take
    // eight bytes and a channel pair takes another eight, so a length of 40 is the gray pair plus
    // (40 - 8) / 8 = 4 channel pairs.
    unsigned long blending_length;
    unsigned long gray_blend_source;
    unsigned long gray_blend_destination;
    unsigned long num_blending_channels;
    std::vector<BlendingChannel*> blending_channels;
    unsigned short num_adjustments;
    std::vector<LayerAdjustment*> adjustments;
    // Room for 255 characters and a terminating zero. 255 is also the longest name a
    // length-prefixed string with a single length byte can hold.
    char layer_name[256];
};

class PSDLayers : public PSDBaseSection {
  public:
    // Keys have four characters, so shorter ones end in a space that is part of the value: "hue"
    // without it would not match.
    static constexpr unsigned long BLEND_MODE_KEY_NORMAL = PSDFourCC("norm");
    static constexpr unsigned long BLEND_MODE_KEY_DARK = PSDFourCC("dark");
    static constexpr unsigned long BLEND_MODE_KEY_LITE = PSDFourCC("lite");
    static constexpr unsigned long BLEND_MODE_KEY_HUE = PSDFourCC("hue ");
    static constexpr unsigned long BLEND_MODE_KEY_SATURATION = PSDFourCC("sat ");
    static constexpr unsigned long BLEND_MODE_KEY_COLOR = PSDFourCC("colr");
    static constexpr unsigned long BLEND_MODE_KEY_LUMINOSITY = PSDFourCC("lum ");
    static constexpr unsigned long BLEND_MODE_KEY_MULTIPLY = PSDFourCC("mul ");
    static constexpr unsigned long BLEND_MODE_KEY_SCREEN = PSDFourCC("scrn");
    static constexpr unsigned long BLEND_MODE_KEY_DISSOLVE = PSDFourCC("diss");
    static constexpr unsigned long BLEND_MODE_KEY_OVERLAY = PSDFourCC("over");
    static constexpr unsigned long BLEND_MODE_KEY_HARDLIGHT = PSDFourCC("hLit");
    static constexpr unsigned long BLEND_MODE_KEY_SOFTLIGHT = PSDFourCC("sLit");
    static constexpr unsigned long BLEND_MODE_KEY_DIFERENCE = PSDFourCC("diff");
    // The file's keys do not always resemble the mode: exclusion is "smud", colour dodge "div "
    // and colour burn "idiv".
    static constexpr unsigned long BLEND_MODE_KEY_EXCLUSION = PSDFourCC("smud");
    static constexpr unsigned long BLEND_MODE_KEY_COLORDODGE = PSDFourCC("div ");
    static constexpr unsigned long BLEND_MODE_KEY_COLORBURN = PSDFourCC("idiv");
    static constexpr unsigned long LAYER_KEY_ADJUSTMENT_INFO_LEVELS = PSDFourCC("levl");
    static constexpr unsigned long LAYER_KEY_ADJUSTMENT_INFO_CURVES = PSDFourCC("curv");
    static constexpr unsigned long LAYER_KEY_ADJUSTMENT_INFO_BRIGHTNESS = PSDFourCC("brit");
    static constexpr unsigned long LAYER_KEY_ADJUSTMENT_INFO_COLORBALANCE = PSDFourCC("blnc");
    // Equal to BLEND_MODE_KEY_HUE. The two are told apart by the field they stand in, the key of
    // an adjustment entry or the blend mode key of a record, so they cannot share one lookup by
    // value.
    static constexpr unsigned long LAYER_KEY_ADJUSTMENT_INFO_OLD_HUESAURATION = PSDFourCC("hue ");
    static constexpr unsigned long LAYER_KEY_ADJUSTMENT_INFO_NEW_HUESAURATION = PSDFourCC("hue2");
    static constexpr unsigned long LAYER_KEY_ADJUSTMENT_INFO_SELECTIVECOLOR = PSDFourCC("selc");
    static constexpr unsigned long LAYER_KEY_ADJUSTMENT_INFO_THRESHOLD = PSDFourCC("thrs");
    static constexpr unsigned long LAYER_KEY_ADJUSTMENT_INFO_INVERT = PSDFourCC("nvrt");
    static constexpr unsigned long LAYER_KEY_ADJUSTMENT_INFO_POSTERIZE = PSDFourCC("post");
    static constexpr unsigned long LAYER_KEY_EFFECTS_LAYER_INFO = PSDFourCC("lrFX");
    static constexpr unsigned long LAYER_KEY_TOOL_TYPE_INFO = PSDFourCC("tySh");
    static constexpr unsigned long LAYER_KEY_UNICODE_LAYER_NAME = PSDFourCC("luni");
    static constexpr unsigned long LAYER_KEY_LAYER_ID = PSDFourCC("lyid");
    // Single bits that combine in one flag byte: 9 is 8 + 1, both FLAG_PHOTOSHOP5PLUS and
    // FLAG_TRANSPARENCY_PROTECTED. In the file format the bit with value 16 carries information
    // only when the bit with value 8 is set too.
    static constexpr char FLAG_TRANSPARENCY_PROTECTED = 1;
    static constexpr char FLAG_VISIBLE = 2;
    static constexpr char FLAG_OBSOLETE = 4;
    static constexpr char FLAG_PHOTOSHOP5PLUS = 8;
    static constexpr char FLAG_PIXELDATA_IRRELEVANT = 16;
    // Unlike the flags, clipping is a plain value, to be compared as a whole and not tested bit by
    // bit.
    static constexpr char CLIPPING_BASE = 0;
    static constexpr char CLIPPING_NON_BASE = 1;
    // The same numbers as the compression codes of PSDImageData, but here a code applies to one
    // channel of one layer, so channels of a single layer may differ.
    static constexpr unsigned short LAYER_COMPRESSION_RAW = 0;
    static constexpr unsigned short LAYER_COMPRESSION_RLE = 1;
    static constexpr unsigned short LAYER_COMPRESSION_ZIP = 2;
    static constexpr unsigned short LAYER_COMPRESSION_ZIP_PREDICTION = 3;

    PSDLayers() = default;
    ~PSDLayers() override;
    // The vectors hold raw pointers, so a copy would share the records with the original and both
    // would release them.
    PSDLayers(const PSDLayers&) = delete;
    PSDLayers& operator=(const PSDLayers&) = delete;

    // Resets the stored length and nothing else, as the class keeps no content of the global mask.
    void ClearGlobalLayerMask() { global_layer_mask_length_ = 0; }
    unsigned short GetLayerCount() { return layer_count_; }
    // Sets the count without creating or removing records in layers_.
    void SetLayerCount(unsigned short count) { layer_count_ = count; }
    // There is no public setter for this size; callers can only read it.
    unsigned long GetLayerInfoSize() { return layer_info_size_; }
    void SetGlobalLayerMaskLength(unsigned long v) { global_layer_mask_length_ = v; }
    unsigned long GetGlobalLayerMaskLength() { return global_layer_mask_length_; }

    // Reads the section from the current input position; false when the
    // input or the section ends before the section's content does. The
    // input is left at the end the section length states.
    bool ReadSection();

    // Records come first: the other Add methods take the index of a layer, which must already be
    // in layers_. AddLayerImageData is the one of them that returns nothing.
    unsigned short AddLayerRecord();
    unsigned short AddChannelInfoRecord(unsigned short layer);
    unsigned short AddBlendingChannel(unsigned short layer);
    unsigned short AddGenericLayerAdjustment(unsigned short layer);
    unsigned short AddUnicodeLayer(unsigned short layer);
    void AddLayerImageData(unsigned short layer);
    LayerRecord* AllocateLayerRecord();
    ChannelInfo* AllocateChannelInfoRecord();
    BlendingChannel* AllocateBlendingChannel();
    LayerAdjustment* AllocateGenericLayerAdjustment();
    LayerAdjustment* AllocateUnicodeLayer();
    ChannelImageData* AllocateLayerImageData();
    LayerMask* AllocateLayerMask();
    void FreeLayerRecord(LayerRecord* record);
    void FreeChannelInfoRecord(ChannelInfo* info);
    void FreeLayerMask(LayerMask* mask);

    // For this and the following accessors, layer must be below the number of records in layers_.
    // GetLayerCount is not a substitute for that limit, because SetLayerCount can change it
    // without adding records.
    unsigned long GetLayerRecordLayerTop(unsigned short layer) {
        return static_cast<unsigned long>(layers_[layer]->top);
    }
    // In the setters the new value comes first and the layer index last. Both are integers, so
    // swapped arguments compile without an error and would address the wrong record.
    void SetLayerRecordLayerTop(unsigned long value, unsigned short layer) {
        layers_[layer]->top = value;
    }
    unsigned long GetLayerRecordLayerLeft(unsigned short layer) {
        return static_cast<unsigned long>(layers_[layer]->left);
    }
    void SetLayerRecordLayerLeft(unsigned long value, unsigned short layer) {
        layers_[layer]->left = value;
    }
    unsigned long GetLayerRecordLayerBottom(unsigned short layer) {
        return static_cast<unsigned long>(layers_[layer]->bottom);
    }
    void SetLayerRecordLayerBottom(unsigned long value, unsigned short layer) {
        layers_[layer]->bottom = value;
    }
    unsigned long GetLayerRecordLayerRight(unsigned short layer) {
        return static_cast<unsigned long>(layers_[layer]->right);
    }
    void SetLayerRecordLayerRight(unsigned long value, unsigned short layer) {
        layers_[layer]->right = value;
    }
    unsigned short GetLayerRecordNumChannels(unsigned short layer) {
        return static_cast<unsigned short>(layers_[layer]->num_channels);
    }
    void SetLayerRecordNumChannels(unsigned short value, unsigned short layer) {
        layers_[layer]->num_channels = value;
    }
    unsigned long GetLayerRecordBlendModeSignature(unsigned short layer) {
        return static_cast<unsigned long>(layers_[layer]->blend_mode_signature);
    }
    void SetLayerRecordBlendModeSignature(unsigned long value, unsigned short layer) {
        layers_[layer]->blend_mode_signature = value;
    }
    unsigned long GetLayerRecordBlendModeKey(unsigned short layer) {
        return static_cast<unsigned long>(layers_[layer]->blend_mode_key);
    }
    void SetLayerRecordBlendModeKey(unsigned long value, unsigned short layer) {
        layers_[layer]->blend_mode_key = value;
    }
    // Returns the byte as char, whose sign depends on the platform. An opacity of 200 comes back
    // as 200 - 256 = -56 where char is signed; a cast to unsigned char gives 200 again on either
    // kind.
    char GetLayerRecordOpacity(unsigned short layer) {
        return static_cast<char>(layers_[layer]->opacity);
    }
    void SetLayerRecordOpacity(char value, unsigned short layer) {
        layers_[layer]->opacity = static_cast<signed char>(value);
    }
    char GetLayerRecordClipping(unsigned short layer) {
        return static_cast<char>(layers_[layer]->clipping);
    }
    void SetLayerRecordClipping(char value, unsigned short layer) {
        layers_[layer]->clipping = static_cast<signed char>(value);
    }
    char GetLayerRecordFlags(unsigned short layer) {
        return static_cast<char>(layers_[layer]->flags);
    }
    // Replaces the whole flag byte. To add one flag, read the current value and combine it: 1 | 2
    // = 3 keeps the first flag and sets the second.
    void SetLayerRecordFlags(char value, unsigned short layer) {
        layers_[layer]->flags = static_cast<signed char>(value);
    }
    unsigned long GetLayerRecordExtraDataSize(unsigned short layer) {
        return static_cast<unsigned long>(layers_[layer]->extra_data_size);
    }
    void SetLayerRecordExtraDataSize(unsigned long value, unsigned short layer) {
        layers_[layer]->extra_data_size = value;
    }
    // Needs a mask object as well as a record: layer_mask is followed without a test, here and in
    // the three methods after it.
    unsigned long GetLayerRecordMaskSize(unsigned short layer) {
        return static_cast<unsigned long>(layers_[layer]->layer_mask->data_size);
    }
    void SetLayerRecordMaskSize(unsigned long value, unsigned short layer) {
        layers_[layer]->layer_mask->data_size = value;
    }
    unsigned long GetLayerRecordMaskTop(unsigned short layer) {
        return static_cast<unsigned long>(layers_[layer]->layer_mask->top);
    }
    void SetLayerRecordMaskTop(unsigned long value, unsigned short layer) {
        layers_[layer]->layer_mask->top = value;
    }
    unsigned long GetLayerRecordBlendingLength(unsigned short layer) {
        return static_cast<unsigned long>(layers_[layer]->blending_length);
    }
    // Changes the length only; num_blending_channels and the list of ranges are not adapted to it.
    void SetLayerRecordBlendingLength(unsigned long value, unsigned short layer) {
        layers_[layer]->blending_length = value;
    }
    unsigned long GetLayerRecordBlendingGrayBlendSrc(unsigned short layer) {
        return static_cast<unsigned long>(layers_[layer]->gray_blend_source);
    }
    void SetLayerRecordBlendingGrayBlendSrc(unsigned long value, unsigned short layer) {
        layers_[layer]->gray_blend_source = value;
    }
    unsigned long GetLayerRecordBlendingGrayBlendDest(unsigned short layer) {
        return static_cast<unsigned long>(layers_[layer]->gray_blend_destination);
    }
    void SetLayerRecordBlendingGrayBlendDest(unsigned long value, unsigned short layer) {
        layers_[layer]->gray_blend_destination = value;
    }
    unsigned long GetLayerRecordBlendingNumChannels(unsigned short layer) {
        return static_cast<unsigned long>(layers_[layer]->num_blending_channels);
    }
    // Stores the count without touching blending_channels, so entries still have to be added with
    // AddBlendingChannel.
    void SetLayerRecordBlendingNumChannels(unsigned long value, unsigned short layer) {
        layers_[layer]->num_blending_channels = value;
    }
    unsigned short GetLayerRecordNumAdjustments(unsigned short layer) {
        return static_cast<unsigned short>(layers_[layer]->num_adjustments);
    }
    // As with the other counts, the adjustments vector keeps its size.
    void SetLayerRecordNumAdjustments(unsigned short value, unsigned short layer) {
        layers_[layer]->num_adjustments = value;
    }
    // Takes two indices, the entry within the layer first and the layer second. They have the same
    // type, so swapping them goes unnoticed by the compiler. The entry must be below the size of
    // the layer's channel_info vector.
    unsigned short GetLayerRecordChannelInfoChannelID(unsigned short entry, unsigned short layer) {
        return layers_[layer]->channel_info[entry]->channel_id;
    }
    void SetLayerRecordChannelInfoChannelID(unsigned short value, unsigned short entry,
                                            unsigned short layer) {
        layers_[layer]->channel_info[entry]->channel_id = value;
    }
    unsigned long GetLayerRecordChannelInfoChannelLength(unsigned short entry,
                                                         unsigned short layer) {
        return layers_[layer]->channel_info[entry]->channel_length;
    }
    void SetLayerRecordChannelInfoChannelLength(unsigned long value, unsigned short entry,
                                                unsigned short layer) {
        layers_[layer]->channel_info[entry]->channel_length = value;
    }
    // The entry index is unsigned long here, matching num_blending_channels, while channel and
    // adjustment entries are indexed with unsigned short.
    unsigned long GetLayerRecordBlendingChannelSrc(unsigned long entry, unsigned short layer) {
        return layers_[layer]->blending_channels[entry]->source_range;
    }
    void SetLayerRecordBlendingChannelSrc(unsigned long value, unsigned long entry,
                                          unsigned short layer) {
        layers_[layer]->blending_channels[entry]->source_range = value;
    }
    unsigned long GetLayerRecordBlendingChannelDest(unsigned long entry, unsigned short layer) {
        return layers_[layer]->blending_channels[entry]->destination_range;
    }
    void SetLayerRecordBlendingChannelDest(unsigned long value, unsigned long entry,
                                           unsigned short layer) {
        layers_[layer]->blending_channels[entry]->destination_range = value;
    }
    unsigned long GetLayerRecordAdjustmentSignature(unsigned short entry, unsigned short layer) {
        return layers_[layer]->adjustments[entry]->signature;
    }
    // Changes the signature alone. An adjustment is described by signature, key and length
    // together, and each of the three has its own setter.
    void SetLayerRecordAdjustmentSignature(unsigned long value, unsigned short entry,
                                           unsigned short layer) {
        layers_[layer]->adjustments[entry]->signature = value;
    }
    unsigned long GetLayerRecordAdjustmentKey(unsigned short entry, unsigned short layer) {
        return layers_[layer]->adjustments[entry]->key;
    }
    void SetLayerRecordAdjustmentKey(unsigned long value, unsigned short entry,
                                     unsigned short layer) {
        layers_[layer]->adjustments[entry]->key = value;
    }
    unsigned long GetLayerRecordAdjustmentLength(unsigned short entry, unsigned short layer) {
        return layers_[layer]->adjustments[entry]->data_length;
    }
    // Only the recorded length changes, as the entry holds no data that could be resized.
    void SetLayerRecordAdjustmentLength(unsigned long value, unsigned short entry,
                                        unsigned short layer) {
        layers_[layer]->adjustments[entry]->data_length = value;
    }
    // The compression code is not part of LayerRecord. It lives in channel_image_data_, so the
    // entry for this channel and layer must have been added there, in addition to the layer record
    // itself.
    unsigned short GetLayerRecordImageDataCompression(unsigned short channel, unsigned short layer);
    void SetLayerRecordImageDataCompression(unsigned short value, unsigned short channel,
                                            unsigned short layer);
    // Returns the record's own array, not a copy. Writing through the pointer changes the layer's
    // name and may use at most 255 characters plus the terminating zero; the pointer is invalid
    // once the record is freed.
    char* GetLayerRecordLayerName(unsigned short layer) { return layers_[layer]->layer_name; }
    void SetLayerRecordLayerName(const char* name, unsigned short layer);

    const char* GetLayerRecordBlendModeKeyAsName(unsigned short layer);
    const char* GetLayerRecordAdjustmentKeyAsName(unsigned short entry, unsigned short layer);
    const char* GetLayerRecordClippingAsName(unsigned short layer);
    const char* GetLayerRecordImageDataCompressionAsName(unsigned short channel,
                                                         unsigned short layer);
    const char* GetLayerRecordFlagsAsName(unsigned short layer);
    const char* GetLayerRecordBlendModeSignatureAsName(unsigned short layer);
    const char* GetLayerRecordAdjustmentSignatureAsName(unsigned short entry, unsigned short layer);

  private:
    // Turns a channel and layer pair into a single index, needed because channel_image_data_ is
    // one flat list and not one list per layer. A change to the order in which entries are added
    // there has to agree with this mapping.
    unsigned long ChannelPosition(unsigned short channel, unsigned short layer);

    // Raw pointers: removing an element or clearing the vector does not delete the record behind
    // it.
    std::vector<LayerRecord*> layers_;
    std::vector<ChannelImageData*> channel_image_data_;
    unsigned long layer_info_size_ = 0;
    // Kept separately from layers_.size(); the two agree only if whoever changes one also updates
    // the other.
    unsigned short layer_count_ = 0;
    // Length of the global mask data. The data itself has no field in this class.
    unsigned long global_layer_mask_length_ = 0;
};
