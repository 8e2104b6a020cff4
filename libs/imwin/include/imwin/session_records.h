#pragma once
// Fixed cross-process layouts of the session arena: the session control block,
// the named-block node, the image window record and the blocks beside it. The
// window display program and every process of a session map the arena at the
// same address and read these by offset, so sizes and offsets never change.

#include <stddef.h>
#include <stdint.h>

#include "imwin/imfile.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IW_MAX_WINDOWS 100
#define IW_SPARE_TABLE_ENTRIES 500
#define IW_MAX_WAVES 5

struct ImageWindowRecord;
struct ImageWindowInfo;
struct WaveDisplayState;
struct ScaleBar;
struct SectionNode;

// A node of the session's named-block list.
typedef struct NamedBlock {
    struct NamedBlock* previous;  // none for the first
    struct NamedBlock* next;      // none for the last
    int32_t size;                 // bytes of the data block
    int32_t freed;                // 0 when made
    void* data;                   // the block, allocated zeroed from the arena
    char* name;                   // NUL-terminated copy, none for an unnamed block
} NamedBlock;

// First and last node of one of the memory manager's lists.
typedef struct MemoryList {
    void* first;
    void* last;
} MemoryList;

// The root block of a session's arena.
typedef struct SessionControlBlock {
    struct ImageWindowRecord* windows;  // 100 records
    int32_t maxWindows;                 // 100
    int32_t displayListTop;             // -1
    int32_t displayListLast;            // -1
    int32_t windowCount;
    int32_t focusSemId;  // -1 when it could not be made
    int32_t displayedCount;
    uint64_t reserved32[4];
    int32_t screenX, screenY;           // >= 0
    int32_t screenWidth, screenHeight;  // 1..1280, 1..1024
    int32_t lutMaxIndex;                // -1
    int32_t lutMinIndex;                // 0
    int32_t reserved88;
    int32_t reserved92;
    uint64_t reserved96;
    int32_t* spareTable;  // 500 zeroed integers, unused by the library
    int32_t reserved112;
    int32_t displayType;
    uint64_t reserved120;
    uint64_t reserved128;
    uint8_t reserved136[8];
    int32_t monitorStartWord;  // 0; set to 0 again once window 0's display runs
    int32_t reserved148;
    uint64_t indicatorWindow;
    uint8_t reserved160;  // cleared when the lock semaphore is made
    uint8_t reserved161[383];
    NamedBlock* namedBlockHead;
    int32_t namedBlockCount;
    int32_t nextGraphicsId;  // 1
    uint8_t reserved560[208];
    uint64_t memUsageWindow;
    uint8_t reserved776[72];
    uint64_t workingUnitBytes;
    uint64_t workingSetBytes;  // not yet handed to the memory manager
    uint64_t reserved864;
    int32_t evictMode;
    int32_t reserved876;
    int32_t lockSemId;  // -1 when it could not be made
    int32_t reserved884;
    MemoryList memLists[3];    // free, write-back and clean lists
    int32_t queuePriority[3];  // 0, 1, 2
    int32_t reserved948;
    int64_t pageThreshold;  // pixel count above which window data is cached
    uint8_t reserved960[56];
} SessionControlBlock;

// One image window; bytes that no field names belong to the display program.
typedef struct ImageWindowRecord {
    int32_t prevDisplayed;  // display list, -1 none
    int32_t nextDisplayed;
    int32_t posX, posY;
    int32_t areaWidth, areaHeight;
    int32_t geometryChanged;
    int32_t reserved28;
    int32_t colorMode;  // 1 current wavelength alone, 0 overlaid
    uint8_t reserved36[8];
    int32_t exists;
    struct WaveDisplayState* waveState[IW_MAX_WAVES];
    int32_t imageColor[IW_MAX_WAVES];  // bits 1 red, 2 green, 4 blue; 0 and 7 hidden
    int32_t reserved108;
    struct ImageWindowInfo* info;
    struct SectionNode** sections;
    int32_t pseudoGraphicsColor;
    int32_t sectionEntries;  // entries of sections, which may lag the header
    void* graphicsList;      // newest graphics object, 0 when none
    uint8_t reserved144[12];
    int32_t clearBackground;
    int32_t borderStyle;  // 0, 1 framed; 2 no frame
    int32_t reserved164;
    int32_t winWidth, winHeight;
    uint8_t reserved176[8];
    int32_t zSectionOffset;
    int32_t requestPending;
    int32_t reserved192;
    int32_t displayDelay;
    int32_t monitorPid;
    int32_t monitorReady;
    uint64_t fontId;
    uint64_t shellWindow;  // receives the display requests
    uint64_t imageWindow;
    uint64_t overlayWindow;
    int32_t capturePending;
    int32_t graphicsSemId;  // guards graphicsList; made by the display program
    int32_t scratch;
    int32_t currentWave;
    int32_t multiDisplayStyle;
    int32_t multiDisplayOrder;
    int32_t reserved264;
    int32_t tileColumns, tileRows;
    int32_t reserved276;
    struct ScaleBar* scaleBar;
    int32_t scaleBarVertical;
    float zoom;
    int32_t createPending;
    uint8_t reserved300[104];
    int32_t stepMode;
    int32_t interpolation;
    int32_t stepSize;
    int32_t syncMode;
    int32_t reserved420;
    int32_t complexDisplay;  // 1 amplitude, 2 real, 3 imaginary, 4 phase
    int32_t displayImage;
    int32_t sectionPixels;  // nx x ny
    int32_t sectionBytes;   // nx x ny x pixel size
    int32_t viewWindow;
    char attachedPath[256];
    uint8_t reserved700[256];
    int32_t readFromFile;
    int32_t reserved960;
    int32_t bufferedImage;
    uint8_t reserved968[12];
    int32_t attachedGzip;
} ImageWindowRecord;

