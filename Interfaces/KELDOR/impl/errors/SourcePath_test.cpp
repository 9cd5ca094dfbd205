// The source path that error texts name: the same path from the source
// root whichever way the compiler was given the file.
#include <gtest/gtest.h>

#include <string>

#include "Interfaces/KELDOR/impl/errors/SourcePath.hpp"

namespace {

TEST(SourcePathTest, EverySpellingOfAFileGivesItsPathFromTheSourceRoot) {
    const std::string file = "Interfaces/KELDOR/impl/handles/KELDOR_PreparedStatement.cpp";
    const std::string spellings[] = {
        std::string(UBX_SOURCE_ROOT) + file,             // unity batch, plain build
        std::string(UBX_SOURCE_ROOT_FROM_BUILD) + file,  // ccache base_dir
        file,
        "./" + file,
    };
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(file, KELDOR::sourcePath(spelling.c_str()));
    }
    EXPECT_EQ(std::string("/usr/include/stdio.h"), KELDOR::sourcePath("/usr/include/stdio.h"));
    EXPECT_EQ(std::string(), KELDOR::sourcePath(nullptr));
    EXPECT_EQ(std::string("Interfaces/KELDOR/impl/errors/SourcePath_test.cpp"), KELDOR_SOURCE_PATH);
}

}  // namespace
