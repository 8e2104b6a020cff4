// The localization scan descriptions: fields, image totals and the texts
// that fail.
#include <gtest/gtest.h>

#include <string>

#include "camera/scan_dorvin.h"

namespace {

// Camera 1, depletion laser 1 at 40 % for 5 s, 10 pre-sequence images,
// imaging at 60 %, focus hold, imaging channel 7, EM 2, ND 1, 0.02 s,
// mask 1, mode 0, then `tail` (sequences, events and their groups).
std::string masr(const std::string& tail) {
    // Sixteen fields come before the tail, which makes the sequence count the 17th field and the
    // event count the 18th. Each event then adds a group of four: channel, power, duration and
    // images.
    return "1,1,40,5.0,10,60.0,0,0.5,0.1,3,7,2,1,0.0200,1,0," + tail;
}

// Holds the parser's outputs. Results for which 0 is a meaningful answer, such as rc, flag, total
// and mode, start at -1, so a 0 found there was written by the parser. The arrays have room for
// DORVIN_MAX_EVENTS groups, however many the text announces.
struct Masr {
    int rc = -1, camera = 0, flag = -1, total = -1, depletion = 0, pre = 0, sequences = 0;
    int events = 0, channel = 0, em = 0, nd = 0, mode = -1;
    float depletion_power = 0, depletion_time = 0, power = 0, exposure = 0;
    int event_channels[DORVIN_MAX_EVENTS] = {}, images[DORVIN_MAX_EVENTS] = {},
        powers[DORVIN_MAX_EVENTS] = {};
    float durations[DORVIN_MAX_EVENTS] = {};
};

// Leave keyword null when the text begins directly with the camera number; give it when the text
// carries the keyword in front.
Masr parse_masr(const std::string& text, const char* keyword = nullptr) {
    Masr p;
    p.rc = iParseDorvinMASRArgs(text.c_str(), keyword, &p.camera, &p.flag, &p.total, &p.depletion,
                                &p.depletion_power, &p.depletion_time, &p.pre, &p.sequences,
                                &p.events, p.event_channels, p.images, p.powers, p.durations,
                                &p.power, &p.channel, &p.em, &p.nd, &p.exposure, &p.mode);
    return p;
}

TEST(DorvinArgs, MasrReadsEveryFieldAndCountsTheSequences) {
    // The ten pre-sequence images of the common head are not part of the total, which is just
    // sequences times the sum of the event images.
    const Masr p = parse_masr(masr("2,2,7,30,0.0100,100,8,45,0.5000,50"));
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.flag, 0);
    EXPECT_EQ(p.camera, 1);
    EXPECT_EQ(p.depletion, 1);
    EXPECT_FLOAT_EQ(p.depletion_power, 40.0f);
    EXPECT_FLOAT_EQ(p.depletion_time, 5.0f);
    EXPECT_EQ(p.pre, 10);
    EXPECT_FLOAT_EQ(p.power, 60.0f);
    EXPECT_EQ(p.channel, 7);
    EXPECT_EQ(p.em, 2);
    EXPECT_EQ(p.nd, 1);
    EXPECT_FLOAT_EQ(p.exposure, 0.02f);
    EXPECT_EQ(p.mode, 0);
    EXPECT_EQ(p.sequences, 2);
    EXPECT_EQ(p.events, 2);
    EXPECT_EQ(p.event_channels[1], 8);
    EXPECT_EQ(p.powers[1], 45);
    EXPECT_FLOAT_EQ(p.durations[1], 0.5f);
    EXPECT_EQ(p.images[0], 100);
    EXPECT_EQ(p.images[1], 50);
    EXPECT_EQ(p.total, 300);  // 2 x (100 + 50)

