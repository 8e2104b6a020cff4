#pragma once
// The ICC colour profile resource (ID 1039) and its tags.

#include <fstream>
#include <vector>

#include "psdfile/psd_resources.h"
#include "psdfile/psd_util.h"

extern const unsigned long PROFILE_SRGB_CURVE_COUNT;
// The table is const, while the curve setters of PSDICCTag take a plain unsigned short pointer, so
// passing it to them needs a cast or a copy.
extern const unsigned short PROFILE_SRGB_DEFAULT_CURVE[1024];

// One tag of a profile: its signature, place and size in the profile and
// its type-encoded data.
class PSDICCTag {
  public:
    // Tag IDs say what a tag means inside the profile. How its bytes are encoded is a separate
    // signature, one of the TAG_TYPE values, and several IDs share one type: the three colorants
    // and both media points all go through the XYZ accessors.
    static constexpr unsigned long TAGID_CPRT = PSDFourCC("cprt");
    static constexpr unsigned long TAGID_PROFILE_DESCRIPTION = PSDFourCC("desc");
    static constexpr unsigned long TAGID_MEDIA_WHITE_POINT = PSDFourCC("wtpt");
    static constexpr unsigned long TAGID_MEDIA_BLACK_POINT = PSDFourCC("bkpt");
    static constexpr unsigned long TAGID_RED_COLORANT = PSDFourCC("rXYZ");
    static constexpr unsigned long TAGID_GREEN_COLORANT = PSDFourCC("gXYZ");
    static constexpr unsigned long TAGID_BLUE_COLORANT = PSDFourCC("bXYZ");
    static constexpr unsigned long TAGID_DEVICE_MFG_DESC = PSDFourCC("dmnd");
    static constexpr unsigned long TAGID_DEVICE_MODEL_DESC = PSDFourCC("dmdd");
    static constexpr unsigned long TAGID_VIEWING_CONDITIONS_DESC = PSDFourCC("vued");
    static constexpr unsigned long TAGID_VIEWING_CONDITIONS = PSDFourCC("view");
    static constexpr unsigned long TAGID_LUMINANCE = PSDFourCC("lumi");
    static constexpr unsigned long TAGID_MEASUREMENT = PSDFourCC("meas");
    static constexpr unsigned long TAGID_TECHNOLOGY = PSDFourCC("tech");
    static constexpr unsigned long TAGID_RED_TONE_CURVE = PSDFourCC("rTRC");
    static constexpr unsigned long TAGID_GREEN_TONE_CURVE = PSDFourCC("gTRC");
    static constexpr unsigned long TAGID_BLUE_TONE_CURVE = PSDFourCC("bTRC");

    // Signatures of the data encodings. Some equal a tag ID, for example "desc", "view" and
    // "meas", so the number alone does not tell which of the two is meant; only the place it was
    // read from does. Shorter names are filled up with a space because a signature has four
    // characters.
    static constexpr unsigned long TAG_TYPE_TEXT = PSDFourCC("text");
    static constexpr unsigned long TAG_TYPE_DESC = PSDFourCC("desc");
    static constexpr unsigned long TAG_TYPE_XYZ = PSDFourCC("XYZ ");
    static constexpr unsigned long TAG_TYPE_VIEW = PSDFourCC("view");
    static constexpr unsigned long TAG_TYPE_MEASUREMENT = PSDFourCC("meas");
    static constexpr unsigned long TAG_TYPE_SIGNATURE = PSDFourCC("sig ");
    static constexpr unsigned long TAG_TYPE_CURVE = PSDFourCC("curv");

