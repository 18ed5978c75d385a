/*
 * Opens shared libraries by name at run time and binds their functions to typed pointers. Opening
 * answers a library or an error text, whereas a failed bind shows up afterwards, in a null pointer
 * and in missing().
 */
#include "quarn_common/shared_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using ::testing::HasSubstr;

TEST(SharedLibrary, BindsFunctionsOfALibraryOpenedBySoname) {
    auto lib = quarn::SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(lib.has_value()) << lib.error();
    decltype(&std::strlen) length = nullptr;
    lib->bind(length, "strlen");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("quarn"), 5u);
    EXPECT_EQ(lib->missing(), "");
}

TEST(SharedLibrary, NamesTheFirstMissingFunctionAndTheLibrary) {
    auto lib = quarn::SharedLibrary::open("libc.so.6");
    ASSERT_TRUE(lib.has_value()) << lib.error();
    int (*first)() = nullptr;
    int (*second)() = nullptr;
    lib->bind(first, "quarn_no_such_function");
    // A second failure must not replace the first: missing() still names quarn_no_such_function
    // below.
    lib->bind(second, "quarn_nor_this_one");
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(lib->missing(), "cannot load libc.so.6: the function quarn_no_such_function is missing");
}

TEST(SharedLibrary, AnAbsentLibraryIsAnErrorNamingIt) {
    auto lib = quarn::SharedLibrary::open("libquarn-absent.so.7");
    ASSERT_FALSE(lib.has_value());
    // The prefix is matched apart from the reason, so the wording between them stays free.
    EXPECT_THAT(lib.error(), HasSubstr("cannot load libquarn-absent.so.7: "));
    EXPECT_THAT(lib.error(), HasSubstr("No such file"));
}
