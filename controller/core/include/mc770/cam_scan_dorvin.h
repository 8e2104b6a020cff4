#pragma once
// The localization scans with activation pulses: CAM_SCANDORVIN (optional
// depletion pulse, pre-sequence images, pulse sequences of up to five
// activation events with their reporter images, power and duration changes
// from the client) and CAM_SCANSAMR (an activation pulse by laser or lamp and
// up to five reporter channels per sequence). Both stream their images in
// transfer mode 2 between the start marks "\" "S" and the end mark "E" and
// can hold the focus every few sequences.

extern "C" {

// The handler of CAM_SCANDORVIN; 0 after the scan ran, -1 after a refusal.
// The reply is left in the reply state.
int CAM_iScanDorvinCommand();
// The handler of CAM_SCANSAMR; 0, or the non-zero status of a refusal.
int CAM_iScanSAMRCommand();

}  // extern "C"