    // Numeric codes, not signatures: this group is meant for the illuminant argument of the
    // measurement and viewing condition setters, and GetIlluminantTypeAsName takes the same codes.
    static constexpr unsigned long ILLUMINANT_TYPE_UNKNOWN = 0;
    static constexpr unsigned long ILLUMINANT_TYPE_D50 = 1;
    static constexpr unsigned long ILLUMINANT_TYPE_D65 = 2;
    static constexpr unsigned long ILLUMINANT_TYPE_D93 = 3;
    static constexpr unsigned long ILLUMINANT_TYPE_F2 = 4;
    static constexpr unsigned long ILLUMINANT_TYPE_D55 = 5;
    static constexpr unsigned long ILLUMINANT_TYPE_A = 6;
    static constexpr unsigned long ILLUMINANT_TYPE_EQUI_POWER = 7;
    static constexpr unsigned long ILLUMINANT_TYPE_F8 = 8;
    // Observer and geometry codes overlap in value with each other and with the illuminant codes.
    // All of them are passed as unsigned long, so the compiler does not notice when two arguments
    // of SetMeasurement are swapped.
    static constexpr unsigned long STANDARD_OBSERVER_UNKNOWN = 0;
    static constexpr unsigned long STANDARD_OBSERVER_1931 = 1;
    static constexpr unsigned long STANDARD_OBSERVER_1964 = 2;
    static constexpr unsigned long GEOMETRY_UNKNOWN = 0;
    static constexpr unsigned long GEOMETRY_45 = 1;
    static constexpr unsigned long GEOMETRY_D = 2;
    // Bytes in one tag table entry: signature, offset and size at four bytes each, 3 * 4 = 12.
    // This is the step from one entry to the next.
    static constexpr unsigned long ICC_TAG_SIZE = 12;

    PSDICCTag() = default;
    // Sets only the ID. Offset and sizes stay zero and the data pointer stays null until a data
    // type setter, an allocation or a read fills them.
    explicit PSDICCTag(unsigned long tag_id) : tag_id_(tag_id) {}
    // The tag owns its buffer and releases it here. The destructor is virtual so that deleting a
    // derived tag through a PSDICCTag pointer also runs the derived destructor.
    virtual ~PSDICCTag() { FreeTagData(); }
    // A memberwise copy would leave two tags holding the same tag_data_ pointer, and both
    // destructors would then free it.
    PSDICCTag(const PSDICCTag&) = delete;
    PSDICCTag& operator=(const PSDICCTag&) = delete;

    void InitObject();
    void SetTagID(unsigned long id) { tag_id_ = id; }
    unsigned long GetTagID() { return tag_id_; }
    void SetTagOffset(unsigned long offset) { tag_offset_ = offset; }
    unsigned long GetTagOffset() { return tag_offset_; }
    // Sets the exact size and the size rounded up to a multiple of four together, so the two stay
    // in step. A size of 13 gives (13 + 3) & ~3 = 16, 12 stays 12 and 0 stays 0. Only the numbers
    // change here; the buffer is not resized.
    void SetTagSize(unsigned long size) {
        tag_size_ = size;
        padded_tag_size_ = (size + 3) & ~3ul;
    }
    unsigned long GetTagSize() { return tag_size_; }
    unsigned long GetPaddedTagSize() { return padded_tag_size_; }
    // Hands out the tag's own buffer, not a copy. It is null in a fresh tag, and the pointer must
    // not be used after the data is freed or the tag is destroyed.
    char* GetTagData() { return tag_data_; }

    bool AllocateTagData();
    bool AllocateTagData(unsigned long size);
    void FreeTagData();
    // Copies at most what lies within the size the profile states in its
    // first four bytes; the rest of the padded size is zero.
    bool CopyTagData(char* profile);
    // Copies at most what lies within `profile_size` bytes of the profile;
    // the rest of the padded size is zero.
    bool CopyTagData(char* profile, unsigned long profile_size);
    // Reads the tag table entry at `entry` and the tag's data, bounded as
    // CopyTagData(profile) is; returns the next entry.
    char* ReadTag(char* profile, char* entry);
    // The offset comes in as an argument, so the caller decides where the data will stand in the
    // output, and that place need not be the tag_offset_ the tag was read from. The entry and the
    // data are written by separate calls because the whole table precedes the tag data in a
    // profile.
    void WriteTagTableEntry(unsigned long offset,
                            std::basic_ofstream<char, std::char_traits<char>>* out);
    void WriteTagData(std::basic_ofstream<char, std::char_traits<char>>* out);

