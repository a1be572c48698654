// SPDX-License-Identifier: MIT
// The dBASE table: bytes on disk, fields, exclusive open, work areas, navigation and orders.
#include "core/dbf/settings.h"
#include "core/dbf/table.h"
#include "core/dbf/work_areas.h"
#include "core/util/fault.h"
#include "core/util/file_io.h"
#include "tests/core/dbf/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using core::dbf::FieldType;
using core::dbf::Table;
using core::text::Date;

namespace {

// Exercises the dBASE table engine on real files in a temporary folder and checks the results
// through the table's own calls, through raw bytes on disk, or through independent readers run as
// child processes. Many cases start at makeTable, which creates, opens and fills a table and hands
// it back still open, and judge an order with walk, which lists record numbers from top to bottom.
// Settings and the shared work areas outlive a case, so the fixture resets them afterwards. An
// open table is held exclusively by default, so a case closes it before opening the same file
// again that way.
const std::vector<core::dbf::FieldDefinition> kCatalogueFields = {
    {"FILE1", FieldType::Character, 35}, {"SIZE1", FieldType::Numeric, 10}, {"DATE1", FieldType::Date, 8},
    {"FILE2", FieldType::Character, 35}, {"SIZE2", FieldType::Numeric, 10}, {"DATE2", FieldType::Date, 8},
    {"LCONV", FieldType::Logical, 1},
};

// Joins four bytes, lowest first, so 02 00 00 00 gives 2. Each char passes through uint8_t because
// a signed char above 0x7F would otherwise extend its sign over the higher bytes, and the last
// byte is widened to unsigned before the shift by 24 so that it cannot land in an int's sign bit.
// The caller makes sure that at + 3 lies inside the string.
std::uint32_t le32(const std::string& b, std::size_t at)
{
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
           static_cast<std::uint8_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

class TableTest : public testing::Test {
protected:
    // Runs after the test body's locals are gone but before m_dir is destroyed, so tables left in
    // the shared work areas let go of their files before the folder goes. Assigning a default
    // Settings undoes hideDeleted or autoOpenIndex even when a failed assertion left the body
    // early.
    void TearDown() override
    {
        core::dbf::workAreas().closeAll();
        core::dbf::settings() = core::dbf::Settings{};
    }
    // A catalogue-shaped table with one record per (name, size, date).
    std::unique_ptr<Table> makeTable(const std::vector<std::tuple<std::string, double, Date>>& rows)
    {
        // The default open takes the file exclusively, and the table comes back positioned on the
        // last appended record. FILE2, SIZE2, DATE2 and LCONV are not written here, so they keep
        // the blanks that append gave them.
        Table::create(m_table, kCatalogueFields);
        auto table = Table::open(m_table);
        for (const auto& [name, size, date] : rows) {
            table->append();
            table->put("FILE1", name);
            table->put("SIZE1", size);
            table->put("DATE1", date);
        }
        return table;
    }
    // Record numbers from top to bottom of the controlling order.
    static std::vector<std::uint32_t> walk(Table& table)
    {
        // Follows whatever order and direction are set, leaves out hidden deleted records, and
        // ends at end of file. A caller has to move to a record again before it reads or writes
        // fields.
        std::vector<std::uint32_t> out;
        for (table.goTop(); !table.eof(); table.skip())
            out.push_back(table.recNo());
        return out;
    }

    // Has to stay above m_table, whose initialiser uses it: members are built in declaration
    // order.
    testsupport::TempFolder m_dir;
    fs::path m_table = m_dir / "tabvert.dbf";
};

TEST_F(TableTest, FreshTableHasExactBytes)
{
    Table::create(m_table, kCatalogueFields);
    std::string bytes = testsupport::readFile(m_table);
    // The header is 32 bytes, plus 7 descriptors of 32, plus the terminator: 32 + 224 + 1 = 257.
    // The end-of-file mark is the one byte after it.
    ASSERT_EQ(bytes.size(), 257u + 1u);  // header, descriptors, terminator, end-of-file mark
    EXPECT_EQ(bytes[0], '\x03');
    EXPECT_EQ(le32(bytes, 4), 0u);
    // 257 is 0x0101, stored low byte first, so bytes 8 and 9 are both 1.
    EXPECT_EQ(bytes[8], '\x01');  // header length 257
    EXPECT_EQ(bytes[9], '\x01');
    // One deletion flag and the field widths: 1 + 35 + 10 + 8 + 35 + 10 + 8 + 1 = 108.
    EXPECT_EQ(bytes[10], 108);    // record length
    EXPECT_EQ(bytes[11], 0);
    EXPECT_EQ(bytes[29], 0);      // language driver
    // The explicit length 6 keeps the NUL in the expected string; without it the string would end
    // after FILE1 and the padding would go unchecked.
    EXPECT_EQ(bytes.substr(32, 6), std::string("FILE1\0", 6));
    EXPECT_EQ(bytes[32 + 11], 'C');
    EXPECT_EQ(static_cast<unsigned char>(bytes[32 + 16]), 35);
    // The seventh descriptor starts at 32 + 6 * 32 = 224, and the type letter is at offset 11
    // within a descriptor.
    EXPECT_EQ(bytes[32 + 6 * 32 + 11], 'L');
    EXPECT_EQ(bytes[256], '\x0D');
    EXPECT_EQ(bytes[257], '\x1A');
}

TEST_F(TableTest, AppendedRecordsLandInFileWithCountAndEndMark)
{
    {
        auto table = makeTable({{"b.xls", 9, {2024, 3, 5}}, {"a.xls", 10, {}}});
        // makeTable stopped on record 2, so the first record has to be made current before its
        // remaining fields are written.
        table->goTo(1);
        table->put("LCONV", true);
        table->put("FILE2", std::string("b.csv"));
        table->close();
    }
    std::string bytes = testsupport::readFile(m_table);
    ASSERT_EQ(bytes.size(), 257u + 2 * 108u + 1u);
    EXPECT_EQ(le32(bytes, 4), 2u);
    // Offsets within a record: flag 0, FILE1 1 to 35, SIZE1 36 to 45, DATE1 46 to 53, FILE2 54 to
    // 88, SIZE2 89 to 98, DATE2 99 to 106, LCONV 107. Text is padded on the right, numbers on the
    // left.
    std::string first = bytes.substr(257, 108);
    EXPECT_EQ(first[0], ' ');
    EXPECT_EQ(first.substr(1, 35), "b.xls" + std::string(30, ' '));
    EXPECT_EQ(first.substr(36, 10), "         9");
    EXPECT_EQ(first.substr(46, 8), "20240305");
    EXPECT_EQ(first.substr(54, 35), "b.csv" + std::string(30, ' '));
    EXPECT_EQ(first[107], 'T');
    std::string second = bytes.substr(257 + 108, 108);
    EXPECT_EQ(second.substr(46, 8), std::string(8, ' '));  // empty date
    EXPECT_EQ(bytes.back(), '\x1A');
}

TEST_F(TableTest, FieldsRoundTripAndRefuseWhatDoesNotFit)
{
    // The name is five characters too long for its field, while 9999999999 is the largest whole
    // number that fits ten digits. Text is cut to fit, but a number that does not fit is refused.
    auto table = makeTable({{std::string(40, 'n'), 9999999999.0, {1999, 12, 31}}});
    table->close();
    table = Table::open(m_table);
    table->goTop();
    EXPECT_EQ(table->getString("file1"), std::string(35, 'n'));  // cut to the width
    EXPECT_EQ(table->getNumber("SIZE1"), 9999999999.0);
    EXPECT_EQ(table->getDate("DATE1"), (Date{1999, 12, 31}));
    // Fields that were never written read back as the empty value of their type: an empty date,
    // zero and false.
    EXPECT_TRUE(table->getDate("DATE2").isEmpty());
    EXPECT_EQ(table->getNumber("SIZE2"), 0.0);
    EXPECT_FALSE(table->getLogical("LCONV"));

    // Caught by hand instead of with EXPECT_THROW because the message matters too: it has to name
    // the record and the file.
    try {
        table->put("SIZE1", 10000000000.0);
        FAIL() << "a number of 11 digits went into 10";
    } catch (const core::Fault& fault) {
        EXPECT_NE(std::string(fault.what()).find("record 1"), std::string::npos) << fault.what();
        EXPECT_NE(std::string(fault.what()).find(m_table.string()), std::string::npos) << fault.what();
    }
    // The refused write left the old number in place instead of a cut or partly written one.
    EXPECT_EQ(table->getNumber("SIZE1"), 9999999999.0);
    // A string is not converted for a numeric field, even when it holds digits.
    EXPECT_THROW(table->put("SIZE1", std::string("12")), core::Fault);
    EXPECT_THROW(table->put("NOSUCH", 1.0), core::Fault);
    // With one record, number 2 is the position just past the end, where there is no record to
    // write to.
    table->goTo(2);  // end of file
    EXPECT_TRUE(table->eof());
    EXPECT_THROW(table->put("SIZE1", 1.0), core::Fault);
}

TEST_F(TableTest, ReadsTablesOfOtherWriters)
{
    const fs::path dir = test_support::xbaseFolder();
    core::dbf::OpenOptions options;
    options.readOnly = true;
    options.exclusive = false;  // the fixture is shared with tests running beside this one
    for (const char* name : {"test.dbf", "types.dbf", "afox5.dbf", "rooms.dbf"}) {
        SCOPED_TRACE(name);
        auto table = Table::open(dir / name, options);
        EXPECT_GT(table->fields().size(), 0u);
        // The values are thrown away: the point is that each field of each visible record decodes
        // without an exception, whatever its type.
        for (table->goTop(); !table->eof(); table->skip())
            for (std::size_t f = 0; f < table->fields().size(); ++f)
                (void)table->get(f);
        // The table was opened read-only, so adding a record has to fail and the fixture file
        // stays as it was.
        EXPECT_THROW(table->append(), core::Fault);
    }
    auto rooms = Table::open(dir / "rooms.dbf", options);
    EXPECT_EQ(rooms->recordCount(), 42u);
}

TEST_F(TableTest, DamagedTableIsRefusedWithItsName)
{
    // Ten bytes are fewer than the 32 of the fixed header part, so there is nothing complete to
    // read.
    testsupport::writeFile(m_table, 10);
    try {
        Table::open(m_table);
        FAIL();
    } catch (const core::Fault& fault) {
        EXPECT_NE(std::string(fault.what()).find(m_table.string()), std::string::npos);
    }
    EXPECT_THROW(Table::open(m_dir / "missing.dbf"), core::Fault);
}

TEST_F(TableTest, CutOrScrambledTablesOpenOrFailCleanly)
{
    {
        // The inner scope destroys the table, which releases the files before the good bytes are
        // read and then overwritten below.
        auto table = makeTable({{"a", 1, {2024, 1, 1}}, {"b", 2, {}}, {"c", 3, {}}});
        table->createTag("FILE1", "UPPER(FILE1)");
    }
    const std::string good = testsupport::readFile(m_table);
    core::dbf::OpenOptions options;
    options.readOnly = true;
    options.exclusive = false;
    // Puts the given bytes in the table's place, reads everything in it and returns the record
    // count, or 0 when the table is refused with a Fault. Any other exception leaves the lambda
    // and fails the test.
    auto tryOpen = [&](const std::string& bytes) {
        {
            // The stream's own scope closes it, so the bytes are in the file before the table
            // opens.
            std::ofstream out(m_table, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        try {
            auto table = Table::open(m_table, options);
            for (table->goTop(); !table->eof(); table->skip())
                for (std::size_t f = 0; f < table->fields().size(); ++f)
                    (void)table->get(f);
            return table->recordCount();
        } catch (const core::Fault&) {
            return 0u;
        }
    };
    // Steps of 13 cut the 582-byte file inside the header, the descriptors and the records.
    // Whatever the cut, the count cannot exceed the three records that were written.
    for (std::size_t length = 0; length < good.size(); length += 13)
        EXPECT_LE(tryOpen(good.substr(0, length)), 3u);
    // Without the end mark and the last 108 bytes, 582 - 109 = 473 bytes remain, which is 257 + 2
    // * 108. The header still says three records, so the count has to come from what the file
    // really holds.
    EXPECT_EQ(tryOpen(good.substr(0, good.size() - 1 - 108)), 2u);  // a cut record is not read
    // The range covers the 257 header bytes and the first 43 of the first record. Each round
    // starts from a fresh copy, and XOR with a non-zero mask changes the byte for certain, so
    // exactly one byte differs every time.
    for (std::size_t at = 0; at < 300; ++at) {
        std::string scrambled = good;
        scrambled[at] = static_cast<char>(scrambled[at] ^ 0xA5);
        (void)tryOpen(scrambled);
    }
}

TEST_F(TableTest, SecondOpenIsRefusedInThisProcessAndAnother)
{
    // Has to stay open until the child has finished, as it is the hold on the file that both the
    // calls here and the child run into.
    auto table = makeTable({});
    EXPECT_THROW(Table::open(m_table), core::Fault);
    EXPECT_THROW(Table::create(m_table, kCatalogueFields), core::Fault);  // not truncated under its user

    // This program again, running only the test below, which tries the table named in the environment.
    testsupport::setEnvironment("TABVERT_TABLE_HELD", m_table.string());
    // The child learns the path from its environment, so the variable is set before it starts.
    const testsupport::ProgramOutput child =
        testsupport::runProgram({testsupport::ownProgram(), "--gtest_filter=TableHeld.OpenIsRefused"});
    testsupport::setEnvironment("TABVERT_TABLE_HELD", "");
    EXPECT_EQ(child.exitCode, 0) << "another process opened the table:\n" << child.output;
    // The exit code alone would not do: a run whose only test was skipped also ends with 0. The
    // summary line shows that the test really ran and passed.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;

    table->close();
    // The returned table is a temporary and is destroyed at once, so this open leaves nothing
    // held.
    EXPECT_NO_THROW(Table::open(m_table));
}

// The other process of SecondOpenIsRefusedInThisProcessAndAnother.
TEST(TableHeld, OpenIsRefused)
{
    const char* held = std::getenv("TABVERT_TABLE_HELD");
    // An ordinary run of the whole test program also reaches this test, with no table held for it,
    // so it is skipped there instead of failing.
    if (!held || !*held)
        GTEST_SKIP() << "runs as the second process of TableTest.SecondOpenIsRefusedInThisProcessAndAnother";
    EXPECT_THROW(Table::open(held), core::Fault);
}

#ifndef _WIN32  // fork, FIFOs and symbolic links: POSIX
TEST_F(TableTest, HeldFilesAreNeitherReplacedNorDeletedAndLinksAreNeverFollowed)
{
    auto table = makeTable({{"a.xls", 1, Date{}}});
    table->createTags({{"FILE1", "UPPER(FILE1)"}});
    const fs::path index = m_dir / "tabvert.cdx";
    ASSERT_TRUE(fs::exists(index));
    // Another process asks: the open table and its index stay, byte for byte.
    pid_t child = ::fork();
    // The child reports through its exit code, since a failed EXPECT in it would not be seen by
    // the parent. It leaves with _exit so that no destructors or exit handlers run in the copy;
    // otherwise it could delete the temporary folder under the parent.
    if (child == 0) {
        // True only when both removals are refused. The create below can still turn it to false by
        // succeeding, while a Fault leaves it as it is.
        bool refused = !core::dbf::removeUnlessInUse(index).isOk() && !core::dbf::removeUnlessInUse(m_table).isOk();
        try {
            Table::create(m_table, kCatalogueFields);
            refused = false;
        } catch (const core::Fault&) {
        }
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another process replaced or deleted a held file";
    EXPECT_TRUE(fs::exists(index));
    EXPECT_EQ(table->recordCount(), 1u);
    // Closing ends the hold, and the same removal that the child was denied now succeeds.
    table->close();
    EXPECT_TRUE(core::dbf::removeUnlessInUse(index).isOk());
    EXPECT_FALSE(fs::exists(index));

    // A link or a FIFO under the table's or index's name is replaced, its target untouched.
    const fs::path victim = m_dir / "victim";
    // Its content is compared at the very end, after the table, the index and a link to it have
    // all been replaced or removed.
    ASSERT_TRUE(core::writeWholeFile(victim, "keep").isOk());
    fs::remove(m_table);
    fs::create_symlink(victim, m_table);
    ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
    Table::create(m_table, kCatalogueFields);
    // symlink_status looks at the name itself. fs::status would follow a link to the victim and
    // call it a regular file even if nothing had been replaced.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_table)));
    auto reopened = Table::open(m_table);
    reopened->createTags({{"FILE1", "UPPER(FILE1)"}});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(index)));
    reopened->close();
    // The same check again with a link in place of the FIFO; the index just written has to go
    // first because create_symlink fails on a name that exists.
    fs::remove(index);
    fs::create_symlink(victim, index);
    reopened = Table::open(m_table);
    reopened->createTags({{"FILE1", "UPPER(FILE1)"}});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(index)));
    reopened->close();
    fs::create_symlink(victim, m_dir / "link.dbf");
    EXPECT_TRUE(core::dbf::removeUnlessInUse(m_dir / "link.dbf").isOk());
    EXPECT_EQ(core::readWholeFile(victim).value(), "keep");
}
#endif

TEST_F(TableTest, WorkAreasTakeFirstFreeSlotAndFindAliases)
{
    Table::create(m_table, kCatalogueFields);
    Table::create(m_dir / "other.dbf", kCatalogueFields);
    // A separate set of areas, not the shared one that TearDown closes.
    core::dbf::WorkAreas areas;
    EXPECT_EQ(areas.firstFreeSlot(), 1u);
    core::dbf::OpenOptions main;
    main.alias = "dbmain";
    Table& first = areas.open(m_table, main);
    // Aliases are kept in upper case, and without a given alias the file name minus its extension
    // serves, as OTHER shows below.
    EXPECT_EQ(first.alias(), "DBMAIN");
    EXPECT_EQ(areas.selectedSlot(), 1u);
    Table& second = areas.open(m_dir / "other.dbf");
    EXPECT_EQ(second.alias(), "OTHER");
    EXPECT_EQ(areas.selectedSlot(), 2u);
    EXPECT_TRUE(areas.select("DbMain"));
    EXPECT_EQ(areas.selected(), &first);
    // An unknown alias is an ordinary answer for select, which returns false, but an error for
    // table, which has to return a reference and so throws.
    EXPECT_FALSE(areas.select("nothing"));
    EXPECT_EQ(&areas.table("OTHER"), &second);
    EXPECT_THROW(areas.table("nothing"), core::Fault);

    Table::create(m_dir / "third.dbf", kCatalogueFields);
    EXPECT_THROW(areas.open(m_dir / "third.dbf", main), core::Fault);  // alias in use
    EXPECT_EQ(areas.firstFreeSlot(), 3u);                                // and the slot stays free

    // Slot 2 is still in use, yet slot 1 is offered again: the lowest free number wins, not the
    // one after the last.
    areas.close("DBMAIN");
    EXPECT_EQ(areas.firstFreeSlot(), 1u);
    // An empty slot can be selected by number; there is just no table in it.
    areas.select(1);
    EXPECT_EQ(areas.selected(), nullptr);
    areas.closeAll();
    EXPECT_EQ(areas.find("OTHER"), nullptr);
    EXPECT_NO_THROW(Table::open(m_table));  // closing released the lock
}

TEST_F(TableTest, NaturalOrderSkipsAndStopsAtBothEnds)
{
    auto table = makeTable({{"a", 1, {}}, {"b", 2, {}}, {"c", 3, {}}});
    table->goTop();
    EXPECT_EQ(table->recNo(), 1u);
    // A skip back from the first record moves nothing and returns 0, but it sets bof, and the
    // record stays current.
    EXPECT_EQ(table->skip(-1), 0);
    EXPECT_TRUE(table->bof());
    EXPECT_EQ(table->recNo(), 1u);
    // From record 1 only records 2 and 3 can be passed, so the result is 2 and not 5. The step
    // onto end of file is not counted, and recNo there is the record count plus one.
    EXPECT_EQ(table->skip(5), 2);
    EXPECT_TRUE(table->eof());
    EXPECT_EQ(table->recNo(), 4u);
    EXPECT_EQ(table->keyNo(), 0u);
    // Going back from end of file lands on the last record and does count as a step.
    EXPECT_EQ(table->skip(-1), -1);
    EXPECT_EQ(table->recNo(), 3u);
    table->goBottom();
    EXPECT_EQ(table->keyNo(), 3u);
    EXPECT_EQ(table->keyCount(), 3u);

    Table::create(m_dir / "empty.dbf", kCatalogueFields);
    auto empty = Table::open(m_dir / "empty.dbf");
    // An empty table is at both ends at once, so loops in either direction stop before their first
    // round.
    empty->goTop();
    EXPECT_TRUE(empty->eof());
    EXPECT_TRUE(empty->bof());
    EXPECT_EQ(empty->keyCount(), 0u);
    EXPECT_EQ(empty->skip(1), 0);
}

TEST_F(TableTest, OrdersSortByKeyThenRecordNumber)
{
    auto table = makeTable({{"b", 10, {2024, 1, 2}}, {"A", 9, {}}, {"c", 10, {2023, 5, 6}}, {"a", 100, {2024, 1, 2}}});
    table->createTags({{"FILE1", "UPPER(FILE1)"}, {"SIZE1", "STR(SIZE1)"}, {"DATE1", "DTOS(DATE1)"}});
    ASSERT_EQ(table->orderCount(), 3u);
    EXPECT_EQ(table->order(), 0u);  // creating tags does not change the controlling order

    table->setOrder(1);
    EXPECT_EQ(walk(*table), (std::vector<std::uint32_t>{2, 4, 1, 3}));  // A and a equal: record order
    table->setOrder(2);
    // STR pads on the left to ten characters, so comparing the keys as text gives numeric order;
    // unpadded, "10" would sort before "9".
    EXPECT_EQ(walk(*table), (std::vector<std::uint32_t>{2, 1, 3, 4}));  // 9 before 10, equal 10s in record order
    ASSERT_TRUE(table->setOrder("date1"));
    // The keys are eight blanks for record 2, 20230506 for record 3 and 20240102 for records 1 and
    // 4. A blank sorts before any digit.
    EXPECT_EQ(walk(*table), (std::vector<std::uint32_t>{2, 3, 1, 4}));  // empty date first

    EXPECT_EQ(table->orderName(), "DATE1");
    EXPECT_EQ(table->orderKey(2), "STR(SIZE1)");
    EXPECT_EQ(table->orderBagName(1), m_dir.path() / "tabvert.cdx");
    // There are three orders. Asking about a fourth gives empty results, whereas setting a number
    // out of range throws.
    EXPECT_EQ(table->orderBagName(4), fs::path());
    EXPECT_EQ(table->orderName(4), "");
    EXPECT_FALSE(table->setOrder("nothing"));
    EXPECT_THROW(table->setOrder(7), core::Fault);
    // The tag name is already taken. The two calls after it fail on their key expressions: one
    // uses LEFT, the other applies UPPER to a numeric field.
    EXPECT_THROW(table->createTag("FILE1", "UPPER(FILE1)"), core::Fault);
    EXPECT_THROW(table->createTag("BAD", "LEFT(FILE1, 3)"), core::Fault);
    EXPECT_THROW(table->createTag("BAD", "UPPER(SIZE1)"), core::Fault);
}

TEST_F(TableTest, CyrillicKeysUpperCaseByCodePage1251)
{
    // ёж, Ёж, яблоко, Абв, zebra in code page 1251.
    auto table = makeTable({{"\xB8\xE6", 1, {}}, {"\xA8\xE6", 1, {}}, {"\xFF\xE1\xEB", 1, {}},
                            {"\xC0\xE1\xE2", 1, {}}, {"zebra", 1, {}}});
    table->createTag("FILE1", "UPPER(FILE1)");
    table->setOrder(1);
    // Latin before Cyrillic; Ё (0xA8) before А (0xC0); ё and Ё equal after upper-casing, in record order.
    EXPECT_EQ(walk(*table), (std::vector<std::uint32_t>{5, 1, 2, 4, 3}));
    // index_dump reads the file from another process, so the index has to be written out and
    // released first.
    table->close();
    TABVERT_REQUIRE_CHECKER(testsupport::hasProgram("/usr/bin/index_dump"), "index_dump (libdbd-xbase-perl)");
    auto lines = testsupport::indexDumpLines(m_dir / "tabvert.cdx", "FILE1");
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "ZEBRA 5");
    // The stored keys are upper-cased. Most letters of this code page move by 0x20, as E6 to C6
    // does, but B8 becomes A8, so one fixed offset would not be enough.
    EXPECT_EQ(lines[1], "\xA8\xC6 1");
    EXPECT_EQ(lines[2], "\xA8\xC6 2");
}

