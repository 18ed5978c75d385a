#include <clocale>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // libarchive and the path helpers need a UTF-8 character type.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
