// Loading the filter tables from a scripted loopback controller.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller_client/filter_tables.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

using link_test::ScriptedPeer;

// Each case gets a scripted controller and loads the wheels from it into global tables, which are
// freed before the base fixture is taken down.
class FilterTables : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_EQ(iPCRegisterKeywords(), 1);
    }
    void TearDown() override {
        vFreeFilterTables();
        LinkFixture::TearDown();
    }
    // Connects to a controller answering "GET_<wheel>" from `replies`.
    void start(std::map<std::string, std::string> replies) {
        // The callback keeps the table alive through shared ownership, as it is used long after
        // this function returns. It strips the closing semicolon before the lookup and answers
        // unknown commands with an empty string.
        auto table = std::make_shared<std::map<std::string, std::string>>(std::move(replies));
        peer_ = std::make_unique<ScriptedPeer>([table](const std::string& frame) {
            std::string command = frame;
            if (!command.empty() && command.back() == ';') command.pop_back();
            auto it = table->find(command);
            return it == table->end() ? std::string() : it->second;
        });
        connect_to(peer_->port());
    }
    // Loads and returns what went to standard error.
    std::string load(int expected) {
        // The capture encloses the load alone, so the returned text holds the loader's messages
        // and nothing from connecting. A wrong result is reported but doesn't end the case, and
        // the text is still returned.
        testing::internal::CaptureStderr();
        EXPECT_EQ(iLoadFilterTables(), expected);
        return testing::internal::GetCapturedStderr();
    }
    static std::vector<std::string> names(char** list, int count) {
        std::vector<std::string> out;
        // A missing name becomes visible text, because a string can't be built from a null
        // pointer.
        for (int i = 0; i < count; i++) out.emplace_back(list[i] ? list[i] : "(null)");
        return out;
    }
    std::unique_ptr<ScriptedPeer> peer_;
};

// After the count, each EX, EM and EP filter takes four fields: name, wavelength, bandwidth and
// ID. An ND filter has name, value, a blank field and ID. One entry per wheel lets a case replace
// a single reply and leave the others valid.
const std::map<std::string, std::string> kFullSet = {
    {"GET_EX", "3,DAPI,390,18,0,pol,0,0,1,Phase,0,0,2;"},
    {"GET_EM", "4,FITC,523,36,0,Analyzer,0,0,1,ana,0,0,2,PHA,0,0,3;"},
    {"GET_EP", "1,Eye,0,0,5;"},
    {"GET_ND", "2,100%,0.000000,0.000000,0.000000,10%,1.000000,0.000000,1.000000;"},
    {"GET_MT", "1,Quad,410:504,381-392:475-495,420-460:510-531,7;"},
};

TEST_F(FilterTables, LoadsFourWheelsAndPublishesThem) {
    start(kFullSet);
    EXPECT_EQ(load(1), "");
    EXPECT_EQ(*nexfilter, 3);
    EXPECT_EQ(*haveexfilter, 2);
    EXPECT_EQ(names(exfiltername, 3), (std::vector<std::string>{"DAPI", "pol", "Phase"}));
    // Non-fluorescence filters take the special wavelengths of DIC and phase.
    EXPECT_EQ(exwavelength[0], 390);
    EXPECT_EQ(exbandwidth[0], 18);
    // The reply gives pol and Phase a wavelength of 0; the loader picks the special value from the
    // name.
    EXPECT_EQ(exwavelength[1], -50);
    EXPECT_EQ(exwavelength[2], -60);
    EXPECT_EQ(exfilterloc[2], 2);
    EXPECT_EQ(*nemfilter, 4);
    EXPECT_EQ(emwavelength[0], 523);
    EXPECT_EQ(emwavelength[1], -50);  // a name beginning with "Anal"
    EXPECT_EQ(emwavelength[2], -50);
    // PHA matches here just as Phase did on the excitation wheel, so neither letter case nor the
    // full word matters.
    EXPECT_EQ(emwavelength[3], -60);
    EXPECT_EQ(*nepfilter, 1);
    EXPECT_EQ(*haveepfilter, 2);
    // The location is the ID from the reply, not the index: the only eyepiece filter has index 0
    // but location 5.
    EXPECT_EQ(epfilterloc[0], 5);
    ASSERT_NE(epfilterselect, nullptr);
    EXPECT_EQ(epfilterselect[0], 0);
    EXPECT_EQ(*nndfilter, 2);
    EXPECT_EQ(*havendfilter, 2);
    EXPECT_FLOAT_EQ(ndindex[1], 1.0f);
    // The controller sends this ID as 1.000000, and it must still be stored as the integer 1.
    EXPECT_EQ(ndfilterloc[1], 1);
    EXPECT_EQ(names(ndfiltername, 2), (std::vector<std::string>{"100%", "10%"}));
    // The record holds the same arrays as the exported pointers.
    EXPECT_EQ(ccdstruct->exfiltername, exfiltername);
    EXPECT_EQ(ccdstruct->ndindex, ndindex);
    std::vector<std::string> frames = peer_->frames();
    EXPECT_EQ(frames,
              (std::vector<std::string>{"GET_EX;", "GET_EM;", "GET_EP;", "GET_ND;", "GET_MT;"}));
}

