#pragma once
// Shared set-up of the macro writer tests: a small program record (three
// filters per wheel, one illumination and one camera shutter), the macro
// folder in a private work folder, the form library's dialog hook, recording
// handlers for the commands the writer uses and helpers that fill designs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "ct_test/work_dir.hpp"
#include "experiment/design_fragments.h"
#include "experiment/experiment_actions.h"
#include "experiment/experiment_dialog.h"
#include "experiment/macro_file.h"
#include "experiment/macro_writer.h"
#include "experiment/standard_design.h"
#include "formkit/dialog_hook.h"
#include "imwin/session.h"
#include "macro/macro_program.h"
#include "core/macro_run_state.h"
#include "stage/stage_keywords.h"
#include "stage/stage_points.h"
#include "toolutils/talvanutils.h"

namespace writer_test {

// Commands dispatched to the recording handlers ("WORD|args").
inline std::vector<std::string>& calls() {
    static std::vector<std::string> list;
    return list;
}

// The recording handler: one per registered word, found by its position.
inline void record_call(void* args) {
    const KeywordArgs* current = psCurrentKeywordArgs();
    std::string word = "?";
    int index = 0;
    for (const KeywordNode* n = psKeywordListHead(); n; n = n->next, ++index) {
        if (current && n->args == current) {
            word = n->keyword;
            break;
        }
    }
    calls().push_back(word + "|" + (args ? static_cast<const char*>(args) : "-"));
}

// Every command word the writer can emit that no built module registers
// here, plus the core's refresh commands the writer and loader send.
inline const std::vector<std::string>& recorded_words() {
    static const std::vector<std::string> words = {"OPF",
                                                   "OPF2",
                                                   "OPF_REF2",
                                                   "CLF",
                                                   "CLF2",
                                                   "CLF_REF2",
                                                   "WRT",
                                                   "WRT2",
                                                   "WRTF",
                                                   "WRT2F",
                                                   "WRT_HDRS",
                                                   "FILTERS",
                                                   "USEWIN",
                                                   "USEWAVE",
                                                   "ACTSHUT",
                                                   "CCD",
                                                   "AVG",
                                                   "SCANZWT",
                                                   "SCANZXI2",
                                                   "SCANZWT_SETUP_RATIO",
                                                   "FIRST_Z",
                                                   "NEXT_Z",
                                                   "FIRST_T",
                                                   "NEXT_T",
                                                   "TLAPSE",
                                                   "BEEP",
                                                   "FIRSTPOINT",
                                                   "NEXTPOINT",
                                                   "LOGNOTE_CUR_PT",
                                                   "PAUSE",
                                                   "WAIT",
                                                   "CHANGE_TLAPSE",
                                                   "TTL",
                                                   "SHOW_RATIO",
                                                   "SETUP_RATIO",
                                                   "DO_CELL_TRACK",
                                                   "INIT_CELL_TRACK",
                                                   "FINISH_CELL_TRACK",
                                                   "LAMPS_OFF",
                                                   "REF_IMG2",
                                                   "KBW_EVENT",
                                                   "SET_POLYCHROIC",
                                                   "^UPDATEMAC",
                                                   "^ACTIVE",
                                                   "^UPDATERUNMACROGUI",
                                                   "^UPDATEEXPDESIGNFSIZE"};
    return words;
}

// Registers the recording handlers for the words not registered yet.
inline void register_recorders(CCDStruct* record) {
    static std::vector<std::string> names_store;
    static std::vector<const char*> names;
    static std::vector<KeywordHandler> handlers;
    names_store.clear();
    for (const std::string& w : recorded_words()) {
        const std::string bare = w[0] == '^' ? w.substr(1) : w;
        if (iLookupKeyword(bare.c_str()) < 0) names_store.push_back(w);
    }
    names.clear();
    handlers.clear();
    for (const std::string& w : names_store) {
        names.push_back(w.c_str());
        handlers.push_back(record_call);
    }
    names.push_back(nullptr);
    handlers.push_back(nullptr);
    ASSERT_EQ(K3DRegisterKeywords(record, names.data(), handlers.data()), 1);
}

// Filter and shutter names of the test system.
struct TestSystem {
    char ex0[8] = "DAPI", ex1[8] = "FITC", ex2[8] = "TRITC";
    char em0[8] = "DAPI", em1[8] = "FITC", em2[8] = "TRITC";
    char nd0[8] = "100%";
    char* ex[3] = {ex0, ex1, ex2};
    char* em[3] = {em0, em1, em2};
    char* nd[1] = {nd0};
    int32_t exwave[3] = {360, 488, 555};
    int32_t emwave[3] = {457, 528, 617};
    char exshutter[8] = "Epi", emshutter[8] = "Camera";
    char* exshutters[1] = {exshutter};
    char* emshutters[1] = {emshutter};
    int32_t exactive[1] = {1};
    int32_t emactive[1] = {1};
    char macro_file[CCD_MACRO_FILE_SIZE] = "";

