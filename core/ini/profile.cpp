// SPDX-License-Identifier: MIT
#include "core/ini/profile.h"

#include "core/text/cp1251.h"
#include "core/util/file_io.h"


namespace core::ini {
namespace {

constexpr std::string_view kLineBreak = "\r\n";

enum class LineKind { Blank, Comment, Section, Key };

struct Line {
    std::size_t begin = 0;  // first byte of the text
    std::size_t end = 0;    // one past the text, before CR LF or LF
    std::size_t next = 0;   // first byte of the following line
    LineKind kind = LineKind::Blank;
    std::string_view name;  // section or key name, trimmed
    std::string_view value; // key value, trimmed, quotes still on
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (text::cp1251Upper(a[i]) != text::cp1251Upper(b[i]))
            return false;
    return true;
}

// Reads the line that starts at `pos` into `line`; false at the end of the text. Lines are walked one at a
// time, never collected: a file of millions of blank lines costs no memory beyond its bytes.
bool nextLine(std::string_view bytes, std::size_t pos, Line& line)
{
    if (pos >= bytes.size())
        return false;
    line = Line{};
    line.begin = pos;
    std::size_t lf = bytes.find('\n', pos);
    line.next = lf == std::string_view::npos ? bytes.size() : lf + 1;
    line.end = lf == std::string_view::npos ? bytes.size() : lf;
    if (line.end > line.begin && bytes[line.end - 1] == '\r')
        --line.end;
    std::string_view text = trim(bytes.substr(line.begin, line.end - line.begin));
    if (text.empty()) {
        line.kind = LineKind::Blank;
    } else if (text.front() == ';') {
        line.kind = LineKind::Comment;
    } else if (text.front() == '[') {
        line.kind = LineKind::Section;
        text.remove_prefix(1);
        line.name = trim(text.substr(0, text.find(']')));
    } else {
        line.kind = LineKind::Key;
        std::size_t equals = text.find('=');
        line.name = trim(text.substr(0, equals));
        if (equals != std::string_view::npos)
            line.value = trim(text.substr(equals + 1));
    }
    return true;
}

// Where a section stands in the text: its header line, the key line named `key` in it (if any), and its last
// non-blank line (the header itself when the section is empty).
struct SectionPlace {
    bool found = false;
    Line header;
    bool hasKey = false;
    Line key;
    Line lastFilled;
};

SectionPlace findSection(std::string_view bytes, std::string_view section, std::string_view key)
{
    SectionPlace place;
    Line line;
    std::size_t pos = 0;
    while (nextLine(bytes, pos, line)) {
        pos = line.next;
        if (!place.found) {
            if (line.kind == LineKind::Section && sameName(line.name, section)) {
                place.found = true;
                place.header = line;
                place.lastFilled = line;
            }
            continue;
        }
        if (line.kind == LineKind::Section)
            break;
        if (line.kind != LineKind::Blank)
            place.lastFilled = line;
        if (line.kind == LineKind::Key && sameName(line.name, key)) {
            place.hasKey = true;
            place.key = line;
            break;
        }
    }
    return place;
}

std::string_view withoutQuotes(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::optional<std::string> Profile::value(std::string_view section, std::string_view key) const
{
    const SectionPlace place = findSection(m_bytes, section, key);
    if (!place.hasKey)
        return std::nullopt;
    return std::string(withoutQuotes(place.key.value));
}

void Profile::setValue(std::string_view section, std::string_view key, std::string_view value)
{
    std::string entry;
    entry.append(key).append("=").append(value);

    const SectionPlace place = findSection(m_bytes, section, key);
    // A file whose last line has no line feed (perhaps a lone CR) gets that line ended first.
    auto endLastLine = [this] {
        if (!m_bytes.empty() && m_bytes.back() != '\n')
            m_bytes.append(m_bytes.back() == '\r' ? std::string_view("\n") : kLineBreak);
    };
    if (!place.found) {
        endLastLine();
        m_bytes.append("[").append(section).append("]").append(kLineBreak);
        m_bytes.append(entry).append(kLineBreak);
        return;
    }
    if (place.hasKey) {
        m_bytes.replace(place.key.begin, place.key.end - place.key.begin, entry);
        return;
    }
    // Blank lines that close the section stay after the new key, between it and the next section.
    const Line& anchor = place.lastFilled;
    if (anchor.next == m_bytes.size() && m_bytes.back() != '\n') {  // the file ends on this line
        endLastLine();
        m_bytes.append(entry).append(kLineBreak);
        return;
    }
    m_bytes.insert(anchor.next, entry + std::string(kLineBreak));
}

bool Profile::isWritableName(std::string_view name)
{
    if (name.empty() || trim(name).size() != name.size())
        return false;
    return name.find_first_of("\r\n]=") == std::string_view::npos;
}

bool Profile::isWritableValue(std::string_view value) { return value.find_first_of("\r\n") == std::string_view::npos; }

std::optional<std::string> readValue(const std::filesystem::path& path, std::string_view section,
                                     std::string_view key)
{
    Result<std::string> bytes = readWholeFile(path, kMaxFileBytes);
    if (!bytes)
        return std::nullopt;
    return Profile(std::move(bytes.value())).value(section, key);
}

Status writeValue(const std::filesystem::path& path, std::string_view section, std::string_view key,
                  std::string_view value)
{
    if (!Profile::isWritableName(section) || !Profile::isWritableName(key))
        return Status::invalidFormat("a section or key name that a settings file cannot hold");
    if (!Profile::isWritableValue(value))
        return Status::invalidFormat("a value with a line break cannot be stored in a settings file");
    std::string old;
    // A file beyond the limit is refused and left as it is: rewriting it would mean holding it all.
    if (Result<std::string> bytes = readWholeFile(path, kMaxFileBytes))
        old = std::move(bytes.value());
    else if (bytes.status().code() != Status::Code::NotFound)
        return bytes.status();
    Profile profile(std::move(old));
    profile.setValue(section, key, value);
    return writeFileAtomically(path, profile.bytes());
}

}  // namespace core::ini
