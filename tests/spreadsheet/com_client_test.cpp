// SPDX-License-Identifier: MIT
// Servers the system registers, reached through the COM client (Windows); elsewhere none is registered.
#include "spreadsheet/automation.h"
#include "spreadsheet/spreadsheet.h"

#include "core/util/fault.h"
#include "core/util/path_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ss = spreadsheet;

namespace {

TEST(ComClient, AbsentServerIsAnUnknownClass)
{
    // This test stands outside the Windows block, so an unregistered ProgID has to give the same
    // code with the COM client and without it. The code is kept in the object as well as in the
    // last result.
    const ss::Object none("Tabvert.NoSuchServer");
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(none.resultCode(), ss::kClassString);
    EXPECT_EQ(ss::lastResultName(), "CO_E_CLASSSTRING");
}

#ifdef _WIN32
TEST(ComClient, DictionaryGetsPutsAndCallsWithCyrillicTextAndDates)
{
    // Scripting.Dictionary is a component of Windows itself, so values here cross a real IDispatch
    // boundary both ways.
    ss::Object dictionary("Scripting.Dictionary");
    ASSERT_FALSE(dictionary.isNull()) << ss::lastResultName();
    // The two entries mix text and integer keys with text and floating-point values, so each kind
    // is converted both as an argument and, further down, as a result.
    dictionary.call("Add", "ключ", "Реестр платежей №1");
    dictionary.call("Add", 7, 2.5);
    EXPECT_EQ(dictionary.get("Count").toInteger(), 2);
    EXPECT_EQ(dictionary.get("Item", "ключ").toText(), "Реестр платежей №1");
    EXPECT_EQ(dictionary.get("Item", 7).toDouble(), 2.5);
    EXPECT_TRUE(dictionary.call("Exists", "ключ").toLogical());
    EXPECT_FALSE(dictionary.call("Exists", "нет").toLogical());

    // Item is a property with an index, so the put is spelled out through invoke: the key comes
    // first and the new value last. The key exists already, so this replaces its text and adds
    // nothing.
    dictionary.invoke("Item", ss::InvokeKind::Put, {ss::Variant("ключ"), ss::Variant(true)});
    EXPECT_TRUE(dictionary.get("Item", "ключ").toLogical());
    // The half day makes the comparison with the value read back sensitive to the time; a
    // conversion that kept the day alone would give 45292.0 and fail.
    const ss::DateTime noon{45292.5};  // 2024-01-01 12:00
    dictionary.invoke("Item", ss::InvokeKind::Put, {ss::Variant("дата"), ss::Variant(noon)});
    const ss::Variant back = dictionary.get("Item", "дата");
    EXPECT_EQ(back.type(), ss::VariantType::Date);
    EXPECT_EQ(back.toDate(), noon);
    EXPECT_EQ(back.toDate().date(), (core::text::Date{2024, 1, 1}));
    // Two entries came from Add and the third from the put under a new key; the put under the old
    // key left the count alone.
    EXPECT_EQ(dictionary.get("Count").toInteger(), 3);
}

TEST(ComClient, RaisedErrorsAndUnknownMembersNameTheMember)
{
    ss::Object dictionary("Scripting.Dictionary");
    ASSERT_FALSE(dictionary.isNull());
    dictionary.call("Add", "a", 1);
    try {
        // FAIL() leaves the test at once, and it is reached just when no fault was raised.
        dictionary.call("Add", "a", 2);  // the key is there already
        FAIL() << "a second Add of the same key succeeded";
    } catch (const core::Fault& fault) {
        // Only the member after the colon is pinned; the type name before it is left open, as is
        // the exact error code the server picks.
        EXPECT_NE(fault.where().find(":Add"), std::string::npos) << fault.where();
        EXPECT_NE(fault.systemError(), 0);
    }
    try {
        (void)dictionary.get("NoSuchMember");
        FAIL() << "an unknown member answered";
    } catch (const core::Fault& fault) {
        // An unknown name has to keep its own code, so that a caller can tell a missing member
        // from a call that ran and failed.
        EXPECT_EQ(fault.systemError(), ss::kUnknownName);
        EXPECT_NE(fault.where().find(":NoSuchMember"), std::string::npos) << fault.where();
    }
}

// Wine's ntdll exports wine_get_version and that of Windows does not. The module is loaded in
// every process, and GetModuleHandleW adds no reference, so there is nothing to release.
bool runsUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// A script component (JScript run by the system's scrobj.dll) registered as a stand-in server: every
// property needs its put_ function and every element its end tag there.
constexpr const char* kStandIn = R"(<?xml version="1.0" encoding="UTF-8"?>
<component>
<registration description="Tabvert stand-in" progid="PROGID" version="1.00"
    classid="{6F1C3A52-8C2D-4B7E-9E41-2A5D0C7B9F10}"></registration>
<public>
<property name="Caption"><get></get><put></put></property>
<property name="Visible"><get></get><put></put></property>
<property name="DisplayAlerts"><get></get><put></put></property>
<property name="Version"><get></get><put></put></property>
<property name="Name"><get></get><put></put></property>
<method name="Greet"><parameter name="who"></parameter></method>
<method name="Fail"></method>
<method name="Quit"></method>
</public>
<script language="JScript"><![CDATA[
var Caption = "Стенд";
var Visible = true;
function get_Caption() { return Caption; }
function put_Caption(v) { Caption = v; }
function get_Visible() { return Visible; }
function put_Visible(v) { Visible = v; }
var DisplayAlerts = true;
function get_DisplayAlerts() { return DisplayAlerts; }
function put_DisplayAlerts(v) { DisplayAlerts = v; }
function get_Version() { return "16.0"; }
function put_Version(v) { }
function get_Name() { return "Стенд"; }
function put_Name(v) { }
function Greet(who) { return "Привет, " + who; }
function Fail() { throw new Error(1234, "Книга не найдена"); }
function Quit() { }
]]></script>
</component>
)";