TEST_F(TableTest, DescendingReversesKeyPositionsAndSkips)
{
    auto table = makeTable({{"c", 3, {}}, {"a", 1, {}}, {"b", 2, {}}, {"d", 4, {}}});
    table->createTag("FILE1", "UPPER(FILE1)");
    table->setOrder(1);
    table->setDescending(true);
    EXPECT_TRUE(table->isDescending());
    // Ascending, the records run 2, 3, 1, 4. Key positions count from the top of the reversed
    // order too, so position 1 is "d", record 4.
    EXPECT_EQ(walk(*table), (std::vector<std::uint32_t>{4, 1, 3, 2}));
    table->goTo(3);  // "b": third from the top of the descending order
    EXPECT_EQ(table->keyNo(), 3u);
    EXPECT_EQ(table->skip(1), 1);
    EXPECT_EQ(table->recNo(), 2u);
    EXPECT_EQ(table->keyNo(), 4u);
    ASSERT_TRUE(table->goToKey(1));
    EXPECT_EQ(table->recNo(), 4u);
    // Only four keys exist, so the move is refused and the current record does not change.
    EXPECT_FALSE(table->goToKey(5));
    EXPECT_EQ(table->recNo(), 4u);
    table->goBottom();
    EXPECT_EQ(table->recNo(), 2u);

    table->setDescending(false);
    table->goTo(3);
    EXPECT_EQ(table->keyNo(), 2u);
    // Order 0 is the natural order, where the key position of a record is its record number as
    // long as nothing is hidden.
    table->setOrder(0);
    EXPECT_EQ(table->keyNo(), 3u);
}

