// viStatusDesc knows every status the library returns, and answers others with a generic text.

#include "Statuses.h"

#include <visa.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

// Runs viStatusDesc over the library's own status list and then over two codes outside it. The
// list macro is expanded with CHECK_STATUS, so a status added to the list is checked with no edit
// here. The second test passes VI_NULL as the object, so the generic text must come without any
// session.
TEST(StatusDesc, EveryListedStatusHasItsOwnText)
{
    ViSession rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    std::set<std::string> texts;
// The set holds equal texts once, so its size after the list counts distinct descriptions.
#define CHECK_STATUS(name, text)                                                                                       \
    {                                                                                                                  \
        ViChar desc[256];                                                                                              \
        EXPECT_EQ(viStatusDesc(rm, name, desc), VI_SUCCESS) << #name;                                                  \
        EXPECT_STREQ(desc, text);                                                                                      \
        texts.insert(desc);                                                                                            \
    }
    QELVISA_STATUS_LIST(CHECK_STATUS)
#undef CHECK_STATUS
    EXPECT_GT(texts.size(), 30u);
    viClose(rm);
}

TEST(StatusDesc, UnknownStatusGetsAWarningAndAGenericText)
{
    ViChar desc[256];
    EXPECT_EQ(viStatusDesc(VI_NULL, static_cast<ViStatus>(0xBFFF0999), desc), VI_WARN_UNKNOWN_STATUS);
    // The search is case-sensitive: the text must show the code in upper-case hex.
    EXPECT_NE(std::string(desc).find("BFFF0999"), std::string::npos);
    EXPECT_EQ(viStatusDesc(VI_NULL, 0x12345, desc), VI_WARN_UNKNOWN_STATUS);
    EXPECT_LT(std::strlen(desc), 256u);
}
