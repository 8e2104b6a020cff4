// The staged library loads into a program that links the image-window
// library, offers its entry points, and names only system libraries.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "imwin/session.h"

namespace {

TEST(LensLibrary, LoadsAndOffersItsEntryPoints) {
    // The image-window library, linked by this program, supplies the install base.
    volatile auto base_directory = &IWRetBaseDirectory;
    ASSERT_NE(base_directory, nullptr);
    void* library = dlopen(LVLENS_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name :
         {"LVL_iGetLensStruct", "LVL_iGetLensInfo", "igetlensinfo_", "LVL_iGetLensParameters",
          "igetlensparameters_", "LVL_dCalcDepthOfField_um", "LVL_iGenerateOTFLibraryFileName",
          "LVL_iGetStandardRFI_FromObjType", "LVL_iCalculateOilMatch"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    dlclose(library);
}

TEST(LensLibrary, NamesNoSuiteLibraryAsDependency) {
    FILE* pipe = popen("readelf -d '" LVLENS_PATH "'", "r");
    ASSERT_NE(pipe, nullptr);
    std::string needed;
    char line[512];
    while (std::fgets(line, sizeof line, pipe))
        if (std::string(line).find("(NEEDED)") != std::string::npos) needed += line;
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
    for (const char* library : {"libimwin", "libtbkshmem", "libformkit", "libstdc++", "libgcc_s"})
        EXPECT_EQ(needed.find(library), std::string::npos) << needed;
}

}  // namespace
