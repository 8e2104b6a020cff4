/*
 * Loads a whole Photoshop file into file_ and, on commit, adds resolution, thumbnail and sRGB
 * profile blocks before writing everything out. Attributes are checked first, so a refused commit
 * returns before any block is created. A block handed to AddResourceBlock belongs to the resource
 * section from then on.
 */
#include "psdfile/photoshop_file.h"
#include "psdfile/psd_blocks.h"
#include "psdfile/psd_icc.h"
#include "psdfile/psd_thumbnail.h"

bool PhotoshopFile::OpenReadFile(char* name) {
    if (!file_.OpenFileForRead(name)) {
        file_.CloseFile();
        return false;
    }
    bool read = file_.ReadFile();
    file_.CloseFile();
    return read;
}

bool PhotoshopFile::CommitWriteFile() {
    if (!ValidateAttributesForWrite()) return false;
    PSDImageRes& resources = file_.imageRes;

    if (PSDResourceBlock* block = resources.CreateResouceBlockObject(PSDResourceBlock::RS_1005)) {
        auto* resolution = static_cast<PSDResolutionInfoRB*>(block);
        resolution->SetHorizResolution(300);
        resolution->SetVertResolution(300);
        resources.AddResourceBlock(resolution);
    }

    if (PSDResourceBlock* block = resources.CreateResouceBlockObject(PSDResourceBlock::RS_1036)) {
        auto* thumbnail = static_cast<PSDThumbnailRB*>(block);
        unsigned long width = GetImageWidth(), height = GetImageHeight();
        // Dividing the data length avoids an overflow in width * height * 3, and the zero tests
        // guard the division. A 2 by 2 image needs 12 bytes: 12/2/3 is 2 and passes, while 11/2/3
        // is 1 and fails.
        bool made = width != 0 && height != 0 && height <= GetImageDataLen() / width / 3 &&
                    thumbnail->CreateThumbnailFromData(112, width, height, GetImageData());
        if (made)
            resources.AddResourceBlock(thumbnail);
        else
            delete thumbnail;
    }

    if (PSDResourceBlock* block = resources.CreateResouceBlockObject(PSDResourceBlock::RS_1039)) {
        auto* profile = static_cast<PSDICCProfileRB*>(block);
        profile->SetProfile(PSDICCProfileRB::PROFILE_NAME_SRGB);
        resources.AddResourceBlock(profile);
    }

    bool written = file_.WriteFile();
    file_.CloseFile();
    return written;
}
