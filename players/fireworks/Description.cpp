/*
 * Reads the animation description: text declared as a GB encoding is converted to UTF-8, pugixml
 * parses it, and the fireworks and extended resource elements are gathered by their HK key.
 * LoadResources then picks the two resources the arguments name and loads each one's frame images
 * from the description file's folder.
 */
#include "players/fireworks/Description.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>

#include "platform/Gbk.h"

namespace zv::fireworks {

namespace {

// Without recursion: a deeply nested hostile file must not exhaust the stack.
void AppendText(const pugi::xml_node &element, std::string &text) {
    // Pre-order walk without recursion: go down to the first child, otherwise climb until a node
    // has a next sibling or the walk is back at element. <a>x<b>y</b>z</a> gives "xyz".
    pugi::xml_node n = element.first_child();
    while (n) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != element && !n.next_sibling()) n = n.parent();
        if (n == element) break;
        n = n.next_sibling();
    }
}

// All text below the element with the outer blanks dropped, as the description files were written
// for a reader that gives an element's text that way.
std::string TextOf(const pugi::xml_node &element) {
    std::string text;
    AppendText(element, text);
    // Only space, tab, CR and LF are trimmed; an all-blank text gives an empty string.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

int DecimalOf(const pugi::xml_node &element) {
    const std::string text = TextOf(element);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A missing element, trailing text or an out-of-range number gives 0.
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

ResourceEntry ReadEntry(const pugi::xml_node &element, bool extended) {
    ResourceEntry e;
    e.key = TextOf(element.child("HK"));
    e.image_count = DecimalOf(element.child("ImageCount"));
    // The count is capped before the frame names are read, so ImageCount 3 reads index1 to index3
    // and a missing indexN stays an empty name.
    const int frames = std::min(e.image_count, kMaxImageCount);
    for (int i = 1; i <= frames; ++i)
        e.frame_files.push_back(TextOf(element.child(("index" + std::to_string(i)).c_str())));
    if (extended) {
        e.snapshot = TextOf(element.child("Snapshot"));
        e.index = DecimalOf(element.child("index"));
        e.x = DecimalOf(element.child("x"));
        e.y = DecimalOf(element.child("y"));
        e.n_frame = DecimalOf(element.child("nFrame"));
    }
    return e;
}

void ReadAll(const pugi::xml_document &doc, const char *xpath, bool extended,
             std::map<std::string, ResourceEntry> &into) {
    for (const pugi::xpath_node &hit : doc.select_nodes(xpath)) {
        const pugi::xml_node element = hit.node();
        const std::string key = TextOf(element.child("HK"));
        // The "//" paths match at any depth in document order, so the first element with a key is
        // kept; elements without HK share the empty key.
        if (into.count(key)) continue;
        into.emplace(key, ReadEntry(element, extended));
    }
}

std::string LocalPath(std::string path) {
    for (char &c : path)
        if (c == '\\') c = '/';
    return path;
}

Resource LoadFrames(const ResourceEntry &entry, const std::string &folder) {
    Resource r;
    r.x = entry.x;
    r.y = entry.y;
    r.frame_count = std::min(entry.image_count, kMaxImageCount);
    for (const std::string &file : entry.frame_files) {
        QImage image;
        // a whole path stands as it is: the client's own copy of the file names the program's frames
        if (!file.empty())
            image.load(QString::fromStdString(LocalPath(file[0] == '/' ? file : folder + file)));
        r.frames.push_back(std::move(image));
    }
    return r;
}

// The deployed file declares GB2312 and the client keeps the declaration when it rewrites the file.
bool DeclaresGbk(std::string_view xml) {
    if (xml.substr(0, 5) != "<?xml") return false;
    std::string decl(xml.substr(0, xml.find("?>")));
    for (char &c : decl) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = decl.find("encoding");
    // Any "gb" after "encoding" in the lowercased declaration counts, as in encoding="GB2312" or
    // "gbk".
    return at != std::string::npos && decl.find("gb", at) != std::string::npos;
}

}  // namespace

std::optional<Description> ParseDescription(std::string_view xml) {
    const std::string utf8 = DeclaresGbk(xml) ? FromGbk(xml) : std::string(xml);
    pugi::xml_document doc;
    // The converted text is parsed as UTF-8 whatever its declaration says.
    if (!doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8))
        return std::nullopt;
    Description d;
    ReadAll(doc, "//FireworksAnimationResources", false, d.fireworks);
    ReadAll(doc, "//ExtendAnimationResource", true, d.extended);
    return d;
}

Chosen LoadResources(const PlayerArgs &args) {
    std::ifstream in(LocalPath(args.description_path), std::ios::binary);
    if (!in) return {};
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<Description> d = ParseDescription(xml);
    if (!d) return {};
    const auto ext = d->extended.find(args.extend_key);
    const auto fw = d->fireworks.find(args.fireworks_key);
    // Both keys must be present, else neither resource is chosen.
    if (ext == d->extended.end() || fw == d->fireworks.end()) return {};
    const size_t slash = args.description_path.find_last_of("\\/");
    // Example: "Fireworks\Fireworks.xml" gives folder "Fireworks\", and frame "a.png" loads from
    // "Fireworks/a.png".
    const std::string folder = slash == std::string::npos ? "" : args.description_path.substr(0, slash + 1);
    return Chosen{LoadFrames(fw->second, folder), LoadFrames(ext->second, folder)};
}

}  // namespace zv::fireworks