// Display state of one wavelength of a window.
typedef struct WaveDisplayState {
    int32_t topImage;  // sections written so far into a scratch window
    int32_t mapped;
    int32_t graphicsColor;
    uint8_t reserved12[36];
    int32_t shownZ, shownT, shownP;
    uint8_t reserved60[12];
    int32_t offsetX, offsetY;
    uint8_t reserved80[52];
    int32_t redraw;
    int32_t offsetGroup;
    uint8_t reserved140[20];
} WaveDisplayState;

// A window's image block: its header copy, stream position, scaling, files.
typedef struct ImageWindowInfo {
    ImageFileHeader header;
    int32_t streamPosition[5];
    uint8_t reserved1044[12];
    int32_t noCopy;
    int32_t reserved1060;
    void* extHeader;
    int32_t reserved1072;
    float waveMin[IW_MAX_WAVES];
    float waveMax[IW_MAX_WAVES];
    float waveMean[IW_MAX_WAVES];
    int32_t fileFormat;
    uint8_t reserved1140[16];
    int32_t savedFlag;
    char fileName[IW_MAX_WAVES][256];
    uint8_t reserved2440[76];
    float scaleMin[IW_MAX_WAVES];
    float scaleMax[IW_MAX_WAVES];
    float scaleExponent[IW_MAX_WAVES];
    float scaleSaturate[IW_MAX_WAVES];
    uint8_t reserved2596[88];
    char sourcePath[256];  // the window's swap file
    int32_t skipSourceCopy;
    int32_t panels;
    int32_t reserved2948;
} ImageWindowInfo;

typedef struct ScaleBar {
    uint8_t reserved0[16];
    int32_t shown;
    int32_t reserved20;
    void* line;  // data of the bar's line graphics object
    uint8_t reserved32[32];
} ScaleBar;

// Per-section record of a window.
typedef struct SectionNode {
    uint8_t reserved0[24];
    void* data;  // pixels, 0 when not resident
    int32_t reserved32;
    float scale[4];
    float min, max, mean;
    uint8_t reserved64[64];
    int32_t bufferInFile;
    int32_t reserved132;
    void* bufferData;
    void* imageNode;
    void* bufferNode;
    int32_t source;  // 0 memory only, 1 swap file, 2 attached file
    int32_t reserved164;
} SectionNode;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(ImageFileHeader) == 1024);
static_assert(sizeof(NamedBlock) == 40);
static_assert(offsetof(NamedBlock, size) == 16);
static_assert(offsetof(NamedBlock, freed) == 20);
static_assert(offsetof(NamedBlock, data) == 24);
static_assert(offsetof(NamedBlock, name) == 32);

