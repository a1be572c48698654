// SPDX-License-Identifier: MIT
// The automation interface over the built-in engine: creation, member lookup, errors, references.
#include "spreadsheet/automation.h"
#include "spreadsheet/builtin_engine.h"

#include "core/util/fault.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace ss = spreadsheet;

namespace {

// The fault a call raises, or nullopt when it succeeds.
template <class F>
std::optional<core::Fault> faultOf(F&& call)
{
    // Catches core::Fault alone. An exception of another type leaves the helper and fails the test
    // that called it, so a wrong exception type is not mistaken for an expected fault.
    try {
        call();
    } catch (const core::Fault& fault) {
        return fault;
    }
    return std::nullopt;
}

}  // namespace

TEST(Automation, CreationRemembersTheResultCode)
{
    // lastResultName() describes the latest creation, so each check of it has to come before the
    // next object is created.
    ss::Object unknown = ss::CREATEOBJECT("No.Such.Application");
    EXPECT_TRUE(unknown.isNull());
    EXPECT_EQ(ss::lastResultName(), "CO_E_CLASSSTRING");
    ss::Object app("excel.APPLICATION");  // ProgIDs are matched without regard to case
    EXPECT_FALSE(app.isNull());
    EXPECT_EQ(ss::lastResultName(), "S_OK");
    EXPECT_EQ(app.resultCode(), ss::kOk);
    {
        // With a null factory under the ProgID, creation gives a null object. The braces matter:
        // the override ends with the guard's scope, and the last check of this test needs the
        // built-in engine back.
        ss::ScopedServer none(std::string(ss::kExcelProgId), nullptr);
        ss::Object missing(ss::kExcelProgId);
        EXPECT_TRUE(missing.isNull());
        EXPECT_NE(ss::lastResultName(), "S_OK");
    }
    {
        // The factory throws a plain std::runtime_error, not a Fault; creation has to swallow it
        // and leave a null object with a result code of its own.
        ss::ScopedServer broken(std::string(ss::kExcelProgId), [](ss::HResult&) -> std::shared_ptr<ss::Dispatch> {
            throw std::runtime_error("server crashed");
        });
        EXPECT_TRUE(ss::CREATEOBJECT(ss::kExcelProgId).isNull());  // creation never raises
        EXPECT_EQ(ss::lastResultName(), "CO_E_SERVER_EXEC_FAILURE");
    }
    EXPECT_FALSE(ss::CREATEOBJECT(ss::kExcelProgId).isNull());
}

TEST(Automation, MembersMatchWithoutRegardToCase)
{
    ss::Object app(ss::kExcelProgId);
    app.put("VISIBLE", true);
    EXPECT_TRUE(app.get("visible").toLogical());
    app.put("displayAlerts", false);
    EXPECT_FALSE(app.get("DisplayAlerts").toLogical());
    EXPECT_EQ(app.get("Version").toText(), "0.2");
    app.object("Workbooks").call("Add");
    // The spelling differs on purpose, and the two handles are fetched separately. A title written
    // through one and read through the other shows that both refer to one workbook and neither is
    // a snapshot.
    ss::Object a = app.object("ActiveWorkbook");
    ss::Object b = app.object("ActiveWorkBook");
    ASSERT_FALSE(a.isNull());
    a.put("Title", "Заголовок");
    EXPECT_EQ(b.get("title").toText(), "Заголовок");  // two references to one workbook
    app.call("Quit");
}

