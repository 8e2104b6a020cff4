// Filters and channels by name against a scripted loopback controller: the
// filter keywords, the channel table and the multiplexed wavelength sets.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controller_client/filter_tables.h"
#include "controller_client/filters.h"
#include "controller_client/laser_module.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "controller_client/shutters.h"
#include "controller_client/tirf.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace {

using link_test::ScriptedPeer;
using link_test::ui;

// Each test gets the controller keywords, the refresh recorder and the filter keywords registered
// anew. A link is optional: tests that only look at tables call emulated_channels without start,
// and tests that count frames call start first.
class Filters : public link_test::LinkFixture {
  protected:
    // The base class sets up first because the registrations work on its state. Loading the
    // emulated filters alternates between two configurations, so the reset makes the first load in
    // every test the DAPI one, whatever an earlier test loaded.
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        link_test::register_refresh_recorder();
        ASSERT_EQ(iRegisterFilterKeywords(), 1);
        vResetEmulatedFilters();
    }
    // giExSourceTypes may point at an array local to a test body, which is gone by now, so the
    // pointer is cleared before anything is freed. The channel table goes before the filter tables
    // it was built from, and the base class comes last.
    void TearDown() override {
        giExSourceTypes = nullptr;
        vFreeAcqModeTable();
        vFreeFilterTables();
        LinkFixture::TearDown();
    }
    // A controller answering commands from `replies` ("" otherwise).
    ScriptedPeer& start(std::map<std::string, std::string> replies = {}) {
        // The table is shared with the responder, which outlives this call; the peer keeps it
        // alive as long as it can still be asked.
        auto table = std::make_shared<std::map<std::string, std::string>>(std::move(replies));
        // Keys are written without the closing ";", which is removed here before the lookup. A
        // command without an entry gets an empty reply, and the wheel commands take that as
        // accepted, so a test scripts only loads and refusals.
        peer_ = std::make_unique<ScriptedPeer>([table](const std::string& frame) {
            std::string command = frame;
            if (!command.empty() && command.back() == ';') command.pop_back();
            auto it = table->find(command);
            return it == table->end() ? std::string() : it->second;
        });
        // The port is known only once the peer exists, so the peer is created before the link. The
        // returned reference is valid until the next start replaces peer_.
        connect_to(peer_->port());
        return *peer_;
    }
    // The emulated first configuration with its channels, DAPI current.
    void emulated_channels() {
        // The channels are built from the loaded tables, so the load comes first. DAPI is entry 0
        // of the excitation table but entry 1 of the emission table, where mCherry is entry 0;
        // hence the different indices set below.
        ASSERT_EQ(iLoadEmulatedFilters(), 1);
        vBuildAcqModes();
        ccdstruct->actexfilter = 0;
        ccdstruct->actemfilter = 1;
        ccdstruct->actndfilter = 0;
    }
    // Dispatches `line`; the command status afterwards.
    static int run(const std::string& line) {
        // The result is the status the keyword left behind, not the return value of the dispatch.
        // A refused argument may show an error box and still leave the status at 1.
        CCDSendCommand(line.c_str(), 1);
        return *cmd_status;
    }
    std::vector<std::string> frames() const { return peer_->frames(); }
    std::unique_ptr<ScriptedPeer> peer_;
};

// The choices are the excitation names of the first emulated configuration in table order, so this
// text has to change together with that table.
const char* const kInvalidFitcx =
    "FITCX is an invalid EX filter name.\n\nValid choices are:\n"
    "   DAPI\n   FITC\n   TRITC\n   CY-5\n   POL\n";

TEST_F(Filters, EmulatedTablesAlternateBetweenTwoConfigurations) {
    // The third load brings DAPI back, which shows a cycle of two. It also leaves the first
    // configuration loaded, and the counts and values checked after the loop belong to that one.
    for (const char* first : {"DAPI", "CFP", "DAPI"}) {
        ASSERT_EQ(iLoadEmulatedFilters(), 1);
        EXPECT_STREQ(exfiltername[0], first);
    }
    EXPECT_EQ(*nexfilter, 5);
    EXPECT_EQ(*nemfilter, 6);
    EXPECT_EQ(*nndfilter, 7);
    EXPECT_EQ(*haveepfilter, 2);
    EXPECT_EQ(*actepfilter, 2);
    EXPECT_EQ(exwavelength[4], -50);
    EXPECT_FLOAT_EQ(ndindex[6], 4.0f);
    // Table index and stored location are separate things: CY-5 is excitation entry 3 with
    // location 0. The move commands in the other tests carry the index, as in EXEM,3,4 for CY-5.
    EXPECT_EQ(emfilterloc[3], 3);
    EXPECT_EQ(exfilterloc[3], 0);
    EXPECT_EQ(cGetMXWSetupPath(), 1);
}

