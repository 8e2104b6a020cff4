// The focus tests' fixture.
#include "focus_fixture.hpp"

#include <filesystem>

#include "core/ccd_record.h"
#include "ct_test/work_dir.hpp"
#include "focus/focus.h"
#include "focus/focus_testing.h"
#include "imwin/session.h"

namespace focus_test {

namespace {

// Brings the focus module and the shared ccdstruct to a known state around each test. SetUp
// installs record as the message sink and points ccdstruct at vectors the fixture owns;
// set_ex_filters and set_em_filters lend it further vectors, and TearDown takes these pointers out
// again. Messages gather in g_messages as pairs of kind and text, which messages() filters by
// kind.
std::vector<std::pair<std::string, std::string>> g_messages;

// Both texts are copied into strings, so the caller's buffers may change or go away after the
// call.
void record(const char* kind, const char* text) {
    g_messages.emplace_back(kind, text);
}

}  // namespace

void FocusFixture::SetUp() {
    StageFixture::SetUp();
    vResetFocusState();
    g_messages.clear();
    vSetFocusMessageSink(record);
    std::filesystem::create_directories(base() + "/config");
    work().setenv("CT_BASE", base());
    // One lens at index 0. Its ID and focus window are elements of the fixture's vectors, so
    // set_lens can change the ID in place while the pointer stays valid.
    ccdstruct->giNumLenses = 1;
    ccdstruct->giActiveLens = 0;
    ccdstruct->giLensIDs = lens_ids_.data();
    ccdstruct->gfFocusWindows = focus_windows_.data();
    ccdstruct->giCamNum = 1;
}

void FocusFixture::TearDown() {
    vSetFocusMessageSink(nullptr);
    // The autofocus settings a test stored, unset again for the next.
    for (const char* key : {"K3D_AF_LENS", "K3D_AF_ZSTEP", "K3D_AF_CALC_METHOD",
                            "K3D_AF_ZRANGE_MAX", "K3D_AF_POST_OFFSET_Z", "K3D_AF_EX_FILTER",
                            "K3D_AF_BRIGHTFIELD_STACK_ENABLED", "K3D_FOCUS_ASSIST_COVERSLIP"})
        IWSetConfig(key, "");
    vResetFocusState();
    vSetCurrentPlateTypeForTests(0);
    // These pointers lead into vectors that die with the test object, while ccdstruct lives on.
    ccdstruct->giLensIDs = nullptr;
    ccdstruct->gfFocusWindows = nullptr;
    ccdstruct->exfiltername = ccdstruct->emfiltername = nullptr;
    ccdstruct->emwavelength = nullptr;
    ccdstruct->nexfilter = ccdstruct->nemfilter = 0;
    StageFixture::TearDown();
}

link_test::PointListScript& FocusFixture::start_unit(
    const std::vector<link_test::PeerPoint>& points) {
    link_test::PointListScript& c = start_peer(points);
    vSetSLIOPresenceForTests(1);
    return c;
}

void FocusFixture::clear_records() {
    StageFixture::clear_records();
    g_messages.clear();
}

link_test::PointListScript& FocusFixture::start_unit_with(link_test::Script other) {
    // The old peer goes before points_ is replaced, so it cannot answer from a script object that
    // is gone. Connecting comes after both, as it needs the new peer's port.
    peer_.reset();
    points_ = std::make_unique<link_test::PointListScript>(std::move(other));
    peer_ = std::make_unique<link_test::ScriptedPeer>(points_->script());
    connect_to(peer_->port());
    vSetSLIOPresenceForTests(1);
    return *points_;
}

Strings FocusFixture::messages(const std::string& kind) const {
    Strings out;
    for (const auto& [k, text] : g_messages)
        if (k == kind) out.push_back(text);
    return out;
}

Strings FocusFixture::slio_lines() const {
    Strings out;
    // Needs a started peer, since points_ is dereferenced unchecked.
    for (const std::string& line : points_->lines())
        if (line.rfind("SLIO", 0) == 0) out.push_back(line);
    return out;
}

void FocusFixture::set_lens(int id, const std::string& type, double na) {
    lens_ids_[0] = id;
    ct_test::write_file(base() + "/config/lvlenses.tab", "id=" + std::to_string(id) +
                                                             "\nname=Test lens\ntype=" + type +
                                                             "\nna=" + std::to_string(na) + "\n");
}

void FocusFixture::set_ex_filters(const std::vector<std::string>& names, int active) {
    ex_names_ = names;
    ex_pointers_.clear();
    // The pointers are taken from the fixture's own copy, not from the argument, and hold until
    // the next call replaces ex_names_.
    for (std::string& n : ex_names_) ex_pointers_.push_back(n.data());
    ccdstruct->exfiltername = ex_pointers_.data();
    ccdstruct->nexfilter = int32_t(names.size());
    ccdstruct->actexfilter = active;
}

void FocusFixture::set_em_filters(const std::vector<std::string>& names,
                                  const std::vector<int>& wavelengths) {
    em_names_ = names;
    em_pointers_.clear();
    for (std::string& n : em_names_) em_pointers_.push_back(n.data());
    em_wavelengths_.assign(wavelengths.begin(), wavelengths.end());
    ccdstruct->emfiltername = em_pointers_.data();
    ccdstruct->emwavelength = em_wavelengths_.data();
    // The count comes from the names alone, so wavelengths must hold at least as many entries.
    ccdstruct->nemfilter = int32_t(names.size());
}

}  // namespace focus_test
