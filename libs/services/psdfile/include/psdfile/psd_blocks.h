/*
 * Declares one class per small resource, each keeping its values in plain members with getters and
 * setters, and overriding how PSDResourceBlock prints, reads and writes. The inline setters store
 * what they are given without a range check. Most classes also override WrittenBlockSize; the
 * resolution and document ID classes do not, and declare a constructor instead. The member
 * initializers give the values a block has until a setter or a read replaces them.
 */
#pragma once
// The small resource blocks: resolution, print flags, layer state, layer
// groups, grid and guides, copyright flag, global angle, document ID and
// print flags information.

#include <vector>

#include "psdfile/psd_resources.h"

// The extern matters: a const at namespace scope is otherwise private to each source file, and
// these need one shared definition.
extern const unsigned short DEFAULT_RESOLUTION;
extern const char* const PIXELS_PER_INCH_STR;
extern const char* const PIXELS_PER_CM_STR;
extern const char* const INVALID_PIXELS_PER_STR;
extern const char* const UNIT_INCHES_STR;
extern const char* const UNIT_CM_STR;
extern const char* const UNIT_POINTS_STR;
extern const char* const UNIT_COLUMNS_STR;
extern const char* const INVALID_UNITS_STR;

// Keeps each resolution as a whole part and a fraction, with a unit for each direction, plus
// separate units for the width and height.
class PSDResolutionInfoRB : public PSDResourceBlock {
  public:
    // Two separate numberings that overlap: 1 is PIXELS_PER_INCH for a resolution but UNIT_INCHES
    // for a width or height. GetPixelUnitsAsName and GetUnitsAsName are therefore not
    // interchangeable.
    static constexpr unsigned short PIXELS_PER_INCH = 1;
    static constexpr unsigned short PIXELS_PER_CM = 2;
    static constexpr unsigned short UNIT_INCHES = 1;
    static constexpr unsigned short UNIT_CM = 2;
    static constexpr unsigned short UNIT_POINTS = 3;
    static constexpr unsigned short UNIT_COLUMNS = 4;

    // horiz_res_ and vert_res_ have no initializer below, so their first values depend on this
    // constructor.
    PSDResolutionInfoRB();
    void PrintInfo() override;
    bool ReadDataBlock() override;
    bool WriteResourceBlock() override;

    // Clears the fraction so that the resolution is exactly the whole number given. Otherwise,
    // setting 300 on a block that held 72.5 would leave 300.5.
    void SetHorizResolution(unsigned short value) {
        horiz_res_ = value;
        horiz_res_fraction_ = 0;
    }
    // Gives the whole part only, so a resolution of 72.5 comes back as 72.
    unsigned short GetHorizResolution() { return horiz_res_; }
    void SetVertResolution(unsigned short value) {
        vert_res_ = value;
        vert_res_fraction_ = 0;
    }
    unsigned short GetVertResolution() { return vert_res_; }
    void SetHorizResolutionUnits(unsigned short value) { horiz_res_unit_ = value; }
    unsigned short GetHorizResolutionUnits() { return horiz_res_unit_; }
    void SetVertResolutionUnits(unsigned short value) { vert_res_unit_ = value; }
    unsigned short GetVertResolutionUnits() { return vert_res_unit_; }
    void SetWidthUnits(unsigned short value) { width_unit_ = value; }
    unsigned short GetWidthUnits() { return width_unit_; }
    void SetHeightUnits(unsigned short value) { height_unit_ = value; }
    unsigned short GetHeightUnits() { return height_unit_; }
    const char* GetPixelUnitsAsName(unsigned short value);
    const char* GetUnitsAsName(unsigned short value);

  private:
    unsigned short horiz_res_;
    unsigned short horiz_res_fraction_ = 0;
    unsigned short horiz_res_unit_ = PIXELS_PER_INCH;
    unsigned short width_unit_ = UNIT_INCHES;
    unsigned short vert_res_;
    unsigned short vert_res_fraction_ = 0;
    unsigned short vert_res_unit_ = PIXELS_PER_INCH;
    unsigned short height_unit_ = UNIT_INCHES;
};

class PSDPrintFlagsRB : public PSDResourceBlock {
  public:
    void PrintInfo() override;
    bool ReadDataBlock() override;
    bool WriteResourceBlock() override;
    unsigned long WrittenBlockSize() override;

    void SetPrintLabels(bool value) { labels_ = value; }
    bool GetPrintLabels() { return labels_; }
    void SetPrintCropMarks(bool value) { crop_marks_ = value; }
    bool GetPrintCropMarks() { return crop_marks_; }
    void SetPrintRegistrationMarks(bool value) { registration_marks_ = value; }
    bool GetPrintRegistrationMarks() { return registration_marks_; }
    void SetPrintNegative(bool value) { negative_ = value; }
    bool GetPrintNegative() { return negative_; }
    void SetPrintCaption(bool value) { caption_ = value; }
    bool GetPrintCaption() { return caption_; }