    // The named setters from here on are thin forwards. They neither check nor set tag_id_:
    // calling SetCopyright on a tag with another ID encodes the text just the same, so the ID has
    // to be chosen by the constructor or SetTagID.
    bool SetTextTypeAttribute(char* text);
    bool SetCopyright(char* text) { return SetTextTypeAttribute(text); }
    // Descriptions use a different encoding from plain text, which is why SetProfileDescription
    // and its siblings do not share SetTextTypeAttribute with SetCopyright.
    bool SetDescTypeAttribute(char* text);
    bool SetProfileDescription(char* text) { return SetDescTypeAttribute(text); }
    bool SetDeviceMfgDescription(char* text) { return SetDescTypeAttribute(text); }
    bool SetDeviceModelDescription(char* text) { return SetDescTypeAttribute(text); }
    bool SetViewingConditionsDescription(char* text) { return SetDescTypeAttribute(text); }
    // The count comes before the pointer and gives the number of 16-bit entries, not bytes: 1024
    // entries occupy 2048 bytes of curve data.
    bool SetCurveTypeAttribute(unsigned long count, unsigned short* entries);
    bool SetRedToneReproCurve(unsigned long count, unsigned short* entries) {
        return SetCurveTypeAttribute(count, entries);
    }
    bool SetGreenToneReproCurve(unsigned long count, unsigned short* entries) {
        return SetCurveTypeAttribute(count, entries);
    }
    bool SetBlueToneReproCurve(unsigned long count, unsigned short* entries) {
        return SetCurveTypeAttribute(count, entries);
    }
    bool SetSignatureTypeAttribute(unsigned long signature);
    bool SetTechnology(unsigned long signature) { return SetSignatureTypeAttribute(signature); }
    bool SetTechnologyAsName(char* name);
    // The six named setters below differ in name only; with equal arguments they call this one
    // identically.
    bool SetXYZTypeAttribute(double x, double y, double z);
    bool SetIlluminance(double x, double y, double z) { return SetXYZTypeAttribute(x, y, z); }
    bool SetRedColorant(double x, double y, double z) { return SetXYZTypeAttribute(x, y, z); }
    bool SetGreenColorant(double x, double y, double z) { return SetXYZTypeAttribute(x, y, z); }
    bool SetBlueColorant(double x, double y, double z) { return SetXYZTypeAttribute(x, y, z); }
    bool SetMediaBlackPoint(double x, double y, double z) { return SetXYZTypeAttribute(x, y, z); }
    bool SetMediaWhitePoint(double x, double y, double z) { return SetXYZTypeAttribute(x, y, z); }
    // Observer, geometry and illuminant are codes from the constant groups above, while the
    // remaining arguments are doubles. The arithmetic types convert silently, so the order of the
    // arguments needs care.
    bool SetMeasureTypeAttribute(unsigned long observer, double bx, double by, double bz,
                                 unsigned long geometry, double flare, unsigned long illuminant);
    bool SetMeasurement(unsigned long observer, double bx, double by, double bz,
                        unsigned long geometry, double flare, unsigned long illuminant) {
        return SetMeasureTypeAttribute(observer, bx, by, bz, geometry, flare, illuminant);
    }
    // Two triples come first and the illuminant code last, unlike SetMeasureTypeAttribute, which
    // begins with a code.
    bool SetViewConditionsTypeAttribute(double ix, double iy, double iz, double sx, double sy,
                                        double sz, unsigned long illuminant_type);
    bool SetViewingConditions(double ix, double iy, double iz, double sx, double sy, double sz,
                              unsigned long illuminant_type) {
        return SetViewConditionsTypeAttribute(ix, iy, iz, sx, sy, sz, illuminant_type);
    }

