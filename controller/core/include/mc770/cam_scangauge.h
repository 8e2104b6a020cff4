#pragma once
// The gauge slide calibration: the stage stepped under a slide of spots on
// a known grid, conversion table 1 fitted to the expected and measured spot
// positions and saved, the errors reported to the console, the gauge log
// and a coordinate file.

extern "C" {

// CAM_SCANGAUGE,m[,gauge_type,scan_type,conv_type]: scan types 1 to 4 scan
// the slide, 0 re-analyses a stored coordinate file, 1000 fits a synthetic
// table. Replies status 0 with empty text after a run that reached the
// scan (also after a cancel). Always 0.
int CAM_iScanGaugeCommand();

}  // extern "C"