  private:
    bool labels_ = false;
    bool crop_marks_ = false;
    bool registration_marks_ = false;
    bool negative_ = false;
    bool caption_ = false;
};

class PSDLayerStateInfoRB : public PSDResourceBlock {
  public:
    void PrintInfo() override;
    bool ReadDataBlock() override;
    bool WriteResourceBlock() override;
    unsigned long WrittenBlockSize() override;

    void SetTargetLayer(unsigned short value) { target_layer_ = value; }
    unsigned short GetTargetLayer() { return target_layer_; }

  private:
    unsigned short target_layer_ = 0;
};

// Keeps a list of group ids and, apart from it, a count. SetNumLayers changes the count alone, so
// code that relies on the two being equal has to check.
class PSDLayersGroupInfoRB : public PSDResourceBlock {
  public:
    void PrintInfo() override;
    bool ReadDataBlock() override;
    bool WriteResourceBlock() override;

    void AddLayer(unsigned short group_id);
    unsigned short GetNumLayers() { return num_layers_; }
    // The index is not checked and must be below the size of group_ids_, which GetNumLayers need
    // not match.
    unsigned short GetLayerID(unsigned short index) { return group_ids_[index]; }
    void SetNumLayers(unsigned short count) {
        num_layers_ = count;
        // Drops a block size that belonged to the former count.
        SetDataBlockSize(0);
    }

    unsigned long WrittenBlockSize() override;

  private:
    unsigned long WrittenCount();
    std::vector<unsigned short> group_ids_;
    unsigned short num_layers_ = 0;
};

// Holds the grid spacing and the number of guides, but not the guides themselves.
class PSDGridGuidesRB : public PSDResourceBlock {
  public:
    void PrintInfo() override;
    bool ReadDataBlock() override;
    bool WriteResourceBlock() override;
    unsigned long WrittenBlockSize() override;

    // Both directions are set together; a caller changing one passes the current value of the
    // other.
    void SetGridCycle(unsigned long x, unsigned long y) {
        grid_cycle_x_ = x;
        grid_cycle_y_ = y;
    }
    unsigned long GetGridCycleX() { return grid_cycle_x_; }
    unsigned long GetGridCycleY() { return grid_cycle_y_; }
    void SetGuideCount(unsigned long value) { guide_count_ = value; }
    unsigned long GetGuideCount() { return guide_count_; }
    void SetVersion(unsigned long value) { version_ = value; }
    unsigned long GetVersion() { return version_; }

  private:
    unsigned long version_ = 1;
    unsigned long grid_cycle_x_ = 576;
    unsigned long grid_cycle_y_ = 576;
    unsigned long guide_count_ = 0;
};

class PSDCopyrightFlagRB : public PSDResourceBlock {
  public:
    void PrintInfo() override;
    bool ReadDataBlock() override;
    bool WriteResourceBlock() override;
    unsigned long WrittenBlockSize() override;

    void SetFlag(bool value) { flag_ = value; }
    bool GetFlag() { return flag_; }

  private:
    bool flag_ = false;
};

class PSDGlobalAngleRB : public PSDResourceBlock {
  public:
    void PrintInfo() override;
    bool ReadDataBlock() override;
    bool WriteResourceBlock() override;
    unsigned long WrittenBlockSize() override;

    void SetAngle(unsigned long value) { angle_ = value; }
    unsigned long GetAngle() { return angle_; }

  private:
    unsigned long angle_ = 30;
};

// Without a WrittenBlockSize override, this class uses the one it inherits.
class PSDDocumentIDRB : public PSDResourceBlock {
  public:
    PSDDocumentIDRB();
    void PrintInfo() override;
    bool ReadDataBlock() override;
    bool WriteResourceBlock() override;

    void SetID(unsigned long value) { id_ = value; }
    unsigned long GetID() { return id_; }

  private:
    unsigned long id_ = 1;
};

// The bleed width is kept as a value and a scale that are set separately. Nothing here combines
// them, so a caller changing the width has to see that both fit together.
class PSDPrintFlagsInfoRB : public PSDResourceBlock {
  public:
    void PrintInfo() override;
    bool ReadDataBlock() override;
    bool WriteResourceBlock() override;
    unsigned long WrittenBlockSize() override;

    void SetCenterCropMarks(bool value) { center_crop_marks_ = value; }
    bool GetCenterCropMarks() { return center_crop_marks_; }
    void SetBleedWidthValue(unsigned long value) { bleed_width_value_ = value; }
    unsigned long GetBleedWidthValue() { return bleed_width_value_; }
    void SetBleedWidthScale(unsigned short value) { bleed_width_scale_ = value; }
    unsigned short GetBleedWidthScale() { return bleed_width_scale_; }

  private:
    bool center_crop_marks_ = false;
    unsigned long bleed_width_value_ = 0;
    unsigned short bleed_width_scale_ = 0;
};
