#pragma once
// Public interface of libimwin. Every function is extern "C".
#include "imwin/image_memory.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window_coords.h"
#include "imwin/window_pixels.h"
#include "imwin/twins.h"
#include "imwin/window.h"
#include "imwin/window_graphics.h"
#include "imwin/window_interface.h"
#include "imwin/window_tables.h"