// One channel comes from each excitation filter. DAPI finds the emission filter dapi, entry 1, in
// spite of the case and gets ND entry 0; UV and pol find no namesake and end with emission 0 and
// ND entry 2, the Block filter.
TEST_F(Filters, ChannelsTakeMatchingEmissionNdAndShuttersOfTheirFilter) {
    start({{"GET_EX", "3,UV,339,10,0,DAPI,340,20,1,pol,-50,0,2;"},
           {"GET_EM", "2,Open,0,0,0,dapi,460,40,1;"},
           {"GET_EP", "0;"},
           {"GET_ND", "3,Clear,0.0,0,0,Half,0.3,0,1,Block,7.0,0,2;"},
           {"GET_MT", "0;"}});
    // Whatever the load prints is kept out of the test output; the captured text is dropped and
    // not checked.
    testing::internal::CaptureStderr();
    ASSERT_EQ(iLoadFilterTables(), 1);
    testing::internal::GetCapturedStderr();
    // The types belong to the illumination shutters, not to the filters. So pol opens only shutter
    // 1, the transmitted one, while UV and DAPI open shutter 0, the lamp, and no channel here
    // opens the laser shutter.
    int types[3] = {SOURCE_EPI_LAMP, SOURCE_TRANSMITTED, SOURCE_LASER};
    giExSourceTypes = types;
    link_test::set_shutters(3, 2);
    // Camera shutter flags, exposure and camera number have to be in the record before
    // vBuildAcqModes runs, because each channel takes its starting values from there: shutters {0,
    // 1}, 0.25 and camera 2.
    ccdstruct->iEmShutterActive[1] = 1;
    ccdstruct->gfExposure = 0.25f;
    ccdstruct->giCamNum = 2;
    vBuildAcqModes();

    ASSERT_EQ(iGetAcqModeCount(), 3);
    struct Expected {
        const char* name;
        int em, nd;
        std::vector<int> illumination;
    } expected[] = {{"UV", 0, 2, {1, 0, 0}}, {"DAPI", 1, 0, {1, 0, 0}}, {"pol", 0, 2, {0, 1, 0}}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(expected[i].name);
        const AcqMode& m = *sAcqMode[i];
        EXPECT_STREQ(m.name, expected[i].name);
        EXPECT_EQ(m.exIndex, i);
        EXPECT_EQ(m.emIndex, expected[i].em);
        EXPECT_EQ(m.ndIndex, expected[i].nd);
        // The channel holds plain arrays, so only as many entries are compared as set_shutters
        // gave: three for illumination and two for the cameras.
        EXPECT_EQ(std::vector<int>(m.illuminationShutters, m.illuminationShutters + 3),
                  expected[i].illumination);
        EXPECT_EQ(std::vector<int>(m.cameraShutters, m.cameraShutters + 2),
                  (std::vector<int>{0, 1}));
        EXPECT_FLOAT_EQ(m.exposure, 0.25f);
        EXPECT_EQ(m.window, 21);
        EXPECT_EQ(m.framesToAverage, 1);
        EXPECT_EQ(m.camera, 2);
        EXPECT_EQ(m.count, 3);
    }
}

TEST_F(Filters, ExfilterMovesBothWheelsOnceAndKeepsEmissionWithoutPair) {
    ScriptedPeer& peer = start();
    emulated_channels();
    // Keyword names match in any case. Channel 1 has emission entry 2, so one EXEM command carries
    // both indices and the two wheels move together.
    EXPECT_EQ(run("EXFILTER fitc"), 1);
    EXPECT_EQ(run("EXFILTER FITC"), 1);  // already current: nothing sent
    EXPECT_EQ(frames(), (std::vector<std::string>{"EXEM,1,2;"}));
    EXPECT_EQ(link_test::active_ex(), 1);
    EXPECT_EQ(link_test::active_em(), 2);

    // A channel without an emission filter keeps the current one.
    sAcqMode[2]->emIndex = 0;
    // Emission index 0 counts as no emission filter here, although entry 0 of the table is
    // mCherry. The current entry 2 is therefore sent again beside excitation 2.
    EXPECT_EQ(run("EXFILTER TRITC"), 1);
    EXPECT_EQ(peer.frames().back(), "EXEM,2,2;");
    EXPECT_EQ(link_test::active_em(), 2);
    // There are three refreshes for two commands: choosing the filter that is already current
    // sends nothing but still refreshes the filter view.
    EXPECT_EQ(link_test::refreshes(),
              (std::vector<std::string>{"UPDATEFILTERGUI", "UPDATEFILTERGUI", "UPDATEFILTERGUI"}));
}