// Registers the stand-in under `progId` for the test's lifetime (regsvr32 /i:FILE scrobj.dll).
class StandInServer {
public:
    // Writes the component with the wanted ProgID in place of the first "PROGID", then registers
    // it. Failure does not throw but is kept in m_registered, so a test has to check registered()
    // before it creates the object.
    StandInServer(const std::filesystem::path& folder, const std::string& progId) : m_file(folder / "standin.wsc")
    {
        std::string text = kStandIn;
        text.replace(text.find("PROGID"), 6, progId);
        // The stream is a temporary, destroyed at the end of this statement; that flushes and
        // closes the file before regsvr32 reads it. Binary mode keeps the line ends as they are in
        // the literal.
        std::ofstream(m_file, std::ios::binary) << text;
        // /s suppresses regsvr32's message boxes, which would otherwise hold up an unattended run.
        m_registered = regsvr32({"/s", "/i:" + core::utf8Of(m_file), "scrobj.dll"});
    }
    // Unregistering names the same component file again, so the file must still be there: the
    // folder that holds it has to be declared before the server and so be destroyed after it. A
    // registration that failed is not undone.
    ~StandInServer()
    {
        if (m_registered)
            (void)regsvr32({"/s", "/u", "/i:" + core::utf8Of(m_file), "scrobj.dll"});
    }
    bool registered() const { return m_registered; }

private:
    // Runs regsvr32 from the system directory by its full path, so the search path has no say in
    // which program starts. An exit code of 0 counts as success.
    static bool regsvr32(std::vector<std::string> arguments)
    {
        wchar_t system[MAX_PATH];
        const UINT n = GetSystemDirectoryW(system, MAX_PATH);
        // GetSystemDirectoryW returns the length without the terminating zero, so the string is
        // built from exactly n characters. The program has to be the first argument, ahead of the
        // switches the caller gave.
        arguments.insert(arguments.begin(),
                         core::utf8Of(std::filesystem::path(std::wstring(system, n)) / "regsvr32.exe"));
        return test_support::runProgram(arguments).exitCode == 0;
    }
    std::filesystem::path m_file;
    bool m_registered = false;
};

