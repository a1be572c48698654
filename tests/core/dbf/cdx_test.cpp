// SPDX-License-Identifier: MIT
// The compound index file: structure of what we write, multi-level trees, and files of other writers.
#include "core/dbf/cdx_format.h"
#include "core/dbf/key_expression.h"
#include "core/dbf/table.h"
#include "core/util/fault.h"
#include "tests/core/dbf/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace fs = std::filesystem;
using core::dbf::FieldType;
using core::dbf::Table;
using namespace core::dbf::detail;

namespace {

// Checks index files byte by byte as well as through the engine. Most tests build a table in a
// temporary folder, create tags and read the file back: decodeCdx lists the tags, TreeChecker
// walks the nodes with its own byte readers, and the table's order is compared with the result, in
// places also with the external index_dump program. Further tests cover tags built on a thread, an
// empty table, an index from another program, and damaged or oversized files. The key tests need
// no file: they parse an expression and compare the bytes it yields.
std::uint32_t le16(std::string_view b, std::size_t at)
{
    // Each byte passes through uint8_t first because char may be signed: 0xE0 would otherwise
    // widen to 0xFFFFFFE0 and spoil the upper bits.
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8;
}
std::uint32_t le32(std::string_view b, std::size_t at)
{
    return le16(b, at) | le16(b, at + 2) << 16;
}
// Interior nodes keep record numbers and child offsets with the high byte first, unlike the other
// fields read here.
std::uint32_t be32(std::string_view b, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 8 | static_cast<std::uint8_t>(b[at + 3]);
}

// Checks the rules a strict reader relies on and returns the (key, record) pairs of the tree in order:
// free-space counts, sibling chains per level, root attributes, interior entries equal to their child's last key.
struct TreeChecker {
    std::string_view file;
    std::size_t keyLength;
    // The byte that pads keys to full length. Leaves do not store trailing fillers, so a wrong
    // value here rebuilds wrong keys.
    char filler;
    std::map<int, std::vector<std::uint32_t>> levels;  // node offsets by depth, left to right

    // Walks depth first and left to right, so the result is in key order and each level lists its
    // nodes in sibling order. Child offsets are followed as they stand, with no check for loops,
    // so this is meant for files the engine has just written.
    std::vector<std::pair<std::string, std::uint32_t>> walk(std::uint32_t offset, int depth, bool isRoot)
    {
        std::vector<std::pair<std::string, std::uint32_t>> out;
        std::string_view node = file.substr(offset, 512);
        // Bit 1 marks the root and bit 2 a leaf; a tree of one node has both, which gives 3.
        std::uint32_t attributes = le16(node, 0);
        std::uint32_t count = le16(node, 2);
        EXPECT_EQ((attributes & 1) != 0, isRoot) << "root bit at " << offset;
        levels[depth].push_back(offset);
        if (attributes & 2) {
            // Each leaf entry packs three numbers into n bytes: the record number in the lowest rb
            // bits, then db bits for the count of leading bytes shared with the previous key, then
            // the count of trailing fillers.
            std::size_t n = static_cast<std::uint8_t>(node[23]);
            int rb = node[20], db = node[21];
            std::size_t stored = 0, keyEnd = 512;
            std::string previous(keyLength, filler);
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint64_t v = 0;
                for (std::size_t b = 0; b < n; ++b)
                    v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(node[24 + i * n + b])) << (8 * b);
                // With rb 16, db 4 and n 3, the value 0x210005 means record 5, 1 shared byte and 2
                // fillers; a 10-byte key then has 7 bytes stored.
                std::size_t dup = (v >> rb) & static_cast<std::uint8_t>(node[18]);
                std::size_t trail = (v >> (rb + db)) & static_cast<std::uint8_t>(node[19]);
                if (i == 0) {
                    EXPECT_EQ(dup, 0u) << "first key of a leaf compressed against another leaf";
                }
                std::size_t s = keyLength - dup - trail;
                // Key bytes are packed from the end of the node downwards while entries grow
                // upwards from byte 24. A first key with 7 stored bytes occupies 505 to 511.
                keyEnd -= s;
                stored += s;
                // After "FILE_12   ", an entry with 6 shared bytes, the stored byte "7" and 3
                // fillers gives "FILE_17   ".
                std::string key =
                    previous.substr(0, dup) + std::string(node.substr(keyEnd, s)) + std::string(trail, filler);
                // The mask at byte 14 cuts the two counts off and leaves the record number.
                out.emplace_back(key, static_cast<std::uint32_t>(v & le32(node, 14)));
                previous = key;
            }
            // The header takes 24 of the 512 bytes, which leaves 488. For example, 50 entries of 3
            // bytes and 200 key bytes leave 138 free.
            EXPECT_EQ(le16(node, 12), 488 - n * count - stored) << "free space of leaf " << offset;
        } else {
            for (std::uint32_t i = 0; i < count; ++i) {
                // After a 12-byte header, each entry holds the key, a 4-byte record number and a
                // 4-byte child offset. With 10-byte keys an entry takes 18 bytes, so the second
                // starts at 30.
                std::size_t at = 12 + i * (keyLength + 8);
                auto child = walk(be32(node, at + keyLength + 4), depth + 1, false);
                EXPECT_FALSE(child.empty());
                // back() on an empty vector is undefined, so the walk skips such a child once the
                // failure is recorded.
                if (child.empty())
                    continue;
                EXPECT_EQ(std::string(node.substr(at, keyLength)), child.back().first) << "interior key at " << offset;
                EXPECT_EQ(be32(node, at + keyLength), child.back().second);
                out.insert(out.end(), child.begin(), child.end());
            }
        }
        return out;
    }
    // Call after walk, which fills the levels. They accumulate, so each tree needs a checker of
    // its own. The first and last node of a level carry 0xFFFFFFFF in place of a neighbour.
    void checkSiblings()
    {
        for (auto& [depth, nodes] : levels)
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                std::string_view node = file.substr(nodes[i], 512);
                EXPECT_EQ(le32(node, 4), i == 0 ? 0xFFFFFFFFu : nodes[i - 1]);
                EXPECT_EQ(le32(node, 8), i + 1 == nodes.size() ? 0xFFFFFFFFu : nodes[i + 1]);
            }
    }
};