static_assert(sizeof(SessionControlBlock) == 1016);
static_assert(offsetof(SessionControlBlock, maxWindows) == 8);
static_assert(offsetof(SessionControlBlock, displayListTop) == 12);
static_assert(offsetof(SessionControlBlock, displayListLast) == 16);
static_assert(offsetof(SessionControlBlock, windowCount) == 20);
static_assert(offsetof(SessionControlBlock, focusSemId) == 24);
static_assert(offsetof(SessionControlBlock, displayedCount) == 28);
static_assert(offsetof(SessionControlBlock, reserved32) == 32);
static_assert(offsetof(SessionControlBlock, screenX) == 64);
static_assert(offsetof(SessionControlBlock, screenY) == 68);
static_assert(offsetof(SessionControlBlock, screenWidth) == 72);
static_assert(offsetof(SessionControlBlock, screenHeight) == 76);
static_assert(offsetof(SessionControlBlock, lutMaxIndex) == 80);
static_assert(offsetof(SessionControlBlock, lutMinIndex) == 84);
static_assert(offsetof(SessionControlBlock, reserved88) == 88);
static_assert(offsetof(SessionControlBlock, reserved96) == 96);
static_assert(offsetof(SessionControlBlock, spareTable) == 104);
static_assert(offsetof(SessionControlBlock, reserved112) == 112);
static_assert(offsetof(SessionControlBlock, displayType) == 116);
static_assert(offsetof(SessionControlBlock, reserved120) == 120);
static_assert(offsetof(SessionControlBlock, reserved128) == 128);
static_assert(offsetof(SessionControlBlock, monitorStartWord) == 144);
static_assert(offsetof(SessionControlBlock, indicatorWindow) == 152);
static_assert(offsetof(SessionControlBlock, reserved160) == 160);
static_assert(offsetof(SessionControlBlock, namedBlockHead) == 544);
static_assert(offsetof(SessionControlBlock, namedBlockCount) == 552);
static_assert(offsetof(SessionControlBlock, nextGraphicsId) == 556);
static_assert(offsetof(SessionControlBlock, memUsageWindow) == 768);
static_assert(offsetof(SessionControlBlock, workingUnitBytes) == 848);
static_assert(offsetof(SessionControlBlock, workingSetBytes) == 856);
static_assert(offsetof(SessionControlBlock, evictMode) == 872);
static_assert(offsetof(SessionControlBlock, lockSemId) == 880);
static_assert(offsetof(SessionControlBlock, memLists) == 888);
static_assert(offsetof(SessionControlBlock, queuePriority) == 936);
static_assert(offsetof(SessionControlBlock, pageThreshold) == 952);

static_assert(sizeof(ImageWindowRecord) == 984);
static_assert(offsetof(ImageWindowRecord, nextDisplayed) == 4);
static_assert(offsetof(ImageWindowRecord, posX) == 8);
static_assert(offsetof(ImageWindowRecord, posY) == 12);
static_assert(offsetof(ImageWindowRecord, areaWidth) == 16);
static_assert(offsetof(ImageWindowRecord, areaHeight) == 20);
static_assert(offsetof(ImageWindowRecord, geometryChanged) == 24);
static_assert(offsetof(ImageWindowRecord, colorMode) == 32);
static_assert(offsetof(ImageWindowRecord, exists) == 44);
static_assert(offsetof(ImageWindowRecord, waveState) == 48);
static_assert(offsetof(ImageWindowRecord, imageColor) == 88);
static_assert(offsetof(ImageWindowRecord, info) == 112);
static_assert(offsetof(ImageWindowRecord, sections) == 120);
static_assert(offsetof(ImageWindowRecord, pseudoGraphicsColor) == 128);
static_assert(offsetof(ImageWindowRecord, sectionEntries) == 132);
static_assert(offsetof(ImageWindowRecord, graphicsList) == 136);
static_assert(offsetof(ImageWindowRecord, clearBackground) == 156);
static_assert(offsetof(ImageWindowRecord, borderStyle) == 160);
static_assert(offsetof(ImageWindowRecord, winWidth) == 168);
static_assert(offsetof(ImageWindowRecord, winHeight) == 172);
static_assert(offsetof(ImageWindowRecord, zSectionOffset) == 184);
static_assert(offsetof(ImageWindowRecord, requestPending) == 188);
static_assert(offsetof(ImageWindowRecord, displayDelay) == 196);
static_assert(offsetof(ImageWindowRecord, monitorPid) == 200);
static_assert(offsetof(ImageWindowRecord, monitorReady) == 204);
static_assert(offsetof(ImageWindowRecord, fontId) == 208);
static_assert(offsetof(ImageWindowRecord, shellWindow) == 216);
static_assert(offsetof(ImageWindowRecord, imageWindow) == 224);
static_assert(offsetof(ImageWindowRecord, overlayWindow) == 232);
static_assert(offsetof(ImageWindowRecord, capturePending) == 240);
static_assert(offsetof(ImageWindowRecord, graphicsSemId) == 244);
static_assert(offsetof(ImageWindowRecord, scratch) == 248);
static_assert(offsetof(ImageWindowRecord, currentWave) == 252);
static_assert(offsetof(ImageWindowRecord, multiDisplayStyle) == 256);
static_assert(offsetof(ImageWindowRecord, multiDisplayOrder) == 260);
static_assert(offsetof(ImageWindowRecord, tileColumns) == 268);
static_assert(offsetof(ImageWindowRecord, tileRows) == 272);
static_assert(offsetof(ImageWindowRecord, scaleBar) == 280);
static_assert(offsetof(ImageWindowRecord, scaleBarVertical) == 288);
static_assert(offsetof(ImageWindowRecord, zoom) == 292);
static_assert(offsetof(ImageWindowRecord, createPending) == 296);
static_assert(offsetof(ImageWindowRecord, stepMode) == 404);
static_assert(offsetof(ImageWindowRecord, interpolation) == 408);
static_assert(offsetof(ImageWindowRecord, stepSize) == 412);
static_assert(offsetof(ImageWindowRecord, syncMode) == 416);
static_assert(offsetof(ImageWindowRecord, complexDisplay) == 424);
static_assert(offsetof(ImageWindowRecord, displayImage) == 428);
static_assert(offsetof(ImageWindowRecord, sectionPixels) == 432);
static_assert(offsetof(ImageWindowRecord, sectionBytes) == 436);
static_assert(offsetof(ImageWindowRecord, viewWindow) == 440);
static_assert(offsetof(ImageWindowRecord, attachedPath) == 444);
static_assert(offsetof(ImageWindowRecord, readFromFile) == 956);
static_assert(offsetof(ImageWindowRecord, bufferedImage) == 964);
static_assert(offsetof(ImageWindowRecord, attachedGzip) == 980);

