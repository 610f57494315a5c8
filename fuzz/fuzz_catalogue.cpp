// Catalogues are files of the program directory, some refreshed from the web.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "client/foundation/Catalogues.h"
#include "platform/Files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Built once per process; the process id in the name keeps parallel fuzzing processes from
    // writing over each other's file.
    static const std::string path = "/tmp/zvfuzz_catalogue_" + std::to_string(::getpid()) + ".xml";
    // The loaders take a path, so each input is first written whole to that file.
    zv::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char *>(data), size));
    zv::THashList<zv::TGift> gifts;
    zv::TFireworksPrices prices;
    // The same bytes go through every catalogue loader in turn, each into its own fresh list.
    zv::LoadGiftList(path, gifts, prices);
    zv::THashList<zv::TMyCar> cars;
    zv::LoadCarList(path, cars);
    zv::THashList<zv::TGame> games;
    zv::LoadGameList(path, games);
    zv::THashList<zv::TAccalimItem> acclaims;
    zv::LoadAccalim(path, "/x/", acclaims);
    zv::THashList<zv::TSealItem> seals;
    zv::LoadSealList(path, seals);
    zv::THashList<zv::TMagicEmotion> emotions;
    zv::LoadMagicEmotions(path, emotions);
    return 0;
}