class CdxTest : public testing::Test {
protected:
    testsupport::TempFolder m_dir;
};

TEST_F(CdxTest, LargeTagsBuildValidMultiLevelTreesThatReadersWalk)
{
    const fs::path path = m_dir / "big.dbf";
    Table::create(path, {{"NAME", FieldType::Character, 35}, {"SIZE", FieldType::Numeric, 10},
                         {"DAY", FieldType::Date, 8}});
    // A fixed seed gives the same rows on every run.
    std::mt19937 random(7);
    auto table = Table::open(path);
    const int count = 6000;
    for (int i = 0; i < count; ++i) {
        table->append();
        std::string name = "file_" + std::to_string(random() % 1000) + (i % 3 ? ".xls" : ".XLSX");
        table->put("NAME", name);
        table->put("SIZE", static_cast<double>(random() % 500));  // many equal keys
        // Every fourth row keeps an empty date, so 1500 of the 6000 records share one blank key.
        if (i % 4)
            table->put("DAY", core::text::Date{2000 + static_cast<int>(random() % 25),
                                               1 + static_cast<int>(random() % 12), 1});
    }
    table->createTags({{"NAME", "UPPER(NAME)"}, {"SIZE", "STR(SIZE)"}, {"DAY", "DTOS(DAY)"}});
    table->close();

    std::string file = testsupport::readFile(m_dir / "big.cdx");
    auto tags = decodeCdx(file, [](std::string_view) { return false; });
    ASSERT_TRUE(tags.isOk()) << tags.status().message();
    ASSERT_EQ(tags->size(), 3u);
    // The table was closed and is opened again, so its orders come from the file and not from
    // memory.
    table = Table::open(path);
    for (std::size_t t = 0; t < 3; ++t) {
        const CdxTagImage& tag = (*tags)[t];
        SCOPED_TRACE(tag.name);
        EXPECT_EQ(tag.options, 0x60);
        TreeChecker checker{file, tag.keyLength, ' ', {}};
        // The first four bytes of a tag's header give the offset of its root node.
        auto entries = checker.walk(le32(file, tag.headerOffset), 0, true);
        checker.checkSiblings();
        // 6000 entries cannot fit into one 512-byte node.
        EXPECT_GE(checker.levels.size(), 2u) << "expected a multi-level tree";
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(count));
        EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));  // keys, then record numbers
        // The file's order is the engine's order.
        table->setOrder(t + 1);
        // Orders are numbered from 1 while the decoded tags are indexed from 0, hence t + 1 above;
        // the walk must meet the same record numbers step by step.
        table->goTop();
        for (const auto& entry : entries) {
            ASSERT_EQ(table->recNo(), entry.second);
            table->skip();
        }
    }
    // The list of tags is itself a tree, with names as 10-byte keys and its root offset at the
    // very start of the file. It is sorted by name, so DAY comes first although NAME was created
    // first.
    TreeChecker directory{file, 10, ' ', {}};
    auto names = directory.walk(le32(file, 0), 0, true);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].first, "DAY       ");
    EXPECT_EQ(file[14], '\xE0');

    TABVERT_REQUIRE_CHECKER(testsupport::hasProgram("/usr/bin/index_dump"), "index_dump (libdbd-xbase-perl)");
    for (const char* tag : {"NAME", "SIZE", "DAY"}) {
        auto lines = testsupport::indexDumpLines(m_dir / "big.cdx", tag);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(count)) << tag;
        table->setOrder(tag);
        table->goTop();
        for (const std::string& line : lines) {
            // The record number is the last word of a dump line.
            ASSERT_EQ(line.substr(line.rfind(' ') + 1), std::to_string(table->recNo())) << tag;
            table->skip();
        }
    }
}

