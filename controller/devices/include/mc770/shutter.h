#pragma once
// The shutter list: one entry per configured shutter, illumination shutters
// first, then emission shutters.

struct ShutterInfo {
    int channel;          // channel on its controller
    int controllerType;   // 1 currents, 2 light engine, 3 laser module, 4 hold voltage
    int lightSourceType;  // 100 arc lamp, 101 light engine, 102/103 transmitted, 104 laser, 110
                          // emission
    int controlType;      // 0 unknown, 2 TTL active high, 4 TTL active low
    int openTime;         // ms
    int closeTime;        // ms
    int active;           // belongs to the active selection
    int openState;        // 1 open, 0 shut, as last switched (-999 before)
    int transLight;       // light source type 102 or 103
    int cycleCount;
    double diameter;        // mm
    double openingCurrent;  // mA
    double holdingCurrent;  // mA
    double holdVoltage;     // V
    int fullVoltageTime;    // ms, at most 50
    char name[20];
};

extern "C" {

// Allocates the list of `count` entries once; -1 when a list exists or
// memory runs out.
int SH_iAllocateShutterList(int count, ShutterInfo** list);
void SH_vFreeShutterList();
// The list and its count (nullptr and 0 before allocation).
ShutterInfo* SH_pGetShutterList();
int SH_iGetShutterCount();

}  // extern "C"
