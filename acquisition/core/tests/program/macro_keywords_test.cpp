// The macro runner's counter commands in a running Scanora3D: the start-up
// macro dispatches FIRST_Z, NEXT_Z, FIRST_T and NEXT_T to their handlers.

#include "program_fixture.hpp"

namespace {

using namespace program_test;

class MacroKeywords : public ProgramTest {};

TEST_F(MacroKeywords, StartupMacroDispatchesTheCounterCommands) {
    start_controller();
    ct_test::write_file(env_.file("Scanora3D_Startup.exp"),
                        "FIRST_Z\nNEXT_Z\nFIRST_T\nNEXT_T\nMESSAGE counted\n");
    Program& p = program();
    start(p, {"-d"}, "counters");
    ASSERT_TRUE(press_return_on("question_popup")) << p.output();
    ASSERT_TRUE(
        ct_test::wait_until([&] { return p.printed("Updating Status Message: \"counted\""); }, 60s))
        << p.output();
    const std::string out = p.output();
    for (const char* word : {"FIRST_Z", "NEXT_Z", "FIRST_T", "NEXT_T"}) {
        SCOPED_TRACE(word);
        EXPECT_TRUE(p.printed(std::string("Registering keyword: ") + word + " "));
        // The dispatcher found the keyword: no refusal follows its line.
        const std::string line = std::string("----- Internal Command: \"") + word + "\" -----\n";
        const size_t at = out.find(line);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_NE(out.compare(at + line.size(), 30, "----- Internal Command not reg"), 0) << out;
    }
    // FIRST_Z reads the stage position before the message goes out.
    EXPECT_TRUE(controller_logged({"Client command: C\n"})) << controller_.console();
}

}  // namespace