TEST_F(CdxTest, TagsBuiltInTheBackgroundGiveTheSameIndex)
{
    // Large enough for the thread; the first order works at once, the others once asked for, and the file is
    // the one createTags writes. A failure of the thread is thrown where the table next needs its tags.
    const std::vector<Table::TagDefinition> tags = {
        {"NAME", "UPPER(NAME)"}, {"SIZE", "STR(SIZE)"}, {"DAY", "DTOS(DAY)"}};
    // The seed is set anew in each call, so the tables get identical rows; the byte comparison of
    // the two index files depends on that.
    auto fill = [&](const fs::path& path) {
        Table::create(path, {{"NAME", FieldType::Character, 20}, {"SIZE", FieldType::Numeric, 10},
                             {"DAY", FieldType::Date, 8}});
        auto table = Table::open(path);
        std::mt19937 random(3);
        for (int i = 0; i < 9000; ++i) {
            table->append();
            table->put("NAME", std::string("f").append(std::to_string(random() % 5000)));
            table->put("SIZE", static_cast<double>(random() % 300));
            table->put("DAY", core::text::Date{2020, 1 + static_cast<int>(random() % 12), 1});
        }
        return table;
    };
    auto now = fill(m_dir / "now.dbf");
    now->createTags(tags);
    now->close();
    auto later = fill(m_dir / "later.dbf");
    later->createTagsInBackground(tags);
    // All three orders are counted at once, whether or not the thread has finished.
    EXPECT_EQ(later->orderCount(), 3u);
    later->setOrder(1);
    later->goTop();
    EXPECT_EQ(later->keyNo(), 1u);
    later->setOrder(2);
    later->goTop();
    const std::uint32_t smallest = later->recNo();
    // Closing comes before the comparison, so that the index file is complete when it is read.
    later->close();
    EXPECT_EQ(testsupport::readFile(m_dir / "later.cdx"), testsupport::readFile(m_dir / "now.cdx"));
    auto reopened = Table::open(m_dir / "now.dbf");
    reopened->setOrder(2);
    reopened->goTop();
    EXPECT_EQ(reopened->recNo(), smallest);

    auto failing = fill(m_dir / "failing.dbf");
    // The subfolder keeps the directory from being empty, so it cannot simply be replaced or
    // removed.
    fs::create_directories(m_dir / "failing.cdx" / "inside");  // no index file can take its place
    failing->createTagsInBackground(tags);
    EXPECT_THROW(failing->settleTags(), core::Fault);
    EXPECT_NO_THROW(failing->settleTags());  // thrown once
    EXPECT_THROW(failing->close(), core::Fault);  // the index is still to be written, and cannot be
}

TEST_F(CdxTest, EmptyTableGivesOneEmptyRootLeafPerTag)
{
    const fs::path path = m_dir / "empty.dbf";
    Table::create(path, {{"NAME", FieldType::Character, 35}});
    Table::open(path)->createTag("NAME", "UPPER(NAME)");
    std::string file = testsupport::readFile(m_dir / "empty.cdx");
    // The directory's header and leaf, then the tag's header and leaf: 3072 bytes. The tag's leaf
    // therefore starts at 1024 + 512 + 1024 = 2560, the offset read below.
    EXPECT_EQ(file.size(), 1024u + 512u + 1024u + 512u);
    auto tags = decodeCdx(file, [](std::string_view) { return false; });
    ASSERT_TRUE(tags.isOk());
    ASSERT_EQ(tags->size(), 1u);
    EXPECT_EQ((*tags)[0].expression, "UPPER(NAME)");
    EXPECT_TRUE((*tags)[0].records.empty());
    EXPECT_EQ(le16(file, 2560), 3u);  // root and leaf
}