// A controller started afresh may have its wheels anywhere: the first
// choice on the new link is sent even when the record already names it.
TEST_F(Filters, ANewLinkSendsTheFirstChoiceAgain) {
    start();
    emulated_channels();
    EXPECT_EQ(run("EXFILTER FITC"), 1);
    EXPECT_EQ(frames(), (std::vector<std::string>{"EXEM,1,2;"}));
    // This second peer lives beside peer_ on its own port, so the frames of the old and the new
    // link are recorded apart.
    ScriptedPeer restarted([](const std::string&) { return std::string(); });
    connect_to(restarted.port());
    EXPECT_EQ(run("EXFILTER FITC"), 1);
    // The repeat checks that the new link also remembers the position once a choice has been sent;
    // only one frame may arrive.
    EXPECT_EQ(run("EXFILTER FITC"), 1);
    EXPECT_EQ(restarted.frames(), (std::vector<std::string>{"EXEM,1,2;"}));
    // The peer is local to this body and is destroyed before TearDown runs, so the link to it is
    // closed while it still exists.
    vPCCloseLink();
}

TEST_F(Filters, ExfilterRefusalsChangeNothing) {
    // The leading "!!" marks a reply as a refusal. The key EXEM,3,4 is the move for CY-5:
    // excitation entry 3 with emission entry 4.
    start({{"EXEM,3,4", "!!40,3,wheel jammed"}});
    emulated_channels();
    struct Case {
        const char* line;
        const char* error;  // "" none expected
    } cases[] = {
        {"EXFILTER", "Syntax error, use: EXFILTER FILTERNAME"},
        {"EXFILTER FITCX", kInvalidFitcx},
        {"EXFILTER 488Laser", ""},
        {"EXFILTER CY-5", nullptr},  // the controller refuses the move
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ui().clear();
        EXPECT_EQ(run(c.line), -1);
        // Only a non-empty text is compared with the first error box. For the laser name and the
        // refused move just the status and the unchanged filters are checked.
        if (c.error && *c.error) {
            ASSERT_FALSE(ui().errors.empty());
            EXPECT_EQ(ui().errors.front(), c.error);
        }
        EXPECT_EQ(link_test::active_ex(), 0);
        EXPECT_EQ(link_test::active_em(), 1);
    }
    // Of the four lines only CY-5 has a usable name and reaches the link. Its refusal leaves the
    // record at 0 and 1, so the record may be updated only after the controller has accepted the
    // move.
    EXPECT_EQ(frames(), (std::vector<std::string>{"EXEM,3,4;"}));
    EXPECT_TRUE(link_test::refreshes().empty());
    // Without an excitation wheel the keyword fails at once.
    ccdstruct->haveexfilter = 0;
    // FITC is a valid name and not the current filter, so the unchanged frame count can only come
    // from the missing wheel.
    EXPECT_EQ(run("EXFILTER FITC"), -1);
    EXPECT_EQ(frames().size(), 1u);
}