    // The named getters mirror the setters and likewise ignore tag_id_. The caller has to pick the
    // one that fits the encoding of the tag's data.
    char* GetTextTypeAttribute();
    char* GetCopyright() { return GetTextTypeAttribute(); }
    char* GetDescTypeAttribute();
    char* GetProfileDescription() { return GetDescTypeAttribute(); }
    char* GetDeviceMfgDescription() { return GetDescTypeAttribute(); }
    char* GetDeviceModelDescription() { return GetDescTypeAttribute(); }
    char* GetViewingConditionsDescription() { return GetDescTypeAttribute(); }
    char* GetCurveTypeAttribute();
    char* GetRedToneReproCurve() { return GetCurveTypeAttribute(); }
    char* GetGreenToneReproCurve() { return GetCurveTypeAttribute(); }
    char* GetBlueToneReproCurve() { return GetCurveTypeAttribute(); }
    char* GetSignatureTypeAttribute();
    char* GetTechnology() { return GetSignatureTypeAttribute(); }
    char* GetXYZTypeAttribute();
    char* GetIlluminance() { return GetXYZTypeAttribute(); }
    char* GetRedColorant() { return GetXYZTypeAttribute(); }
    char* GetGreenColorant() { return GetXYZTypeAttribute(); }
    char* GetBlueColorant() { return GetXYZTypeAttribute(); }
    char* GetMediaBlackPoint() { return GetXYZTypeAttribute(); }
    char* GetMediaWhitePoint() { return GetXYZTypeAttribute(); }
    char* GetMeasureTypeAttribute();
    char* GetMeasurement() { return GetMeasureTypeAttribute(); }
    char* GetViewConditionsTypeAttribute();
    char* GetViewingConditions() { return GetViewConditionsTypeAttribute(); }
    const char* GetAttributeAsName();
    const char* GetIlluminantTypeAsName(unsigned long type);
    const char* GetObserverAsName(unsigned long observer);
    const char* GetGeometryAsName(unsigned long geometry);
    const char* GetSignatureAsName(unsigned long signature);
    // Looks the ID up with the general signature lookup, so tag IDs and other signatures share one
    // naming function.
    const char* GetTagIDAsName() { return GetSignatureAsName(tag_id_); }
    // Not virtual, unlike PrintInfo of the profile class: a call through a PSDICCTag pointer runs
    // this version even for a derived tag.
    void PrintInfo();

  private:
    // The data's type signature, 0 when the data is shorter than `size`.
    unsigned long DataType(unsigned long size);
    // Starts data of `size` bytes with the type and four zero bytes.
    char* StartData(unsigned long type, unsigned long size);

    unsigned long tag_id_ = 0;
    unsigned long tag_offset_ = 0;
    unsigned long tag_size_ = 0;
    // Derived from tag_size_ in SetTagSize. Assigning tag_size_ directly would leave this value
    // stale.
    unsigned long padded_tag_size_ = 0;
    // Owned by the tag; null means that there is no data.
    char* tag_data_ = nullptr;
};