TEST_F(TableTest, WrittenKeyMovesInEveryTagOverItAndInTheFile)
{
    auto table = makeTable({{"a", 5, {}}, {"b", 6, {}}, {"c", 7, {}}});
    table->createTags({{"FILE1", "UPPER(FILE1)"}, {"SIZE1", "STR(SIZE1)"}, {"SIZE2", "STR(SIZE2)"}});
    table->setOrder(2);
    table->goTo(1);
    // The key changes from 5 to 100 while its own order controls, so the record goes from first to
    // last behind 6 and 7.
    table->put("SIZE1", 100.0);
    EXPECT_EQ(table->recNo(), 1u);  // the record stays current
    EXPECT_EQ(table->keyNo(), 3u);
    EXPECT_EQ(walk(*table), (std::vector<std::uint32_t>{2, 3, 1}));
    table->setOrder(1);
    EXPECT_EQ(walk(*table), (std::vector<std::uint32_t>{1, 2, 3}));  // a tag over another field stays
    table->goTo(3);
    // Written while another order controls, which shows that the tags not in use are kept up to
    // date as well. Records 1 and 2 have no SIZE2, so the 1 sorts after them.
    table->put("SIZE2", 1.0);
    table->setOrder(3);
    EXPECT_EQ(walk(*table), (std::vector<std::uint32_t>{1, 2, 3}));
    // The table stays open, so the changes have to reach the disk here for index_dump to see them.
    table->commit();

    TABVERT_REQUIRE_CHECKER(testsupport::hasProgram("/usr/bin/index_dump"), "index_dump (libdbd-xbase-perl)");
    auto lines = testsupport::indexDumpLines(m_dir / "tabvert.cdx", "SIZE1");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "         6 2");
    EXPECT_EQ(lines[1], "         7 3");
    EXPECT_EQ(lines[2], "       100 1");
}