TEST_F(Filters, EmAndNdFiltersMoveTheirWheelAndUpdateTheChannel) {
    start();
    emulated_channels();
    // Until the wheel is known to stand there, the current filter is sent
    // too; after that it sends nothing.
    EXPECT_EQ(run("EMFILTER dapi"), 1);
    EXPECT_EQ(run("EMFILTER dapi"), 1);
    // TRITC is emission entry 3 and block is ND entry 6, which gives EM,3 and ND,6. The excitation
    // filter stays at 0, so both choices are written into channel 0.
    EXPECT_EQ(run("EMFILTER TRITC"), 1);
    EXPECT_EQ(run("NDFILTER block"), 1);
    EXPECT_EQ(frames(), (std::vector<std::string>{"EM,1;", "EM,3;", "ND,6;"}));
    EXPECT_EQ(sAcqMode[0]->emIndex, 3);
    EXPECT_EQ(sAcqMode[0]->ndIndex, 6);
    EXPECT_EQ(link_test::active_nd(), 6);

    ui().clear();
    // An unknown ND name gets a short message, while an unknown emission name also lists the
    // choices. Both fail before anything is sent, so the frame count below stays at three.
    EXPECT_EQ(run("NDFILTER 7%"), -1);
    EXPECT_EQ(run("EMFILTER GFP"), -1);
    ASSERT_EQ(ui().errors.size(), 2u);
    EXPECT_EQ(ui().errors[0], "Neutral Density filter 7% is invalid.");
    EXPECT_EQ(ui().errors[1],
              "GFP is an invalid EM filter name.\n\nValid choices are:\n   mCherry\n   DAPI\n"
              "   FITC\n   TRITC\n   CY-5\n   POL\n");
    EXPECT_EQ(frames().size(), 3u);
}

TEST_F(Filters, FiltersSetsAllThreeWheelsInOneCommand) {
    start();
    emulated_channels();
    // The indices go out in the order of the names: excitation 1, emission 2 and ND 1. One command
    // replaces the separate EXEM and ND moves.
    EXPECT_EQ(run("FILTERS FITC,FITC,50%"), 1);
    EXPECT_EQ(frames(), (std::vector<std::string>{"FILT,1,2,1,-1;"}));
    EXPECT_EQ(link_test::active_ex(), 1);
    EXPECT_EQ(link_test::active_em(), 2);
    EXPECT_EQ(link_test::active_nd(), 1);
    EXPECT_EQ(sAcqMode[1]->ndIndex, 0);  // the channel record is not changed

    const char* syntax = "Syntax error, use: FILTERS EXNAME,EMNAME,NDNAME";
    // An unknown filter name is answered with the same syntax text as a missing field. A laser
    // name has its own message, since the emulated tables bring no laser channel.
    for (auto [line, error] : std::vector<std::pair<const char*, const char*>>{
             {"FILTERS 488Laser,DAPI,100%",
              "QSTEP_disallfilters: No Laser illumination is available"},
             {"FILTERS DAPI,GFP,100%", syntax},
             {"FILTERS DAPI,DAPI", syntax},
             {"FILTERS", syntax}}) {
        SCOPED_TRACE(line);
        ui().clear();
        EXPECT_EQ(run(line), -1);
        EXPECT_EQ(ui().joined(ui().errors), error);
    }
    EXPECT_EQ(frames().size(), 1u);
    EXPECT_EQ(link_test::active_ex(), 1);
}

