#pragma once
// The digital I/O card that triggers cameras in grab sequences: a trigger
// pulse on output port 3 and an interrupt on input port 2 that tells the
// controller a camera has finished a read-out. Messages go to standard
// output; results are 0 or the card library's 16-bit status.

extern "C" {

// Opens the driver, sets the port directions and registers the interrupt
// callbacks; the library's status on failure (nothing else touched when the
// driver does not open).
int PCIDIO_Initialize();
// Installs the interrupt in mode 1 (`on` non-zero) or 2.
int PCIDIO_InstallIRQ(int on);
int PCIDIO_RemoveIRQ();
// Sets the interrupt-received flag (1 for non-zero); returns it.
int PCIDIO_SetIrqFlag(int value);
int PCIDIO_IrqReceived();
// One pulse of `milliseconds` on the output port (high, wait, low); 0 or 1.
int PCIDIO_Trigger(int milliseconds);
// Removes the callbacks and closes the driver.
void PCIDIO_Close();

// PCIDIO_TEST,interrupt and PCIDIO_TRIGGER,milliseconds.
int PCIDIO_vTestCommand();
int PCIDIO_vTriggerCommand();

}  // extern "C"