TEST_F(TableTest, HiddenDeletedRecordsAreSkippedAndNotCounted)
{
    auto table = makeTable({{"a", 1, {}}, {"b", 2, {}}, {"c", 3, {}}, {"d", 4, {}}});
    table->createTag("SIZE1", "STR(SIZE1)");
    table->setOrder(1);
    table->goTo(2);
    table->deleteRecord();
    // The deleted record is hidden: it is no longer counted and has no key position, although it
    // stays current.
    EXPECT_EQ(table->keyCount(), 3u);
    EXPECT_EQ(table->keyNo(), 0u);
    EXPECT_EQ(table->skip(1), 1);  // from a hidden record to the next visible one
    EXPECT_EQ(table->recNo(), 3u);
    EXPECT_EQ(table->keyNo(), 2u);
    EXPECT_EQ(walk(*table), (std::vector<std::uint32_t>{1, 3, 4}));
    table->setDescending(true);
    EXPECT_EQ(walk(*table), (std::vector<std::uint32_t>{4, 3, 1}));
    ASSERT_TRUE(table->goToKey(3));
    EXPECT_EQ(table->recNo(), 1u);

    // With hiding off the deleted record counts again, which lets the test reach it and recall it.
    // Once recalled, it is still counted after hiding is switched back on.
    core::dbf::settings().hideDeleted = false;
    EXPECT_EQ(table->keyCount(), 4u);
    table->goTo(2);
    EXPECT_TRUE(table->isDeleted());
    table->recall();
    core::dbf::settings().hideDeleted = true;
    EXPECT_EQ(table->keyCount(), 4u);
    table->close();
    // The deletion flag is the first byte of a record, and record 2 starts at 257 + 108. A blank
    // there means not deleted.
    EXPECT_EQ(testsupport::readFile(m_table)[257 + 108], ' ');
}