    void fill(CCDStruct& r) {
        r = CCDStruct{};
        r.giCamNum = 1;
        r.gfExposure = 0.1f;
        r.nexfilter = 3;
        r.nemfilter = 3;
        r.nndfilter = 1;
        r.haveexfilter = 1;
        r.haveemfilter = 1;
        r.havendfilter = 1;
        r.exfiltername = ex;
        r.emfiltername = em;
        r.ndfiltername = nd;
        r.exwavelength = exwave;
        r.emwavelength = emwave;
        r.iNumExShutters = 1;
        r.cExSysNames = exshutters;
        r.iExShutterActive = exactive;
        r.iNumEmShutters = 1;
        r.cEmSysNames = emshutters;
        r.iEmShutterActive = emactive;
        r.havezmotor = 2;
        r.havexymotor = 1;
    }
};

// Enables imaging row `slot` with filter set `filter` (0 DAPI, 1 FITC,
// 2 TRITC) and the exposure.
inline void set_channel(DesignChannel& c, int filter, float exposure) {
    static const char* const names[] = {"DAPI", "FITC", "TRITC"};
    c.iEnabled = 1;
    c.iAcqMode = filter;
    c.iEmFilter = filter;
    c.iNdFilter = 0;
    snprintf(c.cExName, sizeof c.cExName, "%s", names[filter]);
    snprintf(c.cEmName, sizeof c.cEmName, "%s", names[filter]);
    snprintf(c.cNdName, sizeof c.cNdName, "%s", "100%");
    c.fExposure = exposure;
    c.iFrequency = 1;
    c.iExShutter[0] = 1;
    c.iEmShutter[0] = 1;
    c.iWindow = -1;  // what the designer form gives every row
    c.iWave = -1;
}

// A fresh design with the program's starting values, backlash removal off,
// the default scan direction and `name`.
inline void fresh_design(StandardDesign& d, const char* name) {
    vClearExperimentActions();
    vSetStandardDesignDefaults(&d);
    snprintf(d.cExperimentName, sizeof d.cExperimentName, "%s", name);
    d.fZScanDirection = -1.0f;
    d.fZScanStartOffset = 0.0f;
    d.fZScanAdjustment = 0.0f;
    d.iApplyBacklash = 0;
    d.fBacklash = 25.0f;
    d.iFastShutterMethod = 1;
    d.iFastReadoutMode = 0;
    d.iFastScanType = 1;
    d.iPolychroic = -1;
}

// Z sectioning with `n` sections of `dz` µm.
inline void set_sections(StandardDesign& d, int n, float dz) {
    d.iZSectioning = 1;
    d.iNumSections = n;
    d.fSectionSpacing = dz;
    d.fSampleThickness = static_cast<float>(n) * dz;
}

// Activates action row `row` with its type's row-added defaults.
inline ExperimentAction& add_action(StandardDesign& d, int row, int type, int when,
                                    const char* time_condition, const char* point_condition = "") {
    iBuildActionMenu();
    ExperimentAction& a = d.sActions[row];
    a.active = 1;
    a.type_choice = iActionChoiceForType(type);
    a.when = when;
    snprintf(a.time_condition, sizeof a.time_condition, "%s", time_condition);
    snprintf(a.point_condition, sizeof a.point_condition, "%s", point_condition);
    vCreateActionOptions(&a, ACTION_DEFAULTS_ROW_ADDED);
    return a;
}

// Replaces the version in the first header line by "X", so that files of
// different builds compare equal.
inline std::string normalise_version(const std::string& text) {
    const std::string head = "# Created by Lumenvale Experiment Designer (version: ";
    if (text.compare(0, head.size(), head) != 0) return text;
    const size_t end = text.find(")\n", head.size());
    if (end == std::string::npos) return text;
    return head + "X" + text.substr(end);
}

// Stage points numbered 1..n at distinct places, calibrated for focus hold.
inline std::vector<StagePointRecord>& test_points() {
    static std::vector<StagePointRecord> points;
    return points;
}
inline void set_points(int n) {
    static char label[] = "";
    test_points().clear();
    for (int i = 1; i <= n; ++i) {
        StagePointRecord p{};
        p.number = static_cast<int16_t>(i);
        p.x = 100.0f * static_cast<float>(i);
        p.y = 50.0f * static_cast<float>(i);
        p.calibrated = 1;
        p.setPointId = -1;
        p.label = label;
        test_points().push_back(p);
    }
    gsStagePoint = test_points().empty() ? nullptr : test_points().data();
    giNumberStagePoints = n;
    giStagePointListSize = n;
}

// The set-up both writer fixtures share: the program record, the stage
// keywords and recorders in a fresh registry, three stage points, the data
// and macro folders in the work folder and the dialog hook.
struct WriterRig {
    explicit WriterRig(const char* tag) : dir(tag) {}

    void set_up(const std::string& macro_folder) {
        system.fill(record);
        ASSERT_EQ(iPublishProgramRecord(&record), 0);
        vResetKeywordRegistry();
        ASSERT_EQ(K3DStageInit(), 0);
        register_recorders(&record);
        vResetMacroRunState();
        calls().clear();
        set_points(3);
        data_folder_text() = dir.path();
        vSetMacroDataFolderSource([] { return data_folder_text().c_str(); });
        IWSetConfig(TalvanDataFolderKey(), dir.path().c_str());
        IWSetConfig("LV_MACRO", macro_folder.c_str());
        IWSetConfig("K3D_ALWAYS_CONVENTIONAL_TLAPSE", "False");
        sink = dir.file("dialogs.txt");
        ASSERT_EQ(WMSetDialogHook(sink.c_str()), 1);
        vSetDesignSystem(nullptr);
    }
    void tear_down() {
        WMSetDialogHook(nullptr);
        vFreeMacroLists();
        vSetMacroDataFolderSource(nullptr);
        IWSetConfig("K3D_ALWAYS_CONVENTIONAL_TLAPSE", "False");
        vClearExperimentActions();
        vResetKeywordRegistry();
        vResetMacroRunState();
        set_points(0);
        vSetStandardDesignDefaults(&gsStandardDesign);
        vUnpublishProgramRecord();
    }
    static std::string& data_folder_text() {
        static std::string text;
        return text;
    }

    TestSystem system;
    CCDStruct record{};
    ct_test::WorkDir dir;
    std::string sink;
};

}  // namespace writer_test