// Each case spoils one wheel's reply. A filter counts only when its whole group was read:
// 2,FITC,523,36,0,TRITC keeps one filter, while 1,FITC,523 keeps none.
TEST_F(FilterTables, FirstFailureEndsTheLoadAndKeepsWhatWasRead) {
    struct Case {
        const char* wheel;
        const char* reply;
        const char* message;
        int kept;  // filters of that wheel in place afterwards
    } cases[] = {
        {"GET_EX", "", "Failed to get EX filter info from Instrument Controller\n", 0},
        {"GET_EM", "2,FITC,523,36,0,", "Failed to parse EM filter name\n", 1},
        // A count far beyond the reply's groups reads what is there.
        {"GET_EM", "2147483647,FITC,523,36,0", "Failed to parse EM filter name\n", 1},
        {"GET_EM", "2,FITC,523,36,0,TRITC", "Failed to parse EM filter wavelength\n", 1},
        {"GET_EM", "1,FITC,523", "Failed to parse EM filter bandwidth\n", 0},
        {"GET_EP", "1,Eye,0,0", "Failed to parse EP filter ID\n", 0},
        {"GET_ND", "1,ND1,x", "Failed to parse ND filter value\n", 0},
        {"GET_ND", "1,ND1,0.5", "Failed to parse ND filter blank field\n", 0},
        {"GET_ND", "1,ND1,0.5,0", "Failed to parse ND filter ID\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::map<std::string, std::string> replies = kFullSet;
        replies[c.wheel] = c.reply;
        start(replies);
        EXPECT_EQ(load(0), c.message);
        // Skips the four characters of GET_, so GET_EM becomes EM.
        const std::string wheel = c.wheel + 4;
        int kept = wheel == "EX"   ? *nexfilter
                   : wheel == "EM" ? *nemfilter
                   : wheel == "EP" ? *nepfilter
                                   : *nndfilter;
        EXPECT_EQ(kept, c.kept);
        // Wheels before the failing one are loaded, later ones not asked for.
        if (wheel != "EX") {
            // The excitation wheel is read first, so a failure on any other wheel must leave its
            // three filters in place.
            EXPECT_EQ(*nexfilter, 3);
        }
        std::vector<std::string> frames = peer_->frames();
        // Reading the last element of an empty list is undefined, so the case stops here if
        // nothing was asked.
        ASSERT_FALSE(frames.empty());
        // The failing wheel's query must be the last one sent, which shows that the load stopped
        // there.
        EXPECT_EQ(frames.back(), std::string(c.wheel) + ";");
        // The tables are global, so they are emptied before the next round to keep its counts from
        // resting on this one's.
        vFreeFilterTables();
    }
}

TEST_F(FilterTables, ReloadWithoutFiltersKeepsPresenceExceptEyepiece) {
    start(kFullSet);
    load(1);
    // A second controller answers each wheel with a count of 0. The tables from the first load are
    // deliberately not freed, so the second load has to replace them.
    start(
        {{"GET_EX", "0;"}, {"GET_EM", "0;"}, {"GET_EP", "0;"}, {"GET_ND", "0;"}, {"GET_MT", "0;"}});
    // A count of 0 is a valid reply: the load succeeds and prints nothing, unlike the empty reply
    // in the failure cases.
    EXPECT_EQ(load(1), "");
    EXPECT_EQ(*nexfilter, 0);
    EXPECT_EQ(*haveexfilter, 2);
    EXPECT_EQ(*haveemfilter, 2);
    EXPECT_EQ(*havendfilter, 2);
    // The eyepiece flag alone drops from 2 to 0, while the other three wheels still count as
    // present without filters.
    EXPECT_EQ(*haveepfilter, 0);
}

}  // namespace
