/*
 * Reads the client's XML catalogues (cars, games, accalim items, gifts, seals and magic emotions)
 * into hash lists keyed by id, and rewrites the fireworks XML files. Every load goes through
 * LoadXmlText, which guesses the encoding from a byte-order mark, then the declared encoding, then
 * a UTF-8 validity check. It converts GBK to UTF-8 and parses with pugixml. Saving converts back
 * to the encoding that was read and writes the file atomically. Each list loader clears its list
 * and walks the root's element children through ForEachEntry, where the loader's result decides
 * whether an entry counts, is skipped, or ends the reading.
 */
#include "client/foundation/Catalogues.h"

#include <pugixml.hpp>

#include <charconv>
#include <random>
#include <sstream>

#include "platform/Files.h"
#include "platform/Gbk.h"
#include "platform/MessageQueue.h"

namespace zv {
namespace {

// The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4. A
// stray continuation byte or any other lead gives 0 and fails. For example, 0xC3 >> 5 == 6, so
// "\xC3\xA9" is one 2-byte character.
bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

XmlEncoding DetectEncoding(std::string_view bytes) {
    // The byte-order mark decides first. A declaration is then read up to "?>", lowercased, and
    // searched after "encoding"; any "gb" there means GBK. Otherwise, valid UTF-8 is taken as
    // UTF-8 and anything else as GBK, so plain ASCII reads as UTF-8.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return XmlEncoding::Utf8;
    if (bytes.substr(0, 5) == "<?xml") {
        std::string decl = Lower(bytes.substr(0, bytes.find("?>")));
        size_t at = decl.find("encoding");
        if (at != std::string::npos) {
            std::string rest = decl.substr(at);
            if (rest.find("gb") != std::string::npos) return XmlEncoding::Gbk;
            if (rest.find("utf-8") != std::string::npos) return XmlEncoding::Utf8;
        }
    }
    return IsValidUtf8(bytes) ? XmlEncoding::Utf8 : XmlEncoding::Gbk;
}

std::string Attr(const pugi::xml_node &n, const char *name) { return n.attribute(name).value(); }
std::string Child(const pugi::xml_node &n, const char *name) { return n.child(name).text().get(); }

bool Int(const std::string &text, int32_t &out) { return ParseCatalogueInt(text, out); }

// Entries whose loader returns false end the reading; the rest is kept.
template <class Fn>
size_t ForEachEntry(const std::string &path, Fn fn) {
    pugi::xml_document doc;
    if (!LoadXmlFile(path, doc)) return 0;
    size_t loaded = 0;
    // Only element nodes count as entries. For example, loader results 1, 0, 1, -1 give a total of
    // 2, and no entry after the fourth is read.
    for (pugi::xml_node n = doc.document_element().first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        int r = fn(n);  // 1 loaded, 0 skipped, -1 stop
        if (r < 0) break;
        loaded += static_cast<size_t>(r);
    }
    return loaded;
}

std::string ReplaceAll(std::string s, std::string_view what, std::string_view with) {
    // The search resumes past the inserted text, so text that itself contains `what` is not
    // replaced a second time.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

bool ParseBool(std::string text, bool &out) {
    text = Lower(text);
    // The comma operator assigns and then returns true. Case is ignored, so "TRUE" is accepted;
    // any other text must be a whole integer, and a nonzero value means true.
    if (text == "true") return out = true, true;
    if (text == "false") return out = false, true;
    int32_t v;
    if (!ParseCatalogueInt(text, v)) return false;
    out = v != 0;
    return true;
}

}  // namespace

bool ParseCatalogueInt(std::string_view text, int32_t &out) {
    // One leading '+' is dropped here, because from_chars does not accept it. The whole text must
    // be used and must fit in int32: "+7" gives 7, while "", "12a" and out-of-range values fail.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

bool LoadXmlText(std::string_view bytes, pugi::xml_document &doc, XmlEncoding *encoding) {
    XmlEncoding enc = DetectEncoding(bytes);
    if (encoding) *encoding = enc;
    std::string utf8 = enc == XmlEncoding::Gbk ? FromGbk(bytes) : std::string(bytes);
    auto result = doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_declaration,
                                  pugi::encoding_utf8);
    // a damaged document keeps what parsed before the fault, as the catalogues expect
    return result || doc.document_element();
}

bool LoadXmlFile(const std::string &path, pugi::xml_document &doc, XmlEncoding *encoding) {
    auto bytes = ReadWholeFile(path);
    if (!bytes) return false;
    return LoadXmlText(*bytes, doc, encoding);
}

bool SaveXmlFile(const std::string &path, const pugi::xml_document &doc, XmlEncoding encoding) {
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    std::string text = out.str();
    if (encoding == XmlEncoding::Gbk) text = ToGbk(text);
    return WriteFileAtomic(path, text);
}

bool SetFireworksImages(const std::string &path, int n) {
    if (!FileExists(path)) return false;
    // Waits 5 to 54 Delay units, since rng() % 50 spans 0 to 49. The generator is seeded once per
    // thread.
    static thread_local std::mt19937 rng{std::random_device{}()};
    Delay(5 + static_cast<int>(rng() % 50));
    pugi::xml_document doc;
    XmlEncoding encoding;
    if (!LoadXmlFile(path, doc, &encoding)) return false;
    // Only the root's second child changes: its index1 children get "n-1.png" and its index2
    // children "n-2.png". For n = 3, these are "3-1.png" and "3-2.png".
    pugi::xml_node second = doc.document_element().first_child().next_sibling();
    if (!second) return false;
    const std::string one = std::to_string(n) + "-1.png", two = std::to_string(n) + "-2.png";
    for (pugi::xml_node c : second.children("index1")) c.text().set(one.c_str());
    for (pugi::xml_node c : second.children("index2")) c.text().set(two.c_str());
    return SaveXmlFile(path, doc, encoding);
}

bool WriteFireworksCopy(const std::string &source, const std::string &target, int n) {
    pugi::xml_document doc;
    XmlEncoding encoding;
    if (!LoadXmlFile(source, doc, &encoding)) return false;
    // With no separator in the path, npos + 1 wraps to 0, so the folder is empty.
    std::string folder = source.substr(0, source.find_last_of("/\\") + 1);
    // frames named relative to the source's folder become whole paths: the copy lives elsewhere
    for (const pugi::xpath_node &x : doc.select_nodes("//*")) {
        pugi::xml_node node = x.node();
        const std::string name = node.name();
        // A name must start with "index" and be longer than it: "index1" qualifies and "index"
        // alone does not. Values that start with '/' are left as they are.
        if (name.size() <= 5 || name.rfind("index", 0) != 0) continue;
        const std::string value = node.text().as_string();
        if (!value.empty() && value[0] != '/') node.text().set((folder + value).c_str());
    }
    // An n below 1 keeps the frames as they are. Otherwise the frames are replaced as in
    // SetFireworksImages, but with the source folder in front.
    if (n >= 1) {
        pugi::xml_node second = doc.document_element().first_child().next_sibling();
        const std::string one = folder + std::to_string(n) + "-1.png",
                          two = folder + std::to_string(n) + "-2.png";
        for (pugi::xml_node c : second.children("index1")) c.text().set(one.c_str());
        for (pugi::xml_node c : second.children("index2")) c.text().set(two.c_str());
    }
    return SaveXmlFile(target, doc, encoding);
}

size_t LoadCarList(const std::string &path, THashList<TMyCar> &list) {
    list.Clear();
    return ForEachEntry(path, [&](const pugi::xml_node &n) {
        auto car = std::make_unique<TMyCar>();
        car->CarName = Attr(n, "CarName");
        // A bad number ends the reading: the cars read earlier stay and the later ones are never
        // read.
        if (!Int(Attr(n, "CarID"), car->CarID) || !Int(Attr(n, "CarPrice"), car->CarPrice) ||
            !Int(Attr(n, "ShowTime"), car->ShowTime))
            return -1;
        uint32_t key = static_cast<uint32_t>(car->CarID);
        list.Add(key, std::move(car));
        return 1;
    });
}

size_t LoadGameList(const std::string &path, THashList<TGame> &list) {
    list.Clear();
    return ForEachEntry(path, [&](const pugi::xml_node &n) {
        auto game = std::make_unique<TGame>();
        // A game without a valid id is skipped, and reading goes on.
        if (!Int(Attr(n, "GameID"), game->GameID)) return 0;
        game->GameName = Attr(n, "GameName");
        uint32_t key = static_cast<uint32_t>(game->GameID);
        list.Add(key, std::move(game));
        return 1;
    });
}

size_t LoadAccalim(const std::string &path, const std::string &images_dir, THashList<TAccalimItem> &list) {
    list.Clear();
    return ForEachEntry(path, [&](const pugi::xml_node &n) {
        auto item = std::make_unique<TAccalimItem>();
        if (!Int(Child(n, "Index"), item->Index)) return -1;
        item->Name = Child(n, "Name");
        // images_dir is inserted as given; "images/a.gif" with "/skin/img/" becomes
        // "/skin/img/a.gif".
        item->Html = ReplaceAll(Child(n, "Html"), "images/", images_dir);
        uint32_t key = static_cast<uint32_t>(item->Index);
        list.Add(key, std::move(item));
        return 1;
    });
}

size_t LoadGiftList(const std::string &path, THashList<TGift> &list, TFireworksPrices &prices) {
    list.Clear();
    prices = TFireworksPrices{};
    return ForEachEntry(path, [&](const pugi::xml_node &n) {
        auto gift = std::make_unique<TGift>();
        gift->GiftName = Attr(n, "GiftName");
        gift->GiftUnit = Attr(n, "GiftUnit");
        if (!Int(Attr(n, "GiftID"), gift->GiftID) || !Int(Attr(n, "GiftPrice"), gift->GiftPrice) ||
            !Int(Attr(n, "GroupID"), gift->GroupID) || !ParseBool(Attr(n, "Notick"), gift->Notick))
            return 0;
        // A missing or bad ExchangePercent becomes 100 instead of causing the gift to be skipped.
        if (!Int(Attr(n, "ExchangePercent"), gift->ExchangePercent)) gift->ExchangePercent = 100;
        const uint32_t key = static_cast<uint32_t>(gift->GiftID);
        // Gifts 412 and 413 also set the current-room and whole-server prices, and they are stored
        // with AddFirst instead of Add.
        if (gift->GiftID == 412 || gift->GiftID == 413) {
            (gift->GiftID == 412 ? prices.CurrentRoom : prices.WholeServer) = gift->GiftPrice;
            list.AddFirst(key, std::move(gift));
        } else {
            list.Add(key, std::move(gift));
        }
        return 1;
    });
}

size_t LoadSealList(const std::string &path, THashList<TSealItem> &list) {
    list.Clear();
    return ForEachEntry(path, [&](const pugi::xml_node &n) {
        auto seal = std::make_unique<TSealItem>();
        seal->SealName = Attr(n, "SealName");
        if (!Int(Attr(n, "SealID"), seal->SealID) || !Int(Attr(n, "SealPrice"), seal->SealPrice) ||
            !Int(Attr(n, "GroupID"), seal->GroupID))
            return -1;
        // A missing ShowTime becomes 15, while a bad id, price or group ends the reading.
        if (!Int(Attr(n, "ShowTime"), seal->ShowTime)) seal->ShowTime = 15;
        uint32_t key = static_cast<uint32_t>(seal->SealID);
        list.Add(key, std::move(seal));
        return 1;
    });
}

size_t LoadMagicEmotions(const std::string &path, THashList<TMagicEmotion> &list) {
    list.Clear();
    return ForEachEntry(path, [&](const pugi::xml_node &n) {
        auto e = std::make_unique<TMagicEmotion>();
        // These fields are child elements, not attributes as in the car, gift and seal catalogues.
        // Any bad number ends the reading.
        if (!Int(Child(n, "index"), e->index) || !Int(Child(n, "Price"), e->Price) ||
            !Int(Child(n, "nType"), e->nType))
            return -1;
        e->PStrName = Child(n, "PStrName");
        e->FContent = Child(n, "FContent");
        uint32_t key = static_cast<uint32_t>(e->index);
        list.Add(key, std::move(e));
        return 1;
    });
}

}  // namespace zv