// Saving the choice on a laser channel and restoring it brings the laser
// back, not the filter that stands in the excitation wheel.
TEST_F(Filters, SavedLaserChannelIsRestoredAsTheLaser) {
    // The script describes two filters in each table, three illumination shutters and a module
    // with two lasers, 405 and 488. Lasers therefore follow the two filter channels.
    start({{"GET_FILT_SET_INFO", "1,1,0,Std,1,0,Std,0"},
           {"GET_EX", "2,DAPI,390,18,0,FITC,475,28,1;"},
           {"GET_EM", "2,DAPI,435,48,0,FITC,523,36,1;"},
           {"GET_EP", "2,DAPI,435,48,0,FITC,523,36,1;"},
           {"GET_ND", "2,100%,0.0,0,0,BLOCK,7.0,0,1;"},
           {"GET_MT", "0;"},
           {"GET_ILL_SHUTTERS,2", "2,3,Epi,0,0,1,100,Trans,0,1,0,102,Laser,0,0,0,104"},
           {"GET_CAM_SHUTTERS,1", "1,1,CCD,0,1,1"},
           {"GET_LAMPS", "0"},
           {"GET_LASER_INFO,1",
            "1,2,2,405,1,405.00,10.000,100.00,10.00,100.00,0.00,0.00,Cube 405,"
            "488,1,488.00,4.000,50.00,10.00,100.00,0.00,0.00,Sapphire 488"},
           {"GET_LASER_STATUS,1", "1,2,2,2,1,0,0.00,2,1,1,0.00"},
           {"GET_LASER_OPTICS_INFO", "1,1"},
           {"GET_TBKFI_INFO", "0,0,0,1,1,0,0"},
           {"FI_GET_WAVE_INFO", "60"},
           {"GET_TIRF_INFO", "1500.0,1400.0,2000.0,0.0,4400.0"}});
    vResetLightPath();
    // The order matters: the channels are built last because they need both the filter tables and
    // the lasers that come with the light path. Built earlier, the table would have no laser
    // channels to choose.
    ASSERT_EQ(iLoadFilterTables(), 1);
    init_shutter_lists(0);
    vLoadLightPathInfo(0);
    vBuildAcqModes();
    int count = 0;
    char** names = nullptr;
    vGetLaserChannelNames(&count, &names);
    ASSERT_EQ(count, 2);
    ASSERT_STREQ(names[1], "488Laser");
    ccdstruct->actexfilter = 0;
    ccdstruct->actemfilter = 1;
    ccdstruct->actndfilter = 0;
    // Channels 0 and 1 are DAPI and FITC, 2 and 3 are the lasers, so 488Laser, second in the laser
    // list, becomes channel 3. In this script's emission table FITC is entry 1, not 2 as in the
    // emulated one.
    ASSERT_EQ(run("FILTERS 488Laser,FITC,100%"), 1);
    ASSERT_EQ(iGetCurrentAcqMode(), 3);

    // Argument 1 saves the current choice and 0 restores it. In between, excitation, emission and
    // ND are all set to something else, so that each of them has to be brought back.
    ASSERT_EQ(vSaveRestoreExEmNd(1), 1);
    ASSERT_EQ(run("FILTERS DAPI,DAPI,BLOCK"), 1);
    ASSERT_EQ(iGetCurrentAcqMode(), 0);
    // Choosing DAPI above rightly sends a FILT command, so only the frames after this count are
    // searched for one.
    const size_t before = frames().size();
    ASSERT_EQ(vSaveRestoreExEmNd(0), 1);
    EXPECT_EQ(iGetCurrentAcqMode(), 3);
    EXPECT_EQ(link_test::active_em(), 1);
    EXPECT_EQ(link_test::active_nd(), 0);
    const std::vector<std::string> sent = frames();
    for (size_t i = before; i < sent.size(); i++)
        EXPECT_NE(sent[i].rfind("FILT,", 0), 0u) << "a filter channel was chosen: " << sent[i];
    EXPECT_TRUE(ui().errors.empty()) << ui().joined(ui().errors);

    // The shutters, the light path and the laser choice are global, and this fixture's own
    // TearDown frees only the channel and filter tables. They are reset here so that the next test
    // starts without an active laser.
    link_test::free_shutter_lists();
    vResetTIRFForTesting();
    vPKControlResetForTesting();
    vResetLightPath();
    giActiveLaserIndex = -1;
    giActiveSourceType = 0;
}

TEST_F(Filters, PairFindsExcitationByPrefixAndEmissionInFull) {
    start();
    emulated_channels();
    // FI is enough to find FITC, channel 1, and TRITC in full gives emission entry 3. The next
    // line shows that the same shortening is refused for the emission name.
    EXPECT_EQ(run("PAIR FI TRITC"), 1);
    EXPECT_EQ(sAcqMode[1]->emIndex, 3);

    EXPECT_EQ(run("PAIR FITC TRIT"), 1);  // box shown, status untouched
    ASSERT_EQ(ui().errors.size(), 1u);
    // The first 34 characters are the sentence itself; the list of choices that follows it is left
    // out of the comparison.
    EXPECT_EQ(ui().errors[0].substr(0, 34), "TRIT is an invalid EM filter name.");
    EXPECT_EQ(sAcqMode[1]->emIndex, 3);

    EXPECT_EQ(run("PAIR FITC"), -1);
    EXPECT_EQ(ui().errors.back(), "Syntax error, use: PAIR EXFILTERNAME EMFILTERNAME");

    // Excitation above emission is pointed out once while the program runs.
    EXPECT_EQ(run("PAIR TRITC DAPI"), 1);
    EXPECT_EQ(run("PAIR CY-5 DAPI"), 1);
    EXPECT_EQ(
        ui().warnings,
        (std::vector<std::string>{"Excitation wavelength is greater than emission wavelength"}));
    EXPECT_EQ(sAcqMode[3]->emIndex, 1);
    EXPECT_TRUE(frames().empty());
}