// A resource block whose content is an ICC profile. It adds the decoded header and the tag objects
// to what PSDResourceBlock holds, and replaces the virtual read, write, size and print steps so
// that code working on a base pointer handles a profile like other resources.
class PSDICCProfileRB : public PSDResourceBlock {
  public:
    static constexpr unsigned long PROFILE_FILE_SIGNATURE = PSDFourCC("acsp");
    static constexpr unsigned long CMM_TYPE_KCMS = PSDFourCC("KCMS");
    static constexpr unsigned long CMM_TYPE_LINO = PSDFourCC("Lino");
    // Major and minor are stored as separate numbers. In an ICC header the byte after the major
    // version packs the minor and bug-fix revision as two hex digits, so 16, which is 0x10,
    // together with major 2 means version 2.1.0.
    static constexpr unsigned short CURRENT_MAJOR_VERSION = 2;
    static constexpr unsigned short CURRENT_MINOR_VERSION = 16;
    // Values for the profile class field, used by SetHdrProfileClass.
    static constexpr unsigned long PROFILE_INPUT_DEVICE = PSDFourCC("scnr");
    static constexpr unsigned long PROFILE_DISPLAY_DEVICE = PSDFourCC("mntr");
    static constexpr unsigned long PROFILE_OUTPUT_DEVICE = PSDFourCC("prtr");
    static constexpr unsigned long PROFILE_DEVICE_LINK = PSDFourCC("link");
    static constexpr unsigned long PROFILE_COLORSPACE_CONV = PSDFourCC("spac");
    static constexpr unsigned long PROFILE_ABSTRACT = PSDFourCC("abst");
    static constexpr unsigned long PROFILE_NAMED_COLOR = PSDFourCC("nmcl");
    static constexpr unsigned long COLORSPACE_XYZ = PSDFourCC("XYZ ");
    static constexpr unsigned long COLORSPACE_LAB = PSDFourCC("Lab ");
    static constexpr unsigned long COLORSPACE_LUV = PSDFourCC("Luv ");
    static constexpr unsigned long COLORSPACE_YCBR = PSDFourCC("YCbr");
    // The signature is "Yxy ", with the letters in a different order from the constant's name.
    static constexpr unsigned long COLORSPACE_XXY = PSDFourCC("Yxy ");
    static constexpr unsigned long COLORSPACE_RGB = PSDFourCC("RGB ");
    static constexpr unsigned long COLORSPACE_GRAY = PSDFourCC("GRAY");
    static constexpr unsigned long COLORSPACE_HSV = PSDFourCC("HSV ");
    static constexpr unsigned long COLORSPACE_HLS = PSDFourCC("HLS ");
    static constexpr unsigned long COLORSPACE_CMYK = PSDFourCC("CMYK");
    static constexpr unsigned long COLORSPACE_CMY = PSDFourCC("CMY ");
    // In the generic colour spaces the first character is the channel count as one hex digit: 2CLR
    // has two channels, ACLR ten and FCLR fifteen.
    static constexpr unsigned long COLORSPACE_2CLR = PSDFourCC("2CLR");
    static constexpr unsigned long COLORSPACE_3CLR = PSDFourCC("3CLR");
    static constexpr unsigned long COLORSPACE_4CLR = PSDFourCC("4CLR");
    static constexpr unsigned long COLORSPACE_5CLR = PSDFourCC("5CLR");
    static constexpr unsigned long COLORSPACE_6CLR = PSDFourCC("6CLR");
    static constexpr unsigned long COLORSPACE_7CLR = PSDFourCC("7CLR");
    static constexpr unsigned long COLORSPACE_8CLR = PSDFourCC("8CLR");
    static constexpr unsigned long COLORSPACE_9CLR = PSDFourCC("9CLR");
    static constexpr unsigned long COLORSPACE_ACLR = PSDFourCC("ACLR");
    static constexpr unsigned long COLORSPACE_BCLR = PSDFourCC("BCLR");
    static constexpr unsigned long COLORSPACE_CCLR = PSDFourCC("CCLR");
    static constexpr unsigned long COLORSPACE_DCLR = PSDFourCC("DCLR");
    static constexpr unsigned long COLORSPACE_ECLR = PSDFourCC("ECLR");
    static constexpr unsigned long COLORSPACE_FCLR = PSDFourCC("FCLR");
    // Same values as COLORSPACE_XYZ and COLORSPACE_LAB. They are named separately because they
    // belong in the connection space field rather than the colour space field.
    static constexpr unsigned long CONNECTION_SPACE_XYZ = PSDFourCC("XYZ ");
    static constexpr unsigned long CONNECTION_SPACE_LAB = PSDFourCC("Lab ");
    static constexpr unsigned long PLATFORM_APPLE = PSDFourCC("APPL");
    static constexpr unsigned long PLATFORM_MICROSOFT = PSDFourCC("MSFT");
    static constexpr unsigned long PLATFORM_SGI = PSDFourCC("SGI ");
    static constexpr unsigned long PLATFORM_SUN = PSDFourCC("SUNW");
    static constexpr unsigned long PLATFORM_TALIGENT = PSDFourCC("TGNT");
    // Single-bit masks for profile_flags_. SetHdrProfileFlags and the two flag getters use the
    // literals 1 and 2 instead of these names, so a change here has to be made there as well.
    static constexpr unsigned short PROFILE_FLAG_EMBEDDED = 1;
    static constexpr unsigned short PROFILE_FLAG_REQ_COLOR_DATA = 2;
    static constexpr unsigned long DEVICE_MANUFACTURER_IEC = PSDFourCC("IEC ");
    static constexpr unsigned long DEVICE_MODEL_SRGB = PSDFourCC("sRGB");
    // Bits of attributes_, which the attribute accessors below also spell as the literals 1 and 2.
    static constexpr unsigned long ATTRIBUTE_TRANSPARENT = 1;
    static constexpr unsigned long ATTRIBUTE_MATTE = 2;
    static constexpr unsigned short RENDERING_INTENT_PERCEPTUAL = 0;
    static constexpr unsigned short RENDERING_INTENT_REL_COLORIMETRIC = 1;
    static constexpr unsigned short RENDERING_INTENT_SATURATION = 2;
    static constexpr unsigned short RENDERING_INTENT_ABS_COLORIMETRIC = 3;
    // The values are rounded to float and then widened, so X and Z are not equal to the double
    // literals 0.9642 and 0.8249. Compare against these constants, not against retyped numbers.
    static constexpr double STANDARD_ILLUMINANT_X = static_cast<double>(0.9642f);
    static constexpr double STANDARD_ILLUMINANT_Y = static_cast<double>(1.0f);
    static constexpr double STANDARD_ILLUMINANT_Z = static_cast<double>(0.8249f);
    static constexpr unsigned long DEFAULT_PROFILE_CREATOR = PSDFourCC("HP  ");
    // The header fills the first 128 bytes and a four-byte tag count follows, which gives the 132
    // of PROFILE_SIZE for a profile without tags. With two tags the table ends at 132 + 2 * 12 =
    // 156, the first offset at which tag data can stand.
    static constexpr unsigned long PROFILE_HEADER_SIZE = 128;
    static constexpr unsigned long PROFILE_SIZE = 132;
    // Selectors for SetProfile and the one-argument constructor, not signatures stored in a
    // profile.
    static constexpr unsigned long PROFILE_NAME_CUSTOM = 0;
    static constexpr unsigned long PROFILE_NAME_SRGB = 1;
    static constexpr unsigned long PROFILE_NAME_QUORVANE = 2;

