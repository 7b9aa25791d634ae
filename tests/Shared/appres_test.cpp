/*
 * Loads appres.dll from the test executable's folder as a data file, so its code does not run, and
 * reads the brand name from its string table.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "resources/appres_ids.h"
#include "support/TestSupport.h"

TEST(AppRes, LoadsAsResourceLibraryAndCarriesTheBrandName) {
    std::string path = TestSupport::ExeFolder() + "\\appres.dll";
    HMODULE m = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(m, nullptr) << path;
    char text[512] = {};
    int n = LoadStringA(m, IDS_BRAND_NAME, text, sizeof text);
    EXPECT_GT(n, 0);
    EXPECT_STREQ(text, "Driftwell");
    FreeLibrary(m);
}