TEST_F(CdxTest, ReadsAnIndexOfAnotherWriterAsItsReaderDoes)
{
    const fs::path dir = test_support::xbaseFolder();
    std::string file = testsupport::readFile(dir / "rooms.cdx");
    auto tags = decodeCdx(file, [](std::string_view) { return false; });
    ASSERT_TRUE(tags.isOk()) << tags.status().message();
    std::vector<std::string> names;
    for (const auto& tag : *tags)
        names.push_back(tag.name);
    // Sorted so that the test does not depend on the order in which tags are decoded.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"AUDIO", "FACILITY", "FILM", "MAIN", "ROOMNAME"}));

    core::dbf::OpenOptions options;
    options.readOnly = true;
    options.exclusive = false;  // the fixture is shared with tests running beside this one
    auto table = Table::open(dir / "rooms.dbf", options);
    EXPECT_EQ(table->orderCount(), 5u);
    TABVERT_REQUIRE_CHECKER(testsupport::hasProgram("/usr/bin/index_dump"), "index_dump (libdbd-xbase-perl)");
    for (const auto& tag : *tags) {
        SCOPED_TRACE(tag.name);
        auto lines = testsupport::indexDumpLines(dir / "rooms.cdx", tag.name);
        ASSERT_EQ(lines.size(), tag.records.size());
        ASSERT_TRUE(table->setOrder(tag.name));
        table->goTop();
        for (const std::string& line : lines) {
            EXPECT_EQ(line.substr(line.rfind(' ') + 1), std::to_string(table->recNo()));
            table->skip();
        }
        // Catches records that the table would still deliver after the last dumped line.
        EXPECT_TRUE(table->eof());
    }
}

TEST_F(CdxTest, DamagedFilesAreRejectedNotFollowed)
{
    const fs::path path = m_dir / "t.dbf";
    Table::create(path, {{"NAME", FieldType::Character, 10}});
    {
        // The block ends the table's life before the index is read as the good copy.
        auto table = Table::open(path);
        for (int i = 0; i < 200; ++i) {
            table->append();
            table->put("NAME", std::string("n") += std::to_string(i));
        }
        table->createTag("NAME", "UPPER(NAME)");
    }
    const std::string good = testsupport::readFile(m_dir / "t.cdx");
    auto decode = [](std::string bytes) { return decodeCdx(bytes, [](std::string_view) { return false; }).isOk(); };
    ASSERT_TRUE(decode(good));
    EXPECT_FALSE(decode(good.substr(0, 1000)));
    std::string loop = good;  // the root's first child is the root itself
    // The tag's header follows the 1024-byte directory header and its 512-byte leaf, so the root
    // offset stands at 1536.
    const std::uint32_t root = le32(good, 1536);
    ASSERT_EQ(le16(good, root) & 2, 0u) << "expected an interior root";
    // Overwrites the child offset of the first entry, past the 12-byte header, the 10-byte key and
    // the 4-byte record number, high byte first: a root at 0x1200 is written as 00 00 12 00.
    for (int i = 0; i < 4; ++i)
        loop[root + 12 + 10 + 4 + static_cast<std::uint32_t>(i)] = static_cast<char>((root >> (24 - 8 * i)) & 0xFF);
    EXPECT_FALSE(decode(loop));
    std::string outside = good;
    // Bytes 0 to 3 hold the offset of the directory's root; with 0x7F at both ends it points about
    // 2 GB into a file of a few kilobytes.
    outside[0] = '\x7F';
    outside[3] = '\x7F';
    EXPECT_FALSE(decode(outside));
    // Every single flipped byte either decodes or is rejected; none may crash or hang.
    for (std::size_t at = 0; at < good.size(); at += 7) {
        std::string flipped = good;
        // The XOR turns four bits, so the byte is sure to change; working on a fresh copy keeps it
        // to one damaged byte at a time.
        flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
        (void)decode(flipped);
    }
}

// One case: the value is stored in the field that the expression names, and key is the exact byte
// string expected from it.
struct KeyCase {
    const char* name;
    const char* expression;
    core::dbf::FieldValue value;
    std::string key;
};

class KeyExpressionTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyExpressionTest, GivesTheKeyBytes)
{
    // The last number of each field is its offset in the record. Byte 0 is the deletion mark, so
    // the fields start at 1, 9 and 19, and the record is 1 + 8 + 10 + 8 = 27 bytes.
    std::vector<core::dbf::Field> fields = {{"NAME", FieldType::Character, 'C', 8, 0, 1},
                                            {"SIZE", FieldType::Numeric, 'N', 10, 0, 9},
                                            {"DAY", FieldType::Date, 'D', 8, 0, 19}};
    auto key = KeyExpression::parse(GetParam().expression, fields);
    ASSERT_TRUE(key.has_value());
    std::string record(27, ' ');
    const core::dbf::Field& f = fields[key->fieldIndex()];
    // encodeField returns a message, empty on success, and writes straight into the record.
    ASSERT_TRUE(encodeField(f, GetParam().value, &record[f.offset]).empty());
    // evaluate fills a buffer supplied by the caller, so it must be keyLength() bytes long
    // beforehand.
    std::string out(key->keyLength(), '\0');
    key->evaluate(record.data(), out.data());
    EXPECT_EQ(out, GetParam().key);
}