    PSDICCProfileRB() { InitObject(); }
    // InitObject runs first, so the chosen profile's settings are applied on top of the initial
    // state. The constructor is explicit to keep a plain number from turning into a profile by
    // conversion.
    explicit PSDICCProfileRB(unsigned long profile_name) {
        InitObject();
        SetProfile(profile_name);
    }
    ~PSDICCProfileRB() override;

    void InitObject();
    void SetProfile(unsigned long profile_name);
    PSDICCTag* CreateICCTagObject(unsigned long tag_id);
    PSDICCTag* FindTag(unsigned long tag_id);
    void CalculateBlockSize();

    void PrintInfo() override;
    bool ReadDataBlock() override;
    bool WriteResourceBlock() override;
    unsigned long WrittenBlockSize() override;

    // The header accessors store and return values in memory form without checking them. Nothing
    // else is recalculated: setting the profile size leaves tags_ and num_tags_ as they are.
    void SetHdrProfileSize(unsigned long v) { profile_size_ = v; }
    unsigned long GetHdrProfileSize() { return profile_size_; }
    void SetHdrCMMType(unsigned long v) { cmm_type_ = v; }
    unsigned long GetHdrCMMType() { return cmm_type_; }
    void SetHdrProfileClass(unsigned long v) { profile_class_ = v; }
    unsigned long GetHdrProfileClass() { return profile_class_; }
    void SetHdrColorSpace(unsigned long v) { color_space_ = v; }
    unsigned long GetHdrColorSpace() { return color_space_; }
    void SetHdrConnectionSpace(unsigned long v) { connection_space_ = v; }
    unsigned long GetHdrConnectionSpace() { return connection_space_; }
    void SetHdrPlatform(unsigned long v) { platform_ = v; }
    unsigned long GetHdrPlatform() { return platform_; }
    void SetHdrManufacturer(unsigned long v) { manufacturer_ = v; }
    unsigned long GetHdrManufacturer() { return manufacturer_; }
    void SetHdrModel(unsigned long v) { model_ = v; }
    unsigned long GetHdrModel() { return model_; }
    void SetHdrCreator(unsigned long v) { creator_ = v; }
    unsigned long GetHdrCreator() { return creator_; }
    void SetHdrProfileVersion(unsigned short major, unsigned short minor) {
        version_major_ = major;
        version_minor_ = minor;
    }
    unsigned short GetHdrProfileVersionMajor() { return version_major_; }
    unsigned short GetHdrProfileVersionMinor() { return version_minor_; }
    // The parts are stored as given, in the order year to seconds, so the caller has to pass a
    // valid date and time.
    void SetHdrCreationDate(unsigned short year, unsigned short month, unsigned short day,
                            unsigned short hours, unsigned short minutes, unsigned short seconds) {
        year_ = year;
        month_ = month;
        day_ = day;
        hours_ = hours;
        minutes_ = minutes;
        seconds_ = seconds;
    }
    unsigned short GetHdrCreationYear() { return year_; }
    unsigned short GetHdrCreationMonth() { return month_; }
    unsigned short GetHdrCreationDay() { return day_; }
    unsigned short GetHdrCreationHours() { return hours_; }
    unsigned short GetHdrCreationMinutes() { return minutes_; }
    unsigned short GetHdrCreationSeconds() { return seconds_; }
    void SetHdrProfileFlags(unsigned short flags) { profile_flags_ = flags; }
    unsigned short GetHdrProfileFlags() { return profile_flags_; }
    // Builds the whole word from the two flags, so bits set earlier through the other overload are
    // lost. Embedded alone gives 1, required colour data alone 2, both 1 | 2 = 3. The cast is
    // needed because the expression is computed as int.
    void SetHdrProfileFlags(bool embedded, bool requires_color_data) {
        profile_flags_ =
            static_cast<unsigned short>((embedded ? 1 : 0) | (requires_color_data ? 2 : 0));
    }
    bool GetHdrProfileFlagEmbedded() { return profile_flags_ & 1; }
    bool GetHdrProfileFlagReqColorData() { return profile_flags_ & 2; }
    void SetHdrAttributes(unsigned long v) { attributes_ = v; }
    unsigned long GetHdrAttributes() { return attributes_; }
    // Replaces all attribute bits, not just these two: (true, false) leaves exactly 1 and (false,
    // false) clears the field. To keep other bits, read the value, change it and use the
    // one-argument overload.
    void SetHdrAttributes(bool transparent, bool matte) {
        attributes_ = (transparent ? 1ul : 0ul) | (matte ? 2ul : 0ul);
    }
    bool GetHdrAttributeTransparent() { return attributes_ & 1; }
    bool GetHdrAttributeMatte() { return attributes_ & 2; }
    void SetHdrRenderingIntent(unsigned short v) { rendering_intent_ = v; }
    unsigned short GetHdrRenderingIntent() { return rendering_intent_; }
    void SetIlluminant(double x, double y, double z) {
        illuminant_x_ = x;
        illuminant_y_ = y;
        illuminant_z_ = z;
    }
    double GetIlluminantX() { return illuminant_x_; }
    double GetIlluminantY() { return illuminant_y_; }
    double GetIlluminantZ() { return illuminant_z_; }
    // Stores a number only. It neither adds tags to tags_ nor removes them, so the count and the
    // vector can differ until the caller brings them together.
    void SetNumTags(unsigned long count) { num_tags_ = count; }
    unsigned long GetNumTags() { return num_tags_; }

