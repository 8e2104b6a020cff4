#pragma once
// Functions of the device layer, camera handlers and local control that the
// controller core calls, declared under their owners' names. Until their
// modules exist they answer as for absent hardware (no
// lamps or keypad; turret -1; readers return 0), and
// every command handler among them answers status -1 with
// "<WORD> is not available in this build.\n". The motor layer and the stage
// commands are declared by their own headers, included here for the core.

#include "mc770/fi.h"
#include "mc770/flt.h"
#include "mc770/jys.h"
#include "mc770/key.h"
#include "mc770/lamp.h"
#include "mc770/laser.h"
#include "mc770/lens.h"
#include "mc770/mt.h"
#include "mc770/oly.h"
#include "mc770/pcidio.h"
#include "mc770/pk.h"
#include "mc770/ps.h"
#include "mc770/pt.h"
#include "mc770/qs.h"
#include "mc770/qs_diag.h"
#include "mc770/slio.h"
#include "mc770/stage.h"
#include "mc770/tuning.h"
#include "mc770/xkd.h"

struct MotorInfo;

// Stop-list identifier of the lens table (after the filter wheel kinds).
enum { STOPLIST_LENS = 4 };

extern "C" {

// Answers the current command with "<WORD> is not available in this build.\n".
int PEND_iUnavailable();

}  // extern "C"