    // Blanks separate too, a leading keyword is skipped, and every output
    // may be left out.
    const Masr q = parse_masr(
        "DORVIN_MASR 1 -1 0 0 0 50 0 0.5 0.1 3 7 2 1 0.02 1 0 3 1 7 30 0.01 4", "DORVIN_MASR");
    EXPECT_EQ(q.rc, 0);
    EXPECT_EQ(q.flag, 1);
    // 3 sequences x 4 images; the call below reaches the same total with the usual comma form.
    EXPECT_EQ(q.total, 12);
    int total = 0;
    // Only the total is asked for. The null outputs must not stop the parser from reading the
    // fields behind them, since the total depends on the last ones in the text.
    EXPECT_EQ(iParseDorvinMASRArgs(masr("3,1,7,30,0.01,4").c_str(), nullptr, nullptr, nullptr,
                                   &total, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(total, 12);
}

// The event count and the total cover all four groups, 1 x (1 + 2 + 3 + 4) = 10, while the arrays
// keep three. A caller that loops over the events must therefore stop at DORVIN_MAX_EVENTS and not
// at the returned count.
TEST(DorvinArgs, MasrKeepsTheFirstThreeEventsAndCountsAll) {
    const Masr p = parse_masr(masr("1,4,7,10,0.01,1,8,20,0.01,2,9,30,0.01,3,10,40,0.01,4"));
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.events, 4);
    EXPECT_EQ(p.total, 10);
    EXPECT_EQ(p.event_channels[2], 9);
    EXPECT_EQ(p.powers[2], 30);
}

TEST(DorvinArgs, TextsThatFailGiveNoImages) {
    // In the last text the event images alone add up to 4,000,000,000, beyond the 2,147,483,647 of
    // a 32-bit int before the two sequences are even applied. The sum has to be checked as well as
    // the product.
    const std::string cases[] = {
        "",
        "1,1,40",
        masr("2"),                           // no event count
        masr("2,2,7,30,0.01,100,8,45,0.5"),  // the second group is short
        masr("2,1,7,30,0.01,-5"),            // negative images
        masr("-1,1,7,30,0.01,5"),            // negative sequences
        masr("2147483647,1,7,30,0.01,2"),    // more images than a count holds
        masr("2,2,7,30,0.01,2000000000,8,1,1,2000000000"),
    };
    for (const std::string& text : cases) {
        const Masr p = parse_masr(text);
        EXPECT_EQ(p.rc, 1) << text;
        // The total started at -1, so the 0 shows that a failing parse clears it and leaves no
        // partial count behind.
        EXPECT_EQ(p.total, 0) << text;
    }
}

TEST(DorvinArgs, SamrReadsTheReportersAndCountsTheSequences) {
    int camera = 0, flag = -1, total = -1, sequences = 0, channel = 0, reporters = 0;
    float duration = 0;
    int ex[DORVIN_MAX_EVENTS] = {}, em[DORVIN_MAX_EVENTS] = {}, nd[DORVIN_MAX_EVENTS] = {},
        masks[DORVIN_MAX_EVENTS] = {}, images[DORVIN_MAX_EVENTS] = {};
    float exposures[DORVIN_MAX_EVENTS] = {};
    // Eleven fields come first, ending in the reporter count. Each reporter then has six:
    // excitation, emission, ND, exposure, mask and images. Here the groups are 6,1,0,0.001,1,2 and
    // 2,2,0,0.005,2,3.
    const char* text = "2,0,0.5,0.1,3,4,1,0,0.25,2,2,6,1,0,0.001,1,2,2,2,0,0.005,2,3";
    ASSERT_EQ(iParseDorvinSAMRArgs(text, nullptr, &camera, &flag, &total, &sequences, &channel,
                                   &duration, &reporters, ex, em, nd, exposures, masks, images),
              0);
    EXPECT_EQ(camera, 2);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(sequences, 4);
    EXPECT_EQ(channel, 1);
    EXPECT_FLOAT_EQ(duration, 0.25f);
    EXPECT_EQ(reporters, 2);
    EXPECT_EQ(ex[0], 6);
    EXPECT_EQ(em[1], 2);
    EXPECT_FLOAT_EQ(exposures[1], 0.005f);
    EXPECT_EQ(masks[1], 2);
    EXPECT_EQ(images[0], 2);
    EXPECT_EQ(images[1], 3);
    EXPECT_EQ(total, 20);  // 4 x (2 + 3)

    // The first text stops before the reporter count, the second breaks off inside the first of
    // its two groups, and the third has a negative image number.
    for (const char* bad : {"2,0,0.5,0.1,3,4,1,0,0.25,2", "2,0,0.5,0.1,3,4,1,0,0.25,2,2,6,1,0",
                            "2,0,0.5,0.1,3,4,1,0,0.25,2,1,6,1,0,0.001,1,-2"}) {
        // Reset for each text, so that a 0 left by the previous one cannot pass for this one's
        // result.
        total = -1;
        EXPECT_EQ(
            iParseDorvinSAMRArgs(bad, nullptr, nullptr, nullptr, &total, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            1)
            << bad;
        EXPECT_EQ(total, 0) << bad;
    }
}

}  // namespace