TEST_F(Filters, GroupLineRestoresAChannelAndAlwaysEndsFailed) {
    start();
    emulated_channels();
    // Channel, filter numbers and ND count from 1 in the line and from 0 in the record: 2, 4 and 3
    // become 1, 3 and 2. The mask 17 is 16 + 1, one bit for the first illumination shutter and one
    // for the first camera shutter. The status is -1 even though every field is taken, so the
    // record has to be checked.
    EXPECT_EQ(run("GROUP 2 \"FITC\" 2 4 3 0.250000 3000.00 17 1 2 4 25 1"), -1);
    const AcqMode& m = *sAcqMode[1];
    EXPECT_EQ(m.exIndex, 1);
    EXPECT_EQ(m.emIndex, 3);
    EXPECT_EQ(m.ndIndex, 2);
    EXPECT_FLOAT_EQ(m.exposure, 0.25f);
    EXPECT_FLOAT_EQ(m.targetMaxIntensity, 3000.0f);
    EXPECT_EQ(m.illuminationShutters[0], 1);
    EXPECT_EQ(m.illuminationShutters[1], 0);
    EXPECT_EQ(m.cameraShutters[0], 1);
    EXPECT_EQ(m.gainIndex[0], 1);
    EXPECT_EQ(m.camera, 2);
    EXPECT_EQ(m.framesToAverage, 4);
    EXPECT_EQ(m.window, 25);
    EXPECT_EQ(m.displayOption, 1);

    // Out-of-range fields fall back or are clamped; a short line stops early.
    EXPECT_EQ(run("GROUP 3 \"TRITC\" 3 99 0 0.5 100 0 1 9 40 99 7"), -1);
    EXPECT_EQ(sAcqMode[2]->emIndex, 0);
    EXPECT_EQ(sAcqMode[2]->camera, 1);
    EXPECT_EQ(sAcqMode[2]->framesToAverage, 1);
    EXPECT_EQ(sAcqMode[2]->window, 70);
    EXPECT_EQ(sAcqMode[2]->displayOption, 2);
    // The line ends after the exposure, so 0.75 is stored and the window keeps the 21 it got when
    // the channels were built.
    EXPECT_EQ(run("GROUP 4 \"CY-5\" 4 3 2 0.75"), -1);
    EXPECT_FLOAT_EQ(sAcqMode[3]->exposure, 0.75f);
    EXPECT_EQ(sAcqMode[3]->window, 21);

    // A number that is not finite or does not fit an int ends the line
    // there: the fields before it are taken, the rest stay.
    const struct {
        // The first three lines stop at the exposure, which therefore keeps the 0.75 stored just
        // above; 1e40 is finite as a double but beyond a float. The last line stores 0.5 and stops
        // at 1e300, so averaging and window stay at 1 and 21 instead of 4 and 30.
        const char* line;
        float exposure;
        int frames;
    } unreadable[] = {
        {"GROUP 4 \"CY-5\" 4 3 2 nan 100 0 1 1 4 30 1", 0.75f, 1},
        {"GROUP 4 \"CY-5\" 4 3 2 inf 100 0 1 1 4 30 1", 0.75f, 1},
        {"GROUP 4 \"CY-5\" 4 3 2 1e40 100 0 1 1 4 30 1", 0.75f, 1},
        {"GROUP 4 \"CY-5\" 4 3 2 0.5 100 1e300 1 1 4 30 1", 0.5f, 1},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), -1);
        EXPECT_FLOAT_EQ(sAcqMode[3]->exposure, c.exposure);
        EXPECT_EQ(sAcqMode[3]->framesToAverage, c.frames);
        EXPECT_EQ(sAcqMode[3]->window, 21);
    }

    // A name that is not the given filter's, and a channel beyond the table.
    EXPECT_EQ(run("GROUP 1 \"FITC\" 1 3 2 0.5"), -1);
    EXPECT_EQ(sAcqMode[0]->emIndex, 1);
    *cmd_status = 1;
    // There are only five channels. A line for channel 9 is passed over and leaves the status
    // alone, which is why the status is set to 1 beforehand; the lines above left it at -1.
    EXPECT_EQ(CCDSendCommand("GROUP 9 \"DAPI\" 1 2 1 0.5", 1), 1);
    EXPECT_TRUE(frames().empty());
}