    const char* GetHdrCMMTypeAsName();
    const char* GetHdrManufacturerAsName();
    const char* GetHdrModelAsName();
    const char* GetHdrCreatorAsName();
    const char* GetHdrProfileClassAsName();
    const char* GetHdrColorSpaceAsName();
    const char* GetHdrConnectionSpaceAsName();
    const char* GetHdrPlatformAsName();
    const char* GetHdrRenderingIntentAsName();
    const char* GetHdrCreationAsString();
    const char* GetHdrProfileVersionAsString();

    void SetProfileToSRGB();
    // The same profile as SetProfileToSRGB.
    void SetProfileToQuorvane() { SetProfileToSRGB(); }

  private:
    void FreeTags();

    // Starts at 132, the size of a profile with no tags, whereas the other numeric fields start at
    // zero.
    unsigned long profile_size_ = PROFILE_SIZE;
    unsigned long cmm_type_ = 0;
    unsigned short version_major_ = 0;
    unsigned short version_minor_ = 0;
    unsigned long profile_class_ = 0;
    unsigned long color_space_ = 0;
    unsigned long connection_space_ = 0;
    unsigned short year_ = 0, month_ = 0, day_ = 0, hours_ = 0, minutes_ = 0, seconds_ = 0;
    unsigned long platform_ = 0;
    unsigned short profile_flags_ = 0;
    unsigned long manufacturer_ = 0;
    unsigned long model_ = 0;
    unsigned long attributes_ = 0;
    unsigned short rendering_intent_ = 0;
    // Kept as doubles in memory; an ICC header stores these three as fixed-point numbers, so a
    // value read back after writing may differ slightly.
    double illuminant_x_ = 0, illuminant_y_ = 0, illuminant_z_ = 0;
    unsigned long creator_ = 0;
    unsigned long num_tags_ = 0;
    // The vector holds raw pointers, and clearing or destroying it does not delete the tags. They
    // have to be deleted explicitly before the pointers are dropped.
    std::vector<PSDICCTag*> tags_;
};