// The Cyrillic bytes are code page 1251: FF and E0 become DF and C0, 0x20 lower, but B8 becomes
// A8, so a plain shift would not do. A number too wide for its length gives asterisks, and an
// empty date gives eight blanks.
INSTANTIATE_TEST_SUITE_P(Keys, KeyExpressionTest, testing::Values(
    KeyCase{"UpperLatinAndCyrillic", "upper( name )", std::string("a\xB8\xFF\xE0z"), "A\xA8\xDF\xC0Z   "},
    KeyCase{"StrRightAligned", "STR(SIZE)", 9.0, "         9"},
    KeyCase{"StrOfZero", "STR(SIZE)", 0.0, "         0"},
    KeyCase{"StrWithLength", "STR(SIZE, 4)", 12.0, "  12"},
    KeyCase{"StrTooWide", "STR(SIZE,2)", 123.0, "**"},
    KeyCase{"DtosOfDate", "DTOS(DAY)", core::text::Date{2024, 3, 5}, "20240305"},
    KeyCase{"DtosOfEmptyDate", "DTOS(DAY)", core::text::Date{}, "        "},
    KeyCase{"PlainCharacterField", "NAME", std::string("ab"), "ab      "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyExpression, RefusesWhatItCannotEvaluate)
{
    std::vector<core::dbf::Field> fields = {{"NAME", FieldType::Character, 'C', 8, 0, 1},
                                            {"SIZE", FieldType::Numeric, 'N', 10, 0, 9}};
    // Field types matter as well as spelling: UPPER needs a character field, STR a numeric one and
    // DTOS a date. A missing bracket, an unknown field, a sum of keys and a length of 0 are
    // refused too.
    for (const char* text : {"", "UPPER(SIZE)", "STR(NAME)", "DTOS(NAME)", "LEFT(NAME,2)", "UPPER(NAME", "NOPE",
                             "UPPER(NAME) + NAME", "STR(SIZE,0)"})
        EXPECT_FALSE(KeyExpression::parse(text, fields).has_value()) << text;
}

TEST(KeyExpression, NumericKeysSortAsNumbers)
{
    // Already in ascending order, with negatives, zero and a fraction, so the encoded keys must
    // come out sorted as they stand.
    std::vector<double> values = {-477.5, -1, 0, 0.25, 1, 9, 10, 499};
    std::vector<std::string> keys;
    for (double v : values) {
        std::string k(8, '\0');
        KeyExpression::encodeDouble(v, k.data());
        keys.push_back(k);
    }
    // Bytes are compared as unsigned; with a signed char, 0x80 and above would sort before 0x00.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    }));
}

}  // namespace

// A table or an index far larger than any catalogue is refused with a reason before it is read into memory.
TEST_F(CdxTest, AbsurdlyLargeTableOrIndexIsRefused)
{
    const fs::path path = m_dir / "big.dbf";
    Table::create(path, {{"NAME", FieldType::Character, 10}});
    {
        auto table = Table::open(path);
        table->append();
        table->put("NAME", "one");
        table->createTag("NAME", "UPPER(NAME)");
    }
    // 60 shifted by 20 is 62,914,560 bytes. The valid index is only lengthened, so its beginning
    // is still correct and the size is what gets it refused.
    fs::resize_file(m_dir / "big.cdx", std::uint64_t{60} << 20);  // sparse: no disk used
    try {
        (void)Table::open(path);
        ADD_FAILURE() << "a 60 MB index was opened";
    } catch (const core::Fault& fault) {
        EXPECT_NE(std::string(fault.what()).find("too large"), std::string::npos) << fault.what();
    }
    // The oversized index has to go first, or the next open could fail because of it and say
    // nothing about the table.
    fs::remove(m_dir / "big.cdx");
    fs::resize_file(path, std::uint64_t{60} << 20);
    try {
        (void)Table::open(path);
        ADD_FAILURE() << "a 60 MB table was opened";
    } catch (const core::Fault& fault) {
        EXPECT_NE(std::string(fault.what()).find("too large"), std::string::npos) << fault.what();
    }
}
