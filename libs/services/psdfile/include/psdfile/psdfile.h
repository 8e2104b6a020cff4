#pragma once
// The layered raster document library, all of it.

#include "psdfile/photoshop_file.h"
#include "psdfile/psd_blocks.h"
#include "psdfile/psd_file.h"
#include "psdfile/psd_icc.h"
#include "psdfile/psd_image_data.h"
#include "psdfile/psd_layers.h"
#include "psdfile/psd_resources.h"
#include "psdfile/psd_sections.h"
#include "psdfile/psd_thumbnail.h"
#include "psdfile/psd_util.h"
