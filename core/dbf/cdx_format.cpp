// SPDX-License-Identifier: MIT
#include "core/dbf/cdx_format.h"
#include "core/util/little_endian.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

namespace core::dbf::detail {

namespace {

// Fields by offset (core/util/little_endian.h); the keys' record numbers are big-endian.
void put16(std::string& b, std::size_t at, std::uint32_t v) { util::putLe16(&b[at], static_cast<std::uint16_t>(v)); }
void put32(std::string& b, std::size_t at, std::uint32_t v) { util::putLe32(&b[at], v); }
// Child offsets in interior entries are big-endian as well, while the sibling links of the same
// node are little-endian. buildTree, moveTree and Walker::walk must agree on this.
void put32be(std::string& b, std::size_t at, std::uint32_t v) { util::putBe32(&b[at], v); }
std::uint32_t get16(std::string_view b, std::size_t at) { return util::le16(b.data() + at); }
std::uint32_t get32(std::string_view b, std::size_t at) { return util::le32(b.data() + at); }
std::uint32_t get32be(std::string_view b, std::size_t at) { return util::be32(b.data() + at); }

// Counts the shifts until nothing is left, so 0 needs 0 bits, 10 needs 4 and 240 needs 8.
int bitsFor(std::uint64_t value)
{
    int bits = 0;
    while (value) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// Marks a missing neighbour at either end of a level. moveTree must not shift it, or the last node
// would seem to have a sibling.
constexpr std::uint32_t kNoSibling = 0xFFFFFFFFu;

// Bit widths of a leaf entry: duplicate and trailing counts hold up to the key length; the record number
// takes the rest of whole bytes (at least three bytes per entry, as the files of the format's authors do).
struct LeafLayout {
    int recordBits = 0;
    int countBits = 0;
    int entryBytes = 0;
};

// Keys of 10 bytes and records up to 1000 need 10 + 2 * 4 = 18 bits, so an entry takes 3 bytes and
// the record number gets the 16 bits left over. With records up to 100000 the need is 25 bits, the
// entry grows to 4 bytes and the record number has 24.
LeafLayout leafLayout(std::size_t keyLength, std::uint32_t maxRecord)
{
    LeafLayout layout;
    // Both counts share one width because either can come close to the key length; a key made up
    // of filler alone has a trailing count equal to it.
    layout.countBits = bitsFor(keyLength);
    // A largest record of 0, as in an empty tag, still gets one bit.
    int needed = std::max(bitsFor(maxRecord), 1) + 2 * layout.countBits;
    layout.entryBytes = std::max(3, (needed + 7) / 8);
    // The cap matters for short keys: with a 1-byte key and a 32-bit record, 34 bits round up to 5
    // bytes, which would leave 38 bits for a number whose mask field holds 32.
    layout.recordBits = std::min(32, layout.entryBytes * 8 - 2 * layout.countBits);
    return layout;
}

// Builds the nodes of one compact B-tree whose first node lands at file offset `base`.
// Returns the node bytes; `root` receives the root's offset.
template <class KeyAt, class RecordAt>
std::string buildTree(std::size_t count, std::size_t keyLength, char filler, std::uint32_t maxRecord,
                      std::uint32_t base, KeyAt keyAt, RecordAt recordAt, std::uint32_t& root)
{
    // One layout serves all leaves of the tree, so maxRecord must be the largest value recordAt
    // returns; a larger one would spill into the duplicate count.
    const LeafLayout layout = leafLayout(keyLength, maxRecord);
    const std::size_t entryBytes = static_cast<std::size_t>(layout.entryBytes);

    struct Leaf {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    // The leaf bytes are written while packing; the sibling links are filled in once the count is known.
    std::string nodes;
    std::vector<Leaf> leaves;
    std::string leaf;
    std::size_t used = 0;      // entry bytes + key bytes in the current leaf
    // Entries grow upwards from the leaf header and key bytes downwards from the node's end; this
    // is the start of the key bytes written so far.
    std::size_t keyEnd = kCdxNodeSize;
    const char* previous = nullptr;

    // Forgetting the previous key makes the first key of a leaf stand in full, so that a leaf can
    // be read without its left neighbour.
    auto startLeaf = [&](std::size_t first) {
        leaf.assign(kCdxNodeSize, '\0');
        used = 0;
        keyEnd = kCdxNodeSize;
        previous = nullptr;
        leaves.push_back({first, 0});
    };
    auto finishLeaf = [&] {
        Leaf& l = leaves.back();
        put16(leaf, 2, static_cast<std::uint32_t>(l.count));
        put16(leaf, 12, static_cast<std::uint32_t>(kCdxLeafArea - used));
        // Shifting a 32-bit one by 32 is undefined, so the full mask is written out for that
        // width.
        put32(leaf, 14, layout.recordBits >= 32 ? 0xFFFFFFFFu : (1u << layout.recordBits) - 1);
        leaf[18] = static_cast<char>((1u << layout.countBits) - 1);
        leaf[19] = static_cast<char>((1u << layout.countBits) - 1);
        leaf[20] = static_cast<char>(layout.recordBits);
        leaf[21] = static_cast<char>(layout.countBits);
        leaf[22] = static_cast<char>(layout.countBits);
        leaf[23] = static_cast<char>(layout.entryBytes);
        nodes += leaf;
    };

    startLeaf(0);
    for (std::size_t i = 0; i < count; ++i) {
        const char* key = keyAt(i);
        // The filler at the end is counted first, and the duplicate count then stops where it
        // begins, so the two never cover the same byte. After "ABC" padded to 10 bytes, "ABD" has
        // 7 trailing and 2 duplicate bytes, and only the "D" is stored.
        std::size_t trailing = 0;
        while (trailing < keyLength && key[keyLength - 1 - trailing] == filler)
            ++trailing;
        auto duplicateWith = [&](const char* prev) {
            std::size_t d = 0;
            if (prev)
                while (d < keyLength - trailing && prev[d] == key[d])
                    ++d;
            return d;
        };
        std::size_t duplicate = duplicateWith(previous);
        std::size_t stored = keyLength - duplicate - trailing;
        // The entry and its key bytes are tested together against the 488 bytes they share. An
        // entry that moves to a new leaf loses its duplicate count, as the key it was compared
        // with stays behind, so its stored length has to be worked out again.
        if (used + entryBytes + stored > kCdxLeafArea) {
            finishLeaf();
            startLeaf(i);
            duplicate = 0;
            stored = keyLength - trailing;
        }
        // From the lowest bit up: record number, duplicate count, trailing count. Walker::leaf
        // takes them apart in the same order.
        std::uint64_t value = recordAt(i) | (static_cast<std::uint64_t>(duplicate) << layout.recordBits) |
                              (static_cast<std::uint64_t>(trailing) << (layout.recordBits + layout.countBits));
        std::size_t at = kCdxLeafHeaderSize + leaves.back().count * entryBytes;
        // Lowest byte first, whatever the byte order of the machine.
        for (std::size_t b = 0; b < entryBytes; ++b)
            leaf[at + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
        keyEnd -= stored;
        std::memcpy(&leaf[keyEnd], key + duplicate, stored);
        used += entryBytes + stored;
        ++leaves.back().count;
        // Only the pointer is kept, so the bytes keyAt returned must stay valid through the next
        // round.
        previous = key;
    }
    // Runs for an empty tree too: with no keys the result is one leaf with a count of 0, which is
    // also the root.
    finishLeaf();

    // Sibling links and attributes of the leaf level.
    const std::size_t leafCount = leaves.size();
    // Leaves lie one after another from `base`, so a neighbour's offset follows from its number
    // alone.
    for (std::size_t n = 0; n < leafCount; ++n) {
        std::size_t at = n * kCdxNodeSize;
        put16(nodes, at, kCdxNodeLeaf | (leafCount == 1 ? kCdxNodeRoot : 0));
        put32(nodes, at + 4, n == 0 ? kNoSibling : base + static_cast<std::uint32_t>((n - 1) * kCdxNodeSize));
        put32(nodes, at + 8,
              n + 1 == leafCount ? kNoSibling : base + static_cast<std::uint32_t>((n + 1) * kCdxNodeSize));
    }
    if (leafCount == 1) {
        root = base;
        return nodes;
    }

    // Interior levels: each entry is the last key of a child, with its record number and offset.
    struct Child {
        std::size_t lastEntry;   // index of the child's last key
        std::uint32_t offset;
    };
    // The last key of each child goes up a level, together with its record number, so a child is
    // described by an entry index and an offset and no key is copied here.
    std::vector<Child> level;
    for (std::size_t n = 0; n < leafCount; ++n)
        level.push_back({leaves[n].first + leaves[n].count - 1, base + static_cast<std::uint32_t>(n * kCdxNodeSize)});
    // With 10-byte keys an entry takes 18 bytes and 27 fit a node. The loop below needs room for
    // at least two, which holds for keys up to 242 bytes; with one child per node a level would
    // never shrink.
    const std::size_t perNode = kCdxInteriorArea / (keyLength + 8);
    while (level.size() > 1) {
        std::vector<Child> upper;
        std::size_t nodeCount = (level.size() + perNode - 1) / perNode;
        // Taken before this level adds its nodes, so that each node's own offset can be computed
        // while the level is still being written.
        std::size_t firstNode = nodes.size() / kCdxNodeSize;
        for (std::size_t n = 0; n < nodeCount; ++n) {
            std::string node(kCdxNodeSize, '\0');
            // Children spread evenly, so that no node is left nearly empty.
            std::size_t from = n * level.size() / nodeCount;
            std::size_t to = (n + 1) * level.size() / nodeCount;
            bool isRoot = nodeCount == 1;
            put16(node, 0, isRoot ? kCdxNodeRoot : 0);
            put16(node, 2, static_cast<std::uint32_t>(to - from));
            std::uint32_t self = base + static_cast<std::uint32_t>((firstNode + n) * kCdxNodeSize);
            put32(node, 4, n == 0 ? kNoSibling : self - static_cast<std::uint32_t>(kCdxNodeSize));
            put32(node, 8, n + 1 == nodeCount ? kNoSibling : self + static_cast<std::uint32_t>(kCdxNodeSize));
            for (std::size_t c = from; c < to; ++c) {
                std::size_t at = kCdxNodeHeaderSize + (c - from) * (keyLength + 8);
                std::memcpy(&node[at], keyAt(level[c].lastEntry), keyLength);
                put32be(node, at + keyLength, recordAt(level[c].lastEntry));
                put32be(node, at + keyLength + 4, level[c].offset);
            }
            nodes += node;
            // The children are in key order, so the last key of the last child is the last key of
            // the new node.
            upper.push_back({level[to - 1].lastEntry, self});
        }
        level = std::move(upper);
    }
    // The loop ends with a single node left, the last one written; its offset counts from `base`
    // and moves with the tree.
    root = level.front().offset;
    return nodes;
}

// Moves the nodes of a tree built by buildTree by `delta` bytes in the file: every link in them (siblings,
// children) changes by as much. Trees built side by side at one offset are put in their places so.
void moveTree(std::string& nodes, std::size_t keyLength, std::uint32_t delta)
{
    for (std::size_t at = 0; at + kCdxNodeSize <= nodes.size(); at += kCdxNodeSize) {
        for (std::size_t link : {at + 4, at + 8})
            if (const std::uint32_t offset = get32(nodes, link); offset != kNoSibling)
                put32(nodes, link, offset + delta);
        // Leaves hold no child offsets; what follows their header is packed entries and key bytes,
        // which must not be touched.
        if (get16(nodes, at) & kCdxNodeLeaf)
            continue;
        const std::uint32_t children = get16(nodes, at + 2);
        for (std::uint32_t c = 0; c < children; ++c) {
            // An interior entry is the key, 4 bytes of record number and 4 bytes of child offset;
            // only the last part depends on the place in the file.
            const std::size_t link = at + kCdxNodeHeaderSize + c * (keyLength + 8) + keyLength + 4;
            put32be(nodes, link, get32be(nodes, link) + delta);
        }
    }
}

// Fills the fields and the expression pool of a directory or tag header. The tag "NAME" gets a key
// length of 5 in the pool, counting the NUL, and an empty FOR expression of length 1 that starts
// at 5. The directory passes no expression and gets 1 for both the length and the start.
std::string header(std::uint32_t root, std::size_t keyLength, std::uint8_t options, std::string_view expression)
{
    std::string h(kCdxHeaderSize, '\0');
    put32(h, kCdxHeaderRoot, root);
    put32(h, kCdxHeaderFreeList, 0);
    put16(h, kCdxHeaderKeyLength, static_cast<std::uint32_t>(keyLength));
    h[kCdxHeaderOptions] = static_cast<char>(options);
    h[kCdxHeaderSignature] = 1;
    put16(h, kCdxHeaderOrder, 0);
    const auto exprLength = static_cast<std::uint32_t>(expression.empty() ? 0 : expression.size() + 1);
    put16(h, kCdxHeaderForStart, std::max<std::uint32_t>(exprLength, 1));
    put16(h, kCdxHeaderForLength, 1);
    put16(h, kCdxHeaderKeyStart, 0);
    put16(h, kCdxHeaderKeyLengthInPool, std::max<std::uint32_t>(exprLength, 1));
    // Copying at most 510 bytes leaves two zero bytes at the end of the pool, for the NUL of the
    // key and that of the empty FOR expression.
    if (!expression.empty())
        std::memcpy(&h[kCdxHeaderPool], expression.data(), std::min<std::size_t>(expression.size(), 510));
    return h;
}

}  // namespace

// Builds the tag trees first, then the directory, whose records are the offsets of the tag
// headers, and finally joins them: directory header, directory nodes, then for each tag its header
// and nodes. The buffers behind `keys` and `order` are read from several threads and must not
// change during the call.
std::string encodeCdx(const std::vector<CdxTagSource>& tags)
{
    // Tag directory keys: the names, blank-padded, sorted; their "records" are the tag header offsets.
    std::vector<std::size_t> byName(tags.size());
    // Sorting these indexes instead of the tags keeps the given order for the headers while the
    // directory lists the names alphabetically.
    for (std::size_t i = 0; i < tags.size(); ++i)
        byName[i] = i;
    std::vector<std::string> names;
    for (const auto& tag : tags) {
        std::string name = tag.name.substr(0, kCdxTagNameLength);
        name.resize(kCdxTagNameLength, ' ');
        names.push_back(name);
    }
    std::sort(byName.begin(), byName.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });

    // Each tag's tree is built as if its header stood at offset 0, side by side for a large index, and moved
    // to its place once the directory's size, and with it every tag's offset, is known.
    std::vector<std::string> tagNodes(tags.size());
    std::vector<std::uint32_t> tagRoots(tags.size());
    std::vector<std::uint32_t> tagOffsets(tags.size());
    // Each call writes only the slots of its own tag, in vectors sized beforehand, so the threads
    // need no lock.
    auto build = [&](std::size_t t) {
        const CdxTagSource& tag = tags[t];
        std::uint32_t maxRecord = 0;
        for (std::size_t i = 0; i < tag.count; ++i)
            maxRecord = std::max(maxRecord, tag.order[i]);
        // Record numbers start at 1, hence the minus one in the key's address. The base of one
        // header size puts the first node right behind a header at offset 0.
        tagNodes[t] = buildTree(
            tag.count, tag.keyLength, tag.binary ? '\0' : ' ', maxRecord, static_cast<std::uint32_t>(kCdxHeaderSize),
            [&](std::size_t i) { return tag.keys + (tag.order[i] - 1) * tag.keyLength; },
            [&](std::size_t i) { return tag.order[i]; }, tagRoots[t]);
    };
    std::size_t keys = 0;
    for (const CdxTagSource& tag : tags)
        keys += tag.count;
    constexpr std::size_t kKeysPerThread = 8192;
    std::vector<std::thread> builders;
    // The limit is compared with the keys of all tags together: three tags of 3000 keys reach it
    // and are built by two threads and the caller.
    if (tags.size() > 1 && keys >= kKeysPerThread) {
        for (std::size_t t = 1; t < tags.size(); ++t) {
            try {
                builders.emplace_back(build, t);
            } catch (const std::system_error&) {
                build(t);  // no thread to be had: built here
            }
        }
    } else {
        for (std::size_t t = 1; t < tags.size(); ++t)
            build(t);
    }
    // The first tag is built on the calling thread, which would otherwise only wait.
    if (!tags.empty())
        build(0);
    // The sizes and roots used below are complete only after every builder has been joined.
    for (std::thread& builder : builders)
        builder.join();

    std::string directory;
    std::uint32_t directoryRoot = 0;
    std::size_t directoryNodes = 1;
    // Starts from one node and repeats with the size the directory came out at until the guess
    // holds. If it comes out at 4 nodes, each tag moves up by 3 * 512 = 1536 bytes, which may
    // widen the entries and call for another round. A larger guess never makes the directory
    // smaller, so the size only grows towards its final value.
    for (;;) {
        // The tag offsets depend on the directory's size, and the directory's entry width on the offsets.
        std::uint32_t at = static_cast<std::uint32_t>(kCdxHeaderSize + directoryNodes * kCdxNodeSize);
        for (std::size_t t = 0; t < tags.size(); ++t) {
            tagOffsets[t] = at;
            at += static_cast<std::uint32_t>(kCdxHeaderSize + tagNodes[t].size());
        }
        // Offsets rise with the tag number, so the last is the largest.
        std::uint32_t maxOffset = tags.empty() ? 0 : tagOffsets.back();
        directory = buildTree(
            tags.size(), kCdxTagNameLength, ' ', maxOffset, static_cast<std::uint32_t>(kCdxHeaderSize),
            [&](std::size_t i) { return names[byName[i]].data(); },
            [&](std::size_t i) { return tagOffsets[byName[i]]; }, directoryRoot);
        if (directory.size() / kCdxNodeSize == directoryNodes)
            break;
        directoryNodes = directory.size() / kCdxNodeSize;
    }
    std::size_t total = kCdxHeaderSize + directory.size();
    for (std::size_t t = 0; t < tags.size(); ++t) {
        // The trees were built for a header at offset 0, so the header's real offset is the whole
        // shift. Behind a one-node directory the first tag header stands at 1024 + 512 = 1536 and
        // its first node moves from 1024 to 2560.
        moveTree(tagNodes[t], tags[t].keyLength, tagOffsets[t]);
        tagRoots[t] += tagOffsets[t];
        total += kCdxHeaderSize + tagNodes[t].size();
    }

    std::string file = header(directoryRoot, kCdxTagNameLength, kCdxDirectoryOptions, {});
    file.reserve(total);
    file += directory;
    // The parts must be appended in the order in which tagOffsets was added up; before each header
    // the file's length equals that tag's offset.
    for (std::size_t t = 0; t < tags.size(); ++t) {
        file += header(tagRoots[t], tags[t].keyLength, kCdxTagOptions, tags[t].expression);
        file += tagNodes[t];
    }
    return file;
}

namespace {

// Reads one tree from the root down and collects its entries from left to right. It follows child
// offsets only, not the sibling links, and each tree gets a walker with a budget of its own. When
// walk returns false, `error` says why and the collected entries are incomplete.
struct Walker {
    std::string_view bytes;
    std::size_t keyLength;
    char filler;
    std::size_t budget;  // nodes we agree to visit: a loop in the file cannot run forever
    // Every key is appended at its full length, so key i starts at i * keyLength and belongs to
    // records[i].
    std::string keys;
    std::vector<std::uint32_t> records;
    std::string error;

    bool fail(const std::string& what, std::size_t offset)
    {
        error = what + " at offset " + std::to_string(offset);
        return false;
    }

    bool walk(std::uint32_t offset, int depth)
    {
        if (depth > 64 || budget == 0)
            return fail("index tree too deep or looping", offset);
        --budget;
        // Checked before the node is cut out, so that the reads below stay within 512 bytes that
        // exist; the first 1024 bytes belong to the directory header and cannot hold a node.
        if (offset % kCdxNodeSize != 0 || offset + kCdxNodeSize > bytes.size() || offset < kCdxHeaderSize)
            return fail("node outside the file", offset);
        std::string_view node = bytes.substr(offset, kCdxNodeSize);
        std::uint32_t attributes = get16(node, 0);
        std::uint32_t count = get16(node, 2);
        if (attributes & kCdxNodeLeaf)
            return leaf(node, count, offset);
        // The count comes from the file and is held against the 500 bytes of the entry area before
        // any child offset is read.
        if (count * (keyLength + 8) > kCdxInteriorArea)
            return fail("interior node overfull", offset);
        for (std::uint32_t c = 0; c < count; ++c) {
            std::size_t at = kCdxNodeHeaderSize + c * (keyLength + 8) + keyLength + 4;
            if (!walk(get32be(node, at), depth + 1))
                return false;
        }
        return true;
    }

    bool leaf(std::string_view node, std::uint32_t count, std::size_t offset)
    {
        // Masks and widths are taken from the node itself, not from leafLayout, so leaves packed
        // with other widths can be read too.
        std::uint32_t recordMask = get32(node, 14);
        std::uint32_t duplicateMask = static_cast<std::uint8_t>(node[18]);
        std::uint32_t trailingMask = static_cast<std::uint8_t>(node[19]);
        int recordBits = static_cast<std::uint8_t>(node[20]);
        int duplicateBits = static_cast<std::uint8_t>(node[21]);
        std::size_t entryBytes = static_cast<std::uint8_t>(node[23]);
        if (entryBytes == 0 || entryBytes > 8 || recordBits + duplicateBits > 64 || count * entryBytes > kCdxLeafArea)
            return fail("bad leaf layout", offset);
        std::string previous(keyLength, filler);
        std::size_t keyEnd = kCdxNodeSize;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t value = 0;
            std::size_t at = kCdxLeafHeaderSize + i * entryBytes;
            for (std::size_t b = 0; b < entryBytes; ++b)
                value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(node[at + b])) << (8 * b);
            std::uint32_t record = static_cast<std::uint32_t>(value & recordMask);
            std::size_t duplicate = (value >> recordBits) & duplicateMask;
            std::size_t trailing = (value >> (recordBits + duplicateBits)) & trailingMask;
            // Without this the stored length below would wrap around to a huge number.
            if (duplicate + trailing > keyLength)
                return fail("bad key compression", offset);
            std::size_t stored = keyLength - duplicate - trailing;
            // The first comparison keeps the subtraction in the second from wrapping. Testing
            // against the end of this entry is enough: keyEnd only falls while entries only rise,
            // so a later entry that runs into stored keys fails in its own turn.
            if (keyEnd < at + entryBytes || stored > keyEnd - (at + entryBytes))
                return fail("key bytes overlap the entries", offset);
            keyEnd -= stored;
            // Undoes the packing: with 2 duplicate and 7 trailing bytes in a 10-byte key, two
            // bytes come from the previous key, one from the node and seven are filler.
            std::string key = previous.substr(0, duplicate);
            key.append(node.substr(keyEnd, stored));
            key.append(trailing, filler);
            keys += key;
            records.push_back(record);
            previous = std::move(key);
        }
        return true;
    }
};

// Start and length come from the file, so the range is cut to the 512-byte pool, and the text ends
// at the first NUL or, without one, at the end of the range.
std::string poolString(std::string_view header, std::size_t start, std::size_t length)
{
    if (start >= 512 || length == 0)
        return {};
    std::string_view pool = header.substr(kCdxHeaderPool + start, std::min(length, 512 - start));
    return std::string(pool.substr(0, std::min(pool.find('\0'), pool.size())));
}

}  // namespace

// Walks the directory first; its keys are the tag names and its records the offsets of the tag
// headers. Each header then gives the key length, expressions and root for a second walk. One
// broken tag fails the whole call, and no partial list is returned.
Result<std::vector<CdxTagImage>> decodeCdx(std::string_view bytes,
                                           const std::function<bool(std::string_view expression)>& isBinary)
{
    if (bytes.size() < kCdxHeaderSize + kCdxNodeSize)
        return Status::invalidFormat("the index file is too short");
    // One more than the blocks in the file, so a tree that visits each node once never runs out.
    const std::size_t budget = bytes.size() / kCdxNodeSize + 1;
    std::uint32_t directoryKeyLength = get16(bytes, kCdxHeaderKeyLength);
    if (directoryKeyLength == 0 || directoryKeyLength > 240)
        return Status::invalidFormat("the index file has no tag directory");
    Walker directory{bytes, directoryKeyLength, ' ', budget, {}, {}, {}};
    if (!directory.walk(get32(bytes, kCdxHeaderRoot), 0))
        return Status::invalidFormat("tag directory: " + directory.error);

    std::vector<CdxTagImage> tags;
    for (std::size_t i = 0; i < directory.records.size(); ++i) {
        CdxTagImage tag;
        std::string name = directory.keys.substr(i * directoryKeyLength, directoryKeyLength);
        // Names are padded with blanks when written here, but NUL padding is accepted as well.
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
            name.pop_back();
        tag.name = name;
        tag.headerOffset = directory.records[i];
        if (tag.headerOffset + kCdxHeaderSize > bytes.size() || tag.headerOffset % kCdxNodeSize != 0)
            return Status::invalidFormat("tag " + name + ": header outside the file");
        std::string_view h = bytes.substr(tag.headerOffset, kCdxHeaderSize);
        tag.keyLength = get16(h, kCdxHeaderKeyLength);
        if (tag.keyLength == 0 || tag.keyLength > 240)
            return Status::invalidFormat("tag " + name + ": bad key length");
        tag.options = static_cast<std::uint8_t>(h[kCdxHeaderOptions]);
        tag.descending = get16(h, kCdxHeaderOrder) != 0;
        tag.expression = poolString(h, get16(h, kCdxHeaderKeyStart), get16(h, kCdxHeaderKeyLengthInPool));
        // A length of 1 is just the NUL of an empty expression, as header writes it.
        if (get16(h, kCdxHeaderForLength) > 1)
            tag.forExpression = poolString(h, get16(h, kCdxHeaderForStart), get16(h, kCdxHeaderForLength));
        // The expression has to be read before this point, since isBinary decides from it which
        // byte the trailing counts are expanded to.
        Walker walker{bytes, tag.keyLength, isBinary(tag.expression) ? '\0' : ' ', budget, {}, {}, {}};
        if (!walker.walk(get32(h, kCdxHeaderRoot), 0))
            return Status::invalidFormat("tag " + name + ": " + walker.error);
        tag.keys = std::move(walker.keys);
        tag.records = std::move(walker.records);
        tags.push_back(std::move(tag));
    }
    // The directory yields the tags by name; sorting by offset brings back the order in which
    // encodeCdx laid them out.
    std::sort(tags.begin(), tags.end(),
              [](const CdxTagImage& a, const CdxTagImage& b) { return a.headerOffset < b.headerOffset; });
    return tags;
}

}  // namespace core::dbf::detail