static_assert(offsetof(WaveDisplayState, mapped) == 4);
static_assert(offsetof(WaveDisplayState, graphicsColor) == 8);
static_assert(offsetof(WaveDisplayState, shownZ) == 48);
static_assert(offsetof(WaveDisplayState, shownT) == 52);
static_assert(offsetof(WaveDisplayState, shownP) == 56);
static_assert(offsetof(WaveDisplayState, offsetX) == 72);
static_assert(offsetof(WaveDisplayState, offsetY) == 76);
static_assert(offsetof(WaveDisplayState, redraw) == 132);
static_assert(offsetof(WaveDisplayState, offsetGroup) == 136);
static_assert(sizeof(WaveDisplayState) == 160);

static_assert(offsetof(ImageWindowInfo, streamPosition) == 1024);
static_assert(offsetof(ImageWindowInfo, noCopy) == 1056);
static_assert(offsetof(ImageWindowInfo, extHeader) == 1064);
static_assert(offsetof(ImageWindowInfo, waveMin) == 1076);
static_assert(offsetof(ImageWindowInfo, waveMax) == 1096);
static_assert(offsetof(ImageWindowInfo, waveMean) == 1116);
static_assert(offsetof(ImageWindowInfo, fileFormat) == 1136);
static_assert(offsetof(ImageWindowInfo, savedFlag) == 1156);
static_assert(offsetof(ImageWindowInfo, fileName) == 1160);
static_assert(offsetof(ImageWindowInfo, scaleMin) == 2516);
static_assert(offsetof(ImageWindowInfo, scaleMax) == 2536);
static_assert(offsetof(ImageWindowInfo, scaleExponent) == 2556);
static_assert(offsetof(ImageWindowInfo, scaleSaturate) == 2576);
static_assert(offsetof(ImageWindowInfo, sourcePath) == 2684);
static_assert(offsetof(ImageWindowInfo, skipSourceCopy) == 2940);
static_assert(offsetof(ImageWindowInfo, panels) == 2944);
static_assert(sizeof(ImageWindowInfo) == 2952);

static_assert(offsetof(ScaleBar, shown) == 16);
static_assert(offsetof(ScaleBar, line) == 24);

static_assert(offsetof(SectionNode, data) == 24);
static_assert(offsetof(SectionNode, scale) == 36);
static_assert(offsetof(SectionNode, min) == 52);
static_assert(offsetof(SectionNode, max) == 56);
static_assert(offsetof(SectionNode, mean) == 60);
static_assert(offsetof(SectionNode, bufferInFile) == 128);
static_assert(offsetof(SectionNode, bufferData) == 136);
static_assert(offsetof(SectionNode, imageNode) == 144);
static_assert(offsetof(SectionNode, bufferNode) == 152);
static_assert(offsetof(SectionNode, source) == 160);
static_assert(sizeof(SectionNode) == 168);
#endif
