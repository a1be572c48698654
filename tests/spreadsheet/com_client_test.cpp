// SPDX-License-Identifier: MIT
// Servers the system registers, reached through the COM client (Windows); elsewhere none is registered.
#include "spreadsheet/automation.h"

#include "core/util/fault.h"
#include "core/util/path_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ss = spreadsheet;

namespace {

TEST(ComClient, AbsentServerIsAnUnknownClass)
{
    const ss::Object none("Tabvert.NoSuchServer");
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(none.resultCode(), ss::kClassString);
    EXPECT_EQ(ss::lastResultName(), "CO_E_CLASSSTRING");
}

#ifdef _WIN32
TEST(ComClient, DictionaryGetsPutsAndCallsWithCyrillicTextAndDates)
{
    ss::Object dictionary("Scripting.Dictionary");
    ASSERT_FALSE(dictionary.isNull()) << ss::lastResultName();
    dictionary.call("Add", "ключ", "Реестр платежей №1");
    dictionary.call("Add", 7, 2.5);
    EXPECT_EQ(dictionary.get("Count").toInteger(), 2);
    EXPECT_EQ(dictionary.get("Item", "ключ").toText(), "Реестр платежей №1");
    EXPECT_EQ(dictionary.get("Item", 7).toDouble(), 2.5);
    EXPECT_TRUE(dictionary.call("Exists", "ключ").toLogical());
    EXPECT_FALSE(dictionary.call("Exists", "нет").toLogical());

    dictionary.invoke("Item", ss::InvokeKind::Put, {ss::Variant("ключ"), ss::Variant(true)});
    EXPECT_TRUE(dictionary.get("Item", "ключ").toLogical());
    const ss::DateTime noon{45292.5};  // 2024-01-01 12:00
    dictionary.invoke("Item", ss::InvokeKind::Put, {ss::Variant("дата"), ss::Variant(noon)});
    const ss::Variant back = dictionary.get("Item", "дата");
    EXPECT_EQ(back.type(), ss::VariantType::Date);
    EXPECT_EQ(back.toDate(), noon);
    EXPECT_EQ(back.toDate().date(), (core::text::Date{2024, 1, 1}));
    EXPECT_EQ(dictionary.get("Count").toInteger(), 3);
}

TEST(ComClient, RaisedErrorsAndUnknownMembersNameTheMember)
{
    ss::Object dictionary("Scripting.Dictionary");
    ASSERT_FALSE(dictionary.isNull());
    dictionary.call("Add", "a", 1);
    try {
        dictionary.call("Add", "a", 2);  // the key is there already
        FAIL() << "a second Add of the same key succeeded";
    } catch (const core::Fault& fault) {
        EXPECT_NE(fault.where().find(":Add"), std::string::npos) << fault.where();
        EXPECT_NE(fault.systemError(), 0);
    }
    try {
        (void)dictionary.get("NoSuchMember");
        FAIL() << "an unknown member answered";
    } catch (const core::Fault& fault) {
        EXPECT_EQ(fault.systemError(), ss::kUnknownName);
        EXPECT_NE(fault.where().find(":NoSuchMember"), std::string::npos) << fault.where();
    }
}
#endif

}  // namespace