TEST(Automation, FailingCallsRaiseFaultsNamingMemberAndCode)
{
    ss::Object app(ss::kExcelProgId);
    // where() joins the object's type name and the member as the caller spelled it, while the
    // symbolic code is looked for in what().
    auto unknown = faultOf([&] { app.get("NoSuchMember"); });
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->where(), "Application:NoSuchMember");
    EXPECT_NE(std::string(unknown->what()).find("DISP_E_UNKNOWNNAME"), std::string::npos);

    // Version can be read but not written, and that has a code of its own, different from the one
    // for a name nobody knows.
    auto readOnly = faultOf([&] { app.put("Version", "1"); });
    ASSERT_TRUE(readOnly);
    EXPECT_NE(std::string(readOnly->what()).find("DISP_E_MEMBERNOTFOUND"), std::string::npos);

    auto count = faultOf([&] { app.object("Workbooks").call("Open"); });
    ASSERT_TRUE(count);
    EXPECT_EQ(count->where(), "Workbooks:Open");
    EXPECT_NE(std::string(count->what()).find("DISP_E_BADPARAMCOUNT"), std::string::npos);

    // No workbook yet: ActiveWorkbook is an empty object, and a call on it fails without crashing.
    ss::Object none = app.object("ActiveWorkbook");
    EXPECT_TRUE(none.isNull());
    EXPECT_TRUE(faultOf([&] { none.call("SaveAs", "x.xls", -4143); }).has_value());

    // After Quit the handle is still held, but a member that answered before must now raise a
    // fault.
    app.call("Quit");
    auto after = faultOf([&] { app.get("Version"); });
    ASSERT_TRUE(after);
    EXPECT_NE(std::string(after->what()).find("RPC_E_DISCONNECTED"), std::string::npos);
}

TEST(Automation, VariantConversions)
{
    // Automation's true is -1, with all bits set, not the 1 of C++.
    EXPECT_EQ(ss::Variant(true).toDouble(), -1.0);
    EXPECT_EQ(ss::Variant("16.0").toDouble(), 16.0);
    EXPECT_EQ(ss::Variant("abc").toDouble(), 0.0);
    EXPECT_EQ(ss::Variant(95.5).toText(), "95.5");
    EXPECT_EQ(ss::Variant(7).type(), ss::VariantType::Integer);
    // A half is rounded away from zero here: 2.5 gives 3, where truncation or rounding to even
    // would give 2.
    EXPECT_EQ(ss::Variant(2.5).toInteger(), 3);
    EXPECT_EQ(ss::Variant(std::string("x")).type(), ss::VariantType::Text);
    const ss::DateTime date = ss::DateTime::fromDate({2024, 3, 5});
    // The serial counts days from 30 December 1899, so 1.0 is the 31st and 45356 is 5 March 2024.
    // The fraction is the time of day: date() drops the .75 of 18:00.
    EXPECT_EQ(date.serial, 45356.0);
    EXPECT_EQ(ss::Variant(date).toText(), "05.03.2024");
    EXPECT_EQ((ss::DateTime{45356.75}.date()), (core::text::Date{2024, 3, 5}));
    EXPECT_EQ((ss::DateTime{1.0}.date()), (core::text::Date{1899, 12, 31}));
}

TEST(Automation, WindowHandleFindsTheActiveWorkbook)
{
    spreadsheet_test::TempFolder folder;
    ss::Object first(ss::kExcelProgId);
    ss::Object second(ss::kExcelProgId);
    const std::int64_t hwnd = first.get("Hwnd").toInteger();
    EXPECT_NE(hwnd, 0);
    // Two applications alive at once need different handles, otherwise a handle could not tell
    // whose workbook is meant.
    EXPECT_NE(hwnd, second.get("Hwnd").toInteger());
    EXPECT_FALSE(ss::workbookOfWindow(hwnd).has_value());  // no workbook yet
    first.object("Workbooks").call("Add");
    EXPECT_FALSE(ss::workbookOfWindow(hwnd).has_value());  // never saved
    const auto path = folder / "shown.xls";
    first.object("ActiveWorkbook").call("SaveAs", path, -4143);
    // The lookup answers with a file path, so it has a value from the first SaveAs until Quit.
    ASSERT_TRUE(ss::workbookOfWindow(hwnd).has_value());
    EXPECT_EQ(*ss::workbookOfWindow(hwnd), path);
    first.call("Quit");
    EXPECT_FALSE(ss::workbookOfWindow(hwnd).has_value());
}