TEST_F(TableTest, ProductionIndexOpensWithTheTableInCreationOrder)
{
    {
        auto table = makeTable({{"b", 2, {}}, {"a", 1, {}}});
        table->createTags({{"FILE1", "UPPER(FILE1)"}, {"SIZE1", "STR(SIZE1)"}, {"DATE1", "DTOS(DATE1)"},
                           {"FILE2", "UPPER(FILE2)"}, {"SIZE2", "STR(SIZE2)"}, {"DATE2", "DTOS(DATE2)"}});
    }
    auto table = Table::open(m_table);
    ASSERT_EQ(table->orderCount(), 6u);
    // These names are not in alphabetical order, so the loop would notice orders that were
    // numbered by name instead of by creation.
    const char* names[] = {"FILE1", "SIZE1", "DATE1", "FILE2", "SIZE2", "DATE2"};
    for (std::size_t n = 1; n <= 6; ++n)
        EXPECT_EQ(table->orderName(n), names[n - 1]);
    EXPECT_EQ(table->order(), 0u);
    table->setOrder(1);
    EXPECT_EQ(walk(*table), (std::vector<std::uint32_t>{2, 1}));
    table->close();

    // Read when a table opens, so it is changed only after the previous one is closed.
    core::dbf::settings().autoOpenIndex = false;
    EXPECT_EQ(Table::open(m_table)->orderCount(), 0u);
}