TEST(ComClient, ScriptComponentServesGetPutCallAndItsErrors)
{
    // Declared before the server so that it outlives it; the server's destructor still needs the
    // component file in this folder.
    spreadsheet_test::TempFolder folder;
    StandInServer server(folder.path(), "Tabvert.StandIn");
    ASSERT_TRUE(server.registered());
    ss::Object standIn("Tabvert.StandIn");
    ASSERT_FALSE(standIn.isNull()) << ss::lastResultName();
    // The value starts as the script's own variable; after the put, the same getter must return
    // the new text, guillemets and Ё included.
    EXPECT_EQ(standIn.get("Caption").toText(), "Стенд");
    standIn.put("Caption", "Реестр «Ёлка»");
    EXPECT_EQ(standIn.get("Caption").toText(), "Реестр «Ёлка»");
    standIn.put("Visible", false);
    EXPECT_FALSE(standIn.get("Visible").toLogical());
    EXPECT_EQ(standIn.call("Greet", "мир").toText(), "Привет, мир");
    try {
        standIn.call("Fail");
        FAIL() << "the raised error was lost";
    } catch (const core::Fault& fault) {
        EXPECT_NE(fault.where().find(":Fail"), std::string::npos) << fault.where();
        if (runsUnderWine()) {
            // Wine's scrobj.dll answers a script's exception with E_FAIL and no description.
            EXPECT_NE(fault.systemError(), 0);
        } else {
            // An error thrown by the script arrives as the general exception code, and the
            // script's own description has to survive into the fault's text.
            EXPECT_EQ(fault.systemError(), ss::kException);
            EXPECT_NE(std::string(fault.what()).find("Книга не найдена"), std::string::npos) << fault.what();
        }
    }
    EXPECT_THROW((void)standIn.get("NoSuchMember"), core::Fault);
}

// Where a spreadsheet application is registered it serves, not the built-in engine; unregistered, the
// built-in engine serves again.
TEST(ComClient, RegisteredSpreadsheetApplicationServesInsteadOfTheBuiltInEngine)
{
    ss::Object before(ss::kExcelProgId);
    ASSERT_FALSE(before.isNull());
    ASSERT_NE(before.get("Name").toText(), "Стенд") << "a spreadsheet application is installed here";
    const ss::VersionPair builtin = ss::MYEXCELVERSION();
    {
        spreadsheet_test::TempFolder folder;
        // Takes over the spreadsheet ProgID itself. It lives in the inner block, so its destructor
        // unregisters it before the last part of the test creates an object.
        StandInServer server(folder.path(), std::string(ss::kExcelProgId));
        ASSERT_TRUE(server.registered());
        ss::Object application(ss::kExcelProgId);
        ASSERT_FALSE(application.isNull()) << ss::lastResultName();
        EXPECT_EQ(application.get("Name").toText(), "Стенд");
        application.put("Visible", false);
        application.call("Quit");
        // The main window's line names the application in use by its version.
        const ss::VersionPair registered = ss::MYEXCELVERSION();
        // The script answers the text "16.0", which becomes the number 16.0; the label has to be
        // the one the version table gives for that number.
        EXPECT_EQ(registered.number, 16.0);
        EXPECT_EQ(registered.label, ss::versionLabel(16.0));
        EXPECT_NE(registered.label, builtin.label);
    }
    ss::Object after(ss::kExcelProgId);
    ASSERT_FALSE(after.isNull()) << ss::lastResultName();
    EXPECT_NE(after.get("Name").toText(), "Стенд");
}
#endif

}  // namespace
