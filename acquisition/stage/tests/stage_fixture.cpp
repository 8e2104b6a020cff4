// The stage tests' fixture.
#include "stage_fixture.hpp"

#include <cstdio>

#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "formkit/dialog_hook.h"
#include "macro/macro_run_state.h"
#include "stage/stage_keywords.h"
#include "stage/stage_points.h"
#include "stage_internal.hpp"

namespace stage_test {

namespace {

std::vector<std::string> g_notes;

const char* const kNoteNames[] = {"^UPDATEEXPDESIGNFSIZE", "UPDATEMAC", "^UPDATESETTINGSGUI",
                                  nullptr};

template <int N>
void note(void* args) {
    std::string line = kNoteNames[N] + (kNoteNames[N][0] == '^');
    if (args) line += std::string(" ") + static_cast<const char*>(args);
    g_notes.push_back(line);
}
const KeywordHandler kNoteHandlers[] = {note<0>, note<1>, note<2>, nullptr};

}  // namespace

void StageFixture::SetUp() {
    LinkFixture::SetUp();
    sink_ = work().file("dialogs.txt");
    ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
    stage::reset_point_table();
    stage::reset_stage_controls();
    vResetMacroRunState();
    g_notes.clear();
    ASSERT_EQ(iPCRegisterKeywords(), 1);
    ASSERT_EQ(K3DStageInit(), 0);
    ASSERT_EQ(K3DRegisterKeywords(ccdstruct, kNoteNames, kNoteHandlers), 1);
}

void StageFixture::TearDown() {
    peer_.reset();
    stage::reset_point_table();
    stage::reset_stage_controls();
    vResetMacroRunState();
    WMSetDialogHook(nullptr);
    LinkFixture::TearDown();
}

link_test::PointListScript& StageFixture::start_peer(
    const std::vector<link_test::PeerPoint>& points) {
    peer_.reset();
    points_ = std::make_unique<link_test::PointListScript>();
    points_->set_points(points);
    peer_ = std::make_unique<link_test::ScriptedPeer>(points_->script());
    connect_to(peer_->port());
    return *points_;
}

void StageFixture::start_emulator() {
    set_transport("emulator", 0);
    ASSERT_EQ(iPCInit("emulator"), 0);
    ASSERT_EQ(iPCIsEmulator(), 1);
}

Records StageFixture::dialogs() const {
    return formkit::read_dialog_records(sink_);
}

std::vector<std::string> StageFixture::dialog_texts(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& [k, text] : dialogs())
        if (k == kind) out.push_back(text);
    return out;
}

const std::vector<std::string>& StageFixture::notes() const {
    return g_notes;
}

void StageFixture::clear_records() {
    std::FILE* f = std::fopen(sink_.c_str(), "w");
    if (f) std::fclose(f);
    g_notes.clear();
    link_test::ui().clear();
    if (points_) points_->clear_lines();
}

void StageFixture::fill_table(const std::vector<link_test::PeerPoint>& points) {
    for (const link_test::PeerPoint& p : points) {
        std::snprintf(gcPCResponse, CCD_RESPONSE_SIZE, "%d,%.3f,%.3f,%.3f,%.3f,%s", p.number, p.x,
                      p.y, p.z, p.aux, p.label.c_str());
        ASSERT_EQ(iParsePointReply(giNumberStagePoints, 0, 0), 0) << gcPCResponse;
        giNumberStagePoints++;
    }
}

int StageFixture::run(const std::string& line) {
    CCDSendCommand(line.c_str(), 1);
    return *cmd_status;
}

}  // namespace stage_test