TEST_F(Filters, RotspeedTakesOneToHundredInAnyBase) {
    start();
    // 0 and 101 lie just outside the range; the other two give no number at all. None of them may
    // reach the link.
    for (const char* bad : {"ROTSPEED 0", "ROTSPEED 101", "ROTSPEED", "ROTSPEED fast"}) {
        SCOPED_TRACE(bad);
        ui().clear();
        EXPECT_EQ(run(bad), 1);  // refused without touching the status
        EXPECT_EQ(ui().joined(ui().errors),
                  "Syntax error, use: ROTSPEED N\nwhere N > 0 and N < 101");
    }
    // Hexadecimal 0x10 is read as 16 and sent in decimal; 100 is the highest value accepted.
    EXPECT_EQ(run("ROTSPEED 0x10"), 1);
    EXPECT_EQ(run("ROTSPEED 100"), 1);
    EXPECT_EQ(frames(), (std::vector<std::string>{"ROT,16;", "ROT,100;"}));
}

TEST_F(Filters, NameListsAndLookups) {
    emulated_channels();
    int count = 0, longest = 0;
    char** names = nullptr;
    // The count comes back both as the result and through the first argument, and the longest
    // length is 5, that of TRITC. The array has a null entry after the last name.
    EXPECT_EQ(iGetExChannelNameList(&count, &names, &longest), 5);
    EXPECT_EQ(longest, 5);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[4], "POL");
    EXPECT_EQ(names[5], nullptr);
    // The caller owns the list and frees it with its count, which has to happen before names is
    // used for the next list.
    vFreeStringList(count, names);
    EXPECT_EQ(iGetEmFilterNameList(&count, &names, &longest), 6);
    EXPECT_STREQ(names[0], "mCherry");
    vFreeStringList(count, names);

    // The second argument picks the table, for example 0 for the channels, 1 for emission and 2
    // for ND. Unlike the keywords, this lookup compares case, so fitc is not found.
    EXPECT_EQ(iFindChannelByName("FITC", 0), 1);
    EXPECT_EQ(iFindChannelByName("fitc", 0), -1);
    EXPECT_EQ(iFindChannelByName("005Laser", 0), -1);
    EXPECT_EQ(iFindChannelByName("mCherry", 1), 0);
    EXPECT_EQ(iFindChannelByName("BLOCK", 2), 6);
    EXPECT_EQ(iFindChannelByName("BLANK5", 3), 5);
}

TEST_F(Filters, MultiplexedSetsAreReadFromSetSections) {
    const std::string path = work().path() + "/MXWSetup.ini";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read. The text covers a key before any section, section and key names in other case,
    // blanks around values, an empty value and an unknown key.
    std::ofstream(path) << "Set Name = before any set\n"
                           "[Set 1]\n"
                           "  Set Name =  CFP/YFP  \n"
                           "EX1=CFP\nex2 = YFP\nEM1=CFP\nEM2=YFP\n"
                           "Beam Combiner Position = 3\n"
                           "Polychroic Name=Dual\nPolychroic Position=2\n"
                           "EX1 Shutter = Epi\nEX2 Shutter=\nUnknown Key = x\n"
                           "[SET 2]\nSet Name=Second\n";
    vReadMXWSetupFile(path.c_str());
    // This has to hold before the sets are indexed. The key before the first section starts no set
    // of its own.
    ASSERT_EQ(giNumMXWSets, 2);
    const MXWSet& a = *gsMXWSets[0];
    EXPECT_STREQ(a.setName, "CFP/YFP");
    EXPECT_STREQ(a.ex2, "YFP");
    EXPECT_STREQ(a.em2, "YFP");
    // A key that is absent and a key with an empty value, like EX2 Shutter, both leave a null
    // pointer, so users of a set must check its texts before reading them.
    EXPECT_EQ(a.beamCombiner, nullptr);
    EXPECT_EQ(a.beamCombinerPosition, 3);
    EXPECT_STREQ(a.polychroicName, "Dual");
    EXPECT_EQ(a.polychroicPosition, 2);
    EXPECT_STREQ(a.ex1Shutter, "Epi");
    EXPECT_EQ(a.ex2Shutter, nullptr);
    EXPECT_STREQ(gsMXWSets[1]->setName, "Second");

    std::ofstream(path) << "Set Name = no sections\nEX1=CFP\n";
    // Reading again replaces the earlier sets. A file without any section leaves none, and the
    // array pointer becomes null along with the count.
    vReadMXWSetupFile(path.c_str());
    EXPECT_EQ(giNumMXWSets, 0);
    EXPECT_EQ(gsMXWSets, nullptr);
}

}  // namespace
