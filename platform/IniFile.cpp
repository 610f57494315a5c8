/*
 * IniFile reloads the whole file on every call, while IniText parses its bytes once. Sections and
 * keys are found with IniNameEquals, and the first match wins. Each change rebuilds the file from
 * its lines with one range replaced, keeping the break style found, and stores it through
 * WriteFileAtomic. The String calls convert names and values to GBK and back; the Integer and Bool
 * calls pass names and values as raw bytes.
 */
#include "platform/IniFile.h"

#include <charconv>

#include "platform/Files.h"
#include "platform/Gbk.h"
#include "platform/Text.h"

namespace zv {
namespace {

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

// The file as lines, with the break style it uses.
struct IniDoc {
    std::string data;
    std::vector<std::string_view> lines;
    std::string eol = "\r\n";

    explicit IniDoc(std::string bytes) : data(std::move(bytes)) {
        std::string_view all(data);
        size_t crlf = all.find("\r\n"), lf = all.find('\n');
        // Switches to "\n" only when a bare LF comes before any CRLF: "a\nb\r\n" has LF at 1 and
        // CRLF at 3, so "\n" wins. A file with no breaks keeps "\r\n".
        if (lf != std::string_view::npos && (crlf == std::string_view::npos || crlf > lf)) eol = "\n";
        // The lines are views into data, which must stay alive and unmodified while they are used.
        lines = SplitLines(all);
    }
};

namespace {

using Doc = IniDoc;

// A trimmed line starting with '[' is a header, and its name ends at the first ']' or at the line
// end. "[ Update ] x" gives "Update" and "[abc" gives "abc".
std::optional<std::string_view> SectionName(std::string_view line) {
    line = TrimView(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    line.remove_prefix(1);
    size_t close = line.find(']');
    if (close != std::string_view::npos) line = line.substr(0, close);
    return TrimView(line);
}

struct KeyValue {
    std::string_view key, value;
};

std::optional<KeyValue> ParseKeyLine(std::string_view line) {
    std::string_view t = TrimView(line);
    if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return KeyValue{TrimView(t.substr(0, eq)), TrimView(t.substr(eq + 1))};
}

// One matching pair of quotes is stripped, so "x" in double quotes gives x. A lone quote or a
// mismatched pair stays as written.
std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// Index range [first, end) of the lines of the first section named `section`; first = header line.
struct Range {
    size_t header, end;
};

// A section runs until the next header of any name, so blank lines and comments stay inside it.
std::optional<Range> FindSection(const Doc &doc, std::string_view section) {
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        auto name = SectionName(doc.lines[i]);
        if (!name || !IniNameEquals(*name, section)) continue;
        size_t j = i + 1;
        while (j < doc.lines.size() && !SectionName(doc.lines[j])) ++j;
        return Range{i, j};
    }
    return std::nullopt;
}

std::optional<size_t> FindKey(const Doc &doc, const Range &r, std::string_view key) {
    for (size_t i = r.header + 1; i < r.end; ++i) {
        auto kv = ParseKeyLine(doc.lines[i]);
        if (kv && IniNameEquals(kv->key, key)) return i;
    }
    return std::nullopt;
}

Doc Load(const std::string &path) { return Doc(ReadWholeFile(path).value_or(std::string())); }

std::optional<std::string> ReadRawIn(const Doc &doc, std::string_view section, std::string_view key) {
    auto r = FindSection(doc, TrimView(section));
    if (!r) return std::nullopt;
    auto k = FindKey(doc, *r, TrimView(key));
    if (!k) return std::nullopt;
    // The key line was already parsed by FindKey, so the dereference cannot be empty.
    return std::string(Unquote(ParseKeyLine(doc.lines[*k])->value));
}

// "0x" followed by at least one more character switches to base 16. Parsing stops at the first
// non-digit, and any error gives 0: "12abc" gives 12, "0x1F" gives 31, "-5" gives -5, and "abc"
// gives 0.
int64_t ParseInteger(std::string_view s) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    return ec == std::errc() ? v : 0;
}

std::vector<std::string> SectionsIn(const Doc &doc) {
    std::vector<std::string> out;
    for (auto l : doc.lines) {
        auto name = SectionName(l);
        if (!name) continue;
        bool seen = false;
        // Duplicate names are dropped by the same folding comparison, keeping the first spelling.
        for (const auto &o : out) seen = seen || IniNameEquals(o, *name);
        if (!seen) out.emplace_back(*name);
    }
    return out;
}

std::vector<std::string> KeysIn(const Doc &doc, std::string_view section) {
    std::vector<std::string> out;
    auto r = FindSection(doc, TrimView(section));
    if (!r) return out;
    for (size_t i = r->header + 1; i < r->end; ++i) {
        auto kv = ParseKeyLine(doc.lines[i]);
        // A line like "=x" has an empty key and is not listed.
        if (!kv || kv->key.empty()) continue;
        bool seen = false;
        for (const auto &o : out) seen = seen || IniNameEquals(o, kv->key);
        if (!seen) out.emplace_back(kv->key);
    }
    return out;
}

// Rebuilds the file from its lines with `replace` put in place of lines [from, to).
bool Store(const std::string &path, const Doc &doc, size_t from, size_t to,
           const std::vector<std::string> &replace) {
    // Every kept or new line gets the document's break, so the result always ends with one. from
    // == to inserts without removing anything.
    std::string out;
    out.reserve(doc.data.size() + 64);
    auto put = [&](std::string_view l) {
        out.append(l);
        out.append(doc.eol);
    };
    for (size_t i = 0; i < from && i < doc.lines.size(); ++i) put(doc.lines[i]);
    for (const auto &l : replace) put(l);
    for (size_t i = to; i < doc.lines.size(); ++i) put(doc.lines[i]);
    return WriteFileAtomic(path, out);
}

// A name must not be blank, and it must not hold a break, which would split it across lines.
bool ValidName(std::string_view name) {
    return !TrimView(name).empty() && name.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace

// ASCII letters fold, so "Update" equals "UPDATE". A GBK lead byte in a and the byte after it are
// compared exactly, so a trail byte in the 'a'-'z' range is never folded.
bool IniNameEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (IsGbkLeadByte(static_cast<unsigned char>(a[i])) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (Fold(a[i]) != Fold(b[i])) return false;
    }
    return true;
}

std::optional<std::string> IniFile::ReadRaw(std::string_view section, std::string_view key) const {
    return ReadRawIn(Load(path_), section, key);
}

bool IniFile::WriteRaw(std::string_view section, std::string_view key, std::string_view value) {
    section = TrimView(section);
    key = TrimView(key);
    // An '=' in the key or a break in the value would be read back as a different key or as extra
    // lines, so these are refused.
    if (!ValidName(section) || !ValidName(key) || key.find('=') != std::string_view::npos ||
        value.find_first_of("\r\n") != std::string_view::npos)
        return false;
    Doc doc = Load(path_);
    std::string line = std::string(key) + "=" + std::string(value);
    auto r = FindSection(doc, section);
    if (!r) {
        std::vector<std::string> add;
        // A missing section is appended at the end, after an added blank line unless the file
        // already ends in one.
        if (!doc.lines.empty() && !TrimView(doc.lines.back()).empty()) add.emplace_back();
        add.push_back("[" + std::string(section) + "]");
        add.push_back(line);
        return Store(path_, doc, doc.lines.size(), doc.lines.size(), add);
    }
    // An existing key is replaced where it stands, keeping its place in the section.
    if (auto k = FindKey(doc, *r, key)) return Store(path_, doc, *k, *k + 1, {line});
    // after the section's last non-blank line
    size_t at = r->end;
    while (at > r->header + 1 && TrimView(doc.lines[at - 1]).empty()) --at;
    // For a header, "a=1", "" and the next header, the new line goes right after "a=1", and the
    // blank line stays before the next section.
    return Store(path_, doc, at, at, {line});
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    // The names are looked up in their GBK form, and the raw value is converted back to UTF-8.
    auto raw = ReadRaw(ToGbk(section), ToGbk(key));
    return raw ? FromGbk(*raw) : std::string(def);
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    return WriteRaw(ToGbk(section), ToGbk(key), ToGbk(value));
}

int64_t IniFile::ReadInteger(std::string_view section, std::string_view key, int64_t def) const {
    auto raw = ReadRaw(section, key);
    // A value that is present but does not parse gives 0, not def.
    return raw ? ParseInteger(*raw) : def;
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
    return WriteRaw(section, key, std::to_string(value));
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    // Any nonzero number is true; text like "true" parses to 0 and is false.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteRaw(section, key, value ? "1" : "0");
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
    Doc doc = Load(path_);
    auto r = FindSection(doc, TrimView(section));
    // A missing section or key counts as success, and nothing is written.
    if (!r) return true;
    auto k = FindKey(doc, *r, TrimView(key));
    if (!k) return true;
    return Store(path_, doc, *k, *k + 1, {});
}

bool IniFile::EraseSection(std::string_view section) {
    Doc doc = Load(path_);
    auto r = FindSection(doc, TrimView(section));
    if (!r) return true;
    // Removes the header and everything up to the next header, comments and blank lines included.
    return Store(path_, doc, r->header, r->end, {});
}

bool IniFile::SectionExists(std::string_view section) const {
    return FindSection(Load(path_), TrimView(section)).has_value();
}

bool IniFile::KeyExists(std::string_view section, std::string_view key) const {
    // An empty value still counts as present.
    return ReadRaw(section, key).has_value();
}

std::vector<std::string> IniFile::ReadSections() const { return SectionsIn(Load(path_)); }

std::vector<std::string> IniFile::ReadKeys(std::string_view section) const {
    return KeysIn(Load(path_), section);
}

// The bytes are parsed once, and copies of an IniText share the same read-only document.
IniText::IniText(std::string bytes) : doc_(std::make_shared<const IniDoc>(std::move(bytes))) {}

std::optional<std::string> IniText::ReadRaw(std::string_view section, std::string_view key) const {
    return ReadRawIn(*doc_, section, key);
}

std::string IniText::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    auto raw = ReadRaw(ToGbk(section), ToGbk(key));
    return raw ? FromGbk(*raw) : std::string(def);
}

int64_t IniText::ReadInteger(std::string_view section, std::string_view key, int64_t def) const {
    auto raw = ReadRaw(section, key);
    return raw ? ParseInteger(*raw) : def;
}

bool IniText::SectionExists(std::string_view section) const {
    return FindSection(*doc_, TrimView(section)).has_value();
}

std::vector<std::string> IniText::ReadSections() const { return SectionsIn(*doc_); }
std::vector<std::string> IniText::ReadKeys(std::string_view section) const { return KeysIn(*doc_, section); }

}  // namespace zv