TEST_F(TableTest, DamagedIndexIsRefusedWhenItOpensWithTheTable)
{
    makeTable({{"a", 1, {}}})->close();
    // No tag was ever created here. The file is picked up because it bears the table's name, and
    // its bad content stops the whole open instead of leaving the table without its orders.
    testsupport::writeFile(m_dir / "tabvert.cdx", 3000);
    EXPECT_THROW(Table::open(m_table), core::Fault);
}

TEST_F(TableTest, FilesDeletedFromOutsideStillClose)
{
    auto table = makeTable({{"a", 1, {}}});
    table->createTag("FILE1", "UPPER(FILE1)");
#ifdef _WIN32
    // An open table shares nothing there: deleting it from outside is refused, and it simply stays.
    std::error_code refused;
    EXPECT_FALSE(fs::remove(m_table, refused));
    EXPECT_FALSE(fs::remove(m_dir / "tabvert.cdx", refused));
#else
    // On POSIX, removing a name does not take the file away from a process that has it open, so
    // the writes below go on without error.
    fs::remove(m_table);
    fs::remove(m_dir / "tabvert.cdx");
#endif
    table->goTop();
    table->put("FILE1", std::string("b"));
    EXPECT_NO_THROW(table->commit());
    EXPECT_NO_THROW(table->close());
#ifdef _WIN32
    EXPECT_TRUE(fs::exists(m_table));
#else
    // Neither commit nor close may bring the deleted file back.
    EXPECT_FALSE(fs::exists(m_table));
#endif
}

