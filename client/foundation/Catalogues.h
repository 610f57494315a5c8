// The XML catalogues of the program directory. Each loader clears its list first; a missing file
// leaves it empty; how a bad entry is treated is each catalogue's own rule (skipped, or the end of
// reading with what came before kept).
#pragma once

#include <cstdint>
#include <string>

#include "client/foundation/HashList.h"

namespace pugi {
class xml_document;
}

namespace zv {

struct TMyCar {
    int32_t CarID = 0;
    std::string CarName;
    int32_t CarPrice = 0;
    int32_t ShowTime = 0;
};

struct TGame {
    int32_t GameID = 0;
    std::string GameName;
};

struct TAccalimItem {
    int32_t Index = 0;
    std::string Name;
    std::string Html;
};

struct TGift {
    int32_t GiftID = 0;
    std::string GiftName;
    std::string GiftUnit;
    int32_t GiftPrice = 0;
    int32_t GroupID = 0;
    bool Notick = false;
    int32_t ExchangePercent = 100;
};

struct TSealItem {
    int32_t SealID = 0;
    int32_t SealPrice = 0;
    std::string SealName;
    int32_t GroupID = 0;
    int32_t ShowTime = 15;
};

struct TMagicEmotion {
    int32_t index = 0;
    int32_t Price = 0;
    int32_t nType = 0;
    std::string PStrName;
    std::string FContent;
};

struct TFireworksPrices {
    int64_t CurrentRoom = 100000;
    int64_t WholeServer = 300000;
};

// All return the number of entries loaded. Texts are UTF-8.
size_t LoadCarList(const std::string &path, THashList<TMyCar> &list);
size_t LoadGameList(const std::string &path, THashList<TGame> &list);
// every "images/" in Html becomes images_dir (the program directory + "Accalim/")
size_t LoadAccalim(const std::string &path, const std::string &images_dir, THashList<TAccalimItem> &list);
// also sets the fireworks prices (defaults, then gifts 412 and 413)
size_t LoadGiftList(const std::string &path, THashList<TGift> &list, TFireworksPrices &prices);
size_t LoadSealList(const std::string &path, THashList<TSealItem> &list);
size_t LoadMagicEmotions(const std::string &path, THashList<TMagicEmotion> &list);

// XML files may be GBK (declared or not) or UTF-8; the document is always UTF-8 in memory and is
// saved back in the encoding it came in.
enum class XmlEncoding { Utf8, Gbk };
bool LoadXmlFile(const std::string &path, pugi::xml_document &doc, XmlEncoding *encoding = nullptr);
bool LoadXmlText(std::string_view bytes, pugi::xml_document &doc, XmlEncoding *encoding = nullptr);
bool SaveXmlFile(const std::string &path, const pugi::xml_document &doc, XmlEncoding encoding);

// Points the fireworks player's two pictures at n-1.png and n-2.png (the second child of the
// document element holds them), after a short random pause that lets concurrent writers go first.
bool SetFireworksImages(const std::string &path, int n);
// The user's own copy of the player's description file: every frame a whole path into the source's
// folder, the room's fireworks pointed at style n (n < 1: as the source has them).
bool WriteFireworksCopy(const std::string &source, const std::string &target, int n);

// Strict integer of a catalogue value: optional sign and decimal digits, nothing else.
bool ParseCatalogueInt(std::string_view text, int32_t &out);

}  // namespace zv