TEST_F(TableTest, RecordLocksAreGrantedOnExclusiveTables)
{
    auto table = makeTable({{"a", 1, {}}});
    table->goTop();
    EXPECT_TRUE(table->lockRecord());
    EXPECT_TRUE(table->isLocked(1));
    table->unlockRecord();
    EXPECT_FALSE(table->isLocked(1));
    // There is no record 0, so there is nothing to lock and the call returns false.
    table->goTo(0);
    EXPECT_FALSE(table->lockRecord());
}

TEST_F(TableTest, PythonDbfReadsOurTable)
{
    TABVERT_REQUIRE_CHECKER(testsupport::hasPythonModule("dbf"), "python3-dbf");
    {
        // "Отчёт.xls" in code page 1251.
        auto table = makeTable({{"\xCE\xF2\xF7\xB8\xF2.xls", 12345, {2024, 3, 5}}, {"b.xls", 0, {}}});
        table->goTo(1);
        table->put("LCONV", true);
        table->goTo(2);
        // Written explicitly so that the script prints False for it, unlike the untouched DATE2,
        // which comes out as None.
        table->put("LCONV", false);
        table->close();
    }
    const char* script =
        "import sys, dbf\n"
        "t = dbf.Table(sys.argv[1], codepage='cp1251'); t.open()\n"
        "print(t.field_names)\n"
        "for r in t: print(repr(r.file1.rstrip()), int(r.size1), r.date1, r.lconv, r.date2)\n";
    // With -c, sys.argv[0] is "-c" itself, so the path arrives as sys.argv[1].
    auto out = testsupport::runProgram({"/usr/bin/python3", "-c", script, m_table.string()});
    ASSERT_EQ(out.exitCode, 0) << out.output;
    // Python prints UTF-8, so each Cyrillic letter stored as one byte is expected here as two.
    EXPECT_EQ(out.output,
              "['file1', 'size1', 'date1', 'file2', 'size2', 'date2', 'lconv']\n"
              "'\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82.xls' 12345 2024-03-05 True None\n"
              "'b.xls' 0 None False None\n");
}

}  // namespace
